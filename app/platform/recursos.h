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

// Where an installed build keeps its private libraries (the stand-in codec).
//   Windows: nothing; a library travels beside corvane.exe.
//   Linux:   <prefix>/lib/<multiarch triplet>/corvane for a program in
//            <prefix>/bin (for example /usr/lib/x86_64-linux-gnu/corvane);
//            nothing when that folder does not exist.
std::optional<std::filesystem::path> carpeta_bibliotecas();

}  // namespace corvane::platform
