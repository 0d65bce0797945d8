/*
 * Runs the simulator's single listening port. It accepts plain or TLS connections and peeks at
 * each request until its head and body are complete. It then either answers through atiende with
 * one response and a close, or checks a WebSocket upgrade and hands the still-unread socket to
 * Qt's WebSocket server. A Conexion moves from Leyendo to Atendiendo to Hecha, and responde
 * answers it only once. Between the handover and sesion_nueva, pendientes_ holds the token's ISSI
 * and the request details, keyed by peer address and port, until a SesionWs is created and opened
 * on the Red.
 */
#include "servidor.h"

#include <QFile>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

#include "conexion.h"
#include "http.h"

namespace corvane::sim {

namespace {

// The whole request, head and body, must arrive within this time; the 408 fires only while the
// connection is still reading.
constexpr int ESPERA_CABEZA_MS = 10000;
// Limit on the TLS handshake, set on the QSslServer.
constexpr int ESPERA_TLS_MS = 10000;
// 64 KiB, applied both to single frames and to whole messages of each session.
constexpr qint64 MAX_MENSAJE_WS = 64 * 1024;

QString clave_par(const QHostAddress& direccion, quint16 puerto) {
    return direccion.toString() + QLatin1Char('|') + QString::number(puerto);
}

}  // namespace

Servidor::Servidor(Red& red, Emisor eventos, QObject* parent)
    : QObject(parent), red_(red), eventos_(std::move(eventos)) {
    // When TLS is used, the QSslServer handles it before a socket reaches this server, which
    // therefore runs in non-secure mode.
    ws_ = new QWebSocketServer(QStringLiteral("corvane-sim"), QWebSocketServer::NonSecureMode, this);
    connect(ws_, &QWebSocketServer::newConnection, this, [this] { sesion_nueva(); });
}

Servidor::~Servidor() {
    // Sessions go first, quietly, while their sockets still exist.
    for (SesionWs* s : findChildren<SesionWs*>(Qt::FindDirectChildrenOnly)) delete s;
}

void Servidor::ev(Json evento) const {
    // Without an emitter, events are dropped.
    if (eventos_) eventos_(evento);
}

bool Servidor::escucha(const Opciones& o, QString& error) {
    // The certificate and key must be given together or not at all; whether TLS is used then
    // depends only on the certificate.
    if (o.cert.isEmpty() != o.clave.isEmpty()) {
        error = QStringLiteral("hay que dar a la vez el certificado y la clave");
        return false;
    }
    fluctuacion_ms_ = o.fluctuacion_ms;
    tls_ = !o.cert.isEmpty();
    if (tls_) {
        if (!QSslSocket::supportsSsl()) {
            error = QStringLiteral("esta instalación de Qt no tiene TLS");
            return false;
        }
        const QList<QSslCertificate> cadena = QSslCertificate::fromPath(o.cert, QSsl::Pem);
        if (cadena.isEmpty()) {
            error = QStringLiteral("no se puede leer el certificado %1").arg(o.cert);
            return false;
        }
        QFile f(o.clave);
        if (!f.open(QIODevice::ReadOnly)) {
            error = QStringLiteral("no se puede abrir la clave %1: %2").arg(o.clave, f.errorString());
            return false;
        }
        const QByteArray pem = f.readAll();
        QSslKey clave;
        // The key is tried as RSA, then EC, then DSA; the first type that parses is used.
        for (QSsl::KeyAlgorithm alg : {QSsl::Rsa, QSsl::Ec, QSsl::Dsa}) {
            clave = QSslKey(pem, alg, QSsl::Pem);
            if (!clave.isNull()) break;
        }
        if (clave.isNull()) {
            error = QStringLiteral("no se puede leer la clave %1 (PEM sin contraseña)").arg(o.clave);
            return false;
        }
        QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
        conf.setLocalCertificateChain(cadena);
        conf.setPrivateKey(clave);
        // Clients are not asked for certificates.
        conf.setPeerVerifyMode(QSslSocket::VerifyNone);
        auto* s = new QSslServer(this);
        s->setSslConfiguration(conf);
        s->setHandshakeTimeout(ESPERA_TLS_MS);
        tcp_ = s;
    } else {
        tcp_ = new QTcpServer(this);
    }
    connect(tcp_, &QTcpServer::pendingConnectionAvailable, this, [this] { acepta(); });
    if (!tcp_->listen(o.direccion, o.puerto)) {
        error = QStringLiteral("no se puede escuchar en %1:%2: %3")
                    .arg(o.direccion.toString())
                    .arg(o.puerto)
                    .arg(tcp_->errorString());
        return false;
    }
    return true;
}

quint16 Servidor::puerto() const {
    // Returns 0 until escucha has created a server.
    return tcp_ ? tcp_->serverPort() : 0;
}

void Servidor::acepta() {
    // Each signal drains every pending connection.
    while (QTcpSocket* s = tcp_->nextPendingConnection()) {
        auto* c = new Conexion(s);
        // Bounds what a client can make us hold before we answer.
        s->setReadBufferSize(MAX_CABEZA + MAX_CUERPO + 1);
        // The socket deletes itself when the peer or responde closes it; entrega removes this
        // connection for upgrades.
        connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
        connect(s, &QTcpSocket::readyRead, c, [this, c] { lee(c); });
        c->reloj.setSingleShot(true);
        connect(&c->reloj, &QTimer::timeout, c, [this, c] {
            if (c->estado == Conexion::Leyendo) responde_error(c, 408, "Petición incompleta");
        });
        c->reloj.start(ESPERA_CABEZA_MS);
        // Bytes already buffered when readyRead is connected raise no signal of their own, so they
        // are read at once.
        if (s->bytesAvailable() > 0) lee(c);
    }
}

void Servidor::lee(Conexion* c) {
    // Once the connection is being answered or is done, later data is ignored.
    if (c->estado != Conexion::Leyendo) return;
    // Peeks instead of reading, so nothing leaves the socket until the request is whole; each
    // readyRead parses again from the start, and an upgrade's head stays unread for Qt.
    const QByteArray datos = c->socket->peek(MAX_CABEZA + MAX_CUERPO + 1);
    PeticionHttp p;
    switch (analiza_cabeza(datos, p)) {
        case Analisis::Incompleta:
            return;
        case Analisis::Mala:
            return responde_error(c, 400, "Petición mal formada");
        case Analisis::Grande:
            return responde_error(c, 431, "Cabecera demasiado grande");
        case Analisis::CuerpoGrande:
            return responde_error(c, 413, "Cuerpo demasiado grande");
        case Analisis::SinSoporte:
            return responde_error(c, 501, "Transfer-Encoding no admitido");
        case Analisis::Completa:
            break;
    }
    // The head is complete but the body is still arriving: wait for more data.
    if (datos.size() < p.tamano_cabeza + p.tamano_cuerpo) return;
    c->estado = Conexion::Atendiendo;
    c->reloj.stop();
    ev(Json{{"evento", "http"}, {"metodo", p.metodo.toStdString()}, {"ruta", p.ruta.toStdString()}});
    if (p.camino == "/api/dispatch/ws") return mejora(c, p);
    // The head is discarded, then exactly the declared body is read; any extra bytes stay unread
    // in the socket.
    c->socket->read(p.tamano_cabeza);
    const QByteArray cuerpo = c->socket->read(p.tamano_cuerpo);
    atiende(c, p, cuerpo);
}

void Servidor::responde(Conexion* c, int estado, const QByteArray& cuerpo) {
    // Any second answer to the same connection is ignored.
    if (c->estado == Conexion::Hecha) return;
    c->estado = Conexion::Hecha;
    c->reloj.stop();
    QTcpSocket* s = c->socket;
    // Drops the socket's signals to c, so lee no longer runs for it.
    s->disconnect(c);
    s->write(respuesta_http(estado, cuerpo));
    // Pending output is written before the close, and the disconnected signal then deletes the
    // socket.
    s->disconnectFromHost();
}

void Servidor::responde_json(Conexion* c, int estado, const Json& cuerpo) {
    // Compact JSON; invalid UTF-8 in strings is replaced instead of throwing.
    responde(c, estado,
             QByteArray::fromStdString(cuerpo.dump(-1, ' ', false, Json::error_handler_t::replace)));
}

void Servidor::responde_error(Conexion* c, int estado, const std::string& texto) {
    responde_json(c, estado, Json{{"error", texto}});
}

// WebSocket upgrade: checked here, answered by Qt's server with the head
// still unread in the socket.
void Servidor::mejora(Conexion* c, const PeticionHttp& p) {
    // The checks run in order: method, then line ends and Host, then the upgrade headers and key,
    // then version 13; the first failure sends the answer.
    if (p.metodo != "GET") return responde_error(c, 405, "Método no admitido");
    // Qt's handshake reader needs CRLF line ends and a Host.
    if (!p.crlf || p.cabecera("host").isEmpty()) return responde_error(c, 400, "Petición mal formada");
    if (!p.cabecera_contiene("upgrade", "websocket") || !p.cabecera_contiene("connection", "upgrade") ||
        p.cabecera("sec-websocket-key").isEmpty())
        return responde_error(c, 426, "Hace falta una conexión WebSocket");
    if (p.cabecera("sec-websocket-version") != "13")
        return responde_error(c, 426, "Versión de WebSocket no admitida");

    if (fallos_.retraso_ws_ms > 0) {
        // Bound to c like the login delay; p is copied into the lambda.
        QTimer::singleShot(fallos_.retraso_ws_ms, c, [this, c, p] { entrega(c, p); });
    } else {
        entrega(c, p);
    }
}

void Servidor::entrega(Conexion* c, const PeticionHttp& p) {
    // Counts down and refuses before the token is looked up, so even valid tokens get 403.
    if (fallos_.rechazar_ws > 0) {
        --fallos_.rechazar_ws;
        return responde_error(c, 403, "Conexión rechazada");
    }
    // The token stays registered after use, so it can open more sessions until later logins evict
    // it.
    auto tok = tokens_.constFind(p.parametro("t"));
    if (p.parametro("t").isEmpty() || tok == tokens_.constEnd())
        return responde_error(c, 401, "Token no válido");

    Pendiente pend;
    pend.issi = tok->issi;
    pend.ruta = p.ruta.toStdString();
    // Takes at most the first 64 bytes of "app", made into valid UTF-8; an empty result falls back
    // to "corvane".
    pend.origen = utf8_saneado(p.parametro("app").left(64).toStdString());
    if (pend.origen.empty()) pend.origen = "corvane";

    QTcpSocket* s = c->socket;
    const QString clave = clave_par(s->peerAddress(), s->peerPort());
    // A second upgrade from the same address and port replaces the earlier entry.
    pendientes_.insert(clave, pend);
    // The Conexion is finished and scheduled for deletion; the socket itself lives on.
    c->estado = Conexion::Hecha;
    s->disconnect(c);
    c->deleteLater();
    // From here Qt's server reads the socket and deletes it when it disconnects.
    disconnect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
    // 0 removes the HTTP read limit and leaves the size limits to the WebSocket settings in
    // sesion_nueva.
    s->setReadBufferSize(0);
    // A socket destroyed before its session opens takes its pending entry with it.
    connect(s, &QObject::destroyed, this, [this, clave] { pendientes_.remove(clave); });
    ws_->handleConnection(s);
}

void Servidor::sesion_nueva() {
    while (QWebSocket* ws = ws_->nextPendingConnection()) {
        const QString clave = clave_par(ws->peerAddress(), ws->peerPort());
        auto it = pendientes_.find(clave);
        // A connection with no pending entry, or one already gone, is dropped.
        if (it == pendientes_.end() || ws->state() != QAbstractSocket::ConnectedState) {
            ws->abort();
            ws->deleteLater();
            continue;
        }
        // Copied before the erase, because the iterator is invalid afterwards.
        const Pendiente pend = *it;
        pendientes_.erase(it);

        ws->setMaxAllowedIncomingFrameSize(MAX_MENSAJE_WS);
        ws->setMaxAllowedIncomingMessageSize(MAX_MENSAJE_WS);
        auto* sesion = new SesionWs(ws, pend.issi, fluctuacion_ms_, this);
        // What comes after the session's end is lost with the connection.
        connect(ws, &QWebSocket::textMessageReceived, sesion, [this, sesion](const QString& texto) {
            // Each message goes through the session's recibe, which was given the jitter setting;
            // the text is converted now, so the closure owns its copy.
            sesion->recibe([this, sesion, t = texto.toStdString()] {
                if (sesion->cerrada) return;
                ev(Json{{"evento", "recibido"}, {"issi", sesion->issi()}, {"texto", t}});
                red_.texto(*sesion, t);
            });
        });
        connect(ws, &QWebSocket::binaryMessageReceived, sesion, [this, sesion](const QByteArray& datos) {
            sesion->recibe([this, sesion, datos] {
                if (sesion->cerrada) return;
                ev(Json{{"evento", "recibido_bin"}, {"issi", sesion->issi()}, {"bytes", datos.size()}});
                red_.binario(*sesion, datos);
            });
        });
        // Queued: a close can be reported from inside a send or a close of ours.
        connect(
            ws, &QWebSocket::disconnected, sesion, [this, sesion] { ws_cerrada(sesion); },
            Qt::QueuedConnection);

        ev(Json{{"evento", "ws_abierto"}, {"issi", pend.issi}, {"ruta", pend.ruta}});
        red_.abre(*sesion, pend.issi, pend.origen);
    }
}

void Servidor::ws_cerrada(SesionWs* sesion) {
    // Runs once per session, however many times the disconnect is reported.
    if (sesion->cerrada) return;
    sesion->cerrada = true;
    ev(Json{{"evento", "ws_cerrado"}, {"issi", sesion->issi()}});
    red_.cierra(*sesion);
    sesion->deleteLater();
}

SesionWs* Servidor::sesion(int64_t issi) const {
    // Null when the ISSI has no channel or its channel is not a WebSocket session.
    return dynamic_cast<SesionWs*>(red_.canal_de(issi));
}

bool Servidor::cerrar(int64_t issi) {
    SesionWs* s = sesion(issi);
    if (!s) return false;
    // Starts a closing handshake with this reason; the session ends in ws_cerrada once the socket
    // reports the disconnect.
    s->cierra("Sesión cerrada por el simulador");
    return true;
}

bool Servidor::abortar(int64_t issi) {
    SesionWs* s = sesion(issi);
    if (!s) return false;
    // Drops the connection without a closing handshake; cleanup still goes through the queued
    // disconnected signal.
    s->ws()->abort();
    return true;
}

bool Servidor::enviar(int64_t issi, const QString& texto) {
    SesionWs* s = sesion(issi);
    if (!s) return false;
    s->envia_texto(texto.toStdString());
    return true;
}

bool Servidor::enviar_bin(int64_t issi, const QByteArray& datos) {
    SesionWs* s = sesion(issi);
    if (!s) return false;
    s->envia_binario(datos);
    return true;
}

}  // namespace corvane::sim
