#pragma once

// Links to folders, for tests of code that must never follow one.

#include <filesystem>
#include <optional>
#include <string>

namespace corvane::test {

enum class Enlace {
    simbolico,  // a symbolic link to a folder
    union_,     // a junction on Windows; a symbolic link elsewhere, which has no junctions
};

// Makes `enlace` a link to the folder `destino`. Nothing when done; else why
// this system cannot make one of that kind here.
std::optional<std::string> enlaza_carpeta(const std::filesystem::path& destino,
                                          const std::filesystem::path& enlace, Enlace tipo);

}  // namespace corvane::test
