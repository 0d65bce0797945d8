// The login answer table, the session address and the back-off delays.
#include <gtest/gtest.h>

#include "core/senalizacion/sesion.h"

namespace corvane {
namespace {

using Tipo = ResultadoLogin::Tipo;

// The table fixes how lee_respuesta_login maps status and body: 401 and 403 reject whatever the
// body says, and other non-2xx statuses fail with "Auth HTTP n". A 2xx body needs a non-empty
// string token, and issi is read from a number or from numeric text, giving 0 when absent or null.
// A 302 fails too, with its text left unchecked.
TEST(Sesion, RespuestasDelLogin) {
    struct Caso {
        int estado;
        const char* cuerpo;
        Tipo tipo;
        std::string texto;
        std::string token;
        int64_t issi;
    };
    const Caso casos[] = {
        {401, "", Tipo::Rechazado, "Login rechazado (HTTP 401): revisa usuario y clave", "", 0},
        {403, R"({"token": "x"})", Tipo::Rechazado, "Login rechazado (HTTP 403): revisa usuario y clave", "", 0},
        {500, R"({"token": "x"})", Tipo::Fallo, "Auth HTTP 500", "", 0},
        {404, "", Tipo::Fallo, "Auth HTTP 404", "", 0},
        {400, "", Tipo::Fallo, "Auth HTTP 400", "", 0},
        {200, R"({"ok": true})", Tipo::Fallo, "respuesta sin token", "", 0},
        {200, R"({"token": ""})", Tipo::Fallo, "respuesta sin token", "", 0},
        {200, R"({"token": 12})", Tipo::Fallo, "respuesta sin token", "", 0},
        {200, R"({"token": "abc.DEF-1", "issi": 214001})", Tipo::Aceptado, "", "abc.DEF-1", 214001},
        {200, R"({"token": "t", "issi": "214001"})", Tipo::Aceptado, "", "t", 214001},
        {200, R"({"token": "t", "issi": null})", Tipo::Aceptado, "", "t", 0},
        {200, R"({"token": "t"})", Tipo::Aceptado, "", "t", 0},
        {201, R"({"token": "t", "extra": [1]})", Tipo::Aceptado, "", "t", 0},
        {302, "", Tipo::Fallo, "", "", 0},
    };
    for (const auto& c : casos) {
        auto r = lee_respuesta_login(c.estado, c.cuerpo);
        EXPECT_EQ(r.tipo, c.tipo) << c.estado << " " << c.cuerpo;
        // An empty expected text leaves the message unchecked. This covers the 302 row and every
        // accepted row.
        if (!c.texto.empty()) {
            EXPECT_EQ(r.texto, c.texto);
        }
        EXPECT_EQ(r.token, c.token);
        EXPECT_EQ(r.issi, c.issi);
    }
}

// A 200 whose body is not a JSON object fails with the reader's own description, never with the
// missing-token message, so the two causes stay apart.
TEST(Sesion, CuerpoQueNoEsObjetoFallaConLaDescripcionDelLector) {
    const char* casos[] = {"", "<html>", "[1]", R"("token")"};
    for (const char* cuerpo : casos) {
        auto r = lee_respuesta_login(200, cuerpo);
        EXPECT_EQ(r.tipo, Tipo::Fallo) << cuerpo;
        EXPECT_FALSE(r.texto.empty());
        EXPECT_NE(r.texto, "respuesta sin token");
    }
}

TEST(Sesion, CuerpoDelLoginEnOrden) {
    Perfil p;
    p.usuario = "214001";
    p.password = "clave \"segura\" ñ";
    EXPECT_EQ(cuerpo_login(p), R"({"username": "214001", "password": "clave \"segura\" \u00f1"})");
}

TEST(Sesion, DireccionDeLaSesion) {
    // The token follows t= exactly as given, with + / and = not percent-encoded, while the space
    // in the app name becomes %20. The codec, app and v parameters follow in a fixed order.
    EXPECT_EQ(direccion_sesion("ws://127.0.0.1:3003", "abc.DEF_1+/="),
              "ws://127.0.0.1:3003/api/dispatch/ws?t=abc.DEF_1+/=&codec=acelp&app=Vessaro%20Win&v=1.0");
    EXPECT_EQ(direccion_sesion("wss://radio.example:443", "t"),
              "wss://radio.example:443/api/dispatch/ws?t=t&codec=acelp&app=Vessaro%20Win&v=1.0");
}

TEST(Sesion, EsperasDeReintento) {
    // Delays in seconds by attempt index double from 1 to 4, then stay capped at 6 from index 3
    // onward, even for an index of 1000.
    const int esperado[] = {1, 2, 4, 6, 6, 6, 6};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(espera_reintento_s(i), esperado[i]) << i;
    EXPECT_EQ(espera_reintento_s(1000), 6);
}

}  // namespace
}  // namespace corvane
