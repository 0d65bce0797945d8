#pragma once

// TrueType files for the mark printed on the radio's front, best first.
// Windows: "arialbi.ttf", "seguibli.ttf", "calibriz.ttf", "arialbd.ttf" from
// the system's font folder. Linux: the metric-compatible Liberation Sans
// files (bold italic, then bold) from the usual font folders. The list may
// name files that do not exist; the caller skips what it cannot load.

#include <filesystem>
#include <vector>

namespace corvane::platform {

std::vector<std::filesystem::path> fuentes_marca();

}  // namespace corvane::platform
