// The radio front is kept as an SVG and loaded as a PNG: these tests keep the
// two from drifting apart, and keep the drawing fit for what the console does
// to it (patches copied over plain surface, a mark zone rebuilt row by row).
#include <gtest/gtest.h>

#include <QImage>
#include <QString>
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "arte.h"
#include "ui_shell/artwork.h"

namespace {

using corvane::Caja;

const QString kSvg = QStringLiteral(CORVANE_ASSETS_DIR "/radio_frontal.svg");
const QString kPng = QStringLiteral(CORVANE_ASSETS_DIR "/radio_frontal.png");

// The window's outline in photograph coordinates.
bool visible(int x, int y) {
    // dentro_de_silueta takes coordinates relative to CX0, CY0, so the photograph point is shifted
    // first.
    return corvane::dentro_de_silueta(x - corvane::CX0, y - corvane::CY0);
}

// The largest of the three channel differences, from 0 to 255; alpha is ignored.
int diferencia(QRgb a, QRgb b) {
    return std::max(
        {std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}

// Renders the SVG with the second flag false, unlike the PNG comparison, which passes true.
QImage sin_grano() {
    QString error;
    QImage img = corvane::arte::renderiza(kSvg, false, error);
    EXPECT_FALSE(img.isNull()) << error.toStdString();
    return img;
}

// The patches read from this image, so it must be at least the minimum photograph size, and it
// must be opaque.
TEST(ArteFrontal, PngTieneElTamanoQueLeenLosParches) {
    const QImage png(kPng);
    ASSERT_FALSE(png.isNull());
    EXPECT_GE(png.width(), corvane::FOTO_MIN_W);
    EXPECT_GE(png.height(), corvane::FOTO_MIN_H);
    EXPECT_FALSE(png.hasAlphaChannel());
}

TEST(ArteFrontal, PngEsElRenderDelSvg) {
    QString error;
    const QImage nuevo = corvane::arte::renderiza(kSvg, true, error);
    ASSERT_FALSE(nuevo.isNull()) << error.toStdString();
    const QImage png = QImage(kPng).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(nuevo.size(), png.size());

    // Another Qt may smooth edges a little differently; a changed drawing moves
    // whole areas. So compare means over blocks of 16 × 16 pixels.
    constexpr int kLado = 16;
    // Keeps the worst block mean and its corner for the failure message.
    double peor = 0.0;
    int peor_x = 0, peor_y = 0;
    // Only whole blocks are checked. A width of 1000 gives 62 blocks covering 992 pixels, leaving
    // the last 8 columns unchecked.
    for (int by = 0; by + kLado <= png.height(); by += kLado) {
        for (int bx = 0; bx + kLado <= png.width(); bx += kLado) {
            double suma = 0.0;
            for (int y = by; y < by + kLado; ++y) {
                for (int x = bx; x < bx + kLado; ++x) suma += diferencia(png.pixel(x, y), nuevo.pixel(x, y));
            }
            if (suma / (kLado * kLado) > peor) peor = suma / (kLado * kLado), peor_x = bx, peor_y = by;
        }
    }
    // Each block must differ from the shipped PNG by less than 3 levels per pixel on average.
    EXPECT_LT(peor, 3.0) << "bloque en " << peor_x << ", " << peor_y
                         << ": vuelve a generar assets/radio_frontal.png desde el SVG";
}

// After aplica_parches, every visible pixel under each patch must stay within 4 levels of the
// unpatched render. Pixels outside the window's outline are skipped.
TEST(ArteFrontal, LosParchesCopianSuperficieIgual) {
    const QImage antes = sin_grano();
    ASSERT_FALSE(antes.isNull());
    QImage despues = antes.copy();
    corvane::aplica_parches(despues);
    for (const auto& parche : corvane::PARCHES) {
        // The destination has the source box's size, placed at parche.x, parche.y. QRect's right
        // and bottom are inclusive, hence the <= loops.
        const QRect destino(parche.x, parche.y, parche.desde.ancho(), parche.desde.alto());
        int peor = 0, peor_x = 0, peor_y = 0;
        for (int y = destino.top(); y <= destino.bottom(); ++y) {
            for (int x = destino.left(); x <= destino.right(); ++x) {
                if (!visible(x, y)) continue;
                const int d = diferencia(antes.pixel(x, y), despues.pixel(x, y));
                if (d > peor) peor = d, peor_x = x, peor_y = y;
            }
        }
        EXPECT_LE(peor, 4) << "parche en " << parche.x << ", " << parche.y << ": diferencia " << peor
                           << " en " << peor_x << ", " << peor_y;
    }
}

// Each row of the mark box must be a straight blend between the mean colour of 12 pixels to its
// left (x0−14 … x0−3) and 12 to its right (x1+2 … x1+13), within 3 levels per channel.
TEST(ArteFrontal, LaZonaDeLaMarcaSeRehaceSinHuella) {
    const QImage img = sin_grano();
    ASSERT_FALSE(img.isNull());
    const Caja z = corvane::MARCA_CAJA;
    int peor = 0, peor_x = 0, peor_y = 0;
    for (int y = z.y0; y < z.y1; ++y) {
        double izq[3] = {}, der[3] = {};
        for (int k = 0; k < 12; ++k) {
            const QRgb a = img.pixel(z.x0 - 14 + k, y), b = img.pixel(z.x1 + 2 + k, y);
            izq[0] += qRed(a) / 12.0, izq[1] += qGreen(a) / 12.0, izq[2] += qBlue(a) / 12.0;
            der[0] += qRed(b) / 12.0, der[1] += qGreen(b) / 12.0, der[2] += qBlue(b) / 12.0;
        }
        for (int x = z.x0; x < z.x1; ++x) {
            // t runs from 0 at x0 to 1 at x1−1; for a box 11 wide, x0+5 gives 0.5.
            const double t = static_cast<double>(x - z.x0) / (z.x1 - z.x0 - 1);
            const QRgb p = img.pixel(x, y);
            const int canales[3] = {qRed(p), qGreen(p), qBlue(p)};
            for (int c = 0; c < 3; ++c) {
                const int d =
                    static_cast<int>(std::lround(std::abs(canales[c] - (izq[c] * (1 - t) + der[c] * t))));
                if (d > peor) peor = d, peor_x = x, peor_y = y;
            }
        }
    }
    EXPECT_LE(peor, 3) << "diferencia " << peor << " en " << peor_x << ", " << peor_y;
}

}  // namespace
