/*
 * Provides the pieces shared by the screen's views: meter rows, talk bars, the right-hand panel
 * and fitted panel rows. VistaPantalla forwards coordinate scaling, fonts, text, rounded boxes and
 * click binding to the Dispatcher it holds. haz_medidores and haz_barra create items through these
 * helpers and return their pointers in Medidores and Barra. Those structs' pinta methods later
 * change only fill, border, text and colour through the pon_* setters, so a repaint with equal
 * values touches nothing.
 */
#include "ui_main/vista.h"

#include <QGraphicsPathItem>
#include <QGraphicsRectItem>
#include <algorithm>

#include "ui_main/dispatcher.h"
#include "ui_main/pintura.h"

namespace corvane {

using namespace pintura;

namespace {

// The fill of an unlit segment; the fill a segment is reset to whenever it is neither lit nor the
// peak mark.
constexpr const char* SEG_APAGADO = "#e5e9ef";

std::vector<QGraphicsRectItem*> fila_medidor(RadioShell& s, double x0, double y0, double x1, double y1) {
    std::vector<QGraphicsRectItem*> segs;
    // Each segment leaves a 0.6-unit gap on both sides. Example: a row 140 wide has a step of 10,
    // so the first segment runs from x0 + 0.6 to x0 + 9.4.
    const double paso = (x1 - x0) / Medidores::SEGMENTOS;
    for (int i = 0; i < Medidores::SEGMENTOS; ++i)
        segs.push_back(rectangulo(s, x0 + i * paso + 0.6, y0, x0 + (i + 1) * paso - 0.6, y1, SEG_APAGADO));
    return segs;
}

}  // namespace

void Medidores::pinta_fila(const std::vector<QGraphicsRectItem*>& segs, double nivel, double pico) {
    // Levels are rounded to whole segments. Example: nivel 0.5 gives 7.5, truncated to 7, so
    // segments 0 to 6 are lit.
    const int n = static_cast<int>(nivel * SEGMENTOS + 0.5);
    // The mark is the last segment the peak reaches, and it is drawn only when unlit. Example:
    // pico 0.5 gives index 6, already lit, so no mark shows; pico 0 gives -1, so there is no mark.
    const int marca = static_cast<int>(pico * SEGMENTOS + 0.5) - 1;
    for (int i = 0; i < static_cast<int>(segs.size()); ++i) {
        QString c = SEG_APAGADO;
        if (i < n)
            c = i < SEGMENTOS * 0.6 ? "#2f9e44" : i < SEGMENTOS * 0.85 ? "#c58b00" : "#d0342c";
        else if (i == marca)
            c = SIGNO_APAGADO;
        pon_relleno(segs[static_cast<size_t>(i)], c);
    }
}

void Medidores::pinta(double nivel_tx, double pico_tx, double nivel_rx, double pico_rx) {
    pinta_fila(tx, nivel_tx, pico_tx);
    pinta_fila(rx, nivel_rx, pico_rx);
}

void Barra::pinta(const BarraHablar& b) {
    // These defaults are what the ocupada and apagada roles keep, since their case leaves them
    // unchanged.
    QString relleno = QStringLiteral("#f2f4f7"), borde = LINEA, color = TXT_GRIS;
    switch (b.rol) {
        case RolBarra::hablando:
            relleno = QStringLiteral("#fbe9e7");
            borde = color = ROJO;
            break;
        case RolBarra::libre:
            relleno = QStringLiteral("#eef7ee");
            borde = color = VERDE;
            break;
        case RolBarra::ocupada:
        case RolBarra::apagada:
            break;
    }
    pon_relleno(caja, relleno);
    pon_borde(caja, borde);
    pon_texto(texto, QString::fromStdString(b.texto));
    pon_color(texto, color);
}

// ctl and cli are bound once to the Dispatcher's own members for the view's lifetime.
VistaPantalla::VistaPantalla(Dispatcher& d) : d(d), ctl(d.ctl), cli(d.cli) {}

double VistaPantalla::X(double v) const {
    return d.X(v);
}
double VistaPantalla::Y(double v) const {
    return d.Y(v);
}
double VistaPantalla::Z(double v) const {
    return d.Z(v);
}
const QFont& VistaPantalla::fuente(int px, Peso peso) {
    return d.fuente(px, peso);
}
TextoItem* VistaPantalla::texto(double x, double y, const QString& s, const QFont& f, const QString& color,
                                Ancla ancla, const QStringList& tags) {
    return d.texto(x, y, s, f, color, ancla, tags);
}
QGraphicsPathItem* VistaPantalla::rr(double x0, double y0, double x1, double y1, double r,
                                     const Estilo& estilo) {
    return d.rr(x0, y0, x1, y1, r, estilo);
}
void VistaPantalla::click(QGraphicsItem* item, std::function<void()> accion) {
    d.click(item, std::move(accion));
}

void VistaPantalla::panel(const QString& titulo) {
    // The border is never thinner than 1, even at scales where Z(1) is below that.
    rr(X(LOG.x0), Y(LOG.y0), X(LOG.x1), Y(LOG.y1), Z(6), {LOG_FONDO, LOG_BORDE, std::max(Z(1), 1.0), {}});
    t_panel_titulo =
        texto(X((LOG.x0 + LOG.x1) / 2.0), Y(248), titulo, fuente(10, Peso::bold), QStringLiteral("#8fb8e8"));
    // The rule sits at y 260 under the title at 248, inset 10 units from each side of the panel.
    linea(d, LOG.x0 + 10, 260, LOG.x1 - 10, 260, LOG_BORDE);
}

void VistaPantalla::pon_fila(TextoItem* t, const QString& s, std::optional<double> hasta) {
    // At small widths the smallest font is wider than the panel's share:
    // a row never runs past the panel.
    if (t) pon_texto(t, cabe_en(s, t->font(), hasta.value_or(X(LOG.x1 - 6)) - t->pos().x()));
}

Medidores VistaPantalla::haz_medidores(double x0, double x1, double y_tx, double y_rx) {
    // Each meter row is 12 photograph units tall.
    return {fila_medidor(d, x0, y_tx, x1, y_tx + 12), fila_medidor(d, x0, y_rx, x1, y_rx + 12)};
}

Barra VistaPantalla::haz_barra(double x0, double y0, double x1, double y1, const QString& palabras, int tam,
                               std::function<void(bool)> accion) {
    Barra b;
    b.caja = rr(X(x0), Y(y0), X(x1), Y(y1), Z(6), {QStringLiteral("#eef2f7"), LINEA, 1.0, {TAG_UI}});
    b.texto = texto(X((x0 + x1) / 2), Y((y0 + y1) / 2), palabras, fuente(tam, Peso::bold), TXT_GRIS,
                    Ancla::centro, {TAG_UI});
    // Both the box and its text get the press and release actions, so holding either one acts.
    mantener({b.caja, b.texto}, accion);
    return b;
}

}  // namespace corvane
