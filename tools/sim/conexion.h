#pragma once

// The two kinds of connection the server keeps: an HTTP request being read and
// answered, and an open session WebSocket.

#include <QObject>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>
#include <cstdint>
#include <string>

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
    SesionWs(QWebSocket* ws, int64_t issi, QObject* parent) : QObject(parent), ws_(ws), issi_(issi) {
        ws_->setParent(this);
    }

    void envia_texto(const std::string& texto) override {
        ws_->sendTextMessage(QString::fromStdString(texto));
    }
    void envia_binario(const QByteArray& datos) override { ws_->sendBinaryMessage(datos); }
    void cierra(const std::string& motivo) override {
        ws_->close(QWebSocketProtocol::CloseCodeNormal, QString::fromStdString(motivo));
    }

    QWebSocket* ws() const { return ws_; }
    int64_t issi() const { return issi_; }
    bool cerrada = false;

private:
    QWebSocket* ws_;
    int64_t issi_;
};

}  // namespace corvane::sim
