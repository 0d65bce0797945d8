// The answers of the talkgroup catalogue and of the unit directory.

#include <cstdint>
#include <string_view>

#include "core/senalizacion/catalogos.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* datos, size_t n) {
    const std::string_view cuerpo(reinterpret_cast<const char*>(datos), n);
    corvane::lee_talkgroups(cuerpo);
    for (const auto& e : corvane::lee_directorio(cuerpo))
        if (e.nombre.empty()) __builtin_trap();  // the directory never gives an empty name
    return 0;
}
