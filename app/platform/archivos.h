#pragma once

// File operations whose safe form differs between operating systems.

#include <filesystem>
#include <string_view>

namespace corvane::platform {

// Writes `datos` to `temporal` (replacing it), flushes it to the disk, then
// moves it over `destino` in one step, so that no reader ever finds a
// half-written `destino`. Throws std::system_error; `destino` is then intact.
void escribe_y_reemplaza(const std::filesystem::path& temporal, const std::filesystem::path& destino,
                         std::string_view datos);

}  // namespace corvane::platform
