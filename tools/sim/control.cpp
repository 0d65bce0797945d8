/*
 * Carries out the control commands of tests. Each line is parsed as a JSON object, and its "cmd"
 * text picks a branch. Each branch reads its members through the local readers, which throw Fallo
 * with a Spanish text. That Fallo is caught once, at the end of ejecuta_control, and its text is
 * left in `error`. Most branches set one field of the server's Fallos or act on a session chosen
 * by ISSI. "simulada" sends its first message at once and hands the rest to serie. serie may leave
 * a QTimer, owned by the server, that keeps sending after the call returns and reports through the
 * Emisor when it ends.
 */
#include "control.h"

#include <QByteArray>
#include <QTimer>
#include <cctype>
#include <memory>

namespace corvane::sim {

namespace {

// A type private to this file, so only the failures raised by these member checks become `error`.
// Any other exception passes through ejecuta_control to its caller.
struct Fallo {
    std::string texto;
};

// Only JSON integers are taken: 5.0 or "5" counts as a missing integer. The range is inclusive, so
// {"ms": 600001} fails with "\"ms\" fuera de rango (0 a 600000)".
int64_t entero(const Json& c, const char* clave, int64_t minimo, int64_t maximo) {
    auto it = c.find(clave);
    if (it == c.end() || !it->is_number_integer())
        throw Fallo{std::string("falta el entero \"") + clave + "\""};
    const int64_t n = it->get<int64_t>();
    if (n < minimo || n > maximo)
        throw Fallo{std::string("\"") + clave + "\" fuera de rango (" + std::to_string(minimo) + " a " +
                    std::to_string(maximo) + ")"};
    return n;
}

std::string texto(const Json& c, const char* clave) {
    auto it = c.find(clave);
    if (it == c.end() || !it->is_string()) throw Fallo{std::string("falta el texto \"") + clave + "\""};
    return it->get<std::string>();
}

// An HTTP status code, 100 to 599 inclusive, narrowed to int after the range check.
int estado_http(const Json& c, const char* clave) {
    return static_cast<int>(entero(c, clave, 100, 599));
}

// Upper bounds for members: MAX_MS caps delays and intervals at 600000 ms, which is ten minutes.
// MAX_ISSI caps every ISSI or GSSI member, and MAX_VECES caps the length of a "simulada" series.
constexpr int64_t MAX_MS = 600000;
constexpr int64_t MAX_ISSI = 99999999999;
constexpr int64_t MAX_VECES = 10000;

// The n-th of a series: "{n}" in its text becomes n (1 for the first).
Json numerado(Json m, int64_t n) {
    // Only a string "text" member is touched, and `m` is a copy, so the caller's message keeps its
    // marks. Each "{n}" is replaced in turn; the search resumes where the digits were put, which
    // cannot hold another mark. "Aviso {n} de 3" becomes "Aviso 2 de 3" for n = 2.
    if (auto it = m.find("text"); it != m.end() && it->is_string()) {
        std::string t = it->get<std::string>();
        const std::string marca = "{n}";
        for (size_t p = t.find(marca); p != std::string::npos; p = t.find(marca, p))
            t.replace(p, marca.size(), std::to_string(n));
        *it = t;
    }
    return m;
}

// The rest of a series sent by a simulated unit, one every `cada_ms` (all at
// once for 0); the event tells when the last one went.
void serie(Servidor& s, int64_t issi, const Json& mensaje, int64_t veces, int64_t cada_ms,
           const Emisor& eventos) {
    // The message type "t" is taken for the closing event; it is empty when "t" is missing or not
    // a string.
    const auto t = mensaje.find("t");
    auto fin = [issi, tipo = t != mensaje.end() && t->is_string() ? t->get<std::string>() : std::string(),
                veces, eventos] {
        if (eventos) eventos(Json{{"evento", "simulada"}, {"issi", issi}, {"t", tipo}, {"veces", veces}});
    };
    // With one message or no interval, the rest goes out now. For veces 3 and cada_ms 0, numbers 2
    // and 3 are sent, then the event; for veces 1, only the event.
    if (veces <= 1 || cada_ms == 0) {
        for (int64_t n = 2; n <= veces; ++n) s.de_simulada(issi, numerado(mensaje, n));
        fin();
        return;
    }
    // The timer is a child of the server, so it goes with it. The shared counter starts at 1
    // because the caller already sent message 1. With veces 3 and cada_ms 500, message 2 goes at
    // 500 ms, message 3 at 1000 ms; then the timer stops, deletes itself and the event is sent.
    // Refusals from de_simulada are ignored here.
    auto* reloj = new QTimer(&s);
    auto n = std::make_shared<int64_t>(1);
    QObject::connect(reloj, &QTimer::timeout, &s, [&s, reloj, n, issi, mensaje, veces, fin] {
        s.de_simulada(issi, numerado(mensaje, ++*n));
        if (*n < veces) return;
        reloj->stop();
        reloj->deleteLater();
        fin();
    });
    reloj->start(static_cast<int>(cada_ms));
}

}  // namespace

Orden ejecuta_control(Servidor& s, std::string_view linea, const Emisor& eventos, std::string& error,
                      RelayGrupos* relay) {
    // Parsing without exceptions: malformed text comes back discarded instead of throwing, so a
    // bad line only fills `error`.
    const Json c = Json::parse(linea, nullptr, false);
    if (c.is_discarded() || !c.is_object()) {
        error = "orden no válida: se esperaba un objeto JSON por línea";
        return Orden::Seguir;
    }
    try {
        const std::string cmd = texto(c, "cmd");
        Fallos& f = s.fallos();
        // Always throws; it is used wherever the server reports false for an ISSI.
        auto sin_sesion = [&](int64_t issi) {
            throw Fallo{"no hay sesión para el ISSI " + std::to_string(issi)};
        };

        if (cmd == "login") {
            auto it = c.find("estados");
            if (it == c.end() || !it->is_array()) throw Fallo{"falta la lista \"estados\""};
            std::deque<int> estados;
            // Each entry must be an integer from 100 to 599. The list is built aside and moved in
            // only after every entry passed, so one bad entry leaves the previous list in place.
            for (const Json& e : *it) {
                if (!e.is_number_integer() || e.get<int64_t>() < 100 || e.get<int64_t>() > 599)
                    throw Fallo{"\"estados\" debe tener estados HTTP (100 a 599)"};
                estados.push_back(e.get<int>());
            }
            f.login_estados = std::move(estados);
        } else if (cmd == "login_retraso") {
            f.login_retraso_ms = static_cast<int>(entero(c, "ms", 0, MAX_MS));
        } else if (cmd == "login_sin_token") {
            f.login_sin_token = static_cast<int>(entero(c, "n", 0, 1000000));
        } else if (cmd == "login_cuerpo") {
            f.login_cuerpo = texto(c, "texto");
        } else if (cmd == "rechazar_ws") {
            f.rechazar_ws = static_cast<int>(entero(c, "n", 0, 1000000));
        } else if (cmd == "retraso_ws") {
            f.retraso_ws_ms = static_cast<int>(entero(c, "ms", 0, MAX_MS));
        } else if (cmd == "catalogo_estado") {
            f.catalogo_estado = estado_http(c, "codigo");
        } else if (cmd == "directorio_estado") {
            f.directorio_estado = estado_http(c, "codigo");
        } else if (cmd == "gps_estado") {
            f.gps_estado = estado_http(c, "codigo");
        } else if (cmd == "cerrar") {
            const int64_t issi = entero(c, "issi", 1, MAX_ISSI);
            if (!s.cerrar(issi)) sin_sesion(issi);
        } else if (cmd == "abortar") {
            const int64_t issi = entero(c, "issi", 1, MAX_ISSI);
            if (!s.abortar(issi)) sin_sesion(issi);
        } else if (cmd == "enviar") {
            const int64_t issi = entero(c, "issi", 1, MAX_ISSI);
            if (!s.enviar(issi, QString::fromStdString(texto(c, "texto")))) sin_sesion(issi);
        } else if (cmd == "enviar_bin") {
            const int64_t issi = entero(c, "issi", 1, MAX_ISSI);
            // Every character must be a hex digit and their count even before decoding, so "0aff"
            // gives two bytes. An empty "hex" passes both checks and sends an empty binary
            // message.
            const QByteArray hex = QByteArray::fromStdString(texto(c, "hex"));
            for (char ch : hex)
                if (!std::isxdigit(static_cast<unsigned char>(ch))) throw Fallo{"\"hex\" no es hexadecimal"};
            if (hex.size() % 2 != 0) throw Fallo{"\"hex\" debe tener un número par de cifras"};
            if (!s.enviar_bin(issi, QByteArray::fromHex(hex))) sin_sesion(issi);
        } else if (cmd == "hablar") {
            const int64_t issi = entero(c, "issi", 1, MAX_ISSI);
            const int64_t gssi = entero(c, "gssi", 1, MAX_ISSI);
            const std::string wav = texto(c, "wav");
            bool pares = false;
            // "pares" is optional, defaults to false and must be a boolean when present. The
            // missing relay is checked only after all members were read. A non-empty text from
            // hablar is the refusal, and the wav text is read as a UTF-8 path.
            if (auto it = c.find("pares"); it != c.end()) {
                if (!it->is_boolean()) throw Fallo{"\"pares\" debe ser true o false"};
                pares = it->get<bool>();
            }
            if (!relay) throw Fallo{"no hay relé de voz"};
            if (std::string e = relay->hablar(issi, gssi, std::filesystem::u8path(wav), pares); !e.empty())
                throw Fallo{e};
        } else if (cmd == "simulada") {
            const int64_t issi = entero(c, "issi", 1, MAX_ISSI);
            auto it = c.find("mensaje");
            if (it == c.end() || !it->is_object()) throw Fallo{"falta el objeto \"mensaje\""};
            // "veces" runs from 1 to 10000 and defaults to 1. "cada_ms" runs from 0 to 600000 and
            // defaults to 0. Message 1 is sent here; when the server refuses it, nothing else is
            // sent and no event follows.
            const int64_t veces = c.contains("veces") ? entero(c, "veces", 1, MAX_VECES) : 1;
            const int64_t cada_ms = c.contains("cada_ms") ? entero(c, "cada_ms", 0, MAX_MS) : 0;
            if (!s.de_simulada(issi, numerado(*it, 1)))
                throw Fallo{"el ISSI " + std::to_string(issi) + " no es una unidad simulada sin sesión"};
            serie(s, issi, *it, veces, cada_ms, eventos);
        } else if (cmd == "sesiones") {
            // The answer goes only through `eventos`; without an Emisor this command does nothing.
            if (eventos) eventos(Json{{"evento", "sesiones"}, {"issis", s.sesiones()}});
        } else if (cmd == "salir") {
            return Orden::Salir;
        } else {
            throw Fallo{"orden desconocida: " + cmd};
        }
    } catch (const Fallo& e) {
        error = e.texto;
    }
    // Every path but "salir" continues, failures included.
    return Orden::Seguir;
}

}  // namespace corvane::sim
