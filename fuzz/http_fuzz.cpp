// The simulator's HTTP request heads, as a client on the network sends them.

#include <cstdint>

#include "http.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* datos, size_t n) {
    using namespace corvane::sim;
    const QByteArray bytes(reinterpret_cast<const char*>(datos), static_cast<qsizetype>(n));
    PeticionHttp p;
    if (analiza_cabeza(bytes, p) != Analisis::Completa) return 0;
    if (p.tamano_cabeza > bytes.size() || p.tamano_cuerpo < 0 || p.tamano_cuerpo > MAX_CUERPO)
        __builtin_trap();
    p.cabecera("host");
    p.cabecera_contiene("connection", "upgrade");
    p.parametro("t");
    p.tiene_parametro("limit");
    return 0;
}
