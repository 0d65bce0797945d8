#pragma once

// The diagnostic log: diagnostico.log in the data folder, one line per
// failure that the program catches and goes on without (a step of the
// refresh, a worker's job, a step of closing), for the user to send with a
// bug report. Each line holds the local time, a short fixed name of the
// place, the exception's type and its text.
//
// Threads: any thread records (`anota`), which only formats the line and
// queues it under `m`; the writer thread "diagnostico" takes the whole queue
// under `m` and writes it with `m` released, so no caller ever waits on the
// disk. The queue is bounded: lines beyond it are counted and dropped, and
// the count written once there is room. Recording never throws.
//
// The file is bounded too: a line that would take it past the limit first
// moves it to diagnostico.log.1 (replacing the one before).

#include <cstddef>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace corvane {

class RegistroDiagnostico {
public:
    static constexpr std::size_t LIMITE = 256 * 1024;
    static constexpr const char* NOMBRE = "diagnostico.log";

    // Writes to `carpeta`/diagnostico.log; nothing is touched until the first line.
    explicit RegistroDiagnostico(const std::filesystem::path& carpeta, std::size_t limite = LIMITE);
    // Waits a moment for the queued lines to be written; a writer stuck on
    // the disk is left behind.
    ~RegistroDiagnostico();
    RegistroDiagnostico(const RegistroDiagnostico&) = delete;
    RegistroDiagnostico& operator=(const RegistroDiagnostico&) = delete;

    // Queues one line. From any thread.
    void anota(std::string_view lugar, std::string_view tipo, std::string_view texto) noexcept;
    // Inside a catch block: queues the exception being handled.
    void anota_actual(std::string_view lugar) noexcept;
    // Blocks until every line queued before the call is written (or could
    // not be); false when that took longer than `ms`. For tests and the end.
    bool vacia(int ms = 5000) noexcept;

    const std::filesystem::path& archivo() const { return archivo_; }

    struct Estado;
    const std::shared_ptr<Estado>& estado() const { return e_; }

private:
    std::filesystem::path archivo_;
    std::shared_ptr<Estado> e_;
};

// The program's log, set once at start by the application with the data
// folder; until then (and in programs that never set it) failures are
// dropped without a word, as before.
// Null takes it down again. Lines recorded after its object has gone are dropped.
void instala_diagnostico(const RegistroDiagnostico* registro) noexcept;

// Inside a catch block: records the exception being handled at `lugar` in
// the program's log, if there is one. Never throws.
void anota_fallo(std::string_view lugar) noexcept;
void anota_fallo(std::string_view lugar, std::exception_ptr fallo) noexcept;

}  // namespace corvane
