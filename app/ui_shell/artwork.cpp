/*
 * Loads the background photograph from the first assets folder that holds it, patches fixed
 * regions, covers a zone and stamps a text mark into it, then keeps the cropped base rectangle, a
 * reduced copy and a rounded-rectangle mask in a Fondo. `lee_foto` must run before
 * `prepara_fondo`; `cargar_fondo` does both in that order. `_bg_photo` scales the prepared photo,
 * paints every pixel outside the scaled mask with the key colour TRANSP_RGB and can return the
 * matching window region, built from horizontal bands the same way `region_opaca` builds one from
 * any image. LED images are drawn on a canvas at least three times the asked size and reduced with
 * `lanczos_resize`.
 */
#include "ui_shell/artwork.h"

#include <QGlyphRun>
#include <QGuiApplication>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>

#include "core/comun/ruido.h"
#include "net/ruta_qt.h"
#include "platform/fuentes.h"
#include "platform/recursos.h"
#include "platform/sistema.h"
#include "ui_shell/filtros.h"

namespace corvane {

namespace fs = std::filesystem;

namespace detail {

// Candidate order: the resource folder's "assets", the resource folder, then the executable's
// "assets", its parent's "assets" and the executable's folder, each skipped when already listed;
// the build-time source folder comes last and is not checked for duplicates.
std::vector<fs::path> carpetas_assets(const std::optional<fs::path>& recursos, const fs::path& carpeta_exe,
                                      const fs::path& fuente) {
    std::vector<fs::path> r;
    if (recursos) r = {*recursos / "assets", *recursos};
    for (const auto& c : {carpeta_exe / "assets", carpeta_exe.parent_path() / "assets", carpeta_exe})
        if (std::find(r.begin(), r.end(), c) == r.end()) r.push_back(c);
    if (!fuente.empty()) r.push_back(fuente);
    return r;
}

// The first candidate holding NOMBRE_FOTO as a regular file wins. A filesystem error only makes
// that candidate fail, since the error_code overloads do not throw. With no match, the result is
// the source folder, or the parent's "assets" when there is none, so a caller still gets a path to
// report.
fs::path elegir_assets(const std::optional<fs::path>& recursos, const fs::path& carpeta_exe,
                       const fs::path& fuente) {
    std::error_code ec;
    for (const auto& c : carpetas_assets(recursos, carpeta_exe, fuente))
        if (fs::is_regular_file(c / NOMBRE_FOTO, ec)) return fs::absolute(c, ec).lexically_normal();
    const fs::path r = fuente.empty() ? carpeta_exe.parent_path() / "assets" : fuente;
    return fs::absolute(r, ec).lexically_normal();
}

}  // namespace detail

fs::path assets_dir() {
#ifdef CORVANE_ASSETS_FUENTE
    // Set at build time; when undefined the path stays empty and `carpetas_assets` adds no source
    // folder.
    const fs::path fuente = fs::u8path(CORVANE_ASSETS_FUENTE);
#else
    const fs::path fuente;
#endif
    return detail::elegir_assets(platform::carpeta_recursos(), platform::ruta_ejecutable().parent_path(),
                                 fuente);
}

const fs::path& FOTO() {
    // Computed once on the first call; assets added or moved later are not picked up while the
    // process runs.
    static const fs::path foto = assets_dir() / NOMBRE_FOTO;
    return foto;
}

namespace {

// The source box is copied out first, so a destination that overlaps it still reads the original
// pixels. Rows and columns are clipped to the image: with p.x = -5 and a 20-wide piece, x0 = 0, x1
// = 15 and copying starts at column 5 of the piece. The raw QRgb copy needs a 32-bit image, which
// `lee_foto` provides by converting before it patches.
void aplica_parche(QImage& img, const Parche& p) {
    const QImage trozo = img.copy(p.desde.x0, p.desde.y0, p.desde.ancho(), p.desde.alto());
    for (int y = 0; y < trozo.height(); ++y) {
        const int yd = p.y + y;
        if (yd < 0 || yd >= img.height()) continue;
        const int x0 = std::max(0, p.x), x1 = std::min(img.width(), p.x + trozo.width());
        if (x1 <= x0) continue;
        std::memcpy(reinterpret_cast<QRgb*>(img.scanLine(yd)) + x0,
                    reinterpret_cast<const QRgb*>(trozo.constScanLine(y)) + (x0 - p.x),
                    static_cast<size_t>(x1 - x0) * sizeof(QRgb));
    }
}

// Only the corners are rounded: a point inside the box counts when its distance to the nearest
// point of the box shrunk by r on every side is at most r.
bool dentro_redondeado(double px, double py, double x0, double y0, double x1, double y1, double r) {
    if (px < x0 || px > x1 || py < y0 || py > y1) return false;
    const double cx = std::clamp(px, x0 + r, x1 - r);
    const double cy = std::clamp(py, y0 + r, y1 - r);
    const double dx = px - cx, dy = py - cy;
    return dx * dx + dy * dy <= r * r;
}

}  // namespace

// Fills the box with a left-to-right blend from the mean colour just left of it to the mean just
// right of it, plus noise scaled by 7 from a generator seeded with 7, so the same image always
// gets the same fill. Rows outside the image still draw W values, so clipping does not shift the
// noise of later rows.
void _tapa_zona(QImage& imagen, Caja caja) {
    if (imagen.format() != QImage::Format_RGB32) imagen = imagen.convertToFormat(QImage::Format_RGB32);
    const int W = caja.ancho();
    if (W <= 0 || caja.alto() <= 0) return;
    const int ancho = imagen.width();
    // 12 columns each side, two pixels away from the zone; the image's edge
    // limits them.
    const int l0 = std::max(0, caja.x0 - 14), l1 = std::min(ancho - 1, caja.x0 - 3);
    const int r0 = std::max(0, caja.x1 + 2), r1 = std::min(ancho - 1, caja.x1 + 13);
    RuidoGauss ruido(7);
    for (int y = caja.y0; y < caja.y1; ++y) {
        if (y < 0 || y >= imagen.height()) {
            for (int i = 0; i < W; ++i) ruido.siguiente();
            continue;
        }
        auto* fila = reinterpret_cast<QRgb*>(imagen.scanLine(y));
        auto media = [&](int a, int b, int borde, double out[3]) {
            // When clipping leaves no columns on a side, the single column nearest the zone,
            // clamped into the image, stands in for the mean.
            if (b < a) a = b = std::clamp(borde, 0, ancho - 1);
            double s[3] = {0, 0, 0};
            for (int x = a; x <= b; ++x) {
                s[0] += qRed(fila[x]);
                s[1] += qGreen(fila[x]);
                s[2] += qBlue(fila[x]);
            }
            for (int c = 0; c < 3; ++c) out[c] = s[c] / (b - a + 1);
        };
        double izq[3], der[3];
        media(l0, l1, caja.x0 - 1, izq);
        media(r0, r1, caja.x1, der);
        for (int i = 0; i < W; ++i) {
            // t runs from 0 at the first column to 1 at the last; a one-column zone takes the left
            // mean only.
            const double t = W > 1 ? static_cast<double>(i) / (W - 1) : 0.0;
            const double n = 7.0 * ruido.siguiente();
            const int x = caja.x0 + i;
            if (x < 0 || x >= ancho) continue;
            int v[3];
            for (int c = 0; c < 3; ++c)
                v[c] = static_cast<int>(std::clamp(izq[c] * (1.0 - t) + der[c] * t + n, 0.0, 255.0));
            fila[x] = qRgb(v[0], v[1], v[2]);
        }
    }
}

namespace detail {

namespace {

// The "T" box of a font at its current size, relative to the line's top.
bool mide_t(const QRawFont& f, double& arriba, double& alto) {
    const auto glifos = f.glyphIndexesForString(QStringLiteral("T"));
    // Glyph index 0 is the missing glyph, so a face without a "T" is refused.
    if (glifos.isEmpty() || glifos[0] == 0) return false;
    const QRectF r = f.pathForGlyph(glifos[0]).boundingRect();
    if (r.isEmpty()) return false;
    // Whole pixels, as a rasteriser's ink box.
    const double top = std::floor(r.top()), bottom = std::ceil(r.bottom());
    // The path's top is negative above the baseline; adding the ascent measures it from the line's
    // top.
    arriba = f.ascent() + top;
    alto = bottom - top;
    return true;
}

// Taken by value so the pixel sizes tried do not touch the caller's font. Sizes go from 30 down to
// 13 and the first whose "T" fits MARCA_ALTO wins; `out` is written only on success, so it keeps
// its earlier value when no size fits.
bool busca_tamano(QRawFont f, FuenteMarca& out) {
    for (int px = 30; px >= 13; --px) {
        f.setPixelSize(px);
        double arriba = 0, alto = 0;
        if (!mide_t(f, arriba, alto)) return false;
        if (alto <= MARCA_ALTO) {
            out.fuente = f;
            out.px = px;
            out.t_arriba = arriba;
            out.t_alto = alto;
            return true;
        }
    }
    return false;
}

}  // namespace

// Three stages in turn: the given font files, named families, then the application's font. When
// none fits, the result keeps a default-constructed, invalid font and `_grabar_marca` draws no
// text.
FuenteMarca elegir_fuente_marca(const std::vector<fs::path>& fuentes) {
    FuenteMarca r;
    for (const auto& archivo : fuentes) {
        std::error_code ec;
        if (!fs::is_regular_file(archivo, ec)) continue;
        QRawFont f(texto_ruta(archivo), 30, QFont::PreferNoHinting);
        if (!f.isValid()) continue;
        if (busca_tamano(f, r)) {
            r.archivo = archivo;
            return r;
        }
    }
    // The same faces by family, wherever the system keeps them (Wine offers
    // its host's Liberation Sans only by name, a user may have Arial only in
    // a folder of their own): the application's default font may be any
    // face, a serif one under Wine.
    for (const char* familia : {"Arial", "Segoe UI", "Calibri", "Liberation Sans"}) {
        QFont pedida(QString::fromLatin1(familia));
        pedida.setBold(true);
        pedida.setItalic(true);
        pedida.setPixelSize(30);
        const QRawFont f = QRawFont::fromFont(pedida);
        // Qt substitutes another face for a missing family, so the name is compared, and a normal
        // style means the bold italic face was not found.
        if (!f.isValid() || f.familyName().compare(pedida.family(), Qt::CaseInsensitive) != 0 ||
            f.style() == QFont::StyleNormal)
            continue;
        if (busca_tamano(f, r)) return r;
    }
    QFont defecto = QGuiApplication::font();
    defecto.setPixelSize(30);
    if (QRawFont f = QRawFont::fromFont(defecto); f.isValid()) busca_tamano(f, r);
    return r;
}

}  // namespace detail

void _grabar_marca(QImage& imagen) {
    _grabar_marca(imagen, platform::fuentes_marca());
}

void _grabar_marca(QImage& imagen, const std::vector<fs::path>& fuentes) {
    // The zone is covered even when no font is found, so the area under the mark is always
    // replaced.
    _tapa_zona(imagen, MARCA_CAJA);
    const auto fm = detail::elegir_fuente_marca(fuentes);
    if (!fm.fuente.isValid()) return;

    const QString texto = QString::fromUtf8(MARCA);
    std::vector<quint32> glifos;
    std::vector<double> anchos;
    double suma = 0.0;
    for (QChar c : texto) {
        const auto g = fm.fuente.glyphIndexesForString(QString(c));
        const quint32 idx = g.isEmpty() ? 0 : g[0];
        const auto av = fm.fuente.advancesForGlyphIndexes(QList<quint32>{idx});
        const double a = av.isEmpty() ? 0.0 : av[0].x();
        glifos.push_back(idx);
        anchos.push_back(a);
        suma += a;
    }
    const double n = static_cast<double>(glifos.size());
    // Spacing stretches or shrinks the text towards 184 pixels wide, kept between 2 and 6:
    // advances of 160 over 7 characters give (184 − 160) / 6 = 4. A single character divides by 1
    // instead of 0.
    const double espacio = std::clamp((184.0 - suma) / std::max(n - 1.0, 1.0), 2.0, 6.0);
    const double total = suma + espacio * (n - 1.0);
    // Centres the text on x = 678 and places the line so the "T"'s ink box is centred on y = 113.
    double x = 678.0 - total / 2.0;
    const double y = 113.0 - fm.t_alto / 2.0 - fm.t_arriba;  // top of the line
    const double base = y + fm.fuente.ascent();

    QPainter p(&imagen);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setRenderHint(QPainter::Antialiasing);
    // One character at a time: no kerning between them.
    for (size_t i = 0; i < glifos.size(); ++i) {
        QGlyphRun run;
        run.setRawFont(fm.fuente);
        run.setGlyphIndexes({glifos[i]});
        run.setPositions({QPointF(0, 0)});
        p.setPen(QColor::fromRgb(MARCA_SOMBRA));
        // The shadow, one pixel down and right, is drawn first so the text covers it.
        p.drawGlyphRun(QPointF(x + 1, base + 1), run);
        p.setPen(QColor::fromRgb(MARCA_COLOR));
        p.drawGlyphRun(QPointF(x, base), run);
        x += anchos[i] + espacio;
    }
}

void aplica_parches(QImage& foto) {
    for (const auto& p : PARCHES) aplica_parche(foto, p);
}

bool dentro_de_silueta(int x, int y) {
    // Each pixel is tested at its centre, hence the half-pixel offsets.
    return dentro_redondeado(x + 0.5, y + 0.5, SILUETA.x0, SILUETA.y0, SILUETA.x1, SILUETA.y1, SILUETA_RADIO);
}

QImage _silueta() {
    // Grey mask of the base size: 255 inside the rounded outline, 0 elsewhere; a failed allocation
    // returns the null image.
    QImage m(BASE_W, BASE_H, QImage::Format_Grayscale8);
    if (m.isNull()) return m;
    m.fill(0);
    for (int y = 0; y < BASE_H; ++y) {
        uchar* fila = m.scanLine(y);
        for (int x = 0; x < BASE_W; ++x)
            if (dentro_de_silueta(x, y)) fila[x] = 255;
    }
    return m;
}

namespace {

// A PNG goes straight to Qt's own reader: asking every image plugin whether
// it knows the file loads them all, and their libraries, for nothing.
QImage lee_imagen(const fs::path& archivo) {
    // The eight signature bytes of the PNG format. A file that starts with them but fails the PNG
    // reader falls through to QImage's own format detection.
    static constexpr char FIRMA_PNG[] = "\x89PNG\r\n\x1a\n";
    char firma[8] = {};
    std::ifstream f(archivo, std::ios::binary);
    if (f.read(firma, sizeof firma) && std::memcmp(firma, FIRMA_PNG, sizeof firma) == 0) {
        f.close();
        QImageReader lector(texto_ruta(archivo), "png");
        lector.setAutoDetectImageFormat(false);
        if (QImage img = lector.read(); !img.isNull()) return img;
    }
    return QImage(texto_ruta(archivo));
}

}  // namespace

QImage lee_foto(const fs::path& archivo) {
    std::error_code ec;
    // An empty path, a missing file, an unreadable image or one smaller than FOTO_MIN_W ×
    // FOTO_MIN_H all give a null image, which `prepara_fondo` turns into an empty Fondo.
    if (archivo.empty() || !fs::is_regular_file(archivo, ec)) return {};
    QImage img = lee_imagen(archivo);
    if (img.isNull() || img.width() < FOTO_MIN_W || img.height() < FOTO_MIN_H) return {};
    img = img.convertToFormat(QImage::Format_RGB32);
    aplica_parches(img);
    return img;
}

Fondo prepara_fondo(QImage img) {
    Fondo f;
    if (img.isNull()) return f;
    // The mark is stamped on the whole photograph before the crop at CX0, CY0, so its fixed
    // coordinates refer to the uncropped image.
    _grabar_marca(img);
    QImage foto = img.copy(CX0, CY0, BASE_W, BASE_H);
    QImage lite = foto.scaled(LITE_W, LITE_H, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // A failed crop or scale leaves the Fondo empty, without a mask, which `_bg_photo` treats as
    // no photograph.
    if (foto.isNull() || lite.isNull()) return f;
    f.foto = std::move(foto);
    f.foto_lite = std::move(lite);
    f.mask = _silueta();
    return f;
}

Fondo cargar_fondo(const fs::path& archivo) {
    return prepara_fondo(lee_foto(archivo));
}

namespace {

// Rows of equal runs merge into one band: a rounded outline gives a few
// hundred rectangles at most. `opaco(y)` gives a row's test of one column.
template <class Fila>
QRegion region_de_filas(int w, int h, Fila&& fila) {
    std::vector<QRect> rects;
    std::vector<std::pair<int, int>> previas, actuales;
    int desde = 0;
    // Emits one rectangle per run of the current band, from the band's first row up to `hasta`,
    // exclusive.
    auto cierra = [&](int hasta) {
        for (auto [a, b] : previas) rects.emplace_back(a, desde, b - a, hasta - desde);
    };
    for (int y = 0; y < h; ++y) {
        actuales.clear();
        const auto opaco = fila(y);
        for (int x = 0; x < w;) {
            if (!opaco(x)) {
                ++x;
                continue;
            }
            const int a = x;
            while (x < w && opaco(x)) ++x;
            actuales.emplace_back(a, x);
        }
        // A row whose runs equal the previous row's extends the band; any change closes it. A
        // rectangle 100 rows high yields one QRect instead of 100.
        if (actuales != previas) {
            cierra(y);
            previas.swap(actuales);
            desde = y;
        }
    }
    cierra(h);
    QRegion r;
    // Bands come top to bottom and their runs left to right without overlap, the order `setRects`
    // expects.
    if (!rects.empty()) r.setRects(rects.data(), static_cast<int>(rects.size()));
    return r;
}

}  // namespace

QRegion region_opaca(const QImage& imagen) {
    const bool directo = imagen.format() == QImage::Format_RGB32 ||
                         imagen.format() == QImage::Format_ARGB32 ||
                         imagen.format() == QImage::Format_ARGB32_Premultiplied;
    const QImage img = directo ? imagen : imagen.convertToFormat(QImage::Format_RGB32);
    return region_de_filas(img.width(), img.height(), [&](int y) {
        const auto* f = reinterpret_cast<const QRgb*>(img.constScanLine(y));
        // A full alpha byte is ORed in, so a pixel's own alpha plays no part in the comparison
        // with TRANSP_RGB.
        return [f](int x) { return (f[x] | 0xff000000u) != TRANSP_RGB; };
    });
}

namespace {

// Nearest-neighbour source index of each of n outputs over m inputs.
std::vector<int> vecinos(int n, int m) {
    // Samples at output pixel centres: n = 4 over m = 2 gives 0, 0, 1, 1. The result never
    // decreases, which the binary searches in `_bg_photo` rely on.
    std::vector<int> r(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        r[static_cast<size_t>(i)] = std::min(m - 1, static_cast<int>((i + 0.5) * m / n));
    return r;
}

using Tramos = std::vector<std::pair<int, int>>;

// Runs of 255 in each row of a mask, found once per call.
std::vector<Tramos> tramos_mascara(const QImage& mask) {
    std::vector<Tramos> r(static_cast<size_t>(mask.height()));
    for (int y = 0; y < mask.height(); ++y) {
        const uchar* f = mask.constScanLine(y);
        for (int x = 0; x < mask.width();) {
            if (f[x] != 255) {
                ++x;
                continue;
            }
            const int a = x;
            while (x < mask.width() && f[x] == 255) ++x;
            r[static_cast<size_t>(y)].emplace_back(a, x);
        }
    }
    return r;
}

}  // namespace

QImage _bg_photo(const Fondo& fondo, double sc, bool calidad, QRegion* forma) {
    if (fondo.foto.isNull()) return {};
    // The size is truncated and kept at least 1 × 1, so a tiny or zero scale still gives an image.
    const int w = std::max(static_cast<int>(BASE_W * sc), 1);
    const int h = std::max(static_cast<int>(BASE_H * sc), 1);
    QImage img;
    // Quality scales the full photograph smoothly; otherwise it samples the reduced copy by
    // nearest neighbour, falling back to the full one when there is no copy.
    if (calidad) {
        img = fondo.foto.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        if (img.format() != QImage::Format_RGB32) img = img.convertToFormat(QImage::Format_RGB32);
    } else {
        const QImage& src = fondo.foto_lite.isNull() ? fondo.foto : fondo.foto_lite;
        const QImage s32 =
            src.format() == QImage::Format_RGB32 ? src : src.convertToFormat(QImage::Format_RGB32);
        img = QImage(w, h, QImage::Format_RGB32);
        const auto sx = vecinos(w, s32.width()), sy = vecinos(h, s32.height());
        for (int y = 0; y < h; ++y) {
            const auto* f = reinterpret_cast<const QRgb*>(s32.constScanLine(sy[static_cast<size_t>(y)]));
            auto* out = reinterpret_cast<QRgb*>(img.scanLine(y));
            for (int x = 0; x < w; ++x) out[x] = f[sx[static_cast<size_t>(x)]];
        }
    }
    if (img.isNull()) return img;
    if (fondo.mask.isNull()) {
        // Without a mask the whole image is opaque and the region is its full rectangle.
        if (forma) *forma = QRegion(0, 0, w, h);
        return img;
    }
    // A hard cut with the mask brought to size by nearest neighbour: every
    // pixel is either the photograph or the key colour. Runs of the mask's
    // rows give both the cut and the window's region.
    const auto tramos = tramos_mascara(fondo.mask);
    const auto mx = vecinos(w, fondo.mask.width()), my = vecinos(h, fondo.mask.height());
    std::vector<QRect> rects;
    Tramos previos, actuales;
    int desde = 0;
    auto cierra = [&](int hasta) {
        for (auto [a, b] : previos) rects.emplace_back(a, desde, b - a, hasta - desde);
    };
    for (int y = 0; y < h; ++y) {
        actuales.clear();
        // Output columns whose source lies in [a, b): mx is non-decreasing.
        for (auto [a, b] : tramos[static_cast<size_t>(my[static_cast<size_t>(y)])]) {
            // xa is the first output column sampling source column a or later, xb the first
            // sampling b or later, so [xa, xb) holds exactly the columns inside the run; a run
            // narrower than the sample spacing may give none.
            const int xa = static_cast<int>(std::lower_bound(mx.begin(), mx.end(), a) - mx.begin());
            const int xb = static_cast<int>(std::lower_bound(mx.begin(), mx.end(), b) - mx.begin());
            if (xb > xa) actuales.emplace_back(xa, xb);
        }
        auto* fila = reinterpret_cast<QRgb*>(img.scanLine(y));
        int x = 0;
        for (auto [a, b] : actuales) {
            // Gaps between runs, and the tail after the last, take the key colour.
            std::fill(fila + x, fila + a, TRANSP_RGB);
            x = b;
        }
        std::fill(fila + x, fila + w, TRANSP_RGB);
        // Bands are merged as in `region_de_filas`, so the image and the region agree pixel for
        // pixel.
        if (actuales != previos) {
            cierra(y);
            previos.swap(actuales);
            desde = y;
        }
    }
    cierra(h);
    if (forma) {
        *forma = QRegion();
        if (!rects.empty()) forma->setRects(rects.data(), static_cast<int>(rects.size()));
    }
    return img;
}

namespace detail {

namespace {

QRgb premultiplica(QColor c, int alfa) {
    return qPremultiply(qRgba(c.red(), c.green(), c.blue(), alfa));
}

// Pixels whose centres lie inside the ellipse of the box take the colour.
void elipse(QImage& img, double x0, double y0, double x1, double y1, QRgb color) {
    const double cx = (x0 + x1) / 2, cy = (y0 + y1) / 2, a = (x1 - x0) / 2, b = (y1 - y0) / 2;
    if (a <= 0 || b <= 0) return;
    const int ya = std::max(0, static_cast<int>(std::floor(y0))),
              yb = std::min(img.height(), static_cast<int>(std::ceil(y1)));
    const int xa = std::max(0, static_cast<int>(std::floor(x0))),
              xb = std::min(img.width(), static_cast<int>(std::ceil(x1)));
    for (int y = ya; y < yb; ++y) {
        auto* fila = reinterpret_cast<QRgb*>(img.scanLine(y));
        const double dy = (y + 0.5 - cy) / b;
        for (int x = xa; x < xb; ++x) {
            const double dx = (x + 0.5 - cx) / a;
            if (dx * dx + dy * dy <= 1.0) fila[x] = color;
        }
    }
}

void disco(QImage& img, double m, double r, QRgb color) {
    elipse(img, m - r, m - r, m + r, m + r, color);
}

void compone(QImage& sobre, const QImage& capa) {
    QPainter p(&sobre);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    p.drawImage(0, 0, capa);
}

}  // namespace

QImage led_lienzo(int size, QColor rgb, bool encendido) {
    // Drawn at three times the asked size, and at least 24 pixels, then reduced by `led_img` to
    // smooth the hard-edged discs.
    const int ss = std::max(3 * size, 24);
    QImage img(ss, ss, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    const double m = ss / 2.0, r = 0.3 * ss;

    if (encendido) {
        QImage glow(ss, ss, QImage::Format_ARGB32_Premultiplied);
        glow.fill(Qt::transparent);
        // Only a lit LED gets the blurred coloured halo, which reaches 1.8 times the lens radius
        // under the housing.
        disco(glow, m, 1.8 * r, premultiplica(rgb, 200));
        compone(img, gaussian_blur(glow, 0.07 * ss));
    }
    // Two dark rings form the housing; the lens discs drawn next cover their centre.
    disco(img, m, 1.3 * r, qRgb(26, 28, 32));
    disco(img, m, 1.18 * r, qRgb(60, 64, 70));

    // The lens: darkest at the rim, brightest in the middle; a lit one gets
    // up to 30 more towards its centre. A dark one ignores the colour.
    const QColor base = encendido ? rgb : QColor(74, 80, 88);
    const double B = encendido ? 90.0 : 0.0;
    // Discs go from the rim inwards, each smaller one painting over the last, so the colour varies
    // by whole-pixel rings. At the rim t = 1, a lit lens keeps 0.3 of its colour and a dark one
    // 0.55.
    for (int i = static_cast<int>(r); i >= 1; --i) {
        const double t = i / r;
        const double f = encendido ? 0.3 + 0.7 * (1 - t) : 0.55 + 0.45 * (1 - t);
        auto canal = [&](int c) { return std::min(255, static_cast<int>(c * f + B * (1 - t) / 3)); };
        disco(img, m, i, qRgb(canal(base.red()), canal(base.green()), canal(base.blue())));
    }

    QImage brillo(ss, ss, QImage::Format_ARGB32_Premultiplied);
    brillo.fill(Qt::transparent);
    // A soft white highlight in the lens's upper half, from 0.85 r above the centre to 0.05 r
    // above it.
    elipse(brillo, m - 0.5 * r, m - 0.85 * r, m + 0.5 * r, m - 0.05 * r, premultiplica(Qt::white, 150));
    compone(img, gaussian_blur(brillo, 0.02 * ss));
    return img;
}

}  // namespace detail

QImage led_img(int size, QColor rgb, bool encendido) {
    // Sizes below one pixel give a null image instead of an empty canvas.
    if (size < 1) return {};
    return lanczos_resize(detail::led_lienzo(size, rgb, encendido), size, size);
}

}  // namespace corvane
