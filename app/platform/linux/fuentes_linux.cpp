/*
 * Builds the list of candidate font paths by pairing each Liberation Sans file with every folder,
 * user folders before system ones.
 */
#include "platform/fuentes.h"

#include "platform/sistema.h"

namespace corvane::platform {

std::vector<std::filesystem::path> fuentes_marca() {
    const std::filesystem::path carpetas[] = {
        carpeta_datos_usuario() / "fonts",       carpeta_personal() / ".fonts", "/usr/local/share/fonts",
        "/usr/share/fonts/truetype/liberation",   // fonts-liberation
        "/usr/share/fonts/truetype/liberation2",  // fonts-liberation2
        "/usr/share/fonts/liberation-sans",       // other distributions
    };
    std::vector<std::filesystem::path> r;
    // The style is the outer loop, so bold italic in every folder comes before plain bold in any
    // folder: 12 paths in all.
    for (const char* f : {"LiberationSans-BoldItalic.ttf", "LiberationSans-Bold.ttf"})
        for (const auto& c : carpetas) r.push_back(c / f);
    return r;
}

}  // namespace corvane::platform
