#pragma once

// The ranges of the whole numbers a person types into the settings. The
// settings dialog refuses anything outside them, naming the field.

#include <cstdint>

namespace corvane {

struct RangoEntero {
    int64_t minimo, maximo;
    bool contiene(int64_t n) const { return n >= minimo && n <= maximo; }
};

// Seconds of the transmit time-out (0: none) and of the scanner hang (0:
// back at once; the server takes up to an hour).
inline constexpr RangoEntero RANGO_TOT{0, 3600};
inline constexpr RangoEntero RANGO_SCAN_HANG{0, 3600};
// A TETRA individual identity has 24 bits; 0 is none.
inline constexpr RangoEntero RANGO_ISSI{0, 16777215};

}  // namespace corvane
