/*
 * Reads a rectangle of the X root window into a Captura, which holds its screen origin, its size
 * and its pixels as 0xRRGGBB values, row after row. captura_pantalla opens the default display,
 * clips the requested rectangle to the screen and copies the pixels. If the display or image
 * cannot be read, it returns an empty capture. en and cuantos take screen coordinates and shift
 * them by the capture's origin, and guarda writes the pixels as a PNG through Qt.
 */
#include "pantalla_x11.h"

#include <QImage>
#include <algorithm>

// Xlib's macros (Status, None, Bool…) clash with Qt: last.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace corvane::test {

uint32_t Captura::en(int sx, int sy) const {
    const int cx = sx - x, cy = sy - y;
    if (cx < 0 || cy < 0 || cx >= ancho || cy >= alto) return 0;
    return rgb[static_cast<size_t>(cy) * static_cast<size_t>(ancho) + static_cast<size_t>(cx)];
}

int Captura::cuantos(uint32_t color, int x0, int y0, int x1, int y1) const {
    int n = 0;
    // Both loops run only over the overlap of the requested range and the capture. For example,
    // with a capture at x=10 of width 5 and a range from x0=0 to x1=100, sx runs from 10 to 14.
    for (int sy = std::max(y0, y); sy < std::min(y1, y + alto); ++sy)
        for (int sx = std::max(x0, x); sx < std::min(x1, x + ancho); ++sx)
            if (en(sx, sy) == color) ++n;
    return n;
}

bool Captura::guarda(const std::filesystem::path& png) const {
    if (rgb.empty()) return false;
    QImage img(ancho, alto, QImage::Format_RGB32);
    for (int cy = 0; cy < alto; ++cy)
        for (int cx = 0; cx < ancho; ++cx) img.setPixel(cx, cy, 0xff000000u | en(x + cx, y + cy));
    return img.save(QString::fromStdString(png.string()), "PNG");
}

Captura captura_pantalla(int x, int y, int ancho, int alto) {
    Captura c;
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return c;
    // Only what lies on the screen can be read.
    const int sw = DisplayWidth(dpy, DefaultScreen(dpy)), sh = DisplayHeight(dpy, DefaultScreen(dpy));
    c.x = std::clamp(x, 0, sw);
    c.y = std::clamp(y, 0, sh);
    // With x=-20 and ancho=100 on a 1920-pixel screen, c.x is 0 and ancho is 80. A rectangle
    // entirely off the screen gets a size of 0, so XGetImage is never called.
    c.ancho = std::clamp(x + ancho, 0, sw) - c.x;
    c.alto = std::clamp(y + alto, 0, sh) - c.y;
    XImage* img = c.ancho > 0 && c.alto > 0
                      ? XGetImage(dpy, DefaultRootWindow(dpy), c.x, c.y, static_cast<unsigned>(c.ancho),
                                  static_cast<unsigned>(c.alto), AllPlanes, ZPixmap)
                      : nullptr;
    if (img) {
        c.rgb.resize(static_cast<size_t>(c.ancho) * static_cast<size_t>(c.alto));
        for (int cy = 0; cy < c.alto; ++cy)
            for (int cx = 0; cx < c.ancho; ++cx)
                c.rgb[static_cast<size_t>(cy) * static_cast<size_t>(c.ancho) + static_cast<size_t>(cx)] =
                    static_cast<uint32_t>(XGetPixel(img, cx, cy) & 0xffffff);
        XDestroyImage(img);
    } else {
        // The size is zeroed so that an empty rgb never comes with a nonzero size, which en would
        // otherwise index past its end.
        c.ancho = c.alto = 0;
    }
    XCloseDisplay(dpy);
    return c;
}

}  // namespace corvane::test
