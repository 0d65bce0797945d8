#pragma once

// The views of the radio's screen. A full redraw makes the current view
// anew: it builds its items, the status repaint changes only their
// properties, and the items are forgotten with the view (the canvas itself
// is cleared by the same redraw). So no pointer to an item outlives the
// drawing it belongs to, and the window's class does not change when a
// view does.
//
// Threads: the user-interface thread only.

#include <functional>
#include <optional>
#include <vector>

#include "core/consola/consola.h"
#include "ui_shell/radio_shell.h"

class QGraphicsPathItem;
class QGraphicsRectItem;
class QLineEdit;

namespace corvane {

class DispatchClient;
class Dispatcher;

// Two rows of meter segments: transmit and receive.
struct Medidores {
    static constexpr int SEGMENTOS = 14;
    std::vector<QGraphicsRectItem*> tx, rx;
    void pinta(double nivel_tx, double pico_tx, double nivel_rx, double pico_rx);
    // One row lit to `nivel` (0…1), with its peak mark.
    static void pinta_fila(const std::vector<QGraphicsRectItem*>& segs, double nivel, double pico);
};

// A talk bar: its box and its words.
struct Barra {
    QGraphicsPathItem* caja = nullptr;
    TextoItem* texto = nullptr;
    void pinta(const BarraHablar& b);
};

class VistaPantalla {
public:
    explicit VistaPantalla(Dispatcher& d);
    virtual ~VistaPantalla() = default;
    VistaPantalla(const VistaPantalla&) = delete;
    VistaPantalla& operator=(const VistaPantalla&) = delete;

    // The view's items, made by the full redraw.
    virtual void construye() = 0;
    // The 200 ms status repaint.
    virtual void pinta() {}
    // The log or the unit list changed.
    virtual void pinta_registro() {}
    // After a corner drag the fonts changed size: texts cut to fit are cut again.
    virtual void reajusta() {}
    // The view's meters; null when it shows none.
    virtual Medidores* medidores() { return nullptr; }

    // The right-hand panel's heading.
    TextoItem* t_panel_titulo = nullptr;

protected:
    Dispatcher& d;
    Consola& ctl;
    DispatchClient& cli;

    // Photograph coordinates at the current scale, and the shell's items.
    double X(double v) const;
    double Y(double v) const;
    double Z(double v) const;
    const QFont& fuente(int px, Peso peso = Peso::normal);
    TextoItem* texto(double x, double y, const QString& s, const QFont& f, const QString& color,
                     Ancla ancla = Ancla::centro, const QStringList& tags = {});
    QGraphicsPathItem* rr(double x0, double y0, double x1, double y1, double r, const Estilo& estilo = {});
    void click(QGraphicsItem* item, std::function<void()> accion);

    // The right-hand panel with its heading.
    void panel(const QString& titulo);
    // A row of that panel, cut to its width (or to `hasta`, a scaled x).
    void pon_fila(TextoItem* t, const QString& s, std::optional<double> hasta = std::nullopt);
    // Meters from x0 to x1, the transmit row at y_tx and the receive row at y_rx.
    Medidores haz_medidores(double x0, double x1, double y_tx, double y_rx);
    // A talk bar over the box x0,y0 – x1,y1, its words centred; `accion`
    // on press (true) and release (false).
    Barra haz_barra(double x0, double y0, double x1, double y1, const QString& texto, int tam,
                    std::function<void(bool)> accion);
};

}  // namespace corvane
