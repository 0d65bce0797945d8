#include "net/catalogos_http.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <optional>
#include <thread>

#include "core/catalogos.h"
#include "core/senalizacion.h"
#include "platform/sistema.h"

namespace corvane::detail {

namespace {

// One load's request in flight and the abort posted to it; both are touched
// only on the load's own thread.
struct EnVuelo {
    QNetworkReply* reply = nullptr;
    bool cancelada = false;
};

// The body of a 200 answer; nothing for any other outcome.
std::optional<QByteArray> pide(QNetworkAccessManager& nam, EnVuelo& vuelo, const std::string& url,
                               const Cargas::Peticion& p) {
    if (vuelo.cancelada) return std::nullopt;
    QNetworkRequest req(QUrl(QString::fromStdString(url)));
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // An inactivity limit: it covers connecting and every wait for data.
    req.setTransferTimeout(p.limite_ms);
    if (p.tls) req.setSslConfiguration(config_tls(p.verificar, p.autoridades));

    std::unique_ptr<QNetworkReply> reply(nam.get(req));
    QNetworkReply* r = reply.get();
    vuelo.reply = r;
    QEventLoop bucle;
    QObject::connect(r, &QNetworkReply::finished, &bucle, &QEventLoop::quit);
    QObject::connect(r, &QNetworkReply::downloadProgress, r, [r](qint64 recibido, qint64 total) {
        if (recibido > Cargas::CUERPO_MAX || total > Cargas::CUERPO_MAX) r->abort();
    });
    if (!r->isFinished()) bucle.exec();
    vuelo.reply = nullptr;
    if (vuelo.cancelada || r->error() != QNetworkReply::NoError) return std::nullopt;
    if (r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200) return std::nullopt;
    return r->readAll();
}

std::map<int64_t, std::string> como_mapa(std::vector<NombreCatalogo> nombres) {
    std::map<int64_t, std::string> m;
    // In answer order, so a repeated id keeps its last name.
    for (auto& n : nombres) m[n.id] = std::move(n.nombre);
    return m;
}

std::string_view vista(const QByteArray& b) {
    return std::string_view(b.constData(), size_t(b.size()));
}

}  // namespace

QSslConfiguration config_tls(bool verificar, const QList<QSslCertificate>& autoridades) {
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    if (verificar) {
        conf.setPeerVerifyMode(QSslSocket::VerifyPeer);
        if (!autoridades.isEmpty()) conf.addCaCertificates(autoridades);
    } else {
        conf.setPeerVerifyMode(QSslSocket::VerifyNone);
    }
    return conf;
}

Cargas::Cargas(Senalizacion& destino) : destino_(&destino) {}

void Cargas::lanza(const std::shared_ptr<Cargas>& cargas, Peticion peticion) {
    {
        std::lock_guard lock(cargas->mutex_);
        if (!cargas->destino_) return;
        ++cargas->activas_;
    }
    auto termina = [cargas] {
        std::lock_guard lock(cargas->mutex_);
        --cargas->activas_;
        cargas->terminada_.notify_all();
    };
    try {
        std::thread([cargas, termina, p = std::move(peticion)]() mutable {
            platform::nombrar_hilo("catalogos");
            cargas->corre(p);
            // Nothing of Qt is held once the load counts as ended, except
            // what Qt itself keeps for the thread until it exits.
            p = Peticion{};
            termina();
        }).detach();
    } catch (const std::system_error&) {
        // No thread to be had: like any other failed load, nothing is loaded.
        termina();
    }
}

void Cargas::suelta(std::chrono::milliseconds espera) {
    std::unique_lock lock(mutex_);
    destino_ = nullptr;
    for (auto& [contexto, aborta] : en_curso_) aborta();
    terminada_.wait_for(lock, espera, [this] { return activas_ == 0; });
}

int Cargas::activas() const {
    std::lock_guard lock(mutex_);
    return activas_;
}

void Cargas::con_destino(const std::function<void(Senalizacion&)>& accion) {
    std::lock_guard lock(mutex_);
    if (destino_) accion(*destino_);
}

void Cargas::corre(const Peticion& p) {
    EnVuelo vuelo;
    // Declared after `vuelo`: an abort still queued for it is dropped with it.
    QObject contexto;
    struct Registro {
        Cargas& c;
        QObject* contexto;
        ~Registro() {
            std::lock_guard lock(c.mutex_);
            c.en_curso_.erase(contexto);
        }
    };
    {
        std::lock_guard lock(mutex_);
        if (!destino_) return;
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
    Registro registro{*this, &contexto};

    QNetworkAccessManager nam;
    nam.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);

    if (auto cuerpo = pide(nam, vuelo, p.base + std::string(RUTA_TALKGROUPS), p)) {
        auto nombres = como_mapa(lee_talkgroups(vista(*cuerpo)));
        con_destino([&](Senalizacion& s) { s.agrega_tg_servidor(nombres); });
    }
    if (auto cuerpo = pide(nam, vuelo, p.base + std::string(RUTA_DIRECTORIO), p)) {
        auto nombres = como_mapa(lee_directorio(vista(*cuerpo)));
        con_destino([&](Senalizacion& s) { s.agrega_issi_servidor(nombres); });
    }
    con_destino([](Senalizacion& s) {
        s._ev("catalogos", Json::array({s.tg_servidor()->size(), s.issi_servidor()->size()}));
    });
}

}  // namespace corvane::detail
