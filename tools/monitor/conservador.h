#pragma once

// The monitor's retention of old recordings (core/voz/conservacion.h): each check
// runs on a worker thread of its own, one at a time, so that a long scan of
// months of recordings never holds up the event loop; its outcome comes back
// to the event loop's thread and is written there as the monitor's lines.
//
// Threads: made, asked and destroyed on the event loop's thread. The worker
// reads the client's reception snapshot (thread-safe) to spare the folder of
// a recording being written, and the local date to spare today's.

#include <QObject>
#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "core/voz/conservacion.h"
#include "core/senalizacion/senalizacion.h"

namespace corvane::monitor {

class Conservador {
public:
    using Linea = std::function<void(const std::string&)>;

    // `cliente` must outlive this object.
    Conservador(std::filesystem::path grabaciones, Conservacion c, const Senalizacion& cliente, Linea salida,
                Linea errores);
    // Stops a check at its next folder and waits for it.
    ~Conservador();
    Conservador(const Conservador&) = delete;
    Conservador& operator=(const Conservador&) = delete;

    // Starts a check unless one is running.
    void comprueba();

    // The folder of the recording being written, as the reception record
    // names it; empty when none.
    static std::string dia_en_uso(const Senalizacion& cliente);

private:
    void informa(const ResultadoConservacion& r);

    std::filesystem::path grabaciones_;
    Conservacion c_;
    const Senalizacion& cli_;
    Linea salida_, errores_;
    std::thread hilo_;
    std::atomic<bool> corriendo_{false};
    std::atomic<bool> parar_{false};
    // Where the outcome is handed over; destroyed after the worker is joined,
    // which drops an outcome still on its way.
    QObject contexto_;
};

}  // namespace corvane::monitor
