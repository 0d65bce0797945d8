#pragma once

// The one way a path crosses into Qt and back: as UTF-16 on both sides, so
// that no letter goes through the system's narrow code page (Windows) or the
// locale (Linux). Every Qt layer hands paths to Qt through these two.

#include <QString>
#include <filesystem>

namespace corvane {

inline QString texto_ruta(const std::filesystem::path& p) {
    return QString::fromStdU16String(p.u16string());
}

inline std::filesystem::path ruta_de_texto(const QString& s) {
    return std::filesystem::path(s.toStdU16String());
}

}  // namespace corvane
