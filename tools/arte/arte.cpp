/*
 * Renders an SVG at its declared size and, when the root element asks for grain, adds reproducible
 * Gaussian noise to every pixel except where the listed smooth elements cover it. lee_acabado
 * reads the finish from the root element first. renderiza then draws the picture, builds an alpha
 * mask of the smooth elements with mascara_lisa and scales each pixel's noise by one minus that
 * alpha. Ruido turns SplitMix64 output into normal deviates, so the grain depends only on the seed
 * and the image size.
 */
#include "arte.h"

#include <QFile>
#include <QPainter>
#include <QSvgRenderer>
#include <QTransform>
#include <QXmlStreamReader>
#include <algorithm>
#include <cmath>
#include <numbers>

namespace corvane::arte {

namespace {

// SplitMix64: advances the state by a fixed odd increment and mixes the result, giving one 64-bit
// output per call.
std::uint64_t splitmix64(std::uint64_t& estado) {
    std::uint64_t z = (estado += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

// Uniform in (0, 1]: never 0, so the logarithm below stays finite.
double uniforme(std::uint64_t& estado) {
    // The top 53 bits give 0 to 2^53−1; adding one and dividing by 2^53 maps them onto 2^−53 to 1.
    return (static_cast<double>(splitmix64(estado) >> 11) + 1.0) / 9007199254740992.0;
}

// Alpha of the smooth elements, drawn alone where the full picture puts them.
QImage mascara_lisa(QSvgRenderer& svg, const QStringList& ids, QSize tam, QString& error) {
    QImage mascara(tam, QImage::Format_ARGB32_Premultiplied);
    mascara.fill(Qt::transparent);
    const QRectF vista = svg.viewBoxF();
    QTransform a_imagen;
    // Maps viewBox units to pixels after moving the viewBox origin to 0,0; a viewBox of 0 0 500
    // 300 drawn at 1000×600 gives a factor of 2 on both axes.
    a_imagen.scale(tam.width() / vista.width(), tam.height() / vista.height());
    a_imagen.translate(-vista.x(), -vista.y());
    QPainter p(&mascara);
    p.setRenderHint(QPainter::Antialiasing);
    for (const QString& id : ids) {
        if (!svg.elementExists(id)) {
            error = QStringLiteral("el elemento liso «%1» no existe en el SVG").arg(id);
            return {};
        }
        // The bounds are taken in the element's own coordinates, moved by its transform into
        // viewBox units, then into pixels, so drawing it alone into that box puts it where the
        // full render does.
        const QRectF caja = a_imagen.mapRect(svg.transformForElement(id).mapRect(svg.boundsOnElement(id)));
        svg.render(&p, id, caja);
    }
    return mascara;
}

}  // namespace

double Ruido::siguiente() {
    // Box–Muller yields two deviates from each pair of uniforms; the sine one is kept and returned
    // on the next call without drawing new uniforms.
    if (hay_guardado_) {
        hay_guardado_ = false;
        return guardado_;
    }
    const double u1 = uniforme(estado_);
    const double u2 = uniforme(estado_);
    const double radio = std::sqrt(-2.0 * std::log(u1));
    const double angulo = 2.0 * std::numbers::pi * u2;
    guardado_ = radio * std::sin(angulo);
    hay_guardado_ = true;
    return radio * std::cos(angulo);
}

bool lee_acabado(const QString& ruta_svg, Acabado& acabado, QString& error) {
    QFile f(ruta_svg);
    if (!f.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("no se puede leer %1").arg(ruta_svg);
        return false;
    }
    QXmlStreamReader xml(&f);
    while (!xml.atEnd()) {
        // Only the first start element, the root, is examined; acabado is reset so any attribute
        // it lacks keeps its default.
        if (xml.readNext() != QXmlStreamReader::StartElement) continue;
        const QXmlStreamAttributes at = xml.attributes();
        const QString espacio = QString::fromLatin1(kEspacioArte);
        acabado = Acabado{};
        if (at.hasAttribute(espacio, QStringLiteral("grano"))) {
            bool ok = false;
            acabado.grano = at.value(espacio, QStringLiteral("grano")).toDouble(&ok);
            // A negative value, one above 64, or text that is not a number rejects the whole file.
            if (!ok || acabado.grano < 0.0 || acabado.grano > 64.0) {
                error = QStringLiteral("arte:grano no es un número válido");
                return false;
            }
        }
        // Ids are separated by spaces; a missing attribute gives an empty list.
        acabado.liso = at.value(espacio, QStringLiteral("liso")).toString().split(u' ', Qt::SkipEmptyParts);
        return true;
    }
    error = xml.hasError() ? xml.errorString() : QStringLiteral("%1 no tiene elemento raíz").arg(ruta_svg);
    return false;
}

QImage renderiza(const QString& ruta_svg, bool con_grano, QString& error) {
    Acabado acabado;
    if (!lee_acabado(ruta_svg, acabado, error)) return {};
    QSvgRenderer svg(ruta_svg);
    if (!svg.isValid()) {
        error = QStringLiteral("%1 no es un SVG válido").arg(ruta_svg);
        return {};
    }
    const QSize tam = svg.defaultSize();
    if (tam.isEmpty()) {
        error = QStringLiteral("%1 no declara su tamaño").arg(ruta_svg);
        return {};
    }
    // A drawing without grain (the logo) keeps its transparency.
    const bool opaca = acabado.grano > 0.0;
    QImage img(tam, opaca ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied);
    img.fill(opaca ? QColor(Qt::black) : QColor(Qt::transparent));
    {
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        svg.render(&p, QRectF(QPointF(0, 0), QSizeF(tam)));
    }
    // Without grain, or when con_grano is false, the plain render is returned and the smooth ids
    // are never checked.
    if (!con_grano || acabado.grano <= 0.0) return img;

    const QImage liso = mascara_lisa(svg, acabado.liso, tam, error);
    if (liso.isNull()) return {};
    // A fixed seed and one deviate per pixel in row order make the grain identical on every run
    // for the same image size.
    Ruido ruido(0x436f7276616e65ull);
    for (int y = 0; y < img.height(); ++y) {
        auto* fila = reinterpret_cast<QRgb*>(img.scanLine(y));
        const auto* alfa = reinterpret_cast<const QRgb*>(liso.constScanLine(y));
        for (int x = 0; x < img.width(); ++x) {
            // Worked: grano 8 over mask alpha 128 gives a standard deviation of 8 × (1 − 128/255)
            // ≈ 3.98; alpha 255 gives none.
            const double n = ruido.siguiente() * acabado.grano * (1.0 - qAlpha(alfa[x]) / 255.0);
            auto canal = [n](int c) { return std::clamp(static_cast<int>(std::lround(c + n)), 0, 255); };
            // The same offset goes to all three channels, each rounded and clamped to 0–255.
            fila[x] = qRgb(canal(qRed(fila[x])), canal(qGreen(fila[x])), canal(qBlue(fila[x])));
        }
    }
    return img;
}

}  // namespace corvane::arte
