#pragma once

// The simulator's one listening port: HTTP(S) for the login and the look-ups,
// and the session WebSocket on the same port, plain or TLS. Request heads are
// read here; an accepted WebSocket upgrade is handed, still unread, to Qt's
// WebSocket server, and each open session is one Canal of the Red.

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/comun/json_util.h"
#include "red.h"

class QTcpServer;
class QTcpSocket;
class QWebSocketServer;

namespace corvane::sim {

struct PeticionHttp;
class Conexion;
class SesionWs;

// Faults scripted by the control channel; the defaults are a healthy server.
struct Fallos {
    std::deque<int> login_estados;  // the next logins answer these (200 = normal handling)
    int login_retraso_ms = 0;
    int login_sin_token = 0;                  // successful logins still to answer without a token
    std::optional<std::string> login_cuerpo;  // the next login answers 200 with this body
    int rechazar_ws = 0;                      // upgrades still to refuse with 403
    int retraso_ws_ms = 0;
    int catalogo_estado = 200;
    int directorio_estado = 200;
    int gps_estado = 200;
};

// One observation for whoever watches the simulator (one JSON object, member
// "evento" first).
using Emisor = std::function<void(const Json&)>;

class Servidor : public QObject {
public:
    struct Opciones {
        QHostAddress direccion = QHostAddress(QHostAddress::LocalHost);
        quint16 puerto = 0;
        QString cert;   // PEM certificate (chain); empty for plain TCP
        QString clave;  // PEM private key
        // Network jitter: each message, either way, held 0 to this many ms
        // (in order); 0 for none.
        int fluctuacion_ms = 0;
    };

    Servidor(Red& red, Emisor eventos, QObject* parent = nullptr);
    ~Servidor() override;

    bool escucha(const Opciones& opciones, QString& error);
    quint16 puerto() const;
    bool tls() const { return tls_; }

    Fallos& fallos() { return fallos_; }

    // Control of live sessions by ISSI; false when there is none.
    bool cerrar(int64_t issi);
    bool abortar(int64_t issi);
    bool enviar(int64_t issi, const QString& texto);
    bool enviar_bin(int64_t issi, const QByteArray& datos);
    // A simulated unit (no session) sends this message as a console would;
    // false when `issi` is no such unit.
    bool de_simulada(int64_t issi, const Json& mensaje) { return red_.de_simulada(issi, mensaje); }
    std::vector<int64_t> sesiones() const { return red_.issis(); }

private:
    struct Pendiente {
        int64_t issi = 0;
        std::string ruta;
        std::string origen;
    };
    struct Token {
        int64_t issi = 0;
    };

    void acepta();
    void lee(Conexion* c);
    void atiende(Conexion* c, const PeticionHttp& p, const QByteArray& cuerpo);
    void login(Conexion* c, const QByteArray& cuerpo);
    void mejora(Conexion* c, const PeticionHttp& p);
    void entrega(Conexion* c, const PeticionHttp& p);
    void sesion_nueva();
    void ws_cerrada(SesionWs* sesion);
    void responde(Conexion* c, int estado, const QByteArray& cuerpo);
    void responde_json(Conexion* c, int estado, const Json& cuerpo);
    void responde_error(Conexion* c, int estado, const std::string& texto);
    SesionWs* sesion(int64_t issi) const;
    void ev(Json evento) const;

    Red& red_;
    Emisor eventos_;
    Fallos fallos_;
    QTcpServer* tcp_ = nullptr;
    QWebSocketServer* ws_ = nullptr;
    bool tls_ = false;
    int fluctuacion_ms_ = 0;
    QHash<QByteArray, Token> tokens_;
    std::deque<QByteArray> orden_tokens_;
    QHash<QString, Pendiente> pendientes_;  // upgrades handed over, by peer address and port
};

}  // namespace corvane::sim
