/*
 * Resolves a unit's display name: empty for ISSI 0, else the settings' own name, else the server
 * directory's, else empty.
 */
#include "core/nombres.h"

#include "core/config.h"

namespace corvane {

std::string nombre_unidad(const Config& cfg, const std::map<int64_t, std::string>& issi_servidor,
                          int64_t issi) {
    if (issi == 0) return {};
    if (std::string propio = cfg.nombre_issi(issi); !propio.empty()) return propio;
    const auto it = issi_servidor.find(issi);
    return it == issi_servidor.end() ? std::string() : it->second;
}

}  // namespace corvane
