/*
 * Reproduces what the console's window will show from a photograph of the radio front, and draws a
 * guide to the regions the console uses. vista prepares the photo with the console's own
 * functions, scales it to the requested width and keeps only the pixels inside the silhouette. If
 * asked, it then paints a mock-up of the screen panels and body lights on top. Every drawing
 * routine works in photograph coordinates through Escala, which subtracts the window origin CX0,
 * CY0 and applies one scale factor. The helpers rely on the pen and brush left by the step before,
 * so the order of drawing steps decides how each shape looks.
 */
#include "consola.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QString>
#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "ui_shell/artwork.h"

namespace corvane::arte {

namespace {

const QColor kGalleta("#ffffff"), kTxt("#1c1c1e"), kTxtGris("#6b7280"), kLinea("#d7dbe0"), kAzul("#1b6ec2"),
    kVerde("#2f9e44"), kLogFondo("#0e2748"), kLogBorde("#2b5488");

// The rounded rectangle of the console: straight sides, each corner a quadratic
// curve from r/2 before the corner to r/2 after it.
QPainterPath rr(double x0, double y0, double x1, double y1, double r) {
    // Twelve points, three per corner: the point r before the corner, the corner itself and the
    // point r after it, going clockwise from the top left.
    const std::array<QPointF, 12> v = {{{x0 + r, y0},
                                        {x1 - r, y0},
                                        {x1, y0},
                                        {x1, y0 + r},
                                        {x1, y1 - r},
                                        {x1, y1},
                                        {x1 - r, y1},
                                        {x0 + r, y1},
                                        {x0, y1},
                                        {x0, y1 - r},
                                        {x0, y0 + r},
                                        {x0, y0}}};
    // Midpoint of v[i] and the next point, wrapping from 11 back to 0.
    auto medio = [&](std::size_t i) { return (v[i % 12] + v[(i + 1) % 12]) / 2.0; };
    // Starts between the top left corner and the point r after it, that is r/2 along the top edge.
    QPainterPath camino(medio(11));
    // A segment whose control lies on a side comes out straight, and one controlled by a corner
    // rounds it; for r = 10 and the corner at (100, 0) the curve runs from (95, 0) to (100, 5).
    for (std::size_t i = 0; i < 12; ++i) camino.quadTo(v[i], medio(i));
    camino.closeSubpath();
    return camino;
}

// Maps photograph coordinates to the window at one scale, as X, Y and Z do.
struct Escala {
    // Window pixels per photograph pixel: the requested width over BASE_W.
    double sc;
    // Positions subtract the window origin before scaling; Z scales lengths such as radii without
    // shifting them.
    double X(double v) const { return (v - CX0) * sc; }
    double Y(double v) const { return (v - CY0) * sc; }
    double Z(double v) const { return v * sc; }
    QRectF caja(double x0, double y0, double x1, double y1) const {
        return QRectF(QPointF(X(x0), Y(y0)), QPointF(X(x1), Y(y1)));
    }
    QPainterPath rr(double x0, double y0, double x1, double y1, double r) const {
        // Same path as the free rr, with its corners and radius mapped into the window.
        return arte::rr(X(x0), Y(y0), X(x1), Y(y1), Z(r));
    }
    // Sizes are points of a 96 dpi screen, as the console's fonts are.
    QFont fuente(int px, bool negrita = false) const {
        QFont f(QStringLiteral("Liberation Sans"));
        // The scaled size is truncated, raised to at least 6, then taken from points to pixels: 13
        // at sc 1 gives 13 × 96/72 ≈ 17.3, rounded to 17; at sc 0.5 it becomes 6 and then 8.
        f.setPixelSize(static_cast<int>(std::lround(std::max(static_cast<int>(px * sc), 6) * 96.0 / 72.0)));
        f.setBold(negrita);
        return f;
    }
};

enum class Ancla { oeste, centro, este };

void texto(QPainter& p, double x, double y, const QString& t, const QFont& f, const QColor& c,
           Ancla ancla = Ancla::oeste) {
    // The advance width sets the horizontal anchor, and the baseline goes at y plus half of ascent
    // minus descent, so the text's vertical middle sits on y.
    const QFontMetricsF m(f);
    const double ancho = m.horizontalAdvance(t);
    double x0 = x;
    if (ancla == Ancla::centro) x0 -= ancho / 2;
    if (ancla == Ancla::este) x0 -= ancho;
    p.setFont(f);
    p.setPen(c);
    p.drawText(QPointF(x0, y + (m.ascent() - m.descent()) / 2), t);
}

void maqueta_pantalla(QPainter& p, const Escala& e) {
    // A pen of one photograph pixel scaled, but never thinner than one window pixel.
    const double uno = std::max(e.Z(1), 1.0);
    texto(p, e.X(352), e.Y(213), QStringLiteral("12:34"), e.fuente(13), Qt::white);
    texto(p, e.X(1006), e.Y(212), QStringLiteral("TETRA · EN LÍNEA"), e.fuente(11), Qt::white, Ancla::este);

    // First card: the talking party's identity, its state and the RX light.
    p.setPen(Qt::NoPen);
    p.setBrush(kGalleta);
    p.drawPath(e.rr(356, 232, 820, 313, 5));
    texto(p, e.X(374), e.Y(250), QStringLiteral("EQUIPO QUE HABLA · ISSI"), e.fuente(11), kTxtGris);
    texto(p, e.X(374), e.Y(276), QStringLiteral("2140517"), e.fuente(26, true), kTxt);
    texto(p, e.X(560), e.Y(278), QStringLiteral("EA4XYZ"), e.fuente(18, true), kAzul);
    texto(p, e.X(374), e.Y(301), QStringLiteral("Recibiendo"), e.fuente(15), kVerde);
    // Divider lines use a fixed one-pixel pen at every scale.
    p.setPen(QPen(kLinea, 1));
    p.drawLine(QPointF(e.X(748), e.Y(244)), QPointF(e.X(748), e.Y(302)));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor("#d8f0dd"));
    p.drawEllipse(e.caja(770, 261, 796, 287));
    texto(p, e.X(783), e.Y(274), QStringLiteral("RX"), e.fuente(10, true), kVerde, Ancla::centro);

    p.setBrush(kGalleta);
    p.drawPath(e.rr(356, 322, 820, 484, 5));
    p.setBrush(kVerde);
    // A green strip down the group card's left edge, inset 4 units at the top and bottom.
    p.drawRect(e.caja(356, 326, 363, 480));
    texto(p, e.X(374), e.Y(340), QStringLiteral("GRUPO · GSSI"), e.fuente(11), kTxtGris);
    texto(p, e.X(374), e.Y(366), QStringLiteral("21401"), e.fuente(21, true), kTxt);
    texto(p, e.X(374), e.Y(392), QStringLiteral("Regional Centro"), e.fuente(15), kAzul);
    texto(p, e.X(648), e.Y(345), QStringLiteral("◀"), e.fuente(18, true), kAzul, Ancla::centro);
    texto(p, e.X(690), e.Y(345), QStringLiteral("▶"), e.fuente(18, true), kAzul, Ancla::centro);
    texto(p, e.X(669), e.Y(372), QStringLiteral("SCAN"), e.fuente(10, true), kVerde, Ancla::centro);
    p.setPen(QPen(QColor("#d7dbe0"), uno));
    p.setBrush(QColor("#f2f4f7"));
    p.drawPath(e.rr(374, 410, 700, 470, 6));
    texto(p, e.X(537), e.Y(440), QStringLiteral("RECIBIENDO — espera"), e.fuente(15, true), kTxtGris,
          Ancla::centro);
    p.setPen(QPen(kLinea, 1));
    p.drawLine(QPointF(e.X(707), e.Y(338)), QPointF(e.X(707), e.Y(468)));
    texto(p, e.X(716), e.Y(345), QStringLiteral("TX"), e.fuente(11), kTxtGris);
    texto(p, e.X(716), e.Y(385), QStringLiteral("RX"), e.fuente(11), kTxtGris);
    p.setPen(Qt::NoPen);
    for (int fila = 0; fila < 2; ++fila) {
        // Fourteen equal segments over the 92 units from 716 to 808, each about 6.57 wide, drawn
        // 0.6 in from both ends to leave a gap between neighbours.
        const double y0 = fila == 0 ? 352 : 392, paso = (808.0 - 716.0) / 14;
        for (int i = 0; i < 14; ++i) {
            // Only the second row lights, its first eight segments, in green; all others get the
            // unlit grey.
            const bool lit = fila == 1 && i < 8;
            p.setBrush(lit ? (i < 8 ? kVerde : QColor("#c58b00")) : QColor("#e5e9ef"));
            p.drawRect(e.caja(716 + i * paso + 0.6, y0, 716 + (i + 1) * paso - 0.6, y0 + 12));
        }
    }
    texto(p, e.X(716), e.Y(450), QStringLiteral("audio"), e.fuente(11), kTxtGris);

    p.setBrush(kGalleta);
    p.drawPath(e.rr(356, 494, 820, 575, 5));
    const char* etiquetas[] = {"Conexión", "SDS", "Privada", "Mapa", "Ajustes"};
    const char* iconos[] = {"", "✉", "☎", "◫", "⚙"};
    for (int i = 0; i < 5; ++i) {
        // Five equal columns across the 464-unit card, each 92.8 wide, with c the centre of column
        // i; a divider precedes every column but the first.
        const double b0 = 356 + 464.0 * i / 5, b1 = 356 + 464.0 * (i + 1) / 5, c = (b0 + b1) / 2;
        if (i > 0) {
            p.setPen(QPen(kLinea, 1));
            p.drawLine(QPointF(e.X(b0), e.Y(506)), QPointF(e.X(b0), e.Y(563)));
        }
        if (i == 0) {
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(54, 200, 92));
            // The first column gets a green dot instead of an icon, with radius 0.3 × Z(30) but at
            // least 4.2 pixels: 9 at sc 1.
            const double r = std::max(e.Z(30), 14.0) * 0.3;
            p.drawEllipse(QPointF(e.X(c), e.Y(521)), r, r);
        } else {
            texto(p, e.X(c), e.Y(521), QString::fromUtf8(iconos[i]), e.fuente(17), kAzul, Ancla::centro);
        }
        texto(p, e.X(c), e.Y(553), QString::fromUtf8(etiquetas[i]), e.fuente(10), kTxtGris, Ancla::centro);
    }

    p.setPen(QPen(kLogBorde, uno));
    p.setBrush(kLogFondo);
    p.drawPath(e.rr(830, 232, 1016, 575, 6));
    texto(p, e.X(923), e.Y(248), QStringLiteral("REGISTRO"), e.fuente(10, true), QColor("#8fb8e8"),
          Ancla::centro);
    p.setPen(QPen(kLogBorde, 1));
    p.drawLine(QPointF(e.X(840), e.Y(260)), QPointF(e.X(1006), e.Y(260)));
    // Three log entries, each a line and a smaller line under it, spaced 32 units apart.
    const char* filas[][2] = {{"EA4XYZ · 12s", "12:33:05  TG 21401"},
                              {"✉ 2140733", "llego en diez minutos"},
                              {"EB1ABC · 4s", "12:31:47  TG 21401"}};
    for (int i = 0; i < 3; ++i) {
        texto(p, e.X(842), e.Y(272 + 32 * i), QString::fromUtf8(filas[i][0]), e.fuente(10),
              QColor("#dbe6f5"));
        texto(p, e.X(842), e.Y(287 + 32 * i), QString::fromUtf8(filas[i][1]), e.fuente(8), QColor("#7fa0c8"));
    }
}

void maqueta_cuerpo(QPainter& p, const Escala& e, double ancho) {
    const double uno = std::max(e.Z(1), 1.0);
    const QColor gris("#9aa0a6");
    // Unfilled lights keep the canvas's default thin black outline.
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(Qt::black, 1));
    p.drawEllipse(e.caja(1210, 186, 1230, 206));
    p.drawEllipse(e.caja(1140, 404, 1156, 420));
    texto(p, e.X(1181), e.Y(368), QStringLiteral("UNIDADES"), e.fuente(8), gris, Ancla::centro);
    texto(p, e.X(1181), e.Y(463), QStringLiteral("GRABADORA"), e.fuente(8), gris, Ancla::centro);
    texto(p, e.X(867), e.Y(646), QStringLiteral("MODO PTT"), e.fuente(8, true), QColor("#8a9099"),
          Ancla::centro);
    p.setPen(QPen(QColor("#3a4048"), uno));
    p.setBrush(QColor("#20242a"));
    // The PTT mode switch: a dark pill with a light knob at its left end.
    p.drawPath(e.rr(826, 655, 908, 681, 13));
    p.setPen(QPen(QColor("#9aa0a6"), 1));
    p.setBrush(QColor("#dfe3e8"));
    p.drawEllipse(e.caja(829, 658, 853, 678));
    texto(p, e.X(867), e.Y(696), QStringLiteral("PUSH · mantener"), e.fuente(9, true), QColor("#c9ccd1"),
          Ancla::centro);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor("#2f9e44"));
    // Two status lights, one bright green and one dark, labelled below.
    p.drawPath(e.rr(128, 335, 170, 347, 3));
    p.setBrush(QColor("#1d3326"));
    p.drawPath(e.rr(178, 335, 220, 347, 3));
    texto(p, e.X(149), e.Y(377), QStringLiteral("RED"), e.fuente(8), gris, Ancla::centro);
    texto(p, e.X(199), e.Y(377), QStringLiteral("AUDIO"), e.fuente(8), gris, Ancla::centro);

    const double rho = e.Z(13);
    // The close button is placed from the window's right edge rather than from photograph
    // coordinates: left at ancho − Z(46), top at Z(16), diameter Z(26).
    const QRectF cierre(ancho - e.Z(46), e.Z(16), 2 * rho, 2 * rho);
    p.setPen(QPen(QColor("#454548"), 1));
    p.setBrush(QColor("#2a2a2d"));
    p.drawEllipse(cierre);
    texto(p, cierre.center().x(), cierre.center().y(), QStringLiteral("✕"), e.fuente(12, true),
          QColor("#c9ccd1"), Ancla::centro);
}

}  // namespace

QImage foto_preparada(const QImage& foto) {
    // Works on an RGB32 copy, patches it in place, then keeps only the foto member of what
    // prepara_fondo returns.
    QImage f = foto.convertToFormat(QImage::Format_RGB32);
    aplica_parches(f);
    return prepara_fondo(std::move(f)).foto;
}

QImage vista(const QImage& foto, int ancho, bool maqueta) {
    // If ancho is half of BASE_W, sc is 0.5 and the window is half size both ways; w and h are
    // truncated and kept at least 1.
    const Escala e{static_cast<double>(ancho) / BASE_W};
    const int w = std::max(static_cast<int>(BASE_W * e.sc), 1);
    const int h = std::max(static_cast<int>(BASE_H * e.sc), 1);
    // The prepared photo is stretched to exactly w × h, so each output pixel has a source pixel at
    // the same x, y.
    const QImage fondo = foto_preparada(foto).scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QImage out(w, h, QImage::Format_RGB32);
    out.fill(QColor("#8c939b"));
    for (int y = 0; y < h; ++y) {
        // Each output row and column is mapped back to base coordinates for the silhouette test
        // and clamped to the last index; at sc 0.5, x = 10 tests bx = 20.
        const int by = std::min(static_cast<int>(y * BASE_H / static_cast<double>(h)), BASE_H - 1);
        const auto* origen = reinterpret_cast<const QRgb*>(fondo.constScanLine(y));
        auto* destino = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const int bx =
                std::min(static_cast<int>(x * BASE_W / static_cast<double>(w)), BASE_W - 1);
            // Pixels outside the silhouette keep the neutral backdrop.
            if (dentro_de_silueta(bx, by)) destino[x] = origen[x];
        }
    }
    // The mock-up goes on after masking, so it is not cut by the outline; the close button gets
    // the unrounded window width.
    if (maqueta) {
        QPainter p(&out);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::TextAntialiasing);
        maqueta_pantalla(p, e);
        maqueta_cuerpo(p, e, BASE_W * e.sc);
    }
    return out;
}

QImage guia(const QImage& foto) {
    // Draws on a full-size copy in photograph coordinates, without Escala, so each box sits where
    // the mock-up draws it or the console reads it.
    QImage g = foto.convertToFormat(QImage::Format_RGB32);
    QPainter p(&g);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(Qt::NoBrush);
    auto caja = [&](double x0, double y0, double x1, double y1, const QColor& c) {
        p.setPen(QPen(c, 1));
        p.drawRect(QRectF(QPointF(x0, y0), QPointF(x1, y1)));
    };
    auto circulo = [&](double x0, double y0, double x1, double y1, const QColor& c) {
        p.setPen(QPen(c, 1));
        p.drawEllipse(QRectF(QPointF(x0, y0), QPointF(x1, y1)));
    };
    auto cruz = [&](double x, double y) {
        p.setPen(QPen(Qt::yellow, 1));
        p.drawLine(QPointF(x - 5, y), QPointF(x + 5, y));
        p.drawLine(QPointF(x, y - 5), QPointF(x, y + 5));
    };
    p.setPen(QPen(Qt::yellow, 1, Qt::DashLine));
    // Dashed yellow marks the window rectangle. Cyan marks the rounded silhouette, whose box is
    // relative to the window and is shifted by CX0, CY0.
    p.drawRect(QRect(CX0, CY0, BASE_W, BASE_H));
    p.setPen(QPen(Qt::cyan, 1));
    p.drawRoundedRect(QRectF(CX0 + SILUETA.x0, CY0 + SILUETA.y0, SILUETA.ancho(), SILUETA.alto()), SILUETA_RADIO,
                      SILUETA_RADIO);
    for (const Parche& pa : PARCHES) {
        const Caja& o = pa.desde;
        // For each patch, green shows where its pixels come from and red, of the same size, shows
        // where they are copied to.
        caja(o.x0, o.y0, o.x1, o.y1, Qt::green);
        caja(pa.x, pa.y, pa.x + o.ancho(), pa.y + o.alto(), Qt::red);
    }
    caja(MARCA_CAJA.x0, MARCA_CAJA.y0, MARCA_CAJA.x1, MARCA_CAJA.y1, Qt::magenta);
    caja(562, 96, 574, 130, Qt::magenta);
    caja(786, 96, 798, 130, Qt::magenta);
    // Blue boxes match the four screen panels of maqueta_pantalla.
    for (const auto& z : {Caja{356, 232, 820, 313}, Caja{356, 322, 820, 484}, Caja{356, 494, 820, 575},
                          Caja{830, 232, 1016, 575}}) {
        caja(z.x0, z.y0, z.x1, z.y1, QColor("#4da3ff"));
    }
    const QColor activo("#ffa040");
    circulo(118, 398, 226, 508, activo);
    circulo(130, 183, 214, 267, activo);
    circulo(1138, 180, 1224, 266, activo);
    p.setPen(QPen(activo, 1));
    p.drawPath(rr(1132, 300, 1230, 355, 20));
    p.drawPath(rr(1132, 395, 1230, 450, 20));
    p.drawPath(rr(1133, 480, 1230, 615, 8));
    p.drawPath(rr(826, 655, 908, 681, 13));
    caja(455, 645, 560, 705, activo);
    caja(565, 645, 670, 705, activo);
    for (const auto& z : {Caja{118, 98, 182, 158}, Caja{1178, 98, 1242, 158}, Caja{118, 652, 186, 712},
                          Caja{1178, 652, 1246, 712}}) {
        caja(z.x0, z.y0, z.x1, z.y1, QColor("#c080ff"));
    }
    circulo(1211, 90, 1237, 116, QColor("#c080ff"));
    // Red marks repeat the body lights drawn by maqueta_cuerpo at the same coordinates.
    circulo(1210, 186, 1230, 206, Qt::red);
    circulo(1140, 404, 1156, 420, Qt::red);
    caja(128, 335, 170, 347, Qt::red);
    caja(178, 335, 220, 347, Qt::red);
    // Yellow crosses mark anchor points of mock-up texts, such as the clock at 352, 213 and the
    // labels of maqueta_cuerpo.
    for (const auto& [x, y] : std::initializer_list<std::pair<double, double>>{{1180, 278},
                                                                               {1181, 368},
                                                                               {1181, 463},
                                                                               {867, 646},
                                                                               {867, 696},
                                                                               {149, 377},
                                                                               {199, 377},
                                                                               {352, 213},
                                                                               {1006, 212},
                                                                               {678, 113}}) {
        cruz(x, y);
    }
    return g;
}

}  // namespace corvane::arte
