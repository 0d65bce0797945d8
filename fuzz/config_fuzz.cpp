// config.json as found in the data folder: loaded, saved and loaded again.
// The saved file must load to the same settings.

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/ajustes/config.h"

using namespace corvane;

namespace {

std::filesystem::path carpeta() {
    static const std::filesystem::path c = [] {
        auto d = std::filesystem::temp_directory_path() / ("corvane-config-fuzz-" + std::to_string(getpid()));
        std::filesystem::create_directories(d / "clave");
        // The password key is made here, not in the user's own folder.
        setenv("XDG_CONFIG_HOME", (d / "clave").c_str(), 1);
        return d;
    }();
    return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* datos, size_t n) {
    const auto dir = carpeta() / "datos";
    std::filesystem::create_directories(dir);
    {
        std::ofstream f(dir / "config.json", std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(datos), static_cast<std::streamsize>(n));
    }
    Config c(dir);
    c.guardar();
    Config otra(dir);
    if (otra.perfiles.size() != c.perfiles.size() || otra.seleccion != c.seleccion ||
        otra.audio.copia() != c.audio.copia() || otra.tg_names != c.tg_names || otra.ventana != c.ventana)
        __builtin_trap();
    return 0;
}
