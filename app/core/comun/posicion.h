#pragma once

// What counts as a place on Earth, for every position the console reads,
// stores, draws or sends.

#include <cmath>

namespace corvane {

// Finite, latitude within ±90 degrees, longitude within ±180.
inline bool posicion_valida(double lat, double lon) {
    return std::isfinite(lat) && std::isfinite(lon) && std::fabs(lat) <= 90.0 && std::fabs(lon) <= 180.0;
}

}  // namespace corvane
