#include "net/teselas_red.h"

#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QThread>
#include <QUrl>
#include <algorithm>
#include <chrono>
#include <future>
#include <system_error>
#include <thread>

#include "core/comun/diagnostico.h"
#include "core/mapa/cache_teselas.h"
#include "net/ruta_qt.h"

namespace corvane {

namespace {

// How often a fetched tile is put in place before it is given up.
constexpr int INTENTOS_RENOMBRADO = 5;

}  // namespace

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
    using Reloj = std::chrono::steady_clock;
    struct Fallo {
        int veces = 0;
        Reloj::time_point no_antes;
        bool avisado = false;  // toma_nuevas has told of the pause's end
    };
    // Tiles that failed long ago and were not asked for since are forgotten
    // beyond this many.
    static constexpr size_t MAX_FALLOS = 4096;

    Opciones op;
    mutable std::mutex lock;
    std::set<ClaveTesela> pend;
    std::map<ClaveTesela, Fallo> fallos;  // under lock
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

    // With `lock` held.
    void anota_fallo(const ClaveTesela& clave) {
        const auto ahora = Reloj::now();
        if (fallos.size() >= MAX_FALLOS)
            std::erase_if(fallos,
                          [&](const auto& f) { return f.second.avisado && f.second.no_antes < ahora; });
        Fallo& f = fallos[clave];
        const int dobles = std::min(f.veces++, 20);
        const auto pausa =
            std::min<std::chrono::milliseconds>(op.pausa_inicial * (1LL << dobles), op.pausa_max);
        f.no_antes = ahora + pausa;
        f.avisado = false;
    }
    bool en_pausa(const ClaveTesela& clave) const {
        const auto it = fallos.find(clave);
        return it != fallos.end() && Reloj::now() < it->second.no_antes;
    }

    void baja(const ClaveTesela& clave, bool solo_si_falta);
    // True when the tile is on disk afterwards.
    bool baja_(const ClaveTesela& clave, bool solo_si_falta);

    // The disk cache's limit: bytes that may still be stored before the
    // cache is looked at again (at first, none: it is looked at once).
    std::atomic<int64_t> margen{0};
    std::atomic<bool> recortando{false};
    // On a worker: after `bytes` were stored, trims the cache when they may
    // have taken it over the limit. One trim at a time.
    void recorta_si_toca(int64_t bytes);
};

void DescargaTeselas::Nucleo::recorta_si_toca(int64_t bytes) {
    if (op.limite_disco == 0 || margen.fetch_sub(bytes) - bytes > 0 || recortando.exchange(true)) return;
    try {
        // Down to 90 %, so that a cache at its limit is not looked at again
        // for every tile.
        const RecorteTeselas r = recorta_teselas(op.tiles, op.limite_disco, op.limite_disco / 10 * 9);
        const auto limite = static_cast<int64_t>(op.limite_disco);
        margen = std::max(limite - static_cast<int64_t>(r.bytes_despues), limite / 20);
    } catch (...) {
        // A cache that cannot be read now is looked at after the next tile.
        corvane::anota_fallo("teselas.recorte");
    }
    recortando = false;
}

void DescargaTeselas::Nucleo::baja(const ClaveTesela& clave, bool solo_si_falta) {
    // Runs on a worker. Whatever happens, the tile stops being pending and
    // the map hears of it: a failure fails only this tile, and waits its pause.
    bool guardada = false;
    try {
        guardada = baja_(clave, solo_si_falta);
    } catch (...) {
        corvane::anota_fallo("teselas.descarga");
    }
    {
        std::lock_guard lk(lock);
        pend.erase(clave);
        if (!guardada) anota_fallo(clave);
    }
    nuevas = true;
}

bool DescargaTeselas::Nucleo::baja_(const ClaveTesela& clave, bool solo_si_falta) {
    // The layer is the request's, even if the map has switched layer since.
    bool guardada = false;
    if (const Capa* capa = busca_capa(clave.capa)) {
        const auto ruta = ruta_tesela(op.tiles, clave);
        std::error_code ec;
        if (solo_si_falta && std::filesystem::exists(ruta, ec)) return true;
        const auto b = op.bases.find(clave.capa);
        const std::string base = b != op.bases.end() ? b->second : std::string(capa->host);
        const auto res = cliente()->get(url_tesela(base, *capa, clave.z, clave.x, clave.y));
        if (res.estado == 200 && !res.cuerpo.isEmpty()) {
            std::filesystem::create_directories(ruta.parent_path(), ec);
            // Written under a unique temporary name and renamed over the
            // final one: a reader never sees half a tile, and two stores
            // fetching the same tile do not collide.
            // On Windows the rename fails while anyone reads the old tile
            // (the map decoding it does, briefly): tried again a few times
            // rather than keeping the old tile.
            for (int intento = 0; !guardada && intento < INTENTOS_RENOMBRADO; ++intento) {
                if (intento > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
                QSaveFile f(texto_ruta(ruta));
                if (f.open(QIODevice::WriteOnly) && f.write(res.cuerpo) == res.cuerpo.size())
                    guardada = f.commit();
                else
                    f.cancelWriting();
                if (!guardada && f.error() != QFileDevice::RenameError) break;
            }
            if (guardada) recorta_si_toca(res.cuerpo.size());
        }
    }
    return guardada;
}

DescargaTeselas::DescargaTeselas(Opciones opciones)
    : n_(std::make_shared<Nucleo>()), pool_(opciones.hilos, "tiles") {
    n_->op = std::move(opciones);
    // A cache left over the limit (by a larger limit, or by a version that
    // had none) is brought under it before anything new is stored.
    if (n_->op.limite_disco > 0) pool_.lanza([n = n_] { n->recorta_si_toca(0); });
}

DescargaTeselas::~DescargaTeselas() {
    cerrar();
}

bool DescargaTeselas::pide(const ClaveTesela& clave, bool solo_si_falta) {
    if (n_->cerrado || !busca_capa(clave.capa)) return false;
    {
        std::lock_guard lk(n_->lock);
        if (n_->en_pausa(clave) || !n_->pend.insert(clave).second) return false;
    }
    if (pool_.lanza([n = n_, clave, solo_si_falta] { n->baja(clave, solo_si_falta); })) return true;
    std::lock_guard lk(n_->lock);
    n_->pend.erase(clave);
    return false;
}

bool DescargaTeselas::pendiente(const ClaveTesela& clave) const {
    std::lock_guard lk(n_->lock);
    return n_->pend.count(clave) > 0;
}

void DescargaTeselas::anota_fallo(const ClaveTesela& clave) {
    std::lock_guard lk(n_->lock);
    n_->anota_fallo(clave);
}

void DescargaTeselas::olvida_fallo(const ClaveTesela& clave) {
    std::lock_guard lk(n_->lock);
    n_->fallos.erase(clave);
}

bool DescargaTeselas::toma_nuevas() {
    bool hay = n_->nuevas.exchange(false);
    std::lock_guard lk(n_->lock);
    const auto ahora = Nucleo::Reloj::now();
    for (auto& [clave, f] : n_->fallos)
        if (!f.avisado && f.no_antes <= ahora) hay = f.avisado = true;
    return hay;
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
