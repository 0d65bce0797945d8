#pragma once

// The console's name of a unit: the operator's own table in the settings
// first, then the server's unit directory. The map and the console share
// this one rule.

#include <cstdint>
#include <map>
#include <string>

namespace corvane {

class Config;

// Empty for ISSI 0 and for a unit that neither table names.
std::string nombre_unidad(const Config& cfg, const std::map<int64_t, std::string>& issi_servidor,
                          int64_t issi);

}  // namespace corvane
