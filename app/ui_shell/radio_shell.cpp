#include "ui_shell/radio_shell.h"

#include <QCloseEvent>
#include <QGraphicsEllipseItem>
#include <QGraphicsPathItem>
#include <QGraphicsPixmapItem>
#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <future>
#include <set>

#include "core/comun/diagnostico.h"
#include "platform/sistema.h"

namespace corvane {

namespace {

// A disc drawn with hard edges. Where an item reaches past the outline, its
// smoothed rim would blend with the key colour and show a pink fringe; a hard
// disc of the rim's colour underneath gives the rim something dark to blend
// with, and the window shape follows its exact pixels.
class DiscoDuro : public QGraphicsEllipseItem {
public:
    using QGraphicsEllipseItem::QGraphicsEllipseItem;
    void paint(QPainter* p, const QStyleOptionGraphicsItem* o, QWidget* w) override {
        p->setRenderHint(QPainter::Antialiasing, false);
        QGraphicsEllipseItem::paint(p, o, w);
    }
};

constexpr int DATO_FUENTE = 0x4356'0003;
constexpr const char* FONDO_SIN_FOTO = "#12305c";
constexpr double PASO_PERILLA = 12.0;  // pixels of knob drag per volume step

int div_suelo(int a, int b) {
    int q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

qint64 clave_dato(const std::pair<int, Peso>& k) {
    return (static_cast<qint64>(k.first) << 1) | (k.second == Peso::bold);
}

std::pair<int, Peso> clave_de(qint64 v) {
    return {static_cast<int>(v >> 1), (v & 1) ? Peso::bold : Peso::normal};
}

void aplica_fuente(QGraphicsItem* item, const QFont& f) {
    if (auto* t = dynamic_cast<QGraphicsSimpleTextItem*>(item))
        t->setFont(f);
    else if (auto* t2 = dynamic_cast<QGraphicsTextItem*>(item))
        t2->setFont(f);
    else if (auto* p = dynamic_cast<QGraphicsProxyWidget*>(item); p && p->widget())
        p->widget()->setFont(f);
}

// Positions and shapes grow by f about the origin; pens, fonts, images and
// embedded widgets keep their size.
void escala_item(QGraphicsItem* item, double f) {
    const QTransform t = QTransform::fromScale(f, f);
    switch (item->type()) {
        case QGraphicsPathItem::Type: {
            auto* i = static_cast<QGraphicsPathItem*>(item);
            i->setPath(t.map(i->path()));
            break;
        }
        case QGraphicsRectItem::Type: {
            auto* i = static_cast<QGraphicsRectItem*>(item);
            const QRectF r = i->rect();
            i->setRect(QRectF(r.topLeft() * f, r.bottomRight() * f));
            break;
        }
        case QGraphicsEllipseItem::Type: {
            auto* i = static_cast<QGraphicsEllipseItem*>(item);
            const QRectF r = i->rect();
            i->setRect(QRectF(r.topLeft() * f, r.bottomRight() * f));
            break;
        }
        case QGraphicsLineItem::Type: {
            auto* i = static_cast<QGraphicsLineItem*>(item);
            i->setLine(t.map(i->line()));
            break;
        }
        case QGraphicsPolygonItem::Type: {
            auto* i = static_cast<QGraphicsPolygonItem*>(item);
            i->setPolygon(t.map(i->polygon()));
            break;
        }
        default:
            break;
    }
    item->setPos(item->pos() * f);
    for (auto* hijo : item->childItems()) escala_item(hijo, f);
}

}  // namespace

RadioShell::RadioShell(int ancho, Opciones opciones)
    : QGraphicsView(static_cast<QWidget*>(nullptr)),
      sc(static_cast<double>(ancho) / BASE_W),
      cv(new QGraphicsScene(this)),
      _render_job(new QTimer(this)),
      vol_(opciones.volumen ? std::move(opciones.volumen) : platform::volumen_sistema()) {
    sustituye_segoe_ui();

    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    setWindowTitle(QStringLiteral("Corvane"));
    setScene(cv);
    cv->setItemIndexMethod(QGraphicsScene::NoIndex);
    setBackgroundBrush(QColor(TRANSP));
    vista_en_pixeles(this);
    setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    setMouseTracking(true);

    _render_job->setSingleShot(true);
    connect(_render_job, &QTimer::timeout, this, [this] { render(ancho_render_); });

    // The front is read while the window is made and mapped: until the first
    // render the window shows nothing (the mask below), and that render is
    // the first to need it.
    _cargar_fondo(opciones.foto.empty() ? FOTO() : opciones.foto);

    const int h = static_cast<int>(ancho / ASPECT);
    const QScreen* pantalla = QGuiApplication::primaryScreen();
    const QRect g = pantalla ? pantalla->geometry() : QRect(0, 0, ancho, h);
    const int x = g.x() + div_suelo(g.width() - ancho, 2);
    const int y = g.y() + std::max(0, div_suelo(g.height() - h, 3));
    cv->setSceneRect(0, 0, BASE_W * sc, BASE_H * sc);
    setGeometry(x, y, ancho, h);
    // Until the first render cuts the outline, the window is nothing but the
    // key colour: a mask that lies wholly outside it shows none of it.
    setMask(QRegion(-1, -1, 1, 1));
}

RadioShell::~RadioShell() = default;

void RadioShell::_cargar_fondo(const std::filesystem::path& archivo) {
    foto_leida_ = std::async(std::launch::async, [archivo] {
        platform::nombrar_hilo("fondo");
        try {
            return lee_foto(archivo);
        } catch (...) {
            anota_fallo("shell.foto");
            return QImage();  // out of memory: the window without its photo
        }
    });
}

void RadioShell::toma_fondo() {
    if (!foto_leida_.valid()) return;
    const Fondo f = prepara_fondo(foto_leida_.get());
    _foto = f.foto;
    _foto_lite = f.foto_lite;
    _mask = f.mask;
}

QPixmap RadioShell::_bg_photo(bool calidad) {
    toma_fondo();
    const Fondo f{_foto, _foto_lite, _mask};
    QImage img = corvane::_bg_photo(f, sc, calidad, &forma_mask_);
    // On a scaled screen the picture is made at device pixels so that it
    // stays sharp; the outline stays in window pixels.
    const double dpr = devicePixelRatioF();
    if (dpr > 1.0) {
        img = corvane::_bg_photo(f, sc * dpr, calidad);
        img.setDevicePixelRatio(dpr);
    }
    return QPixmap::fromImage(std::move(img));
}

void RadioShell::render(std::optional<double> w) {
    _render_job->stop();
    const double ancho = w.value_or(static_cast<double>(width()));
    const int wi = std::clamp(static_cast<int>(ancho), MIN_W, MAX_W);
    sc = static_cast<double>(wi) / BASE_W;

    toma_fondo();
    cv->clear();
    _imgs.clear();
    _bg_item = nullptr;
    cv->setSceneRect(0, 0, BASE_W * sc, BASE_H * sc);
    // Texts take the new scale at every full redraw, except during a grip
    // drag, whose release sets them once.
    if (!_redim) ajusta_fuentes();

    if (!_foto.isNull()) {
        QPixmap bg = _bg_photo(!_redim);
        _imgs.push_back(bg);
        _bg_item = cv->addPixmap(bg);
        _bg_item->setShapeMode(QGraphicsPixmapItem::BoundingRectShape);
        _bg_item->setPos(0, 0);
    } else {
        cv->addRect(0, 0, BASE_W * sc, BASE_H * sc, Qt::NoPen, QColor(FONDO_SIN_FOTO));
    }
    dibujar_pantalla();
    dibuja_controles();
    actualizar_forma();
}

void RadioShell::dibuja_controles() {
    // Later items lie on top and take the mouse first.
    auto* perilla =
        cv->addEllipse(QRectF(QPointF(X(118), Y(398)), QPointF(X(226), Y(508))), Qt::NoPen, Qt::NoBrush);
    poner_tags(perilla, {TAG_UI});
    perilla->setCursor(Qt::SizeVerCursor);
    auto& ap = acciones(perilla);
    ap.pulsar = [this](QPointF g) { _voly = g.y(); };
    ap.arrastrar = [this](QPointF g) {
        const double d = _voly - g.y();  // positive upwards
        if (std::abs(d) >= PASO_PERILLA) {
            volumen(d > 0);
            _voly = g.y();
        }
    };

    dibujar_controles_extra();

    const double w = BASE_W * sc, rho = Z(13);
    const QRectF caja(w - Z(46), Z(16), 2 * rho, 2 * rho);
    auto* fondo = new DiscoDuro(caja.adjusted(-1.25, -1.25, 1.25, 1.25));
    fondo->setPen(Qt::NoPen);
    fondo->setBrush(QColor("#454548"));
    cv->addItem(fondo);
    poner_tags(fondo, {TAG_UI});
    auto* boton = cv->addEllipse(caja, QPen(QColor("#454548")), QBrush(QColor("#2a2a2d")));
    poner_tags(boton, {TAG_UI});
    auto* equis = texto(caja.center().x(), caja.center().y(), QStringLiteral("\u2715"),
                        fuente(12, Peso::bold), QStringLiteral("#c9ccd1"), Ancla::centro, {TAG_UI});
    click(fondo, [this] { cerrar(); });
    click(boton, [this] { cerrar(); });
    click(equis, [this] { cerrar(); });
    // The north-east grip overlaps most of the button: the button must stay
    // on top, or a press on it would resize the window instead of closing it.
    fondo->setZValue(1);
    boton->setZValue(1);
    equis->setZValue(1);

    grip(Esquina::nw, {118, 98, 182, 158});
    grip(Esquina::ne, {1178, 98, 1242, 158});
    grip(Esquina::sw, {118, 652, 186, 712});
    grip(Esquina::se, {1178, 652, 1246, 712});
}

void RadioShell::grip(Esquina e, Caja caja) {
    auto* r = cv->addRect(QRectF(QPointF(X(caja.x0), Y(caja.y0)), QPointF(X(caja.x1), Y(caja.y1))), Qt::NoPen,
                          Qt::NoBrush);
    poner_tags(r, {TAG_UI});
    r->setCursor(e == Esquina::nw || e == Esquina::se ? Qt::SizeFDiagCursor : Qt::SizeBDiagCursor);
    auto& a = acciones(r);
    a.pulsar = [this, e](QPointF g) {
        _gesq = e;
        _g0 = g;
        _gwin = QRect(x(), y(), width(), height());
        ancho_grip_ = width();
        _redim = true;
    };
    a.arrastrar = [this](QPointF g) { grip_arrastre(g); };
    a.soltar = [this](QPointF) { grip_suelta(); };
}

void RadioShell::grip_arrastre(QPointF g) {
    if (!_gesq) return;
    // Only the horizontal motion counts; the height follows the aspect.
    const int dx = qRound(g.x()) - qRound(_g0.x());
    const bool este = *_gesq == Esquina::ne || *_gesq == Esquina::se;
    const bool sur = *_gesq == Esquina::sw || *_gesq == Esquina::se;
    const int w = std::clamp(este ? _gwin.width() + dx : _gwin.width() - dx, MIN_W, MAX_W);
    const int h = static_cast<int>(w / ASPECT);
    const int x = este ? _gwin.x() : _gwin.x() + (_gwin.width() - w);
    const int y = sur ? _gwin.y() : _gwin.y() + (_gwin.height() - h);
    ancho_grip_ = w;
    if (QRect(x, y, w, h) != geometry()) setGeometry(x, y, w, h);
}

void RadioShell::grip_suelta() {
    if (!_gesq) return;
    _gesq.reset();
    _redim = false;
    _rescale(ancho_grip_ > 0 ? ancho_grip_ : width(), true);
    foto_calidad();
    regen_leds();
    actualizar_forma();
}

void RadioShell::_rescale(double w, bool fuentes) {
    toma_fondo();
    w = std::clamp(w, static_cast<double>(MIN_W), static_cast<double>(MAX_W));
    const double nuevo = w / BASE_W;
    const double f = nuevo / sc;
    if (std::abs(f - 1.0) < 0.002 && !fuentes) return;
    if (std::abs(f - 1.0) >= 0.002) {
        sc = nuevo;
        for (auto* item : cv->items())
            if (!item->parentItem()) escala_item(item, f);
        cv->setSceneRect(0, 0, BASE_W * sc, BASE_H * sc);
    }
    if (fuentes) ajusta_fuentes();
    if (!_foto.isNull() && _bg_item) aplica_fondo(false);
}

void RadioShell::foto_calidad() {
    toma_fondo();
    if (!_foto.isNull() && _bg_item) aplica_fondo(true);
}

void RadioShell::aplica_fondo(bool calidad) {
    QPixmap bg = _bg_photo(calidad);
    _bg_item->setPixmap(bg);
    if (_imgs.empty())
        _imgs.push_back(bg);
    else
        _imgs[0] = bg;
    QRegion forma = forma_mask_;
    if (!forma_extra_.isEmpty()) {
        const double f = sc / sc_forma_;
        forma += QTransform::fromScale(f, f).map(forma_extra_);
    }
    aplica_forma(forma, false);
}

void RadioShell::actualizar_forma() {
    // Without the photograph nothing is transparent.
    if (!_bg_item) {
        forma_extra_ = QRegion();
        clearMask();
        return;
    }
    // A colour-keyed window shows every pixel that is not the key colour:
    // the outline, plus whatever items paint outside it. Only those items'
    // boxes need to be drawn to find out.
    const QRect escena = cv->sceneRect().toAlignedRect();
    QRegion extra;
    for (auto* item : cv->items()) {
        if (item == _bg_item || !item->isVisible()) continue;
        if (auto* s = dynamic_cast<QAbstractGraphicsShapeItem*>(item);
            s && s->pen().style() == Qt::NoPen && s->brush().style() == Qt::NoBrush)
            continue;  // invisible zones (knob, grips) paint nothing
        const QRegion fuera = QRegion(item->sceneBoundingRect().toAlignedRect() & escena) - forma_mask_;
        if (fuera.isEmpty()) continue;
        const QRect caja = fuera.boundingRect();
        QImage img(caja.size(), QImage::Format_RGB32);
        img.fill(TRANSP_RGB);
        {
            QPainter p(&img);
            p.setRenderHints(renderHints());
            cv->render(&p, QRectF(QPointF(0, 0), QSizeF(caja.size())), QRectF(caja), Qt::IgnoreAspectRatio);
        }
        extra += region_opaca(img).translated(caja.topLeft()) & fuera;
    }
    sc_forma_ = sc;
    forma_extra_ = extra;
    aplica_forma(forma_mask_ + extra, true);
}

void RadioShell::aplica_forma(const QRegion& forma, bool) {
    // A shape that covers the whole window is no shape: no mask at all.
    if (forma.isEmpty() || QRegion(rect()).subtracted(forma).isEmpty())
        clearMask();
    else
        setMask(forma);
}

void RadioShell::ajusta_fuentes() {
    std::set<std::pair<int, Peso>> cambiadas;
    for (auto& [clave, f] : _fuentes_cache) {
        const int n = std::max(static_cast<int>(clave.first * sc), 6);
        if (_fuentes_px[clave] != n) {
            f.setPointSize(n);
            _fuentes_px[clave] = n;
            cambiadas.insert(clave);
        }
    }
    if (cambiadas.empty()) return;
    for (auto* item : cv->items()) {
        const QVariant v = item->data(DATO_FUENTE);
        if (!v.isValid()) continue;
        const auto clave = clave_de(v.toLongLong());
        if (cambiadas.count(clave)) aplica_fuente(item, _fuentes_cache.at(clave));
    }
}

const QFont& RadioShell::fuente(int px, Peso peso) {
    const auto clave = std::make_pair(px, peso);
    if (auto it = _fuentes_cache.find(clave); it != _fuentes_cache.end()) return it->second;
    QFont f(QStringLiteral("Segoe UI"));
    f.setWeight(peso == Peso::bold ? QFont::Bold : QFont::Normal);
    const int n = std::max(static_cast<int>(px * sc), 6);
    f.setPointSize(n);
    _fuentes_px[clave] = n;
    return _fuentes_cache.emplace(clave, f).first->second;
}

void RadioShell::ligar_fuente(QGraphicsItem* item, const QFont& f) {
    for (const auto& [clave, compartida] : _fuentes_cache) {
        if (&compartida == &f) {
            item->setData(DATO_FUENTE, clave_dato(clave));
            break;
        }
    }
    aplica_fuente(item, f);
}

TextoItem* RadioShell::texto(double x, double y, const QString& s, const QFont& f, const QString& color,
                             Ancla ancla, const QStringList& tags) {
    auto* t = new TextoItem(s, ancla);
    t->setBrush(QColor(color));
    t->setPos(x, y);
    if (!tags.isEmpty()) poner_tags(t, tags);
    ligar_fuente(t, f);
    cv->addItem(t);
    return t;
}

QGraphicsPathItem* RadioShell::rr(double x0, double y0, double x1, double y1, double r,
                                  const Estilo& estilo) {
    const QPointF v[12] = {{x0 + r, y0}, {x1 - r, y0}, {x1, y0}, {x1, y0 + r}, {x1, y1 - r}, {x1, y1},
                           {x1 - r, y1}, {x0 + r, y1}, {x0, y1}, {x0, y1 - r}, {x0, y0 + r}, {x0, y0}};
    // A smoothed polygon: from the midpoint of each edge to the next one,
    // with their shared vertex as control point.
    auto medio = [&](int i) { return (v[i % 12] + v[(i + 1) % 12]) / 2.0; };
    QPainterPath path(medio(11));
    for (int i = 0; i < 12; ++i) path.quadTo(v[i], medio(i));
    path.closeSubpath();
    auto* item = cv->addPath(
        path, estilo.borde.isEmpty() ? QPen(Qt::NoPen) : QPen(QColor(estilo.borde), estilo.grosor),
        estilo.relleno.isEmpty() ? QBrush(Qt::NoBrush) : QBrush(QColor(estilo.relleno)));
    if (!estilo.tags.isEmpty()) poner_tags(item, estilo.tags);
    return item;
}

void RadioShell::click(QGraphicsItem* item, std::function<void()> accion) {
    acciones(item).pulsar = [accion = std::move(accion)](QPointF) { accion(); };
    item->setCursor(Qt::PointingHandCursor);
}

void RadioShell::volumen(bool subir) {
    vol_->paso(static_cast<std::uintptr_t>(winId()), subir);
}

void RadioShell::cerrar() {
    destruir();
}

void RadioShell::destruir() {
    if (destruyendo_) return;
    destruyendo_ = true;
    _render_job->stop();
    close();
    emit cerrada();
}

void RadioShell::closeEvent(QCloseEvent* e) {
    // A close from the system (Alt+F4) goes the same way as the button.
    if (!destruyendo_) {
        e->ignore();
        cerrar();
        return;
    }
    QGraphicsView::closeEvent(e);
}

void RadioShell::pulsar(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    const QPointF g = e->globalPosition();
    QGraphicsItem* item = itemAt(e->position().toPoint());
    _ui = tiene_tag(item, TAG_UI);
    _mx = g.x();
    _my = g.y();
    _wx = x();
    _wy = y();
    agarre_ = acciones_de(item);
    if (agarre_ && agarre_->pulsar) {
        auto a = agarre_;
        a->pulsar(g);
    }
}

void RadioShell::mousePressEvent(QMouseEvent* e) {
    QGraphicsView::mousePressEvent(e);
    pulsar(e);
}

void RadioShell::mouseDoubleClickEvent(QMouseEvent* e) {
    // The second press of a double click is a press like any other.
    QGraphicsView::mouseDoubleClickEvent(e);
    pulsar(e);
}

void RadioShell::mouseMoveEvent(QMouseEvent* e) {
    QGraphicsView::mouseMoveEvent(e);
    if (!(e->buttons() & Qt::LeftButton)) return;
    const QPointF g = e->globalPosition();
    if (auto a = agarre_; a && a->arrastrar) a->arrastrar(g);
    if (!_ui) move(_wx + qRound(g.x() - _mx), _wy + qRound(g.y() - _my));
}

void RadioShell::mouseReleaseEvent(QMouseEvent* e) {
    QGraphicsView::mouseReleaseEvent(e);
    if (e->button() != Qt::LeftButton) return;
    auto a = std::move(agarre_);
    agarre_.reset();
    if (a && a->soltar) a->soltar(e->globalPosition());
}

void RadioShell::wheelEvent(QWheelEvent* e) {
    // One step per notification, whatever its size; sideways scrolling is not
    // a turn of the knob.
    const int d = e->angleDelta().y();
    if (d != 0) volumen(d > 0);
    e->accept();
}

void RadioShell::resizeEvent(QResizeEvent* e) {
    QGraphicsView::resizeEvent(e);
    const int w = e->size().width();
    if (std::abs(w - BASE_W * sc) < 1.5) return;
    if (_redim) {
        _rescale(w, false);
        return;
    }
    // A burst of notifications gives one redraw.
    ancho_render_ = w;
    _render_job->start(30);
}

}  // namespace corvane
