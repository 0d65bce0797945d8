/*
 * Runs HTTP GET jobs for a shared group, each on its own detached thread with its own
 * QNetworkAccessManager. `lanza` counts the job before the thread starts, `corre` registers a
 * posted abort for it, and `get_200` blocks in a local event loop per request. `cierra` marks the
 * group closed, posts every registered abort and waits on the count reaching zero.
 */
#include "net/peticiones_http.h"

#include <QEventLoop>
#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>
#include <system_error>
#include <thread>

#include "platform/sistema.h"

namespace corvane::detail {

namespace {

// One job's request in flight and the abort posted to it; both are touched
// only on the job's own thread.
struct EnVuelo {
    QNetworkReply* reply = nullptr;
    bool cancelada = false;
};

// A job aborted between two GETs starts no new request; the reply is deleted when this returns.
std::optional<QByteArray> get_200(QNetworkAccessManager& nam, EnVuelo& vuelo, const std::string& url,
                                  const OpcionesGet& op) {
    if (vuelo.cancelada) return std::nullopt;
    QNetworkRequest req(QUrl(QString::fromStdString(url)));
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // An inactivity limit: it covers connecting and every wait for data.
    req.setTransferTimeout(op.limite_ms);
    if (op.tls) req.setSslConfiguration(config_tls(op.verificar, op.autoridades));

    std::unique_ptr<QNetworkReply> reply(nam.get(req));
    QNetworkReply* r = reply.get();
    vuelo.reply = r;
    QEventLoop bucle;
    QObject::connect(r, &QNetworkReply::finished, &bucle, &QEventLoop::quit);
    const qint64 max = op.cuerpo_max;
    QObject::connect(r, &QNetworkReply::downloadProgress, r, [r, max](qint64 recibido, qint64 total) {
        if (recibido > max || total > max) r->abort();
    });
    // A reply already finished has emitted `finished`, so entering the loop would wait forever.
    if (!r->isFinished()) bucle.exec();
    // Cleared before the reply is deleted, so an abort queued later does not touch it.
    vuelo.reply = nullptr;
    // An abort can look like an ordinary failure, so `cancelada` decides first.
    if (vuelo.cancelada || r->error() != QNetworkReply::NoError) return std::nullopt;
    if (r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200) return std::nullopt;
    return r->readAll();
}

}  // namespace

QSslConfiguration config_tls(bool verificar, const QList<QSslCertificate>& autoridades) {
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    if (verificar) {
        conf.setPeerVerifyMode(QSslSocket::VerifyPeer);
        if (!autoridades.isEmpty()) conf.addCaCertificates(autoridades);
    } else {
        // Without verification the extra authorities are not added either.
        conf.setPeerVerifyMode(QSslSocket::VerifyNone);
    }
    return conf;
}

bool Peticiones::lanza(const std::shared_ptr<Peticiones>& grupo, const std::string& hilo,
                       OpcionesGet opciones, std::function<void(const Get&)> trabajo) {
    {
        std::lock_guard lock(grupo->mutex_);
        if (grupo->cerrado_) return false;
        // Counted under the lock before the thread exists, so a `cierra` that comes later waits
        // for this job too.
        ++grupo->activas_;
    }
    auto termina = [grupo] {
        std::lock_guard lock(grupo->mutex_);
        --grupo->activas_;
        grupo->terminada_.notify_all();
    };
    try {
        std::thread([grupo, termina, hilo, op = std::move(opciones), trabajo = std::move(trabajo)]() mutable {
            platform::nombrar_hilo(hilo);
            grupo->corre(op, trabajo);
            // Nothing of Qt is held once the job counts as ended, except what
            // Qt itself keeps for the thread until it exits.
            op = OpcionesGet{};
            trabajo = nullptr;
            termina();
        }).detach();
    } catch (const std::system_error&) {
        // The thread could not be made: the count goes back down and the caller hears false.
        termina();
        return false;
    }
    return true;
}

void Peticiones::corre(const OpcionesGet& op, const std::function<void(const Get&)>& trabajo) {
    EnVuelo vuelo;
    // Declared after `vuelo`: an abort still queued for it is dropped with it.
    QObject contexto;
    struct Registro {
        Peticiones& p;
        QObject* contexto;
        ~Registro() {
            std::lock_guard lock(p.mutex_);
            p.en_curso_.erase(contexto);
        }
    };
    {
        std::lock_guard lock(mutex_);
        // The group was closed after `lanza`: the job ends without a request.
        if (cerrado_) return;
        en_curso_[&contexto] = [&contexto, &vuelo] {
            QMetaObject::invokeMethod(
                &contexto,
                [&vuelo] {
                    vuelo.cancelada = true;
                    if (vuelo.reply) vuelo.reply->abort();
                },
                Qt::QueuedConnection);
        };
    }
    // Declared after `contexto`, so it is destroyed first: the entry is erased before the context
    // object dies, on every exit, including a throwing `trabajo`.
    Registro registro{*this, &contexto};

    QNetworkAccessManager nam;
    nam.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    trabajo([&](const std::string& url) { return get_200(nam, vuelo, url, op); });
}

void Peticiones::cierra(std::chrono::milliseconds espera) {
    std::unique_lock lock(mutex_);
    cerrado_ = true;
    // Each abort only posts a call, so the lock is held briefly; it runs inside that job's
    // `get_200` event loop.
    for (auto& [contexto, aborta] : en_curso_) aborta();
    // With `espera` 0 it returns at once, even with jobs still running.
    terminada_.wait_for(lock, espera, [this] { return activas_ == 0; });
}

bool Peticiones::cerrado() const {
    std::lock_guard lock(mutex_);
    return cerrado_;
}

int Peticiones::activas() const {
    std::lock_guard lock(mutex_);
    return activas_;
}

}  // namespace corvane::detail
