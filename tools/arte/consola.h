#pragma once

// The artwork as the console's window will show it: the console's own
// preparation (ui_shell/artwork: patches, rebuilt mark zone, crop, outline),
// drawn at one width with a mock-up of the screen, or annotated.

#include <QImage>

namespace corvane::arte {

// The photograph as the console prepares it: patched, marked, cropped to the window.
QImage foto_preparada(const QImage& foto);
// The window at the given width, cut to its outline over a neutral backdrop;
// with maqueta, the console's panels, texts and lights are drawn on it.
QImage vista(const QImage& foto, int ancho, bool maqueta);
// The whole image with every box and point the console draws on or reads from.
QImage guia(const QImage& foto);

}  // namespace corvane::arte
