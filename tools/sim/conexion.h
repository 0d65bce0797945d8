#pragma once

// The two kinds of connection the server keeps: an HTTP request being read and
// answered, and an open session WebSocket.

#include <QObject>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>
#include <cstdint>
#include <functional>
#include <string>

#include "fluctuacion.h"
#include "red.h"

namespace corvane::sim {

// Lives as a child of its socket, so it goes with it.
class Conexion : public QObject {
    Q_OBJECT
public:
    enum Estado { Leyendo, Atendiendo, Hecha };

    explicit Conexion(QTcpSocket* s) : QObject(s), socket(s) {}

    QTcpSocket* socket;
    QTimer reloj{this};
    Estado estado = Leyendo;
};

class SesionWs : public QObject, public Canal {
    Q_OBJECT
public:
    // `fluctuacion_ms`: the jitter added to each direction (0: none).
    SesionWs(QWebSocket* ws, int64_t issi, int fluctuacion_ms, QObject* parent)
        : QObject(parent),
          ws_(ws),
          issi_(issi),
          salida_(fluctuacion_ms, this),
          entrada_(fluctuacion_ms, this) {
        ws_->setParent(this);
    }

    void envia_texto(const std::string& texto) override {
        salida_.pasa([this, t = QString::fromStdString(texto)] { ws_->sendTextMessage(t); });
    }
    void envia_binario(const QByteArray& datos) override {
        salida_.pasa([this, datos] { ws_->sendBinaryMessage(datos); });
    }
    // Behind what was sent before it, as on the wire.
    void cierra(const std::string& motivo) override {
        salida_.pasa([this, m = QString::fromStdString(motivo)] {
            ws_->close(QWebSocketProtocol::CloseCodeNormal, m);
        });
    }
    // A message read from the console is handled through this (after the
    // incoming jitter).
    void recibe(std::function<void()> f) { entrada_.pasa(std::move(f)); }

    QWebSocket* ws() const { return ws_; }
    int64_t issi() const { return issi_; }
    bool cerrada = false;

private:
    QWebSocket* ws_;
    int64_t issi_;
    Fluctuacion salida_;
    Fluctuacion entrada_;
};

}  // namespace corvane::sim
