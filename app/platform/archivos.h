#pragma once

// File operations whose safe form differs between operating systems.

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace corvane::platform {

// Writes `datos` to `temporal` (replacing it), flushes it to the disk, then
// moves it over `destino` in one step, so that no reader ever finds a
// half-written `destino`. Throws std::system_error; `destino` is then intact.
void escribe_y_reemplaza(const std::filesystem::path& temporal, const std::filesystem::path& destino,
                         std::string_view datos);

// Whether `ruta` itself is a link, which is never to be followed: a symbolic
// link, and on Windows any reparse point (a junction, a directory or file
// link, a mounted folder), which the standard library's symlink_status does
// not tell apart from a folder there. False for what does not exist.
bool es_enlace(const std::filesystem::path& ruta);

// Removes `ruta` with everything under it, like remove_all, but never
// follows a link: a link met on the way is removed as a link and what it
// points to is never touched; where the system will not remove a link as a
// link, it stays and `ec` says so. Returns how many entries went.
std::uintmax_t borra_sin_seguir(const std::filesystem::path& ruta, std::error_code& ec);

}  // namespace corvane::platform
