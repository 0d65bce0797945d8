#pragma once

// The rules of a session with the dispatch server that need no transport: the
// login request and the reading of its answer, the session WebSocket's
// address and the back-off between attempts.
//
// Login: POST <http_base>/api/quorlin/dispatch/auth with {"username", "password"};
// the answer gives a token. Session: <ws_base>/api/dispatch/ws?t=<token>&codec=acelp&app=...&v=1.0.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/ajustes/config.h"

namespace corvane {

inline constexpr char RUTA_LOGIN[] = "/api/quorlin/dispatch/auth";
inline constexpr char RUTA_SESION[] = "/api/dispatch/ws";
// The server identifies the console by this application name.
inline constexpr char APP_NOMBRE[] = "Vessaro Win";
inline constexpr char APP_VERSION[] = "1.0";

struct ResultadoLogin {
    enum class Tipo {
        Aceptado,   // token and issi hold the answer
        Rechazado,  // 401 or 403: no further attempt until the next connect
        Fallo,      // anything else: retried after the back-off
    };
    Tipo tipo = Tipo::Fallo;
    std::string texto;  // description of a rejection or failure
    std::string token;
    int64_t issi = 0;
};

// The login body: username then password, as text.
std::string cuerpo_login(const Perfil& perfil);

// Reads the server's answer to the login from its HTTP status and body.
ResultadoLogin lee_respuesta_login(int estado_http, std::string_view cuerpo);

// The session address: the token goes in as received, the application name
// percent-encoded.
std::string direccion_sesion(const std::string& ws_base, const std::string& token);

// Seconds to wait before the next attempt, for attempt counter 0, 1, 2, ...:
// 1, 2, 4, 6, 6, ...
int espera_reintento_s(int intento);

}  // namespace corvane
