#pragma once

// A running corvane-sim and real clients for it on 127.0.0.1: HTTP(S) through
// QNetworkAccessManager, sessions through QWebSocket. Every wait pumps the Qt
// event loop, so both ends make progress.

#include <QByteArray>
#include <QSslConfiguration>
#include <QUrl>
#include <QWebSocket>
#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/comun/json_util.h"
#include "subprocess.h"
#include "temp_dir.h"

namespace corvane::test {

using namespace std::chrono_literals;

// Pumps the event loop for about `t`.
void bombea(std::chrono::milliseconds t);

// Users 214001..214003 with the passwords "clave1".."clave3".
std::string usuarios_de_prueba();

// A certificate for 127.0.0.1 and localhost made with openssl, in `dir`.
struct Certificado {
    std::string cert, clave;
    QSslConfiguration confianza;  // trusts exactly that certificate
};
Certificado haz_certificado(const TempDir& dir);

struct RespuestaHttp {
    int estado = 0;  // 0: no answer
    QByteArray cuerpo;
    Json json() const { return Json::parse(cuerpo.toStdString(), nullptr, false); }
};

// A tone of `segundos` as a WAV file in `d`; returns its path.
std::string wav_de_prueba(const TempDir& d, double segundos, int rate = 8000, int canales = 1,
                          const std::string& nombre = "habla.wav");

class Sim {
public:
    explicit Sim(std::vector<std::string> extra = {}, const Certificado* tls = nullptr);
    // Fails the test when the simulator reported a sanitizer finding.
    ~Sim();

    int puerto = 0;
    bool tls = false;
    TempDir dir;
    std::unique_ptr<Process> proc;

    QString http_base() const;
    QUrl ws_url(const std::string& token) const;

    void orden(const Json& cmd);
    // The next event of that name not yet taken (earlier events of other
    // names stay for later); null when none comes in time.
    Json evento(const std::string& nombre, std::chrono::milliseconds espera = 5s);

    RespuestaHttp pide(const QByteArray& metodo, const QString& ruta, const QByteArray& cuerpo = {});
    RespuestaHttp login(const std::string& usuario, const std::string& password);
    std::string token(const std::string& usuario, const std::string& password);

private:
    std::optional<QSslConfiguration> confianza_;
    std::deque<Json> eventos_;
};

class ClienteWs {
public:
    ClienteWs(const QUrl& url, const std::optional<QSslConfiguration>& tls = std::nullopt);
    // Waits for the opening; false when the connection failed or closed.
    bool abre(std::chrono::milliseconds espera = 5s);
    // The next message of that type not yet taken; null when none comes in time.
    Json espera(const std::string& t, std::chrono::milliseconds espera = 5s);
    // True when no message of that type arrives within `espera`.
    bool nada(const std::string& t, std::chrono::milliseconds espera = 300ms);
    std::optional<QByteArray> binario(std::chrono::milliseconds espera = 5s);
    bool espera_cierre(std::chrono::milliseconds espera = 5s);
    void envia(const Json& m);
    void envia_texto(const QString& t) { ws.sendTextMessage(t); }

    QWebSocket ws;
    bool abierto = false, cerrado = false;

private:
    std::deque<Json> textos_;
    std::deque<QByteArray> binarios_;
};

// Waits for `texto` on the simulator's error output; `visto` keeps what was read.
bool error_del_sim(Sim& sim, const std::string& texto, std::string& visto);

// A console with its session open and the greeting taken; it listens to
// 2145 and 214 unless told otherwise.
struct Consola {
    Consola(Sim& sim, const std::string& usuario, const std::string& password, bool monitor = true);
    // Sets the monitor list and waits until the network shows it.
    void escucha(const Json& tgs);
    ClienteWs c;
    Json hello;
};

}  // namespace corvane::test
