/*
 * Implements the unit map panel by keeping a graphics scene of tile and overlay items in step with
 * a centre (lat, lon) and a zoom level z. Mouse events on the Lienzo canvas reach _press, _drag,
 * _suelta, _rueda and _menu, which move the centre or change the zoom and then call _pinta. _pinta
 * turns the centre into the view's top-left world pixel and passes it to pinta_teselas and
 * pinta_marcas, which move existing items and make or delete only those whose content or
 * visibility changed. A heartbeat timer repaints only when new tiles arrived or the transmit state
 * changed. Once cerrar has run, cerrado_ makes every later entry point return early. The scene
 * owns the items, but the panel keeps raw pointers to them and deletes them itself when they leave
 * view.
 */
#include "ui_map/panel_mapa.h"

#include <QApplication>
#include <QButtonGroup>
#include <QFrame>
#include <QGraphicsEllipseItem>
#include <QGraphicsPathItem>
#include <QGraphicsPixmapItem>
#include <QGraphicsView>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QPainterPath>
#include <QRadioButton>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <set>

#include "core/ajustes/config.h"
#include "core/consola/consola.h"
#include "core/mapa/cache_teselas.h"
#include "core/senalizacion/senalizacion.h"
#include "ui_dialogs/ventanas.h"
#include "ui_shell/lienzo.h"

namespace corvane {

namespace {

using Cronometro = std::chrono::steady_clock;

// These are delays in milliseconds: the heartbeat period, the first heartbeat, the first positions
// load and the locate-on-open attempt.
constexpr int LATIDO_MS = 150;
constexpr int PRIMER_LATIDO_MS = 200;
constexpr int PRIMERA_CARGA_MS = 150;
constexpr int UBICAR_MS = 400;
// While dragging, the map repaints at most once per this interval; the release then paints once
// more with prefetch.
constexpr auto PINTADO_EN_ARRASTRE = std::chrono::milliseconds(50);

constexpr const char* COLOR_CANVAS = "#dfe6ee";
constexpr const char* COLOR_TRAZA = "#d0342c";
constexpr const char* COLOR_ETIQUETA_MAPA = "#10233c";
constexpr const char* COLOR_ATRIBUCION = "#5b6b7c";

// Overlay layers, bottom to top.
constexpr double Z_TRAZA = 10, Z_PUNTO = 11, Z_UNIDAD = 20, Z_YO = 30, Z_ATRIBUCION = 40;

// A line through every point, smoothed: each stretch is the cubic curve of a
// Catmull-Rom spline, so the line still passes through the points.
QPainterPath spline(const std::vector<QPointF>& p) {
    // The caller must pass at least one point, since front() of an empty vector is undefined;
    // pinta_traza only calls this with two or more.
    QPainterPath camino(p.front());
    for (size_t i = 0; i + 1 < p.size(); ++i) {
        // At the ends, the missing neighbour is the end point itself. For (0,0),(6,0),(12,6), the
        // first stretch has p0=p1=(0,0), so its controls are (0,0)+(6,0)/6=(1,0) and
        // (6,0)-(12,6)/6=(4,-1).
        const QPointF& p0 = p[i == 0 ? 0 : i - 1];
        const QPointF& p1 = p[i];
        const QPointF& p2 = p[i + 1];
        const QPointF& p3 = p[std::min(i + 2, p.size() - 1)];
        camino.cubicTo(p1 + (p2 - p0) / 6.0, p2 - (p3 - p1) / 6.0, p2);
    }
    return camino;
}

// Returns a new item that is not in any scene; the caller adds it, for example through marca.
TextoItem* texto_item(const QString& t, Ancla ancla, QPointF punto, const QFont& f, const QColor& color) {
    auto* s = new TextoItem(t, ancla);
    s->setFont(f);
    s->setBrush(color);
    s->setPos(punto);
    return s;
}

// Draws a side-list row's label on the left and its time on the right, so
// that the times line up in any font; the row's text stays as it is.
class FilaSeguimiento : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Reads the row's text by code point: the first 12 are the label, which is trimmed and
    // left-aligned; the 13th is skipped; everything from the 14th onward is right-aligned.
    void paint(QPainter* p, const QStyleOptionViewItem& opcion, const QModelIndex& i) const override {
        QStyleOptionViewItem o(opcion);
        initStyleOption(&o, i);
        // Splitting by UCS-4 code points keeps a character outside the BMP as one position instead
        // of two UTF-16 units.
        const QList<uint> letras = o.text.toUcs4();
        // With the text cleared, the style draws only the background, selection and focus, and the
        // two parts are drawn by hand below.
        o.text.clear();
        const QStyle* estilo = o.widget ? o.widget->style() : QApplication::style();
        estilo->drawControl(QStyle::CE_ItemViewItem, &o, p, o.widget);
        const QRect r = o.rect.adjusted(4, 0, -4, 0);
        p->save();
        p->setFont(o.font);
        p->setPen(
            o.palette.color(o.state & QStyle::State_Selected ? QPalette::HighlightedText : QPalette::Text));
        auto texto = [&](qsizetype desde, qsizetype n) {
            const QList<uint> parte = letras.mid(desde, n);
            // A count of -1 in mid takes the rest of the list. The cast relies on uint and
            // char32_t having the same size.
            return QString::fromUcs4(reinterpret_cast<const char32_t*>(parte.constData()), parte.size());
        };
        p->drawText(r, Qt::AlignLeft | Qt::AlignVCenter, texto(0, 12).trimmed());
        p->drawText(r, Qt::AlignRight | Qt::AlignVCenter, texto(13, -1));
        p->restore();
    }
};

}  // namespace

namespace detail {

// The map canvas: an item scene drawn in canvas pixels, whose mouse and size
// events drive the panel.
class Lienzo : public QGraphicsView {
public:
    Lienzo(QGraphicsScene* escena, Mapa& mapa, QWidget* padre) : QGraphicsView(escena, padre), mapa_(mapa) {
        vista_en_pixeles(this);
        setRenderHint(QPainter::Antialiasing);
        // Every paint moves every tile: a full update is the cheapest.
        setViewportUpdateMode(QGraphicsView::FullViewportUpdate);
        setOptimizationFlag(QGraphicsView::DontSavePainterState);
        setBackgroundBrush(QColor(COLOR_CANVAS));
        // The canvas never takes keyboard focus.
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    // A left press on an item with an action triggers that action at the global position;
    // otherwise it only anchors a drag.
    void mousePressEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton) {
            // The items that react to the mouse carry the tag "ui"; a press
            // anywhere else drags the map.
            if (auto a = accion_en(e->pos())) {
                a->pulsar(e->globalPosition());
                return;
            }
            mapa_._press(e->pos());
        } else if (e->button() == Qt::RightButton) {
            // The context menu acts on the geographic point under the pointer.
            mapa_._menu(e->pos(), e->globalPosition().toPoint());
        }
    }
    void mouseMoveEvent(QMouseEvent* e) override {
        if (e->buttons() & Qt::LeftButton) mapa_._drag(e->pos());
        // The pointer turns into a hand over the clickable items. Set here
        // rather than on each item: an item's own cursor makes the view
        // search its items for every item drawn.
        if (accion_en(e->pos()))
            viewport()->setCursor(Qt::PointingHandCursor);
        else
            viewport()->unsetCursor();
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton) mapa_._suelta();
    }
    // The second click of a double click acts as a plain press, so it still triggers an item or
    // anchors a drag.
    void mouseDoubleClickEvent(QMouseEvent* e) override { mousePressEvent(e); }
    void wheelEvent(QWheelEvent* e) override {
        // Only the vertical wheel delta zooms. The event is accepted so it does not reach a
        // parent.
        mapa_._rueda(e->position().toPoint(), e->angleDelta().y());
        e->accept();
    }
    void resizeEvent(QResizeEvent* e) override {
        QGraphicsView::resizeEvent(e);
        // A resize repaints without prefetch; _pinta resets the scene rect to the new size.
        mapa_._pinta(false);
    }
    void scrollContentsBy(int, int) override {}  // the scene is the canvas: it never scrolls

private:
    // items() returns the topmost item first, so the topmost item that has both a pulsar action
    // and the TAG_UI tag wins.
    std::shared_ptr<Acciones> accion_en(QPoint pos) const {
        for (QGraphicsItem* item : items(pos))
            if (auto a = acciones_de(item); a && a->pulsar && tiene_tag(item, TAG_UI)) return a;
        return nullptr;
    }

    Mapa& mapa_;
};

}  // namespace detail

namespace {

// Fills in the store's defaults. An empty data folder becomes the settings folder. A zero disk
// limit becomes the setting in decimal megabytes, clamped to at least TESELAS_MB_MIN and at most
// 2^30. For example, 500 gives 500,000,000 bytes, and the upper bound keeps the product near
// 1.07e15, well inside uint64.
detail::Teselas::Opciones opciones_teselas(const Config& cfg, detail::Teselas::Opciones op) {
    if (op.datos.empty()) op.datos = cfg.carpeta();
    if (op.limite_disco == 0) {
        const int64_t mb = std::clamp<int64_t>(cfg.audio.lee(ajuste::TESELAS_MB), TESELAS_MB_MIN, int64_t{1} << 30);
        op.limite_disco = static_cast<uint64_t>(mb) * 1000000u;
    }
    return op;
}

}  // namespace

Mapa::Mapa(QWidget* master, Senalizacion& cli, Config& cfg, OpcionesMapa op)
    : QWidget(master),
      tes(opciones_teselas(cfg, std::move(op.teselas))),
      cli_(cli),
      cfg_(cfg),
      limite_ms_(op.limite_ms),
      recarga_ms_(op.recarga_ms) {
    // The mailbox hands workers' results to this panel; cerrar closes it.
    buzon_->destino = this;
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(FONDO));
    setPalette(pal);

    // The own position stored at opening, when it is a place on Earth.
    const double g_lat = cfg_.audio.lee(ajuste::GPS_LAT).value_or(NAN);
    const double g_lon = cfg_.audio.lee(ajuste::GPS_LON).value_or(NAN);
    // Only a valid stored position sets the opening centre; otherwise the header's default centre
    // stays and a locate attempt is scheduled below.
    if (posicion_valida(g_lat, g_lon)) {
        mi_pos = PuntoGeo{g_lat, g_lon};
        lat = g_lat;
        lon = lon_normal(g_lon);
    }

    auto* capa = new QVBoxLayout(this);
    capa->setContentsMargins(0, 0, 0, 0);
    capa->setSpacing(6);

    auto* arriba = new QHBoxLayout();
    auto* rotulo = new QLabel(QStringLiteral("Capa:"), this);
    rotulo->setFont(fuente_ui(8));
    rotulo->setStyleSheet(QStringLiteral("color: %1;").arg(COLOR_NEUTRO));
    arriba->addWidget(rotulo);
    auto* grupo = new QButtonGroup(this);
    for (const Capa& c : CAPAS) {
        auto* b = new QRadioButton(QString::fromUtf8(c.nombre.data(), qsizetype(c.nombre.size())), this);
        b->setFont(fuente_ui(9));
        // The button for the store's current layer starts checked.
        b->setChecked(c.nombre == tes.capa());
        grupo->addButton(b);
        arriba->addWidget(b);
        capas_.push_back(b);
        // toggled fires for the button turned off as well as the one turned on. Only the one
        // turned on, and only when it differs from the current layer, switches layers.
        QObject::connect(b, &QRadioButton::toggled, this, [this, nombre = std::string(c.nombre)](bool si) {
            if (si && nombre != tes.capa()) cambia_capa(nombre);
        });
    }
    arriba->addStretch(1);
    capa->addLayout(arriba);

    auto* cuerpo = new QHBoxLayout();
    cuerpo->setSpacing(8);
    // Every item moves on every paint, so a spatial index would only be rebuilt over and over.
    escena_.setItemIndexMethod(QGraphicsScene::NoIndex);
    lienzo_ = new detail::Lienzo(&escena_, *this, this);
    lienzo_->setMinimumSize(10, 10);
    cuerpo->addWidget(lienzo_, 1);

    auto* lado = new QWidget(this);
    lado->setFixedWidth(190);
    auto* capa_lado = new QVBoxLayout(lado);
    capa_lado->setContentsMargins(0, 0, 0, 0);
    capa_lado->setSpacing(4);
    auto* titulo = new QLabel(QStringLiteral("SEGUIMIENTO GPS"), lado);
    titulo->setFont(fuente_ui(8, true));
    titulo->setStyleSheet(QStringLiteral("color: %1;").arg(COLOR_ETIQUETA));
    capa_lado->addWidget(titulo);
    lista_ = new QListWidget(lado);
    lista_->setObjectName(QStringLiteral("seguimiento"));
    lista_->setFont(fuente_ui(8));
    lista_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The delegate is parented to the list and goes with it.
    lista_->setItemDelegate(new FilaSeguimiento(lista_));
    capa_lado->addWidget(lista_, 1);
    cuerpo->addWidget(lado);
    capa->addLayout(cuerpo, 1);

    // A click picks a row (also the one already picked); so do the keys.
    QObject::connect(lista_, &QListWidget::itemPressed, this,
                     [this](QListWidgetItem* it) { _elige_lista(lista_->row(it)); });
    QObject::connect(lista_, &QListWidget::currentRowChanged, this, [this](int fila) {
        // This reacts only when no mouse button is down, so a click handled by itemPressed is not
        // picked a second time, while arrow keys still pick rows.
        if (QGuiApplication::mouseButtons() == Qt::NoButton) _elige_lista(fila);
    });

    // As a child of the viewport, the card floats over the canvas; it stays hidden until a card is
    // shown.
    panel_ = new QFrame(lienzo_->viewport());
    panel_->setObjectName(QStringLiteral("tarjeta"));
    panel_->setStyleSheet(QStringLiteral("QFrame#tarjeta { background: white; border: 1px solid #c4ccd6; }"));
    panel_->hide();

    QObject::connect(&latido_, &QTimer::timeout, this, [this] { _tick(); });
    QObject::connect(&programada_, &QTimer::timeout, this, [this] { carga_unidades(); });
    QObject::connect(&ack_, &QTimer::timeout, this, [this] { comprueba_ack(); });
    // Single shot: each positions load schedules the next one.
    programada_.setSingleShot(true);

    QTimer::singleShot(PRIMERA_CARGA_MS, this, [this] { carga_unidades(); });
    // cerrar may run before this fires, so the first heartbeat checks cerrado_ before starting the
    // repeating timer.
    QTimer::singleShot(PRIMER_LATIDO_MS, this, [this] {
        if (cerrado_) return;
        _tick();
        latido_.start(LATIDO_MS);
    });
    // The panel tries to locate itself only when no own position was stored.
    if (!mi_pos) QTimer::singleShot(UBICAR_MS, this, [this] { _ubicar_al_abrir(); });
}

Mapa::~Mapa() {
    // cerrar runs first so that no timer or worker result arrives while the panel is torn down.
    cerrar();
    // The overlay items go with the scene; the card and its buttons with the
    // widgets.
    escena_.clear();
}

void Mapa::cerrar() {
    // A repeated call returns here, so cerrar may be called any number of times.
    if (cerrado_) return;
    cerrado_ = true;
    latido_.stop();
    programada_.stop();
    ack_.stop();
    buzon_->cierra();
    peticiones_->cierra();
    tes.cerrar();
}

QGraphicsView* Mapa::lienzo() const {
    return lienzo_;
}

QSize Mapa::tam_lienzo() const {
    const QSize s = lienzo_->viewport()->size();
    // A floor of 10×10 keeps the centre and tile-range arithmetic away from an empty view before
    // layout.
    return {std::max(10, s.width()), std::max(10, s.height())};
}

std::string Mapa::_nombre(int64_t issi) const {
    // The console's rule, without a callsign: the card tells the two apart.
    return nombre_unidad(cfg_, cli_, issi, std::nullopt);
}

// Polls the client and returns three values: whether it is transmitting, the source ISSI of the
// current reception (0 if none), and whether a non-empty call has the floor granted.
std::tuple<bool, int64_t, bool> Mapa::estado_tx() const {
    const auto rx = cli_.rx();
    const Llamada l = cli_.llamada();
    return {cli_.tx_activo.load(), rx ? rx->source : 0, !l.vacia() && l.floor.value_or(false)};
}

bool Mapa::transmite() const {
    // Uses the state cached by _tick rather than a fresh poll, so the marker matches the state
    // that triggered the paint.
    const auto [tx, fuente, turno] = estado_tx_;
    (void)fuente;
    return tx || turno;
}

void Mapa::_tick() {
    if (cerrado_) return;
    ++latidos_;
    const auto ahora = estado_tx();
    const bool nuevas = tes.toma_nuevas();
    // Comparing the whole tuple means that a change of talking unit also repaints, turning the
    // right dot red.
    if (nuevas || ahora != estado_tx_) {
        estado_tx_ = ahora;
        _pinta(false);
    }
}

// ---------------------------------------------------------------- painting

void Mapa::_pinta(bool prefetch) {
    // x0 and y0 are the world pixel at the view's top-left. For a centre at (100000, 50000) and an
    // 800×600 view, they are (99600, 49700).
    if (cerrado_) return;
    const QSize tam = tam_lienzo();
    const int w = tam.width(), h = tam.height();
    escena_.setSceneRect(0, 0, w, h);
    const PixelMapa c = detail::lonlat_a_pixel(lat, lon, z);
    const double x0 = c.x - w / 2.0, y0 = c.y - h / 2.0;
    pinta_teselas(x0, y0, w, h, prefetch);
    pinta_marcas(c.x, x0, y0, w, h);
    ultimo_pintado_ = Cronometro::now();
    ++pintados_;
}

void Mapa::pinta_teselas(double x0, double y0, int w, int h, bool prefetch) {
    // There are 2^z rows of tiles. Rows outside that range are skipped, but columns are not,
    // because the world repeats east and west.
    const long long n = 1LL << z;
    const RangoTeselas r = teselas_visibles(x0, y0, w, h);
    std::set<ClaveItem> visibles;
    for (long long tx = r.col0; tx <= r.col1; ++tx) {
        for (long long ty = r.fila0; ty <= r.fila1; ++ty) {
            if (ty < 0 || ty >= n) continue;
            // The key keeps the unwrapped column, so two copies of the same tile in a wide view
            // are separate items.
            const ClaveItem k{z, tx, ty};
            visibles.insert(k);
            const QPointF pos(double(tx) * TILE - x0, double(ty) * TILE - y0);
            // Only the request to the store uses the wrapped column.
            const int x = envuelve_columna(tx, z), y = int(ty);
            auto it = items_.find(k);
            auto pon = [&](const QImage& img, bool provisional) {
                auto* item = new QGraphicsPixmapItem(QPixmap::fromImage(img));
                poner_tags(item, {provisional ? QStringLiteral("provisional") : QStringLiteral("tesela")});
                item->setAcceptedMouseButtons(Qt::NoButton);
                item->setPos(pos);
                escena_.addItem(item);
                items_[k] = {item, provisional};
            };
            // A final tile already in the scene is only moved.
            if (it != items_.end() && !it->second.provisional) {
                it->second.item->setPos(pos);
                continue;
            }
            // A null image means the tile is not available yet. In that case an existing
            // placeholder is kept, or a new placeholder is made if the store has one.
            if (const QImage img = tes.get(z, x, y); !img.isNull()) {
                // A placeholder is replaced by the real tile.
                if (it != items_.end()) delete it->second.item;
                pon(img, false);
            } else if (it != items_.end()) {
                it->second.item->setPos(pos);
            } else if (const QImage ph = tes.placeholder(z, x, y); !ph.isNull()) {
                pon(ph, true);
            }
        }
    }
    // Items whose key is no longer visible are deleted from the scene and dropped from the map.
    std::erase_if(items_, [&](const auto& e) {
        if (visibles.count(e.first)) return false;
        delete e.second.item;
        return true;
    });
    if (!prefetch) return;
    // The ring one tile wider than the view; tiles already stored on disk
    // are not fetched again.
    for (long long tx = r.col0 - 1; tx <= r.col1 + 1; ++tx)
        for (long long ty = r.fila0 - 1; ty <= r.fila1 + 1; ++ty) {
            if (ty < 0 || ty >= n) continue;
            // The inner tiles are already in view; only the surrounding ring is prefetched.
            if (tx >= r.col0 && tx <= r.col1 && ty >= r.fila0 && ty <= r.fila1) continue;
            tes.precarga(z, envuelve_columna(tx, z), int(ty));
        }
}

// Tags the item with its role, sets its layer and adds it to the scene, which then owns it.
QGraphicsItem* Mapa::marca(QGraphicsItem* item, const char* rol, double z_valor) {
    poner_tags(item, {QString::fromLatin1(rol)});
    item->setZValue(z_valor);
    escena_.addItem(item);
    return item;
}

void Mapa::clicable(QGraphicsItem* item, std::function<void()> accion) {
    poner_tags(item, {TAG_UI});
    // The click position is ignored; only the action runs.
    acciones(item).pulsar = [accion = std::move(accion)](QPointF) { accion(); };
}

namespace {

// Mark items are drawn around their own origin and placed with setPos, so
// that moving the map only moves them. Dots and labels keep their drawing in
// a pixmap of their own, made again only when they change: stroking the
// dots' rims at every frame was most of a drag's cost.
QGraphicsEllipseItem* punto(double r, const QColor& relleno, double borde) {
    // The ellipse is centred on the item's origin, so setPos places its centre.
    auto* e = new QGraphicsEllipseItem(-r, -r, 2 * r, 2 * r);
    e->setBrush(relleno);
    e->setPen(QPen(Qt::white, borde));
    e->setCacheMode(QGraphicsItem::DeviceCoordinateCache);
    return e;
}

void pon_relleno(QGraphicsEllipseItem* e, const QColor& c) {
    // The brush is changed only when the colour differs, so the item's pixmap cache is not redrawn
    // on every paint.
    if (e->brush().color() != c) e->setBrush(c);
}

void pon_texto(TextoItem* t, const QString& texto) {
    if (t->text() != texto) t->setText(texto);
}

// Within `borde` pixels of a view of w × h.
bool dentro(QPointF p, double borde, int w, int h) {
    // For example, with borde 20 and w 800, x counts as inside from -20 to 820.
    return p.x() >= -borde && p.x() <= w + borde && p.y() >= -borde && p.y() <= h + borde;
}

// Items of the same layer stack in list order, as they did when each paint
// added them in that order.
double capa_de(double z_valor, size_t i) {
    // For example, with Z_UNIDAD 20 and i 3, the result is 20.000003. Dots stay below their labels
    // at 21 while there are fewer than a million items.
    return z_valor + double(i) * 1e-6;
}

}  // namespace

void Mapa::pinta_marcas(double cx, double x0, double y0, int w, int h) {
    pinta_traza(cx, x0, y0, w, h);
    pinta_unidades(cx, x0, y0, w, h);
    pinta_yo(cx, x0, y0);
    pinta_atribucion(w, h);
}

void Mapa::borra_traza() {
    // Resetting z_traza_ to -1 forces the next paint to rebuild the line.
    delete linea_;
    linea_ = nullptr;
    for (QGraphicsEllipseItem* d : puntos_) delete d;
    puntos_.clear();
    traza_mundo_.clear();
    traza_pintada_.clear();
    z_traza_ = -1;
}

void Mapa::pinta_traza(double cx, double x0, double y0, int w, int h) {
    if (traza.size() < 2) {
        if (linea_ || !traza_pintada_.empty()) borra_traza();
        return;
    }
    // The line and dots are rebuilt only when the track or the zoom level changed; otherwise they
    // are just moved.
    if (traza != traza_pintada_ || z != z_traza_) {
        borra_traza();
        // Each point beside the one before, so that the line never jumps
        // round the world; the line is drawn from the first point.
        traza_mundo_.reserve(traza.size());
        double ref = 0;
        for (const PuntoTraza& p : traza) {
            const PixelMapa m = detail::lonlat_a_pixel(p.lat, p.lon, z);
            // x_cercana picks the copy of the point's x nearest the previous point's x, so a track
            // that crosses the antimeridian continues east or west instead of jumping back across
            // the map.
            const double x = traza_mundo_.empty() ? m.x : x_cercana(m.x, ref, z);
            traza_mundo_.emplace_back(x, m.y);
            ref = x;
        }
        std::vector<QPointF> relativos;
        relativos.reserve(traza_mundo_.size());
        // The path is built relative to the first point so that moving the whole line is a single
        // setPos.
        for (const QPointF& p : traza_mundo_) relativos.push_back(p - traza_mundo_.front());
        linea_ = new QGraphicsPathItem(spline(relativos));
        QPen pluma{QColor(COLOR_TRAZA), 3};
        pluma.setCapStyle(Qt::RoundCap);
        pluma.setJoinStyle(Qt::RoundJoin);
        linea_->setPen(pluma);
        linea_->setAcceptedMouseButtons(Qt::NoButton);
        marca(linea_, "traza", Z_TRAZA);
        // One slot per point; a slot holds null while its point is out of view.
        puntos_.assign(traza.size(), nullptr);
        traza_pintada_ = traza;
        z_traza_ = z;
    }
    // The whole track on the copy of the world nearest to the view.
    const QPointF origen(x_cercana(traza_mundo_.front().x(), cx, z) - x0, traza_mundo_.front().y() - y0);
    linea_->setPos(origen);
    for (size_t i = 0; i < traza_mundo_.size(); ++i) {
        const QPointF p = origen + (traza_mundo_[i] - traza_mundo_.front());
        QGraphicsEllipseItem*& d = puntos_[i];
        // A dot more than 20 px outside the view is deleted and made again when it comes back.
        if (!dentro(p, 20, w, h)) {
            delete d;
            d = nullptr;
            continue;
        }
        if (!d) {
            d = punto(4, QColor(COLOR_TRAZA), 1);
            marca(d, "punto", capa_de(Z_PUNTO, i));
            // The lambda captures a copy of the point, so the card shows it even if the track
            // later changes.
            clicable(d, [this, punto_traza = traza[i]] { ficha_punto(punto_traza); });
        }
        d->setPos(p);
    }
}

void Mapa::pinta_unidades(double cx, double x0, double y0, int w, int h) {
    const auto fuente_rx = std::get<1>(estado_tx_);
    const int64_t propio = cli_.issi.load();
    // When the list shrinks, the extra slots' items are deleted before the resize drops them.
    if (marcas_unidad_.size() > unidades.size()) {
        for (size_t i = unidades.size(); i < marcas_unidad_.size(); ++i) {
            delete marcas_unidad_[i].punto;
            delete marcas_unidad_[i].etiqueta;
        }
    }
    marcas_unidad_.resize(unidades.size());
    for (size_t i = 0; i < unidades.size(); ++i) {
        const PosicionUnidad& u = unidades[i];
        MarcaUnidad& mu = marcas_unidad_[i];
        const PixelMapa px = detail::lonlat_a_pixel(u.lat, u.lon, z);
        const QPointF p(x_cercana(px.x, cx, z) - x0, px.y - y0);
        // The own unit's dot is hidden while an own position is shown, because the own marker
        // stands for it. Units more than 40 px outside the view are hidden too.
        if ((mi_pos && u.issi == propio) || !dentro(p, 40, w, h)) {
            delete mu.punto;
            delete mu.etiqueta;
            mu.punto = nullptr;
            mu.etiqueta = nullptr;
            continue;
        }
        // DATO_ISSI is set only when a dot is made, so a slot that now holds a different unit is
        // rebuilt.
        if (mu.punto && mu.u.issi != u.issi) {
            delete mu.punto;
            delete mu.etiqueta;
            mu.punto = nullptr;
            mu.etiqueta = nullptr;
        }
        if (!(mu.u == u)) mu.u = u;
        // A source of 0 means nothing is being received, so no dot is red.
        const QColor relleno(fuente_rx != 0 && u.issi == fuente_rx ? ROJO : AZUL);
        const QString texto = QString::fromStdString(etiqueta_unidad(u, _nombre(u.issi)));
        if (!mu.punto) {
            mu.punto = punto(7, relleno, 2);
            marca(mu.punto, "unidad", capa_de(Z_UNIDAD, i));
            mu.punto->setData(DATO_ISSI, QVariant::fromValue<qlonglong>(u.issi));
            mu.etiqueta = texto_item(texto, Ancla::w, {}, fuente_ui(8, true), QColor(COLOR_ETIQUETA_MAPA));
            mu.etiqueta->setCacheMode(QGraphicsItem::DeviceCoordinateCache);
            marca(mu.etiqueta, "etiqueta", capa_de(Z_UNIDAD + 1, i));
            // What a click shows is the unit as last drawn.
            auto muestra = [this, i] {
                const PosicionUnidad unidad = marcas_unidad_[i].u;
                ficha(unidad);
            };
            clicable(mu.punto, muestra);
            clicable(mu.etiqueta, muestra);
        }
        pon_relleno(mu.punto, relleno);
        pon_texto(mu.etiqueta, texto);
        mu.punto->setPos(p);
        // The label starts 11 px right of the dot's centre, just past its radius of 7 and rim of
        // 2.
        mu.etiqueta->setPos(p.x() + 11, p.y());
    }
}

void Mapa::pinta_yo(double cx, double x0, double y0) {
    if (!mi_pos) {
        delete yo_;
        delete yo_texto_;
        yo_ = nullptr;
        yo_texto_ = nullptr;
        return;
    }
    const PixelMapa px = detail::lonlat_a_pixel(mi_pos->lat, mi_pos->lon, z);
    const QPointF p(x_cercana(px.x, cx, z) - x0, px.y - y0);
    // The marker turns red and shows TX while transmitting or while holding the floor.
    const bool tx = transmite();
    const QColor relleno(tx ? ROJO : VERDE);
    const QString texto = tx ? QStringLiteral("YO ● TX") : QStringLiteral("YO");
    if (!yo_) {
        yo_ = punto(8, relleno, 2);
        yo_->setAcceptedMouseButtons(Qt::NoButton);
        marca(yo_, "yo", Z_YO);
        yo_texto_ = texto_item(texto, Ancla::w, {}, fuente_ui(8, true), QColor(COLOR_ETIQUETA_MAPA));
        marca(yo_texto_, "yo_etiqueta", Z_YO + 1);
    }
    pon_relleno(yo_, relleno);
    pon_texto(yo_texto_, texto);
    yo_->setPos(p);
    yo_texto_->setPos(p.x() + 12, p.y());
}

void Mapa::pinta_atribucion(int w, int h) {
    const Capa* capa = busca_capa(tes.capa());
    if (!capa) {
        delete atribucion_;
        delete atribucion_fondo_;
        atribucion_ = nullptr;
        atribucion_fondo_ = nullptr;
        return;
    }
    const QString texto = QString::fromUtf8(capa->atribucion.data(), qsizetype(capa->atribucion.size()));
    if (!atribucion_) {
        // The text is anchored at its bottom-right corner and placed 6 px in from the view's
        // bottom-right corner.
        atribucion_ = texto_item(texto, Ancla::se, {}, fuente_ui(7), QColor(COLOR_ATRIBUCION));
        // A light backing keeps the credit readable over any tile.
        atribucion_fondo_ = new QGraphicsRectItem();
        atribucion_fondo_->setBrush(QColor(255, 255, 255, 170));
        atribucion_fondo_->setPen(Qt::NoPen);
        marca(atribucion_fondo_, "atribucion_fondo", Z_ATRIBUCION);
        marca(atribucion_, "atribucion", Z_ATRIBUCION + 1);
    }
    pon_texto(atribucion_, texto);
    atribucion_->setPos(w - 6.0, h - 6.0);
    // The backing is the text's scene bounds, padded 3 px sideways and 1 px vertically; setRect
    // runs only when this changes.
    const QRectF fondo = atribucion_->sceneBoundingRect().adjusted(-3, -1, 3, 1);
    if (atribucion_fondo_->rect() != fondo) atribucion_fondo_->setRect(fondo);
}

void Mapa::borra_teselas() {
    // Deletes every tile item, so the next paint starts from the store or from placeholders.
    for (auto& [k, e] : items_) delete e.item;
    items_.clear();
}

PuntoGeo Mapa::punto_en(QPoint pos) const {
    const QSize tam = tam_lienzo();
    const PixelMapa c = detail::lonlat_a_pixel(lat, lon, z);
    // Inverts _pinta's mapping. A click at the view's centre gives back lat and lon.
    return detail::pixel_a_lonlat(c.x - tam.width() / 2.0 + pos.x(), c.y - tam.height() / 2.0 + pos.y(), z);
}

// ---------------------------------------------------------------- moving around

void Mapa::_press(QPoint pos) {
    m_ = pos;
}

void Mapa::_drag(QPoint pos) {
    // Without a press anchor, for example when the press landed on a clickable item, moves do
    // nothing.
    if (!m_ || cerrado_) return;
    const QPoint d = pos - *m_;
    m_ = pos;
    const PixelMapa c = detail::lonlat_a_pixel(lat, lon, z);
    // The centre moves against the pointer. Dragging 10 px right shifts the centre 10 world pixels
    // west, so the map follows the pointer.
    const PuntoGeo g = detail::pixel_a_lonlat(c.x - d.x(), c.y - d.y(), z);
    lat = g.lat;
    lon = lon_normal(g.lon);
    if (Cronometro::now() - ultimo_pintado_ > PINTADO_EN_ARRASTRE) _pinta(false);
}

void Mapa::_suelta() {
    // Clearing the anchor ends the drag; the final paint also prefetches the surrounding ring.
    m_.reset();
    _pinta(true);
}

void Mapa::_rueda(QPoint pos, int delta) {
    if (delta == 0 || cerrado_) return;
    // zoom_rueda gives the new level, capped by the layer's zmax; an unchanged level means nothing
    // to do.
    const int nz = zoom_rueda(z, delta, tes.zmax());
    if (nz == z) return;
    const QSize tam = tam_lienzo();
    const PuntoGeo c =
        centro_con_punto_fijo({lat, lon}, z, nz, pos.x() - tam.width() / 2.0, pos.y() - tam.height() / 2.0);
    z = nz;
    lat = c.lat;
    lon = lon_normal(c.lon);
    // The placeholders show at once instead of the old level's tiles.
    borra_teselas();
    _pinta(true);
}

void Mapa::_centra(double la, double lo) {
    lat = la;
    lon = lon_normal(lo);
    _pinta(true);
}

void Mapa::cambia_capa(const std::string& nombre) {
    // A closed panel, or a layer the store refuses, leaves everything as it was.
    if (cerrado_ || !tes.pon_capa(nombre)) return;
    for (QRadioButton* b : capas_) {
        // Blocking signals keeps setChecked from re-entering cambia_capa through the toggled
        // handlers.
        const QSignalBlocker quieto(b);
        b->setChecked(b->text().toStdString() == nombre);
    }
    // The new layer may allow fewer zoom levels, so z is clamped to its maximum.
    z = std::min(z, tes.zmax());
    borra_teselas();
    _pinta(true);
}

void Mapa::_menu(QPoint pos, QPoint global) {
    if (cerrado_) return;
    // Every action captures the point that was under the pointer at the right-click.
    const PuntoGeo g = punto_en(pos);
    QMenu menu(this);
    menu.addAction(QStringLiteral("Fijar aquí mi posición"), this, [this, g] { fijar(g.lat, g.lon); });
    menu.addAction(QStringLiteral("Centrar aquí"), this, [this, g] { _centra(g.lat, g.lon); });
    menu.addSeparator();
    menu.addAction(QStringLiteral("Abrir en Google Maps"), this, [this, g] { abre_google(g.lat, g.lon); });
    menu.addAction(QStringLiteral("Abrir en Street View"), this, [this, g] { abre_street(g.lat, g.lon); });
    menu.addSeparator();
    menu.addAction(QStringLiteral("Recargar unidades"), this, [this] { carga_unidades(); });
    // exec blocks until the menu closes; the chosen action runs before it returns.
    menu.exec(global);
}

}  // namespace corvane
