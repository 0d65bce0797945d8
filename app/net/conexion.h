#pragma once

// The network thread's side of DispatchClient: the connection loop with its
// login, WebSocket, back-off and sender. One Red lives for one run of the
// network thread and is touched only on that thread; other threads reach it
// only by posting calls to `contexto`.

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QObject>
#include <QSslConfiguration>
#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "core/senalizacion/sesion.h"
#include "net/dispatch_client.h"

class QNetworkReply;
class QWebSocket;

namespace corvane::detail {

// The outgoing queue of one connection. Items handed over bind to the queue
// current at that moment, so one handed over while no WebSocket is open
// lands in a queue that no sender drains.
struct ColaSalida {
    std::deque<Saliente> items;
};

class Red {
public:
    Red(DispatchClient& cliente, DispatchClient::Tiempos tiempos, QList<QSslCertificate> autoridades);
    ~Red();

    // Runs while a connection is wanted.
    void bucle();
    // disconnect's request: abort the login, close the WebSocket, end a wait.
    void cierra();
    // `_envia`'s hand-over, on this thread.
    void recibe(const std::shared_ptr<ColaSalida>& cola, Saliente item);
    // A failure that escaped an event handler of this thread (ManejoFallos):
    // every wait ends, and the connection loop throws it from its own frame,
    // where the client handles it like any failure of the loop.
    void falla(std::exception_ptr fallo);

    // Posted calls run in the context of this object.
    QObject contexto;

private:
    ResultadoLogin _login(const Perfil& perfil, bool& abortado);
    void _ws_loop(const Perfil& perfil, const std::string& token);
    bool al_abrir(QWebSocket& ws, const Perfil& perfil, std::optional<std::string>& fallo);
    void _espera_reintento();
    // Throws the failure handed to `falla`, if any.
    void relanza();
    void _drena_salida();
    QSslConfiguration ssl() const;

    DispatchClient& c_;
    DispatchClient::Tiempos tiempos_;
    QList<QSslCertificate> autoridades_;
    QNetworkAccessManager nam_;

    QNetworkReply* login_ = nullptr;
    QWebSocket* ws_ = nullptr;
    bool abierto_ = false;
    bool cerrado_por_nosotros_ = false;
    QEventLoop* espera_ = nullptr;

    std::exception_ptr fallo_;

    std::shared_ptr<ColaSalida> cola_viva_;
    bool emisor_parado_ = false;
    // The failure of the last opening's audio already told in the call log.
    std::string aviso_apertura_;
};

}  // namespace corvane::detail
