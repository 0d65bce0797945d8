#include "net/teselas_red.h"

#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QThread>
#include <QUrl>
#include <chrono>
#include <future>
#include <system_error>

namespace corvane {

namespace detail {

ClienteTeselas::ClienteTeselas(int limite_ms) : limite_ms_(limite_ms) {
    hilo_ = new QThread;
    hilo_->setObjectName("tiles-http");
    contexto_ = new QObject;
    contexto_->moveToThread(hilo_);
    QObject::connect(hilo_, &QThread::finished, contexto_, &QObject::deleteLater);
    hilo_->start();
    QMetaObject::invokeMethod(contexto_, [this] {
        nam_ = new QNetworkAccessManager(contexto_);
        nam_->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
        nam_->setTransferTimeout(limite_ms_);
    });
}

ClienteTeselas::~ClienteTeselas() {
    cerrar();
    hilo_->quit();
    hilo_->wait();
    delete hilo_;
}

void ClienteTeselas::cerrar() {
    cerrado_ = true;
}

ClienteTeselas::Respuesta ClienteTeselas::get(const std::string& url) {
    if (cerrado_) return {};
    auto promesa = std::make_shared<std::promise<Respuesta>>();
    auto futuro = promesa->get_future();
    const bool enviado = QMetaObject::invokeMethod(contexto_, [this, promesa, url] {
        if (cerrado_ || !nam_) {
            promesa->set_value({});
            return;
        }
        QNetworkRequest req(QUrl(QString::fromStdString(url)));
        req.setHeader(QNetworkRequest::UserAgentHeader, QByteArray(UA));
        req.setTransferTimeout(limite_ms_);
        QNetworkReply* r = nam_->get(req);
        QObject::connect(r, &QNetworkReply::downloadProgress, r, [r](qint64 recibido, qint64 total) {
            if (recibido > CUERPO_MAX || total > CUERPO_MAX) r->abort();
        });
        QObject::connect(r, &QNetworkReply::finished, r, [r, promesa] {
            Respuesta res;
            if (r->error() == QNetworkReply::NoError) {
                res.estado = r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
                res.cuerpo = r->readAll();
            } else {
                // Only the status matters then: anything but 200 is dropped.
                res.estado = r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
                if (res.estado == 200) res.estado = 0;
            }
            promesa->set_value(std::move(res));
            r->deleteLater();
        });
    });
    if (!enviado) return {};
    // The transfer time-out ends every request; the margin only guards
    // against an answer that never comes back from the client's thread.
    if (futuro.wait_for(std::chrono::milliseconds(limite_ms_) * 3 + std::chrono::seconds(5)) !=
        std::future_status::ready)
        return {};
    return futuro.get();
}

}  // namespace detail

struct DescargaTeselas::Nucleo {
    Opciones op;
    mutable std::mutex lock;
    std::set<ClaveTesela> pend;
    std::atomic<bool> nuevas{false};
    std::atomic<bool> cerrado{false};
    std::once_flag hecho;
    std::mutex cli_lock;
    std::unique_ptr<detail::ClienteTeselas> cli;

    detail::ClienteTeselas* cliente() {
        std::call_once(hecho, [this] {
            std::lock_guard lk(cli_lock);
            cli = std::make_unique<detail::ClienteTeselas>(op.limite_ms);
            if (cerrado) cli->cerrar();
        });
        return cli.get();
    }

    void cierra_cliente() {
        std::lock_guard lk(cli_lock);
        if (cli) cli->cerrar();
    }

    void baja(const ClaveTesela& clave);
    void baja_(const ClaveTesela& clave);
};

void DescargaTeselas::Nucleo::baja(const ClaveTesela& clave) {
    // Runs on a worker. Whatever happens, the tile stops being pending and
    // the map hears of it: a failure fails only this tile.
    try {
        baja_(clave);
    } catch (...) {
    }
    {
        std::lock_guard lk(lock);
        pend.erase(clave);
    }
    nuevas = true;
}

void DescargaTeselas::Nucleo::baja_(const ClaveTesela& clave) {
    // The layer is the request's, even if the map has switched layer since.
    if (const Capa* capa = busca_capa(clave.capa)) {
        const auto b = op.bases.find(clave.capa);
        const std::string base = b != op.bases.end() ? b->second : std::string(capa->host);
        const auto ruta = ruta_tesela(op.tiles, clave);
        const auto res = cliente()->get(url_tesela(base, *capa, clave.z, clave.x, clave.y));
        if (res.estado == 200 && !res.cuerpo.isEmpty()) {
            std::error_code ec;
            std::filesystem::create_directories(ruta.parent_path(), ec);
            // Written under a unique temporary name and renamed over the
            // final one: a reader never sees half a tile, and two stores
            // fetching the same tile do not collide.
            QSaveFile f(QString::fromStdU16String(ruta.u16string()));
            if (f.open(QIODevice::WriteOnly) && f.write(res.cuerpo) == res.cuerpo.size())
                f.commit();
            else
                f.cancelWriting();
        }
    }
}

DescargaTeselas::DescargaTeselas(Opciones opciones)
    : n_(std::make_shared<Nucleo>()), pool_(opciones.hilos, "tiles") {
    n_->op = std::move(opciones);
}

DescargaTeselas::~DescargaTeselas() {
    cerrar();
}

bool DescargaTeselas::pide(const ClaveTesela& clave) {
    if (n_->cerrado || !busca_capa(clave.capa)) return false;
    {
        std::lock_guard lk(n_->lock);
        if (!n_->pend.insert(clave).second) return false;
    }
    if (pool_.lanza([n = n_, clave] { n->baja(clave); })) return true;
    std::lock_guard lk(n_->lock);
    n_->pend.erase(clave);
    return false;
}

bool DescargaTeselas::pendiente(const ClaveTesela& clave) const {
    std::lock_guard lk(n_->lock);
    return n_->pend.count(clave) > 0;
}

bool DescargaTeselas::toma_nuevas() {
    return n_->nuevas.exchange(false);
}

void DescargaTeselas::marca_nuevas() {
    n_->nuevas = true;
}

void DescargaTeselas::cerrar() {
    n_->cerrado = true;
    pool_.para();
    n_->cierra_cliente();
}

bool DescargaTeselas::parado() const {
    return pool_.parado();
}

}  // namespace corvane
