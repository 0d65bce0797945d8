/*
 * Resources are looked up beside the executable; Windows has no separate library folder.
 */
#include "platform/recursos.h"

#include "platform/sistema.h"

namespace corvane::platform {

std::optional<std::filesystem::path> carpeta_recursos() {
    return ruta_ejecutable().parent_path();
}

std::optional<std::filesystem::path> carpeta_bibliotecas() {
    // No library folder of its own is returned on Windows.
    return std::nullopt;
}

}  // namespace corvane::platform
