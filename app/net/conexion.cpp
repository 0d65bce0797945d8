#include "net/conexion.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslError>
#include <QTimer>
#include <QWebSocket>
#include <chrono>
#include <utility>

#include "net/catalogos_http.h"
#include "net/login_http.h"

namespace corvane::detail {

namespace {

// The largest frame header: 2 bytes, 8 of length, 4 of mask.
constexpr qint64 CABECERA_MAX = 14;

std::string con_detalle(const char* base, const QString& qt) {
    std::string s = base;
    if (!qt.isEmpty()) s += " (" + qt.toStdString() + ")";
    return s;
}

std::string texto_http(QNetworkReply::NetworkError e, const QString& qt) {
    switch (e) {
        case QNetworkReply::ConnectionRefusedError:
            return con_detalle("login: el servidor rechazó la conexión", qt);
        case QNetworkReply::HostNotFoundError:
            return con_detalle("login: servidor no encontrado", qt);
        case QNetworkReply::TimeoutError:
        case QNetworkReply::OperationCanceledError:
            return con_detalle("login: tiempo de espera agotado", qt);
        case QNetworkReply::SslHandshakeFailedError:
            return con_detalle("login: fallo TLS", qt);
        case QNetworkReply::RemoteHostClosedError:
            return con_detalle("login: el servidor cerró la conexión", qt);
        default:
            return con_detalle("login: error de red", qt);
    }
}

std::string texto_socket(QAbstractSocket::SocketError e, const QString& qt) {
    switch (e) {
        case QAbstractSocket::ConnectionRefusedError:
            return con_detalle("sesión: el servidor rechazó la conexión", qt);
        case QAbstractSocket::HostNotFoundError:
            return con_detalle("sesión: servidor no encontrado", qt);
        case QAbstractSocket::SocketTimeoutError:
            return con_detalle("sesión: tiempo de espera agotado", qt);
        case QAbstractSocket::SslHandshakeFailedError:
            return con_detalle("sesión: fallo TLS", qt);
        case QAbstractSocket::RemoteHostClosedError:
            return con_detalle("sesión: el servidor cerró la conexión", qt);
        default:
            return con_detalle("sesión: error de red", qt);
    }
}

}  // namespace

Red::Red(DispatchClient& cliente, DispatchClient::Tiempos tiempos, QList<QSslCertificate> autoridades)
    : c_(cliente), tiempos_(tiempos), autoridades_(std::move(autoridades)) {
    nam_.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

Red::~Red() = default;

QSslConfiguration Red::ssl() const {
    return config_tls(c_.cfg_.audio.lee(ajuste::VERIFICAR_TLS), autoridades_);
}

void Red::bucle() {
    while (c_.quiere_) {
        c_.estado_si_quiere(CONNECTING);
        const Perfil perfil = c_.perfil_actual();
        bool abortado = false;
        ResultadoLogin r = _login(perfil, abortado);
        relanza();
        if (r.tipo == ResultadoLogin::Tipo::Rechazado) {
            c_.abandona(r.texto);
            return;
        }
        if (r.tipo == ResultadoLogin::Tipo::Fallo) {
            // A login cut short by disconnect is no failure of the server.
            if (!abortado) c_._set_error(r.texto);
            _espera_reintento();
            relanza();
            continue;
        }
        c_.issi = r.issi;
        if (!c_.quiere_) return;
        _ws_loop(perfil, r.token);
        relanza();
        c_._limpia_audio();
        if (!c_.quiere_) {
            c_.estado_si_no_quiere(OFFLINE);
            return;
        }
        _espera_reintento();
        relanza();
    }
}

void Red::falla(std::exception_ptr fallo) {
    if (!fallo_) fallo_ = std::move(fallo);
    cierra();
}

void Red::relanza() {
    if (fallo_) std::rethrow_exception(std::exchange(fallo_, nullptr));
}

void Red::cierra() {
    cerrado_por_nosotros_ = true;
    if (login_) login_->abort();
    if (ws_) {
        if (abierto_) {
            ws_->close();
            // A server that never reads would hold a graceful close forever.
            QTimer::singleShot(1000, ws_, [ws = ws_] { ws->abort(); });
        } else {
            ws_->abort();
        }
    }
    if (espera_) espera_->quit();
}

ResultadoLogin Red::_login(const Perfil& perfil, bool& abortado) {
    ResultadoLogin r;
    // A connection kept from an earlier login may have been made under
    // another verificar_tls.
    nam_.clearConnectionCache();

    cerrado_por_nosotros_ = false;
    if (!c_.quiere_) {
        abortado = true;
        return r;
    }
    std::unique_ptr<QNetworkReply> reply(envia_login(
        nam_, perfil, tiempos_.login_ms, c_.cfg_.audio.lee(ajuste::VERIFICAR_TLS), autoridades_));
    login_ = reply.get();
    QEventLoop bucle;
    QObject::connect(reply.get(), &QNetworkReply::finished, &bucle, &QEventLoop::quit);
    if (!reply->isFinished()) bucle.exec();
    login_ = nullptr;
    if (cerrado_por_nosotros_) {
        abortado = true;
        return r;
    }
    QVariant estado = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!estado.isValid()) {
        r.texto = texto_http(reply->error(), reply->errorString());
        return r;
    }
    QByteArray cuerpo = reply->readAll();
    return lee_respuesta_login(estado.toInt(), std::string_view(cuerpo.constData(), size_t(cuerpo.size())));
}

void Red::_ws_loop(const Perfil& perfil, const std::string& token) {
    QWebSocket ws;
    // See DispatchClient: the bounded read buffer is the back-pressure, and a
    // message that could not fit in it must fail at once instead of stalling.
    ws.setReadBufferSize(DispatchClient::LECTURA_MAX);
    ws.setMaxAllowedIncomingFrameSize(quint64(DispatchClient::LECTURA_MAX - CABECERA_MAX));
    ws.setMaxAllowedIncomingMessageSize(quint64(DispatchClient::LECTURA_MAX - CABECERA_MAX));
    if (perfil.tls) ws.setSslConfiguration(ssl());

    std::optional<std::string> fallo;
    auto falla = [&fallo](std::string t) {
        if (!fallo) fallo = std::move(t);
    };
    QEventLoop bucle;
    bool terminado = false;
    auto termina = [&] {
        terminado = true;
        bucle.quit();
    };
    // Aborting a socket that never opened may not report its end.
    auto corta = [&] {
        ws.abort();
        QTimer::singleShot(0, &bucle, termina);
    };
    QTimer apertura;
    apertura.setSingleShot(true);
    QTimer ping;
    ping.setInterval(tiempos_.ping_ms);
    bool ping_pendiente = false;
    int sin_respuesta = 0;
    bool handler_fallido = false;

    QObject::connect(&apertura, &QTimer::timeout, &ws, [&] {
        falla("sesión: tiempo de espera agotado al abrir el WebSocket");
        corta();
    });
    QObject::connect(&ping, &QTimer::timeout, &ws, [&] {
        if (ping_pendiente && ++sin_respuesta >= DispatchClient::PINGS_SIN_RESPUESTA) {
            falla("sesión: el servidor no responde a los pings");
            ws.abort();
            return;
        }
        ping_pendiente = true;
        ws.ping();
    });
    QObject::connect(&ws, &QWebSocket::pong, &ws, [&] {
        ping_pendiente = false;
        sin_respuesta = 0;
    });
    QObject::connect(&ws, &QWebSocket::disconnected, &bucle, termina);
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    QObject::connect(&ws, &QWebSocket::errorOccurred, &ws, [&](QAbstractSocket::SocketError e) {
#else
    QObject::connect(&ws, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), &ws,
                     [&](QAbstractSocket::SocketError e) {
#endif
        if (!cerrado_por_nosotros_) falla(texto_socket(e, ws.errorString()));
        if (!abierto_) corta();
    });
    QObject::connect(&ws, &QWebSocket::sslErrors, &ws, [&](const QList<QSslError>& errores) {
        if (!errores.isEmpty())
            falla("sesión: fallo TLS (" + errores.first().errorString().toStdString() + ")");
    });
    QObject::connect(&ws, &QWebSocket::connected, &ws, [&] {
        apertura.stop();
        abierto_ = true;
        if (!al_abrir(ws, perfil, fallo)) {
            ws.abort();
            return;
        }
        ping.start();
    });
    QObject::connect(&ws, &QWebSocket::textMessageReceived, &ws, [&](const QString& texto) {
        if (handler_fallido) return;
        try {
            c_._control(texto.toStdString());
        } catch (const std::exception& e) {
            handler_fallido = true;
            falla(e.what());
            QMetaObject::invokeMethod(&ws, &QWebSocket::abort, Qt::QueuedConnection);
        }
    });
    QObject::connect(&ws, &QWebSocket::binaryMessageReceived, &ws, [&](const QByteArray& datos) {
        if (handler_fallido) return;
        try {
            c_._audio_rx(std::string_view(datos.constData(), size_t(datos.size())));
        } catch (const std::exception& e) {
            handler_fallido = true;
            falla(e.what());
            QMetaObject::invokeMethod(&ws, &QWebSocket::abort, Qt::QueuedConnection);
        }
    });

    ws_ = &ws;
    abierto_ = false;
    cerrado_por_nosotros_ = false;
    apertura.start(tiempos_.apertura_ms);
    const std::string direccion = direccion_sesion(ws_base(perfil), token);
    ws.open(QNetworkRequest(QUrl::fromEncoded(QByteArray::fromStdString(direccion))));
    if (!terminado) bucle.exec();

    // The sender stops with the connection; what it still held is dropped.
    ping.stop();
    apertura.stop();
    cola_viva_.reset();
    emisor_parado_ = true;
    QObject::disconnect(&ws, nullptr, nullptr, nullptr);
    ws.abort();
    ws_ = nullptr;
    abierto_ = false;
    if (fallo && !cerrado_por_nosotros_) c_._set_error(*fallo);
}

bool Red::al_abrir(QWebSocket& ws, const Perfil& perfil, std::optional<std::string>& fallo) {
    (void)ws;
    c_._set_error(std::nullopt);
    try {
        c_._abre_audio();
    } catch (const std::exception& e) {
        // A codec that cannot be made (a missing library) is no fault of the
        // network and no retry mends it soon: the back-off keeps growing
        // instead of a new session every second, and the call log says why
        // the console stays "connecting", once until an opening succeeds.
        if (!fallo) fallo = e.what();
        if (aviso_apertura_ != e.what()) {
            aviso_apertura_ = e.what();
            c_._ev(evento::AVISO, aviso_apertura_);
        }
        return false;
    }
    aviso_apertura_.clear();
    c_.intento_ = 0;
    // Held while the fresh queue is published and the opening messages are
    // handed over, so that they are the first two on this connection.
    std::lock_guard lock(c_.envia_mutex_);
    auto cola = std::make_shared<ColaSalida>();
    c_.outq_ = cola;
    cola_viva_ = cola;
    emisor_parado_ = false;
    c_.estado_si_quiere(CONNECTED);
    std::vector<int64_t> tgs = c_.monitor_tgs();
    if (tgs.empty()) tgs = gssi_list(perfil);
    c_.send_monitor(std::move(tgs));
    c_.set_scan_hang(c_.cfg_.audio.lee(ajuste::SCAN_HANG));
    return true;
}

void Red::recibe(const std::shared_ptr<ColaSalida>& cola, Saliente item) {
    if (!cola || cola != cola_viva_ || emisor_parado_) return;
    cola->items.push_back(std::move(item));
    _drena_salida();
}

void Red::_drena_salida() {
    while (ws_ && cola_viva_ && !emisor_parado_ && !cola_viva_->items.empty()) {
        Saliente item = std::move(cola_viva_->items.front());
        cola_viva_->items.pop_front();
        qint64 n = item.binario
                       ? ws_->sendBinaryMessage(QByteArray(item.datos.data(), qsizetype(item.datos.size())))
                       : ws_->sendTextMessage(QString::fromStdString(item.datos));
        if (n != qint64(item.datos.size())) {
            // The connection ends through its receiving side.
            emisor_parado_ = true;
            cola_viva_->items.clear();
        }
    }
}

void Red::_espera_reintento() {
    using namespace std::chrono;
    const int segundos = espera_reintento_s(c_.intento_.load());
    c_.intento_++;
    c_.estado_si_quiere(CONNECTING);
    const auto inicio = steady_clock::now();
    for (int paso = 1; paso <= segundos * 10; ++paso) {
        if (!c_.quiere_ || fallo_) return;
        // Each step ends at its own mark, so the steps add up to the delay.
        auto resta = duration_cast<milliseconds>(inicio + milliseconds(100 * paso) - steady_clock::now());
        if (resta.count() <= 0) continue;
        QEventLoop bucle;
        espera_ = &bucle;
        QTimer::singleShot(int(resta.count()), Qt::PreciseTimer, &bucle, &QEventLoop::quit);
        bucle.exec();
        espera_ = nullptr;
    }
}

}  // namespace corvane::detail
