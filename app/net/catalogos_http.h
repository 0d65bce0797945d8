#pragma once

// The server's name catalogues over HTTP(S): each load is a short-lived
// thread "catalogos" that asks for the talkgroup catalogue, then the unit
// directory, merges what it reads into the client's server-name maps and
// emits `catalogos` with the number of names now known, [groups, units].
// A failed request (network, time-out, TLS, a status other than 200, a body
// that cannot be read) skips its step silently; the other step still runs.
//
// Ownership: the client and every load share one Cargas. The client's
// destructor calls `suelta`, which clears the pointer to the client under
// the lock that the loads take to touch it, and aborts the requests in
// flight; a load that finishes later finds no client and only ends. The
// threads are detached (net/peticiones_http.h), so none keeps the program
// alive.

#include <QList>
#include <QSslCertificate>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "net/peticiones_http.h"

namespace corvane {
class Senalizacion;
}

namespace corvane::detail {

class Cargas {
public:
    // A body larger than this is refused: the catalogues of a whole network
    // are a small fraction of it.
    static constexpr qint64 CUERPO_MAX = 16 * 1024 * 1024;

    struct Peticion {
        std::string base;  // http_base(profile)
        bool tls = true;
        bool verificar = true;
        QList<QSslCertificate> autoridades;
        int limite_ms = 15000;  // connecting and each wait for data
    };

    explicit Cargas(Senalizacion& destino);

    // Starts one load on a thread of its own and returns at once.
    static void lanza(const std::shared_ptr<Cargas>& cargas, Peticion peticion);

    // The client goes: from here no load touches it; requests in flight are
    // aborted. Waits up to `espera` for the loads to end, so that none is
    // still inside Qt when the application is torn down.
    void suelta(std::chrono::milliseconds espera);

    // Loads running now.
    int activas() const;

private:
    void corre(const Peticiones::Get& get, const std::string& base);
    // Runs `accion` with the client, unless it has gone.
    void con_destino(const std::function<void(Senalizacion&)>& accion);

    std::mutex mutex_;
    Senalizacion* destino_;
    const std::shared_ptr<Peticiones> peticiones_ = std::make_shared<Peticiones>();
};

}  // namespace corvane::detail
