/*
 * Implements the Gaussian blur and the Lanczos resize as two one-dimensional passes over a float
 * buffer. a_flotantes unpacks the image into premultiplied B, G, R, A floats, each pass reads one
 * buffer and writes a new one, and de_flotantes rounds and clamps the result back into a
 * premultiplied ARGB32 image. The blur weights each pixel with one fixed kernel and clamped
 * neighbours. The resize first builds, for each output column and row, a Muestra of normalised
 * weights with muestras, then applies them with pasada.
 */
#include "ui_shell/filtros.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace corvane {

namespace {

// Weights of one output sample: the first source index and the weights that
// follow it, already normalised.
struct Muestra {
    // First source index (column or row) the weights apply to; weight k goes to desde + k.
    int desde = 0;
    std::vector<float> pesos;
};

// One separable pass over the rows (horizontal) or the columns (vertical).
// `entrada` and `salida` hold 4 floats (premultiplied B, G, R, A) per pixel.
void pasada(const std::vector<float>& entrada, int w, int h, std::vector<float>& salida, int w2, int h2,
            const std::vector<Muestra>& muestras, bool horizontal) {
    // Output starts at zero because the vertical branch adds each weighted input row into it.
    salida.assign(static_cast<size_t>(w2) * h2 * 4, 0.0f);
    if (horizontal) {
        // The horizontal pass keeps the height: it runs over the h input rows and resamples each
        // one to w2 pixels.
        for (int y = 0; y < h; ++y) {
            const float* fila = &entrada[static_cast<size_t>(y) * w * 4];
            float* out = &salida[static_cast<size_t>(y) * w2 * 4];
            for (int x = 0; x < w2; ++x) {
                const Muestra& m = muestras[x];
                float acc[4] = {0, 0, 0, 0};
                for (size_t k = 0; k < m.pesos.size(); ++k) {
                    const float* p = fila + static_cast<size_t>(m.desde + static_cast<int>(k)) * 4;
                    for (int c = 0; c < 4; ++c) acc[c] += p[c] * m.pesos[k];
                }
                std::copy(acc, acc + 4, out + static_cast<size_t>(x) * 4);
            }
        }
    } else {
        // The vertical pass reads w2 · 4 floats from rows of stride w, so it expects w2 equal to
        // w; lanczos_resize passes the width already produced by the horizontal pass.
        for (int y = 0; y < h2; ++y) {
            const Muestra& m = muestras[y];
            float* out = &salida[static_cast<size_t>(y) * w2 * 4];
            for (size_t k = 0; k < m.pesos.size(); ++k) {
                const float* fila = &entrada[static_cast<size_t>(m.desde + static_cast<int>(k)) * w * 4];
                const float p = m.pesos[k];
                for (int i = 0; i < w2 * 4; ++i) out[i] += fila[i] * p;
            }
        }
    }
}

// Converting first makes every pixel's colour premultiplied, so each channel is at most its alpha.
std::vector<float> a_flotantes(const QImage& img) {
    const QImage src = img.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    std::vector<float> v(static_cast<size_t>(src.width()) * src.height() * 4);
    size_t i = 0;
    for (int y = 0; y < src.height(); ++y) {
        const auto* fila = reinterpret_cast<const QRgb*>(src.constScanLine(y));
        for (int x = 0; x < src.width(); ++x) {
            v[i++] = static_cast<float>(qBlue(fila[x]));
            v[i++] = static_cast<float>(qGreen(fila[x]));
            v[i++] = static_cast<float>(qRed(fila[x]));
            v[i++] = static_cast<float>(qAlpha(fila[x]));
        }
    }
    return v;
}

QImage de_flotantes(const std::vector<float>& v, int w, int h) {
    QImage out(w, h, QImage::Format_ARGB32_Premultiplied);
    size_t i = 0;
    // Rounds to the nearest integer and clamps into 0..tope, so a negative sum from the kernel
    // lobes becomes 0.
    auto canal = [](float f, int tope) { return std::clamp(static_cast<int>(std::lround(f)), 0, tope); };
    for (int y = 0; y < h; ++y) {
        auto* fila = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < w; ++x, i += 4) {
            // Premultiplied colour may never exceed its alpha (ringing of
            // the Lanczos lobes can push it there).
            const int a = canal(v[i + 3], 255);
            fila[x] = qRgba(canal(v[i + 2], a), canal(v[i + 1], a), canal(v[i], a), a);
        }
    }
    return out;
}

// Samples of a kernel over `n` source pixels for `m` outputs; `soporte` is
// the kernel's half width in source pixels and `peso(d)` its value at the
// distance d (in kernel units, d / escala).
template <class F>
std::vector<Muestra> muestras(int n, int m, double soporte, double escala, F peso) {
    std::vector<Muestra> r(static_cast<size_t>(m));
    // Source pixels per output pixel; output i's centre sits at (i + 0.5) · paso in source
    // coordinates.
    const double paso = static_cast<double>(n) / m;
    for (int i = 0; i < m; ++i) {
        const double centro = (i + 0.5) * paso;
        // Taps cover source pixels a to b − 1 within soporte of the centre, clipped to the image.
        // Example, 1200 → 600 with soporte 6 and escala 2: output 0 has centre 1, a = 0 and b = 7,
        // so there are seven taps at distances −0.25 to 2.75.
        int a = std::max(0, static_cast<int>(std::floor(centro - soporte)));
        int b = std::min(n, static_cast<int>(std::ceil(centro + soporte)));
        // An empty window falls back to the single source pixel under the centre.
        if (b <= a) {
            a = std::clamp(static_cast<int>(centro), 0, n - 1);
            b = a + 1;
        }
        Muestra& s = r[static_cast<size_t>(i)];
        s.desde = a;
        double total = 0.0;
        for (int j = a; j < b; ++j) {
            // Distance from the pixel's centre j + 0.5 to the output centre, in kernel units.
            const double wgt = peso((j + 0.5 - centro) / escala);
            s.pesos.push_back(static_cast<float>(wgt));
            total += wgt;
        }
        // Dividing by the sum keeps flat areas flat, also at the edges where the window is
        // clipped; a zero sum leaves the raw weights.
        if (total != 0.0)
            for (float& p : s.pesos) p = static_cast<float>(p / total);
    }
    return r;
}

// Normalised sinc, sin(πx)/(πx), with its limit 1 at 0.
double sinc(double x) {
    if (x == 0.0) return 1.0;
    x *= std::numbers::pi;
    return std::sin(x) / x;
}

// The blur's kernel as a resampling at the same size: each output draws on
// its neighbours, with the edge pixel repeated beyond the border.
std::vector<float> desenfoca_eje(const std::vector<float>& in, int w, int h, double sigma, bool horizontal) {
    // The kernel reaches ceil(3σ) on each side, at least 1: σ = 2 gives radio 6 and 13 weights.
    const int radio = std::max(1, static_cast<int>(std::ceil(3.0 * sigma)));
    std::vector<float> k(static_cast<size_t>(2 * radio + 1));
    double total = 0.0;
    for (int i = -radio; i <= radio; ++i)
        total += k[static_cast<size_t>(i + radio)] =
            static_cast<float>(std::exp(-0.5 * i * i / (sigma * sigma)));
    for (float& v : k) v = static_cast<float>(v / total);

    std::vector<float> out(in.size(), 0.0f);
    const int largo = horizontal ? w : h;
    const int lineas = horizontal ? h : w;
    // paso steps between neighbours along a line and salto between lines: 4 and w · 4 for rows,
    // the reverse for columns.
    const size_t paso = horizontal ? 4 : static_cast<size_t>(w) * 4;
    const size_t salto = horizontal ? static_cast<size_t>(w) * 4 : 4;
    for (int l = 0; l < lineas; ++l) {
        const size_t base = static_cast<size_t>(l) * salto;
        for (int i = 0; i < largo; ++i) {
            float acc[4] = {0, 0, 0, 0};
            for (int d = -radio; d <= radio; ++d) {
                // Clamping the index repeats the edge pixel beyond the border.
                const int j = std::clamp(i + d, 0, largo - 1);
                const float* p = &in[base + static_cast<size_t>(j) * paso];
                const float wk = k[static_cast<size_t>(d + radio)];
                for (int c = 0; c < 4; ++c) acc[c] += p[c] * wk;
            }
            std::copy(acc, acc + 4, &out[base + static_cast<size_t>(i) * paso]);
        }
    }
    return out;
}

}  // namespace

QImage gaussian_blur(const QImage& imagen, double sigma) {
    if (imagen.isNull()) return {};
    // A sigma that is zero, negative or NaN gives an unblurred copy in the output format.
    if (!(sigma > 0.0)) return imagen.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const int w = imagen.width(), h = imagen.height();
    auto v = a_flotantes(imagen);
    v = desenfoca_eje(v, w, h, sigma, true);
    v = desenfoca_eje(v, w, h, sigma, false);
    return de_flotantes(v, w, h);
}

QImage lanczos_resize(const QImage& imagen, int w, int h) {
    if (imagen.isNull() || w <= 0 || h <= 0) return {};
    constexpr double A = 3.0;
    auto lanczos = [](double x) { return std::abs(x) < A ? sinc(x) * sinc(x / A) : 0.0; };
    const int w0 = imagen.width(), h0 = imagen.height();
    // The factor is at least 1. Enlarging keeps the plain kernel of half width 3; shrinking by e
    // widens it to 3e source pixels and stretches it by e.
    const double ex = std::max(1.0, static_cast<double>(w0) / w);
    const double ey = std::max(1.0, static_cast<double>(h0) / h);
    const auto mx = muestras(w0, w, A * ex, ex, lanczos);
    const auto my = muestras(h0, h, A * ey, ey, lanczos);

    const auto v = a_flotantes(imagen);
    std::vector<float> medio, fin;
    // Rows first, to w × h0, then columns, to w × h.
    pasada(v, w0, h0, medio, w, h0, mx, true);
    pasada(medio, w, h0, fin, w, h, my, false);
    return de_flotantes(fin, w, h);
}

}  // namespace corvane
