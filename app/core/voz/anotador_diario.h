#pragma once

// The daily call log kept from the client's events, as the recording station
// keeps it, written off the caller's thread: the console hands every event
// over from the user-interface thread, which never waits for the disk, and a
// worker appends the lines in the order they were handed over.
//
// Which lines (core/voz/registro_diario.h): "escuchado" writes a finished
// reception; an "rx" that ends or replaces a reception without its heard
// record writes that reception as cut short; "sds" (in and out) writes the
// message with its arrival time.
//
// Threads: `evento` from one thread at a time (the owner's); the worker
// "registro" is detached, shares only the queue below, and once the owner is
// gone it writes what was queued and ends. Lock: one, held only to queue or
// take a line, never across the disk.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/comun/json_util.h"
#include "core/senalizacion/registros.h"

namespace corvane {

class AnotadorDiario {
public:
    explicit AnotadorDiario(std::filesystem::path grabaciones);
    ~AnotadorDiario();
    AnotadorDiario(const AnotadorDiario&) = delete;
    AnotadorDiario& operator=(const AnotadorDiario&) = delete;

    // One client event, at `ahora` (seconds since 1970). Returns at once.
    void evento(const std::string& tipo, const Json& dato, double ahora);

    // Waits until every line handed over is written, at most `tope`; true
    // when they are. For tests and tools, never the user-interface thread.
    bool espera(std::chrono::milliseconds tope);
    // Lines that could not be written.
    std::size_t fallos() const;

    struct Cola;

private:
    void encola(bool sds, Escuchado e, bool cortada, RegistroSds s, double llegada);

    std::shared_ptr<Cola> c_;
    std::optional<Escuchado> en_curso_;
};

}  // namespace corvane
