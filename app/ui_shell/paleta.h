#pragma once

// The console's colours and the zones of the radio's screen, shared by the
// shell, the dispatcher screen, the dialogs and the map. Colours are texts
// "#rrggbb", the form that the canvas, the dialogs and the map take.

#include <QRgb>
#include <QString>

namespace corvane {

inline constexpr const char* GALLETA = "#ffffff";  // white panels of the screen
inline constexpr const char* TXT = "#1c1c1e";
inline constexpr const char* TXT_GRIS = "#6b7280";
inline constexpr const char* LINEA = "#d7dbe0";
inline constexpr const char* AZUL = "#1b6ec2";
inline constexpr const char* VERDE = "#2f9e44";
inline constexpr const char* ROJO = "#d0342c";
inline constexpr const char* AMBAR = "#c58b00";
inline constexpr const char* LOG_FONDO = "#0e2748";
inline constexpr const char* LOG_BORDE = "#2b5488";
// Outside the radio's outline: never shown (the window is cut to the outline).
inline constexpr const char* TRANSP = "#fe00fe";
inline constexpr QRgb TRANSP_RGB = 0xfffe00feu;

// A box in photograph pixels: left, top, right, bottom (right and bottom
// exclusive).
struct Caja {
    int x0, y0, x1, y1;
    constexpr int ancho() const { return x1 - x0; }
    constexpr int alto() const { return y1 - y0; }
};

// Zones of the radio's display.
inline constexpr Caja G1{356, 232, 820, 313};    // upper panel
inline constexpr Caja G2{356, 322, 820, 484};    // middle panel
inline constexpr Caja G3{356, 494, 820, 575};    // bottom panel: the tabs
inline constexpr Caja LOG{830, 232, 1016, 575};  // right-hand panel: the log

// `color` moved towards white by the fraction f: each channel becomes
// int(c + (255 − c) · f), written "#rrggbb" in lower case. Hover and pressed
// colours of flat buttons use f = 0.15. A text that is not "#rrggbb" comes
// back unchanged.
QString mezcla(const QString& color, double f);

// Every text uses "Segoe UI". Where that family is missing (Linux), the
// metric-compatible Arial stand-in keeps layouts closest to the Windows ones.
// Repeated calls change nothing.
void sustituye_segoe_ui();

}  // namespace corvane
