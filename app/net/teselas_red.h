#pragma once

// Tile downloads for the map: a pool of six workers "tiles" that fetch
// missing tiles over one shared HTTP client and store each body, unchanged,
// in the disk cache. The map never waits for them: it learns that something
// arrived through `toma_nuevas`, polled by its timer, and finds the file on
// disk. Failures of every kind are dropped silently.
//
// The tile services are public and ask their users to be gentle: a tile
// whose download failed is not asked for again before a pause that doubles
// with every failure in a row (2 s, 4 s ... up to 5 minutes); when a pause
// ends, `toma_nuevas` says so once, so that the map repaints and asks again.
//
// With a size limit, the disk cache is kept under it (core/mapa/cache_teselas.h)
// on a worker: once when the downloader is made, and again whenever the
// tiles stored since the last look may have taken it over the limit.

#include <QByteArray>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "core/comun/hilos.h"
#include "core/mapa/mapa.h"

class QThread;
class QObject;
class QNetworkAccessManager;

namespace corvane {

// User-Agent of every tile request.
inline constexpr const char* UA = "Corvane/1.0 (radioaficionados QUORLIN EA)";

namespace detail {

// One HTTP client for many threads: it lives on a thread of its own
// ("tiles-http") with one connection pool, and `get` blocks the calling
// worker (never the user-interface thread) until the answer is complete.
class ClienteTeselas {
public:
    // A tile is a few tens of kilobytes; a body beyond this is refused.
    static constexpr qint64 CUERPO_MAX = 8 * 1024 * 1024;

    struct Respuesta {
        int estado = 0;  // HTTP status; 0 without an answer
        QByteArray cuerpo;
    };

    explicit ClienteTeselas(int limite_ms);
    ~ClienteTeselas();  // waits for its thread; call once no request is in flight
    ClienteTeselas(const ClienteTeselas&) = delete;
    ClienteTeselas& operator=(const ClienteTeselas&) = delete;

    Respuesta get(const std::string& url);
    // New requests fail at once; those in flight end on their own.
    void cerrar();

private:
    int limite_ms_;
    std::atomic<bool> cerrado_{false};
    QThread* hilo_ = nullptr;
    QObject* contexto_ = nullptr;
    QNetworkAccessManager* nam_ = nullptr;  // lives on hilo_
};

}  // namespace detail

class DescargaTeselas {
public:
    struct Opciones {
        std::filesystem::path tiles;  // the disk cache: one folder per layer
        // Base address per layer name; the layer's own host when absent.
        std::map<std::string, std::string, std::less<>> bases;
        int limite_ms = 12000;
        int hilos = 6;
        std::chrono::milliseconds pausa_inicial{2000};
        std::chrono::milliseconds pausa_max{300000};
        // Most bytes the disk cache may hold; 0: no limit.
        uint64_t limite_disco = 0;
    };

    explicit DescargaTeselas(Opciones opciones);
    ~DescargaTeselas();  // cerrar(); never waits
    DescargaTeselas(const DescargaTeselas&) = delete;
    DescargaTeselas& operator=(const DescargaTeselas&) = delete;

    // Queues a download unless one of this tile is queued or running or its
    // pause after a failure is still running; an unknown layer or a closed
    // downloader queues nothing. True when queued. With `solo_si_falta` the
    // worker first looks at the disk and fetches nothing when the file is
    // there (the prefetch around the view).
    bool pide(const ClaveTesela& clave, bool solo_si_falta = false);
    // A stored file of this tile could not be read as an image: the next
    // attempt waits like after a failed download.
    void anota_fallo(const ClaveTesela& clave);
    // The tile was read whole: its failures are forgotten.
    void olvida_fallo(const ClaveTesela& clave);
    bool pendiente(const ClaveTesela& clave) const;
    // Takes and clears the new-tiles flag in one step; also true once for
    // every pause after a failure that has ended since the last call.
    bool toma_nuevas();
    // Raises the flag (other background work of the map that has something
    // new to show).
    void marca_nuevas();
    // Cancels queued downloads; running ones end on their own and still
    // store their file; then the client is closed. May be repeated.
    void cerrar();
    // Closed and every worker gone.
    bool parado() const;

    struct Nucleo;

private:
    std::shared_ptr<Nucleo> n_;
    PoolHilos pool_;
};

}  // namespace corvane
