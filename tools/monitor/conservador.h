#pragma once

// The monitor's retention of old recordings (core/voz/conservacion.h): each check
// runs on a worker thread of its own, one at a time, so that a long scan of
// months of recordings never holds up the event loop; its outcome comes back
// to the event loop's thread and is written there as the monitor's lines.
//
// Threads: made, asked and destroyed on the event loop's thread. The worker
// reads the client's reception snapshot (thread-safe) to spare the folder of
// a recording being written, the local date to spare today's (and, in the
// first minutes after midnight, yesterday's, where a reception that began
// before midnight may still be writing its line), and asks `en_uso` for the
// folders the monitor will still write to.

#include <QObject>
#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "core/senalizacion/senalizacion.h"
#include "core/voz/conservacion.h"
#include "platform/hora.h"

namespace corvane::monitor {

class Conservador {
public:
    using Linea = std::function<void(const std::string&)>;
    using Reloj = std::function<platform::HoraLocal()>;
    using EnUso = std::function<bool(const std::string&)>;

    // Yesterday's folder is spared this long after midnight.
    static constexpr int MINUTOS_TRAS_MEDIANOCHE = 15;

    // `cliente` must outlive this object. `reloj` gives the local time (the
    // system's by default) and `en_uso` (thread-safe) names more folders to
    // spare; both are asked on the worker.
    Conservador(std::filesystem::path grabaciones, Conservacion c, const Senalizacion& cliente, Linea salida,
                Linea errores, Reloj reloj = platform::hora_local_ahora, EnUso en_uso = {});
    // Stops a check at its next folder and waits for it.
    ~Conservador();
    Conservador(const Conservador&) = delete;
    Conservador& operator=(const Conservador&) = delete;

    // Starts a check unless one is running.
    void comprueba();

    // The folder of the recording being written, as the reception record
    // names it; empty when none.
    static std::string dia_en_uso(const Senalizacion& cliente);
    // Whether the day folder `dia` may be written to at the moment `ahora`
    // by the clock alone: today's, and yesterday's just after midnight.
    static bool dia_reciente(const std::string& dia, const platform::HoraLocal& ahora);

private:
    void informa(const ResultadoConservacion& r);

    std::filesystem::path grabaciones_;
    Conservacion c_;
    const Senalizacion& cli_;
    Linea salida_, errores_;
    Reloj reloj_;
    EnUso en_uso_;
    std::thread hilo_;
    std::atomic<bool> corriendo_{false};
    std::atomic<bool> parar_{false};
    // Where the outcome is handed over; destroyed after the worker is joined,
    // which drops an outcome still on its way.
    QObject contexto_;
};

}  // namespace corvane::monitor
