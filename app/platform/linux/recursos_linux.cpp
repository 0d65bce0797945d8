/*
 * Finds the program's installed resource and private library folders next to its executable. Each
 * function gives nullopt when the folder is missing or cannot be checked.
 */
#include "platform/recursos.h"

#include "platform/sistema.h"

namespace corvane::platform {

std::optional<std::filesystem::path> carpeta_recursos() {
    std::error_code ec;
    // Two parent_path calls climb from the executable's folder up to its prefix: /usr/bin/corvane
    // gives /usr/share/corvane.
    auto dir = ruta_ejecutable().parent_path().parent_path() / "share" / "corvane";
    if (!std::filesystem::is_directory(dir, ec)) return std::nullopt;
    return dir;
}

std::optional<std::filesystem::path> carpeta_bibliotecas() {
    std::error_code ec;
    auto dir = ruta_ejecutable().parent_path().parent_path() / CORVANE_LIBDIR_PRIVADA;
    if (!std::filesystem::is_directory(dir, ec)) return std::nullopt;
    return dir;
}

}  // namespace corvane::platform
