/*
 * Counts volume steps up and down and keeps the last window stepped.
 */
#include "platform/volumen.h"

namespace corvane::platform {

void VolumenFake::paso(std::uintptr_t ventana, bool subir) {
    ultima_ventana = ventana;
    (subir ? subidas : bajadas) += 1;
}

}  // namespace corvane::platform
