/*
 * Starts the simulator as a child process and drives it over three channels: JSON commands written
 * to its stdin, JSON events read line by line from its stdout, and real HTTP(S) and WebSocket
 * clients on the port it reports. Every wait goes through hasta, which pumps the Qt event loop
 * until a predicate holds or a deadline passes, so client sockets make progress while a test
 * blocks. Sim buffers stdout events and ClienteWs buffers text and binary messages, so waiting for
 * one kind leaves the others for later calls. Consola chains them: login for a token, open the
 * session, take the greeting, set the monitor list.
 */
#include "sim_fixture.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QTimer>
#include <cmath>
#include <stdexcept>

#include "core/sonido/wav.h"

namespace corvane::test {

namespace {

// Checks the predicate before each pump, so a condition already true returns true without pumping,
// and a zero wait only checks once. Each round processes events for at most 10 ms, then delivers
// pending deferred deletions, so objects released with deleteLater are destroyed during the wait
// as well. Returns false only when the deadline passes with the predicate still false.
template <class Pred>
bool hasta(Pred listo, std::chrono::milliseconds espera) {
    const auto fin = std::chrono::steady_clock::now() + espera;
    while (!listo()) {
        if (std::chrono::steady_clock::now() >= fin) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

}  // namespace

// The predicate is never true, so this always pumps for the whole duration and the result of hasta
// is ignored.
void bombea(std::chrono::milliseconds t) {
    hasta([] { return false; }, t);
}

// Each usuario string equals its issi, so a login as "214001" yields issi 214001 in the tests.
std::string usuarios_de_prueba() {
    return R"([
  {"usuario": "214001", "password": "clave1", "issi": 214001, "callsign": "EA5AAA", "name": "Uno"},
  {"usuario": "214002", "password": "clave2", "issi": 214002, "callsign": "EA5BBB", "name": "Dos"},
  {"usuario": "214003", "password": "clave3", "issi": 214003, "callsign": "EA5CCC", "name": "Tres"}
])";
}

std::string wav_de_prueba(const TempDir& d, double segundos, int rate, int canales,
                          const std::string& nombre) {
    std::vector<int16_t> m;
    // Frames per channel, truncated: 0.3 s at 16000 Hz gives 4800 frames, and with 2 channels 9600
    // interleaved samples carrying the same value in both channels.
    const int n = static_cast<int>(segundos * rate);
    for (int i = 0; i < n; ++i)
        for (int c = 0; c < canales; ++c)
            m.push_back(static_cast<int16_t>(6000 * std::sin(2 * 3.14159265358979 * 300.0 * i / rate)));
    WavWriter w;
    const auto ruta = d / nombre;
    // EXPECT rather than ASSERT because gtest's ASSERT macros can only be used in functions
    // returning void; a failure is recorded and the path is still returned.
    EXPECT_TRUE(w.open(ruta, canales, 16, rate));
    EXPECT_TRUE(w.write(std::span<const int16_t>(m)));
    EXPECT_TRUE(w.close());
    return ruta.string();
}

Certificado haz_certificado(const TempDir& dir) {
    Certificado c;
    c.cert = (dir / "cert.pem").string();
    c.clave = (dir / "clave.pem").string();
    auto r =
        run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", c.clave, "-out", c.cert,
             "-days", "2", "-subj", "/CN=localhost", "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost"});
    if (r.status != 0) throw std::runtime_error("openssl failed: " + r.out);
    // The CA list is replaced, not extended, starting from the default configuration so other TLS
    // settings keep their defaults.
    c.confianza = QSslConfiguration::defaultConfiguration();
    c.confianza.setCaCertificates(QSslCertificate::fromPath(QString::fromStdString(c.cert)));
    return c;
}

// Port 0 lets the operating system pick a free port; the real one only becomes known from the
// first stdout line, which must be the "escuchando" event carrying "puerto" and "tls". Certificate
// paths and extra options are appended after the fixed arguments.
Sim::Sim(std::vector<std::string> extra, const Certificado* certificado) {
    dir.write("usuarios.json", usuarios_de_prueba());
    std::vector<std::string> argv{
        CORVANE_SIM_EXE, "--puerto", "0", "--usuarios", (dir / "usuarios.json").string(), "--control"};
    if (certificado) {
        argv.insert(argv.end(), {"--cert", certificado->cert, "--clave", certificado->clave});
        confianza_ = certificado->confianza;
    }
    argv.insert(argv.end(), extra.begin(), extra.end());
    proc = std::make_unique<Process>(argv);
    auto linea = proc->read_line(10s);
    // Stderr is included so a crash or usage error at startup shows in the thrown message.
    if (!linea) throw std::runtime_error("the simulator did not start: " + proc->drain_stderr());
    // Unlike the other parses here, this one is called without the no-throw arguments.
    Json e = Json::parse(*linea);
    if (e.value("evento", "") != "escuchando") throw std::runtime_error("unexpected first line: " + *linea);
    puerto = e["puerto"].get<int>();
    tls = e["tls"].get<bool>();
}

// Pumps first so late output and deferred deletions are handled, then scans the gathered stderr
// for sanitizer reports and Qt warning prefixes such as "QObject::"; any hit fails the current
// test with the full text.
Sim::~Sim() {
    bombea(50ms);
    const std::string err = proc->drain_stderr();
    for (const char* marca :
         {"runtime error", "AddressSanitizer", "LeakSanitizer", "QObject::", "QSocketNotifier"})
        EXPECT_EQ(err.find(marca), std::string::npos) << err;
}

QString Sim::http_base() const {
    return QStringLiteral("%1://127.0.0.1:%2").arg(tls ? "https" : "http").arg(puerto);
}

// The token is inserted into the query without escaping. The ws_abierto check in SimSesion
// compares against this exact path and query, so changing these parameters means changing that
// test.
QUrl Sim::ws_url(const std::string& token) const {
    return QUrl(QStringLiteral("%1://127.0.0.1:%2/api/dispatch/ws?t=%3&codec=acelp&app=Vessaro%20Win&v=1.0")
                    .arg(tls ? "wss" : "ws")
                    .arg(puerto)
                    .arg(QString::fromStdString(token)));
}

// One compact JSON object per line, with no acknowledgement; tests pump about 100 ms after an
// order before relying on its effect.
void Sim::orden(const Json& cmd) {
    proc->write(cmd.dump() + "\n");
}

// Scans the buffer first, so an event read earlier is returned even with a zero wait, and only the
// first match is removed. Otherwise each round pumps Qt events for up to 5 ms and reads at most
// one stdout line. A line that is not a JSON object fails the test but is still buffered.
Json Sim::evento(const std::string& nombre, std::chrono::milliseconds espera) {
    const auto fin = std::chrono::steady_clock::now() + espera;
    for (;;) {
        for (auto it = eventos_.begin(); it != eventos_.end(); ++it) {
            if (it->value("evento", "") == nombre) {
                Json e = *it;
                eventos_.erase(it);
                return e;
            }
        }
        if (std::chrono::steady_clock::now() >= fin) return Json();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (auto l = proc->read_line(5ms)) {
            Json e = Json::parse(*l, nullptr, false);
            if (!e.is_object()) ADD_FAILURE() << "a line that is not a JSON object: " << *l;
            eventos_.push_back(e);
        }
    }
}

// A fresh QNetworkAccessManager per call, so no connection is reused between requests. Redirects
// are left manual so 3xx statuses reach the test as they are, and the JSON content type is sent
// even on GET. After 10 s without an answer the reply is read anyway, and estado stays 0.
RespuestaHttp Sim::pide(const QByteArray& metodo, const QString& ruta, const QByteArray& cuerpo) {
    QNetworkAccessManager red;
    QNetworkRequest req(QUrl(http_base() + ruta));
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    req.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    if (confianza_) req.setSslConfiguration(*confianza_);
    QNetworkReply* r = red.sendCustomRequest(req, metodo, cuerpo);
    bool fin = false;
    // The lambda holds a reference to the local flag; the connection goes away when the reply is
    // deleted below, before the flag leaves scope.
    QObject::connect(r, &QNetworkReply::finished, [&] { fin = true; });
    hasta([&] { return fin; }, 10s);
    RespuestaHttp out;
    // With no HTTP answer, such as a TLS refusal or a timeout, the attribute is invalid and
    // converts to 0.
    out.estado = r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    out.cuerpo = r->readAll();
    delete r;
    return out;
}

RespuestaHttp Sim::login(const std::string& usuario, const std::string& password) {
    // Building the body with Json escapes quotes or backslashes in the credentials.
    return pide("POST", "/api/quorlin/dispatch/auth",
                QByteArray::fromStdString(Json{{"username", usuario}, {"password", password}}.dump()));
}

// Returns an empty string on any failure: a status other than 200, a body that is not an object,
// or no "token" field, as after login_sin_token. Only on success does it take the matching "login"
// event, so later evento("login") calls see only the logins that follow; a failed attempt leaves
// its event buffered.
std::string Sim::token(const std::string& usuario, const std::string& password) {
    RespuestaHttp r = login(usuario, password);
    Json j = r.json();
    if (r.estado != 200 || !j.is_object() || !j.contains("token")) return {};
    evento("login");
    return j["token"].get<std::string>();
}

// Handlers are connected before open so no early signal is missed. A socket error also sets
// cerrado, so abre treats a refused handshake or TLS failure as closed. QOverload picks the error
// signal, since error also names a getter. Text that is not JSON is stored as a discarded value
// that espera skips.
ClienteWs::ClienteWs(const QUrl& url, const std::optional<QSslConfiguration>& tls) {
    QObject::connect(&ws, &QWebSocket::connected, [this] { abierto = true; });
    QObject::connect(&ws, &QWebSocket::disconnected, [this] { cerrado = true; });
    QObject::connect(&ws, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error),
                     [this](QAbstractSocket::SocketError) { cerrado = true; });
    QObject::connect(&ws, &QWebSocket::textMessageReceived, [this](const QString& t) {
        textos_.push_back(Json::parse(t.toStdString(), nullptr, false));
    });
    QObject::connect(&ws, &QWebSocket::binaryMessageReceived,
                     [this](const QByteArray& b) { binarios_.push_back(b); });
    if (tls) ws.setSslConfiguration(*tls);
    ws.open(url);
}

// True only when the connection opened and has not closed since; on timeout both flags are false
// and the result is false.
bool ClienteWs::abre(std::chrono::milliseconds espera) {
    hasta([this] { return abierto || cerrado; }, espera);
    return abierto && !cerrado;
}

// Oldest first, it removes the first object whose "t" matches and leaves every other message
// queued; r stays null when the deadline passes.
Json ClienteWs::espera(const std::string& t, std::chrono::milliseconds espera) {
    Json r;
    hasta(
        [&] {
            for (auto it = textos_.begin(); it != textos_.end(); ++it) {
                if (it->is_object() && it->value("t", "") == t) {
                    r = *it;
                    textos_.erase(it);
                    return true;
                }
            }
            return false;
        },
        espera);
    return r;
}

// this-> is needed because the parameter espera hides the member function. A matching message is
// consumed, so a failing check also removes it from the queue.
bool ClienteWs::nada(const std::string& t, std::chrono::milliseconds espera) {
    return this->espera(t, espera).is_null();
}

// Frames are handed out first in, first out; with a zero wait only the current queue is checked,
// without pumping.
std::optional<QByteArray> ClienteWs::binario(std::chrono::milliseconds espera) {
    if (!hasta([this] { return !binarios_.empty(); }, espera)) return std::nullopt;
    QByteArray b = binarios_.front();
    binarios_.pop_front();
    return b;
}

bool ClienteWs::espera_cierre(std::chrono::milliseconds espera) {
    return hasta([this] { return cerrado; }, espera);
}

void ClienteWs::envia(const Json& m) {
    ws.sendTextMessage(QString::fromStdString(m.dump()));
}

// Polls stderr for up to 5 s with 20 ms of pumping between reads. Because visto accumulates across
// calls, text already gathered in an earlier call is found again at once.
bool error_del_sim(Sim& sim, const std::string& texto, std::string& visto) {
    const auto fin = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < fin) {
        visto += sim.proc->drain_stderr();
        if (visto.find(texto) != std::string::npos) return true;
        bombea(20ms);
    }
    return false;
}

// The member initializer logs in and builds the URL before the body runs; a failed login gives an
// empty token, and the failure then shows as abre returning false. The "ws_abierto" event is taken
// here so it does not linger for later evento calls.
Consola::Consola(Sim& sim, const std::string& usuario, const std::string& password, bool monitor)
    : c(sim.ws_url(sim.token(usuario, password))) {
    EXPECT_TRUE(c.abre());
    hello = c.espera("hello");
    EXPECT_FALSE(sim.evento("ws_abierto").is_null());
    if (monitor) escucha({2145, 214});
}

// Reads "state" messages until one lists this console's issi with groups equal to tgs, order
// included, since it compares arrays. Every non-matching state is consumed. It fails only after 5
// s with no state message at all.
void Consola::escucha(const Json& tgs) {
    c.envia({{"t", "monitor"}, {"tgs", tgs}});
    const int64_t yo = hello["issi"].get<int64_t>();
    for (Json st = c.espera("state"); !st.is_null(); st = c.espera("state"))
        for (const Json& u : st["units"])
            if (u["issi"] == yo && u["groups"] == tgs) return;
    ADD_FAILURE() << "the monitor list never showed";
}

}  // namespace corvane::test
