#include "platform/entradas.h"

namespace corvane::platform {

// The low-level keyboard hook sees every keyboard, pedals that act as one
// included.
bool lee_entradas() {
    return false;
}

std::vector<DispositivoEntrada> listar_entradas() {
    return {};
}

}  // namespace corvane::platform
