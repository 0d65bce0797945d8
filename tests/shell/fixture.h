#pragma once

// A stand-in radio front for the tests: every pixel's colour tells where it
// came from, and none is the key colour. Also the event-loop waits.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <filesystem>

#include "temp_dir.h"

namespace corvane::test {

inline QRgb color_prueba(int x, int y) {
    return qRgb(x & 0xff, y & 0xff, 20 + 10 * ((x >> 8) * 3 + (y >> 8)));
}

inline QImage imagen_prueba(int w = 1311, int h = 730) {
    QImage img(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) img.setPixel(x, y, color_prueba(x, y));
    return img;
}

inline std::filesystem::path foto_prueba(const std::filesystem::path& carpeta, int w = 1311, int h = 730) {
    std::filesystem::create_directories(carpeta);
    const auto p = carpeta / "radio_frontal.png";
    imagen_prueba(w, h).save(QString::fromStdString(p.string()), "PNG");
    return p;
}

// Runs the event loop for this long.
inline void espera(int ms) {
    QElapsedTimer t;
    t.start();
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    } while (t.elapsed() < ms);
}

// Runs the event loop until the condition holds; generous, for loaded
// machines and sanitizer builds.
template <class F>
bool espera_hasta(F cond, int ms = 5000) {
    QElapsedTimer t;
    t.start();
    while (!cond() && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return cond();
}

}  // namespace corvane::test
