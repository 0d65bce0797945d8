/*
 * Builds the login request body, sorts the server's login answer into accepted, rejected or
 * failed, assembles the session WebSocket address and gives the wait between attempts. The answer
 * is judged by its HTTP status first. Only then is the body read, which must be a JSON object with
 * a non-empty text token.
 */
#include "core/senalizacion/sesion.h"

#include <algorithm>
#include <cstdio>

namespace corvane {

namespace {

// Text longer than the 160-byte buffer is cut by snprintf rather than overflowing it.
std::string con_estado(const char* formato, int estado) {
    char buf[160];
    std::snprintf(buf, sizeof buf, formato, estado);
    return buf;
}

// Each byte outside letters, digits and "-_.~" becomes %XX in upper-case hex; a space (0x20) gives
// "%20", so "Vessaro Win" becomes "Vessaro%20Win".
std::string codifica_url(std::string_view s) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        bool libre = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                     c == '_' || c == '.' || c == '~';
        if (libre) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

}  // namespace

std::string cuerpo_login(const Perfil& perfil) {
    Json j = Json::object();
    j["username"] = perfil.usuario;
    j["password"] = perfil.password;
    return a_cable(j);
}

ResultadoLogin lee_respuesta_login(int estado_http, std::string_view cuerpo) {
    ResultadoLogin r;
    if (estado_http == 401 || estado_http == 403) {
        r.tipo = ResultadoLogin::Tipo::Rechazado;
        r.texto = con_estado("Login rechazado (HTTP %d): revisa usuario y clave", estado_http);
        return r;
    }
    // Statuses below 400, redirects included, go on to the body.
    if (estado_http >= 400) {
        r.texto = con_estado("Auth HTTP %d", estado_http);
        return r;
    }
    Json j;
    try {
        j = Json::parse(cuerpo.begin(), cuerpo.end());
    } catch (const Json::exception& e) {
        r.texto = std::string("respuesta del login ilegible: ") + e.what();
        return r;
    }
    if (!j.is_object()) {
        r.texto = "respuesta del login ilegible: no es un objeto JSON";
        return r;
    }
    auto tok = j.find("token");
    if (tok == j.end() || !tok->is_string() || tok->get_ref<const std::string&>().empty()) {
        r.texto = "respuesta sin token";
        return r;
    }
    r.tipo = ResultadoLogin::Tipo::Aceptado;
    r.token = tok->get<std::string>();
    auto issi = j.find("issi");
    // A missing issi, or one that is not a whole number, gives 0 instead of failing the login.
    r.issi = issi == j.end() ? 0 : como_entero(*issi).value_or(0);
    return r;
}

std::string direccion_sesion(const std::string& ws_base, const std::string& token) {
    return ws_base + RUTA_SESION + "?t=" + token + "&codec=acelp&app=" + codifica_url(APP_NOMBRE) +
           "&v=" + APP_VERSION;
}

int espera_reintento_s(int intento) {
    // A negative counter counts as 0. From 3 on, 1 << 3 = 8 is capped to 6.
    int e = std::clamp(intento, 0, 3);
    return std::min(6, 1 << e);
}

}  // namespace corvane
