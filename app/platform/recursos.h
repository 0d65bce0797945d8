#pragma once

// Where an installed (packaged) build keeps the data it carries.
//   Windows: the executable's own folder; an installed or unpacked copy
//            keeps its data beside corvane.exe.
//   Linux:   <prefix>/share/corvane for a program in <prefix>/bin (for
//            example /usr/bin and /usr/share/corvane); nothing when that
//            folder does not exist, as in a build tree.

#include <filesystem>
#include <optional>

namespace corvane::platform {

std::optional<std::filesystem::path> carpeta_recursos();

}  // namespace corvane::platform
