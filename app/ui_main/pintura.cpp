/*
 * Draws items on the RadioShell's canvas and fits text to pixel widths. Coordinates are given in
 * photograph units and converted with s.X, s.Y and s.Z before an item is added. The pon_* setters
 * compare the item's current text, brush or pen with the new value and call the setter only on a
 * difference, so a repaint with unchanged values leaves the items alone. Text fitting is done in
 * two stages: acota bounds the text by the width, then detail::cabe_en searches for the longest
 * prefix that fits. Both stages cut through prefijo, so a surrogate pair is never split.
 */
#include "ui_main/pintura.h"

#include <QBrush>
#include <QDateTime>
#include <QFontMetricsF>
#include <QGraphicsEllipseItem>
#include <QGraphicsLineItem>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QPen>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>

#include "ui_shell/radio_shell.h"

namespace corvane::pintura {

namespace {

// An empty string gives no brush at all; anything else is parsed as a QColor name.
QBrush brocha(const QString& c) {
    return c.isEmpty() ? QBrush(Qt::NoBrush) : QBrush(QColor(c));
}

}  // namespace

QGraphicsLineItem* linea(RadioShell& s, double x0, double y0, double x1, double y1, const QString& color) {
    return s.lienzo()->addLine(QLineF(s.X(x0), s.Y(y0), s.X(x1), s.Y(y1)), QPen(QColor(color), 1.0));
}

QGraphicsEllipseItem* circulo(RadioShell& s, double x0, double y0, double x1, double y1,
                              const QString& relleno, const QString& borde) {
    return s.lienzo()->addEllipse(QRectF(QPointF(s.X(x0), s.Y(y0)), QPointF(s.X(x1), s.Y(y1))),
                                  borde.isEmpty() ? QPen(Qt::NoPen) : QPen(QColor(borde), 1.0),
                                  brocha(relleno));
}

QGraphicsRectItem* rectangulo(RadioShell& s, double x0, double y0, double x1, double y1,
                              const QString& relleno) {
    return s.lienzo()->addRect(QRectF(QPointF(s.X(x0), s.Y(y0)), QPointF(s.X(x1), s.Y(y1))), Qt::NoPen,
                               brocha(relleno));
}

void boton_modo(RadioShell& s, double x0, double y0, double x1, double y1, const QString& texto, bool elegido,
                std::function<void()> accion) {
    // Where the smallest font is still too wide, the first word ("FDX",
    // "HDX") says enough.
    const QFont& f = s.fuente(10, Peso::bold);
    QString rotulo = texto;
    // The width is compared in scaled pixels, with 4 of them kept as margin; only when the whole
    // label overflows is it cut to its first space-separated word.
    if (QFontMetricsF(f).horizontalAdvance(rotulo) > s.Z(x1 - x0) - 4)
        rotulo = texto.section(QLatin1Char(' '), 0, 0);
    auto* caja = s.rr(s.X(x0), s.Y(y0), s.X(x1), s.Y(y1), s.Z(4),
                      {elegido ? QString(AZUL) : QStringLiteral("#eef2f7"), {}, 1.0, {TAG_UI}});
    auto* t = s.texto(s.X((x0 + x1) / 2), s.Y((y0 + y1) / 2), rotulo, f,
                      elegido ? QStringLiteral("#ffffff") : QString(TXT_GRIS), Ancla::centro, {TAG_UI});
    // Both box and text get the action, so a click on either runs it; `accion` is copied for the
    // box first and moved into the text's handler last, and that order must stay.
    s.click(caja, accion);
    s.click(t, std::move(accion));
}

void mantener(std::initializer_list<QGraphicsItem*> items, const std::function<void(bool)>& accion) {
    for (QGraphicsItem* i : items) {
        // `a` is a reference to the item's stored actions, so assigning pulsar and soltar replaces
        // any handlers the item had.
        auto& a = acciones(i);
        a.pulsar = [accion](QPointF) { accion(true); };
        a.soltar = [accion](QPointF) { accion(false); };
        i->setCursor(Qt::PointingHandCursor);
    }
}

void pon_texto(TextoItem* t, const QString& s) {
    if (t && t->text() != s) t->setText(s);
}

void pon_color(TextoItem* t, const QString& color) {
    if (!t) return;
    const QColor c(color);
    // The brush is also replaced when its colour matches but its style is not solid, for example
    // Qt::NoBrush, so the text always ends up drawn in `color`.
    if (t->brush().color() != c || t->brush().style() != Qt::SolidPattern) t->setBrush(c);
}

void pon_relleno(QAbstractGraphicsShapeItem* i, const QString& color) {
    if (!i) return;
    const QBrush b = brocha(color);
    if (i->brush() != b) i->setBrush(b);
}

void pon_borde(QAbstractGraphicsShapeItem* i, const QString& color) {
    if (!i) return;
    QPen p = i->pen();
    const QColor c(color);
    // The pen is copied, so its width and other settings are kept. A pen that is Qt::NoPen but
    // already has the right colour is still switched to a solid line.
    if (p.color() == c && p.style() != Qt::NoPen) return;
    p.setStyle(Qt::SolidLine);
    p.setColor(c);
    i->setPen(p);
}

bool medio_segundo_par(double epoch) {
    // Example: epoch 10.3 gives floor(20.6) = 20, which is even, so lit; 10.6 gives 21, so dark.
    return static_cast<int64_t>(std::floor(epoch * 2.0)) % 2 == 0;
}

QString primeros(const QString& s, int n) {
    int i = 0;
    // A valid surrogate pair advances two code units but counts as one character; a lone surrogate
    // counts as one. Example: "a😀b" with n = 2 ends at i = 3 and returns "a😀".
    for (int vistos = 0; i < s.size() && vistos < n; ++vistos)
        i += (s.at(i).isHighSurrogate() && i + 1 < s.size() && s.at(i + 1).isLowSurrogate()) ? 2 : 1;
    return s.left(i);
}

QString una_linea(const QString& s) {
    QString r = s;
    // Each of these characters is replaced in place in a copy, so the length never changes.
    for (QChar& c : r)
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QLatin1Char('\t')) c = QLatin1Char(' ');
    return r;
}

namespace {

// The first n code units, one fewer when the last would be half a pair.
QString prefijo(const QString& s, qsizetype n) {
    if (n >= s.size()) return s;
    // Example: with n = 3 and unit 2 a high surrogate, the cut moves back to 2 so the pair is
    // dropped whole.
    if (n > 0 && s.at(n - 1).isHighSurrogate()) --n;
    return s.left(n);
}

}  // namespace

QString acota(const QString& s, double ancho) {
    // The clamp turns a negative width into 0 and keeps the product far from overflow. Example: a
    // width of 100.2 gives ceil 101, so at most 218 code units are kept.
    const double tope = std::clamp(ancho, 0.0, 1.0e5);
    return prefijo(s, static_cast<qsizetype>(std::ceil(tope)) * 2 + 16);
}

QString cabe_en(const QString& s, const QFont& f, double ancho) {
    const QFontMetricsF m(f);
    return detail::cabe_en(s, ancho, [&m](const QString& t) { return m.horizontalAdvance(t); });
}

namespace detail {

QString cabe_en(const QString& s, double ancho, const std::function<double(const QString&)>& medida) {
    const QString t = acota(s, ancho);
    // `dentro` always fits, `fuera` never does. A short text is measured
    // whole; a long one by prefixes that double, so that the measured texts
    // stay near the length that fits rather than that of the cut.
    qsizetype dentro = 0, fuera = t.size() + 1;
    // The first measure is the whole text when it has at most 64 units, otherwise 16, and the size
    // then doubles up to the full length. Example: 200 units are measured at 16, 32, 64, 128 and
    // 200, stopping at the first prefix that is too wide.
    for (qsizetype k = t.size() <= 64 ? t.size() : 16;; k = std::min(k * 2, t.size())) {
        if (medida(prefijo(t, k)) > ancho) {
            fuera = k;
            break;
        }
        dentro = k;
        // Every prefix up to the full length fit, so the bounded text is returned unchanged.
        if (k == t.size()) return t;
    }
    // This is a binary search between the last prefix that fit and the first that did not; each
    // step halves the gap while keeping both invariants.
    while (fuera - dentro > 1) {
        const qsizetype medio = dentro + (fuera - dentro) / 2;
        if (medida(prefijo(t, medio)) <= ancho)
            dentro = medio;
        else
            fuera = medio;
    }
    // If not even the first character fits, dentro is still 0 and the result is empty.
    return prefijo(t, dentro);
}

}  // namespace detail

QString en_lineas(const QString& s, const QFont& f, double ancho) {
    const QFontMetricsF m(f);
    const QStringList lineas = s.split(QLatin1Char('\n'));
    // Text whose own lines all fit is returned untouched, its line breaks included.
    if (std::all_of(lineas.begin(), lineas.end(),
                    [&](const QString& l) { return m.horizontalAdvance(l) <= ancho; }))
        return s;
    QStringList r;
    QString actual;
    // Splitting on any run of whitespace discards the original breaks and repeated blanks, so a
    // text that overflows is re-wrapped as a whole.
    for (const QString& palabra : s.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts)) {
        const QString junto = actual.isEmpty() ? palabra : actual + QLatin1Char(' ') + palabra;
        // The check is skipped while the line is empty, so the first word of a line is placed even
        // when it alone is wider than `ancho`.
        if (!actual.isEmpty() && m.horizontalAdvance(junto) > ancho) {
            r << actual;
            actual = palabra;
        } else {
            actual = junto;
        }
    }
    if (!actual.isEmpty()) r << actual;
    return r.join(QLatin1Char('\n'));
}

QString hora_local(double epoch, bool segundos) {
    // Any epoch of 0 or below means now; otherwise the seconds become milliseconds for QDateTime.
    const QDateTime t = epoch > 0 ? QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(epoch * 1000.0))
                                  : QDateTime::currentDateTime();
    return t.toLocalTime().toString(segundos ? QStringLiteral("HH:mm:ss") : QStringLiteral("HH:mm"));
}

double ts_segundos(double ts) {
    // Example: 1.7e12 becomes 1.7e9 seconds, while a value of 1.7e9 already passes through as it
    // is.
    return ts > 100000000000.0 ? ts / 1000.0 : ts;
}

}  // namespace corvane::pintura
