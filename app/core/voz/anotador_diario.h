#pragma once

// The daily call log kept from the client's events. Which lines an event
// makes due is LineasDiario's, which the recording station uses as well (it
// writes them at once, from its event loop); AnotadorDiario writes them off
// the caller's thread: the console hands every event over from the
// user-interface thread, which never waits for the disk, and a worker appends
// the lines in the order they were handed over.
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
#include <string_view>
#include <vector>

#include "core/senalizacion/eventos.h"
#include "core/senalizacion/registros.h"

namespace corvane {

class RegistroDiario;

// One line due in the daily log.
struct LineaDiario {
    bool sds = false;
    Escuchado e;  // a reception (sds false)
    bool cortada = false;
    RegistroSds s;       // a message (sds true)
    double llegada = 0;  // seconds since 1970: when the message arrived
};

// The lines a client's event makes due, worked out without the disk: the
// console's writer below and the recording station both follow the events
// through it. It keeps the reception in progress, so that one that ends
// without its heard record is written as cut short.
//
// Threads: one owner, one thread at a time.
class LineasDiario {
public:
    // One client event at `ahora` (seconds since 1970): the lines it makes
    // due, in order (none, one, or a cut reception then nothing more).
    std::vector<LineaDiario> evento(std::string_view tipo, const DatoEvento& dato, double ahora);
    // The reception heard now whose line is not due yet; empty between receptions.
    const std::optional<Escuchado>& en_curso() const { return en_curso_; }

private:
    std::optional<Escuchado> en_curso_;
};

// Appends one line; false when it could not be written.
bool anota(RegistroDiario& registro, const LineaDiario& linea);

class AnotadorDiario {
public:
    // `retenido`: lines wait in the queue until `suelta`, so that a reader
    // of the log (the history shown at start) never meets lines of this run.
    explicit AnotadorDiario(std::filesystem::path grabaciones, bool retenido = false);
    ~AnotadorDiario();
    AnotadorDiario(const AnotadorDiario&) = delete;
    AnotadorDiario& operator=(const AnotadorDiario&) = delete;

    // One client event, at `ahora` (seconds since 1970). Returns at once.
    void evento(std::string_view tipo, const DatoEvento& dato, double ahora);

    // Lets a held writer write; any thread, any number of times.
    void suelta();
    // Waits until every line handed over is written, at most `tope`; true
    // when they are. For tests and tools, never the user-interface thread.
    bool espera(std::chrono::milliseconds tope);
    // Lines that could not be written.
    std::size_t fallos() const;

    struct Cola;

private:
    void encola(LineaDiario l);

    std::shared_ptr<Cola> c_;
    LineasDiario lineas_;
};

}  // namespace corvane
