#pragma once

// RadioShell: the console's main window drawn as the front of a mobile
// radio. A frameless window cut to the radio's outline, scaled uniformly
// between 620 and 1500 pixels of width; moved by dragging its body, resized
// from four corner grips keeping its aspect, closed from a small round
// button, and its large knob steps the system volume. Subclasses draw the
// radio's screen and their own controls through three hooks, in photograph
// coordinates turned into canvas ones by X, Y and Z.
//
// The window's shape is a mask (X11 SHAPE, Windows window region) built from
// the pixels of the canvas that are not the key colour TRANSP, so it works
// without a compositor and anything drawn over the outline's edge still shows.
// Everything here runs on the user-interface thread, except the reading of
// the front's picture, which a worker does while the window is made.

#include <QGraphicsView>
#include <QImage>
#include <QPixmap>
#include <QRegion>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "platform/volumen.h"
#include "ui_shell/artwork.h"
#include "ui_shell/lienzo.h"

class QGraphicsPathItem;
class QGraphicsPixmapItem;

namespace corvane {

enum class Peso { normal, bold };

// Fill, outline, line width and tags of a canvas item; an empty colour is none.
struct Estilo {
    QString relleno;
    QString borde;
    double grosor = 1.0;
    QStringList tags;
};

class RadioShell : public QGraphicsView {
    Q_OBJECT
public:
    struct Opciones {
        std::filesystem::path foto;                  // empty: FOTO()
        std::unique_ptr<platform::Volumen> volumen;  // null: the system's
    };

    // The caller keeps `ancho` within MIN_W … MAX_W. Nothing is drawn until
    // the first render().
    explicit RadioShell(int ancho = 1000, Opciones opciones = {});
    ~RadioShell() override;

    double X(double v) const { return (v - CX0) * sc; }
    double Y(double v) const { return (v - CY0) * sc; }
    double Z(double v) const { return v * sc; }

    // Full redraw at width w (default: the window's width), clamped to
    // MIN_W … MAX_W.
    virtual void render(std::optional<double> w = std::nullopt);

    // Rounded rectangle: straight sides and quadratic corners that start and
    // end r/2 from each corner.
    QGraphicsPathItem* rr(double x0, double y0, double x1, double y1, double r, const Estilo& estilo = {});
    // Shared font of base size px ("Segoe UI"): the same object for every
    // request of a key; resizing it resizes every text bound to it.
    const QFont& fuente(int px, Peso peso = Peso::normal);
    // A text at (x, y) in a shared font; it follows the font's size.
    TextoItem* texto(double x, double y, const QString& s, const QFont& f, const QString& color,
                     Ancla ancla = Ancla::centro, const QStringList& tags = {});
    // Binds an item (text, text box, embedded widget) to a shared font.
    void ligar_fuente(QGraphicsItem* item, const QFont& f);
    // A left press on the item calls accion; a pointing hand over it.
    void click(QGraphicsItem* item, std::function<void()> accion);
    void foto_calidad();
    void volumen(bool subir);
    virtual void cerrar();

    // Recomputes the window's shape from what the canvas shows now.
    void actualizar_forma();

    double escala() const { return sc; }
    QGraphicsScene* lienzo() const { return cv; }

signals:
    // The window was destroyed by cerrar: the program's end.
    void cerrada();

protected:
    virtual void dibujar_pantalla() {}
    virtual void dibujar_controles_extra() {}
    virtual void regen_leds() {}

    // Starts reading the front on a worker; the first use of the picture
    // (render, a rescale) takes it, waiting only if it is not read yet.
    void _cargar_fondo(const std::filesystem::path& archivo);
    void toma_fondo();
    QPixmap _bg_photo(bool calidad);
    void _rescale(double w, bool fuentes = true);
    // Closes the window for good (cerrar's last step).
    void destruir();

    void mousePressEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

    enum class Esquina { nw, ne, sw, se };

    double sc;
    QGraphicsScene* cv;
    std::vector<QPixmap> _imgs;
    std::map<std::pair<int, Peso>, QFont> _fuentes_cache;
    std::map<std::pair<int, Peso>, int> _fuentes_px;
    QGraphicsPixmapItem* _bg_item = nullptr;
    QTimer* _render_job;
    bool _redim = false;
    bool _ui = false;
    double _mx = 0, _my = 0;
    int _wx = 0, _wy = 0;
    std::optional<Esquina> _gesq;
    QPointF _g0;
    QRect _gwin;
    double _voly = 0;
    QImage _foto, _foto_lite, _mask;
    std::future<QImage> foto_leida_;  // valid until toma_fondo takes it

private:
    void pulsar(QMouseEvent* e);
    void dibuja_controles();
    void grip(Esquina e, Caja caja);
    void grip_arrastre(QPointF g);
    void grip_suelta();
    void ajusta_fuentes();
    void aplica_forma(const QRegion& forma, bool completa);
    void aplica_fondo(bool calidad);

    std::unique_ptr<platform::Volumen> vol_;
    std::shared_ptr<Acciones> agarre_;  // actions of the item that took the press
    double ancho_render_ = 1000;        // width of the pending delayed render
    int ancho_grip_ = 0;                // last width a grip asked for
    QRegion forma_mask_;                // the outline at the background's size
    QRegion forma_extra_;               // shown pixels outside the outline, at scale sc_forma_
    double sc_forma_ = 1.0;
    bool destruyendo_ = false;
};

}  // namespace corvane
