#pragma once

// What a person sees on the private X server: a rectangle of the screen read
// with Xlib, for tests that judge a real program's windows from outside.

#include <cstdint>
#include <filesystem>
#include <vector>

namespace corvane::test {

struct Captura {
    int x = 0, y = 0, ancho = 0, alto = 0;  // on the screen
    std::vector<uint32_t> rgb;              // 0xRRGGBB, row after row

    // The pixel at a point of the screen; 0 outside the rectangle.
    uint32_t en(int sx, int sy) const;
    // How many pixels of the screen rectangle [x0, x1) × [y0, y1) are exactly `color`.
    int cuantos(uint32_t color, int x0, int y0, int x1, int y1) const;
    // Written as a PNG, to be looked at.
    bool guarda(const std::filesystem::path& png) const;
};

// The screen's rectangle as it is now (the root window of DISPLAY); empty
// when the display cannot be read.
Captura captura_pantalla(int x, int y, int ancho, int alto);

}  // namespace corvane::test
