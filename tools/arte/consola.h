#pragma once

// What the console does to the artwork before showing it (patches, cleared
// mark zone, crop, outline), redone here so that the drawing can be judged
// as the window will show it.

#include <QImage>
#include <QRect>

namespace corvane::arte {

struct Caja {
    int x0, y0, x1, y1;  // right and bottom exclusive
    QRect rect() const { return QRect(x0, y0, x1 - x0, y1 - y0); }
};

struct Parche {
    Caja origen;
    int x, y;  // top-left corner of the copy
};

inline constexpr Caja kVentana{98, 74, 1257, 724};
inline constexpr int kAnchoBase = 1159;
inline constexpr int kAltoBase = 650;
inline constexpr int kAnchoMinimo = 1311;
inline constexpr int kAltoMinimo = 730;
inline constexpr Caja kMarcaCaja{576, 96, 784, 130};
inline constexpr Parche kParches[] = {
    {{430, 198, 560, 232}, 340, 198},    {{760, 198, 890, 232}, 890, 198}, {{820, 198, 890, 232}, 950, 198},
    {{1240, 640, 1311, 730}, 1145, 640}, {{118, 268, 238, 328}, 118, 330},
};

void aplica_parches(QImage& foto);
// Rebuilds every row of the zone from the means of its neighbouring columns, with grain.
void tapa_zona(QImage& foto, Caja zona);
void graba_marca(QImage& foto);
// 255 inside the window's outline, in window coordinates at scale 1.
bool dentro_de_silueta(int x, int y);
// The photograph as the console prepares it: patched, marked, cropped to the window.
QImage foto_preparada(const QImage& foto);
// The window at the given width, cut to its outline over a neutral backdrop;
// with maqueta, the console's panels, texts and lights are drawn on it.
QImage vista(const QImage& foto, int ancho, bool maqueta);
// The whole image with every box and point the console draws on or reads from.
QImage guia(const QImage& foto);

}  // namespace corvane::arte
