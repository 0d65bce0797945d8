// The HTTP resources: login and the look-ups.

#include <QRandomGenerator>
#include <QTimer>

#include "conexion.h"
#include "http.h"
#include "servidor.h"

namespace corvane::sim {

namespace {

// At most this many login tokens are kept; each login past the limit evicts the oldest one, so the
// 4097th login invalidates the first token.
constexpr size_t MAX_TOKENS = 4096;

// Eight 32-bit words from the system generator give 32 random bytes, returned as 64 lowercase hex
// characters; these become the keys of tokens_ and the "t" parameter of the WebSocket upgrade.
QByteArray token_nuevo() {
    quint32 palabras[8];
    QRandomGenerator::system()->fillRange(palabras);
    return QByteArray(reinterpret_cast<const char*>(palabras), sizeof palabras).toHex();
}

// Compares without an early exit, so the time taken says nothing of the password.
bool iguales(const std::string& a, const std::string& b) {
    // Unequal lengths already count as a difference; the loop still runs over the longer string
    // and reads past the end of the shorter one as zero bytes.
    unsigned diferencia = a.size() == b.size() ? 0 : 1;
    const size_t n = std::max(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        diferencia |= static_cast<unsigned>(x ^ y);
    }
    return diferencia == 0;
}

// A limit from the query: digits only, held between 1 and `maximo`.
size_t limite(const PeticionHttp& p, size_t defecto, size_t maximo) {
    // An absent parameter fails the conversion and yields the default, as do zero and non-numeric
    // text; 50000 with maximo 10000 becomes 10000.
    const QByteArray v = p.parametro("limit");
    bool ok = false;
    const qulonglong n = v.toULongLong(&ok);
    if (!ok || n == 0) return defecto;
    return static_cast<size_t>(std::min<qulonglong>(n, maximo));
}

const char PREFIJO_HISTORIAL[] = "/api/quorlin/gps/history/";

}  // namespace

// Routes by exact path, except for the history prefix. Each branch checks the method first (405),
// then the scripted fault status, and answers with one JSON body; any other path gets 404.
void Servidor::atiende(Conexion* c, const PeticionHttp& p, const QByteArray& cuerpo) {
    const QByteArray& camino = p.camino;
    const bool get = p.metodo == "GET";

    if (camino == "/api/quorlin/dispatch/auth") {
        if (p.metodo != "POST") return responde_error(c, 405, "Método no admitido");
        if (fallos_.login_retraso_ms > 0) {
            // The timer is bound to c, so the delayed login is dropped if the connection goes
            // first; the body is captured by value because the caller's copy is gone by then.
            QTimer::singleShot(fallos_.login_retraso_ms, c, [this, c, cuerpo] { login(c, cuerpo); });
        } else {
            login(c, cuerpo);
        }
        return;
    }
    if (camino == "/api/quorlin/talkgroups/search") {
        if (!get) return responde_error(c, 405, "Método no admitido");
        if (fallos_.catalogo_estado != 200)
            return responde_error(c, fallos_.catalogo_estado, "Fallo simulado");
        // The catalogue size defaults to 500 and is capped at 10000.
        return responde_json(c, 200, red_.catalogo(limite(p, 500, 10000)));
    }
    if (camino == "/api/quorlin/directory") {
        if (!get) return responde_error(c, 405, "Método no admitido");
        if (fallos_.directorio_estado != 200)
            return responde_error(c, fallos_.directorio_estado, "Fallo simulado");
        return responde_json(c, 200, red_.directorio());
    }
    if (camino == "/api/quorlin/gps/positions") {
        if (!get) return responde_error(c, 405, "Método no admitido");
        if (fallos_.gps_estado != 200) return responde_error(c, fallos_.gps_estado, "Fallo simulado");
        return responde_json(c, 200, red_.posiciones());
    }
    if (camino.startsWith(PREFIJO_HISTORIAL)) {
        if (!get) return responde_error(c, 405, "Método no admitido");
        // sizeof counts the terminating NUL, hence the minus one; "/api/quorlin/gps/history/42"
        // gives id "42".
        const QByteArray id = camino.mid(sizeof PREFIJO_HISTORIAL - 1);
        // Only one to twelve decimal digits pass, so toLongLong below needs no overflow check.
        bool ok = !id.isEmpty() && id.size() <= 12;
        for (char ch : id) ok = ok && ch >= '0' && ch <= '9';
        if (!ok) return responde_error(c, 400, "ISSI no válido");
        if (fallos_.gps_estado != 200) return responde_error(c, fallos_.gps_estado, "Fallo simulado");
        // The history defaults to 200 entries and is capped at 1000; a null result from the Red
        // means an unknown ISSI.
        Json h = red_.historial(id.toLongLong(), limite(p, 200, 1000));
        if (h.is_null()) return responde_error(c, 404, "Unidad desconocida");
        return responde_json(c, 200, h);
    }
    responde_error(c, 404, "No existe");
}

// The order of the scripted faults: a scripted status, then a scripted body,
// then the credentials, then a missing token.
void Servidor::login(Conexion* c, const QByteArray& cuerpo) {
    // Parsing without exceptions: bad JSON gives a discarded value, which is not an object, so it
    // ends in the 400 below unless a scripted fault answers first.
    const Json j = Json::parse(cuerpo.toStdString(), nullptr, false);
    std::string usuario;
    // Read before the faults are applied, so the login event carries the name even for scripted
    // answers.
    if (j.is_object()) usuario = utf8_saneado(texto_o(j.value("username", Json())));

    // Both helpers capture by reference and are called only before login returns; every answer,
    // scripted or real, emits one "login" event with its status.
    auto contesta = [&](int estado, const QByteArray& texto) {
        ev(Json{{"evento", "login"}, {"usuario", usuario}, {"estado", estado}});
        responde(c, estado, texto);
    };
    auto contesta_json = [&](int estado, const Json& r) {
        contesta(estado, QByteArray::fromStdString(r.dump(-1, ' ', false, Json::error_handler_t::replace)));
    };

    // Each login consumes one scripted status; a 200 is consumed but falls through to the normal
    // handling below.
    if (!fallos_.login_estados.empty()) {
        const int estado = fallos_.login_estados.front();
        fallos_.login_estados.pop_front();
        if (estado != 200) return contesta_json(estado, Json{{"error", "Fallo simulado"}});
    }
    // One-shot: the body is cleared before answering, so only the next login gets it.
    if (fallos_.login_cuerpo) {
        const QByteArray texto = QByteArray::fromStdString(*fallos_.login_cuerpo);
        fallos_.login_cuerpo.reset();
        return contesta(200, texto);
    }
    if (!j.is_object() || !j.contains("username") || !j.contains("password") || !j["password"].is_string())
        return contesta_json(400, Json{{"error", "Se esperaba {\"username\", \"password\"}"}});

    const Usuario* u = red_.usuario(usuario);
    // Unknown users still pay for a comparison, so both failures look alike.
    const bool bien = iguales(u ? u->password : std::string(), j["password"].get<std::string>()) && u;
    if (!bien) return contesta_json(401, Json{{"error", "Usuario o contraseña incorrectos"}});

    // Counts down: the next n successful logins answer 200 with the ISSI but no token, and
    // register none.
    if (fallos_.login_sin_token > 0) {
        --fallos_.login_sin_token;
        return contesta_json(200, Json{{"issi", u->issi}});
    }
    const QByteArray token = token_nuevo();
    tokens_.insert(token, Token{u->issi});
    orden_tokens_.push_back(token);
    // The deque keeps insertion order, so the oldest tokens go first, and each evicted token
    // leaves both containers.
    while (orden_tokens_.size() > MAX_TOKENS) {
        tokens_.remove(orden_tokens_.front());
        orden_tokens_.pop_front();
    }
    contesta_json(200, Json{{"token", token.toStdString()}, {"issi", u->issi}});
}

}  // namespace corvane::sim
