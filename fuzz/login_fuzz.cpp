// The login answer: an HTTP status and a body from the server.

#include <cstdint>
#include <string_view>

#include "core/senalizacion/sesion.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* datos, size_t n) {
    if (n < 2) return 0;
    const int estado = 100 + (datos[0] | (datos[1] << 8)) % 500;
    const auto r = corvane::lee_respuesta_login(
        estado, std::string_view(reinterpret_cast<const char*>(datos + 2), n - 2));
    // An accepted login always carries a token.
    if (r.tipo == corvane::ResultadoLogin::Tipo::Aceptado && r.token.empty()) __builtin_trap();
    return 0;
}
