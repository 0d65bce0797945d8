/*
 * Implements the map test helpers: they build PNG tiles, answer modal message boxes, pick pop-up
 * menu entries, find tagged items on the canvas and card, and feed synthetic mouse and wheel
 * events into the canvas viewport. Contestador and Menu poll on a 5 ms QTimer, so they act only
 * while events are being pumped, such as inside espera_hasta. MapaTest points XDG_CONFIG_HOME into
 * its temporary folder and makes the tile server answer every request with a pale tile. It also
 * builds profiles and map options aimed at local servers, and abre waits for the canvas to be laid
 * out before returning the panel.
 */
#include "fixture_mapa.h"

#include <QAbstractGraphicsShapeItem>
#include <QApplication>
#include <QBuffer>
#include <QFrame>
#include <QGraphicsSimpleTextItem>
#include <QGraphicsView>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QWheelEvent>
#include <algorithm>

#include "fixture.h"
#include "ui_map/dialogo_mapa.h"
#include "ui_shell/lienzo.h"

namespace corvane::test {

// Fills a TILE by TILE RGB32 image with one colour and encodes it as PNG into memory; the returned
// bytes serve as a tile response body.
std::string tesela_png(QColor color) {
    QImage img(TILE, TILE, QImage::Format_RGB32);
    img.fill(color);
    QByteArray datos;
    QBuffer buf(&datos);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "PNG");
    return datos.toStdString();
}

Contestador::Contestador(QMessageBox::StandardButton respuesta) : respuesta_(respuesta) {
    // The timer keeps running after a box is answered, so every later box is answered too; a box
    // that is not yet visible is left for the next tick.
    QObject::connect(&reloj_, &QTimer::timeout, [this] {
        auto* caja = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!caja || !caja->isVisible()) return;
        QStringList botones;
        for (QAbstractButton* b : caja->buttons()) botones << b->text();
        botones.sort();
        cajas_.push_back({caja->windowTitle(), caja->text(), botones});
        QAbstractButton* b = caja->button(respuesta_);
        // When the box lacks the wanted button, its first listed button is clicked instead.
        if (!b && !caja->buttons().isEmpty()) b = caja->buttons().front();
        if (b) b->click();
    });
    reloj_.start(5);
}

Menu::Menu(QString opcion) : opcion_(std::move(opcion)) {
    QObject::connect(&reloj_, &QTimer::timeout, [this] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) return;
        // Stopping on the first menu found means one Menu object handles exactly one pop-up; when
        // several entries match, the last one wins.
        reloj_.stop();
        QAction* elegida = nullptr;
        for (QAction* a : menu->actions()) {
            entradas_ << (a->isSeparator() ? QString() : a->text());
            if (a->text() == opcion_) elegida = a;
        }
        // The menu is closed before the action is triggered, so the action runs with no pop-up
        // open.
        menu->close();
        if (elegida) elegida->trigger();
    });
    reloj_.start(5);
}

std::vector<QGraphicsItem*> items(const Mapa& m, const QString& rol) {
    const QList<QGraphicsItem*> l = items_con_tag(m.lienzo()->scene(), rol);
    return {l.begin(), l.end()};
}

QColor relleno(const QGraphicsItem* item) {
    auto* s = dynamic_cast<const QAbstractGraphicsShapeItem*>(item);
    return s ? s->brush().color() : QColor();
}

QGraphicsItem* punto_de(const Mapa& m, int64_t issi) {
    for (QGraphicsItem* it : items(m, "unidad"))
        if (it->data(Mapa::DATO_ISSI).toLongLong() == issi) return it;
    return nullptr;
}

QStringList textos(const Mapa& m, const QString& rol) {
    QStringList r;
    for (QGraphicsItem* it : items(m, rol))
        if (auto* t = dynamic_cast<QGraphicsSimpleTextItem*>(it)) r << t->text();
    return r;
}

QPushButton* boton_de_tarjeta(const Mapa& m, const QString& texto) {
    // Returns nullptr while the card is hidden; hidden buttons with matching text are skipped as
    // well.
    if (!m.tarjeta()->isVisible()) return nullptr;
    for (auto* b : m.tarjeta()->findChildren<QPushButton*>())
        if (b->isVisible() && b->text() == texto) return b;
    return nullptr;
}

QStringList textos_de_tarjeta(const Mapa& m) {
    QStringList r;
    for (auto* l : m.tarjeta()->findChildren<QLabel*>())
        if (l->isVisible()) r << l->text();
    return r;
}

namespace {

void raton(Mapa& m, QEvent::Type tipo, QPoint p, Qt::MouseButton b, Qt::MouseButtons pulsados) {
    QWidget* vp = m.lienzo()->viewport();
    QMouseEvent e(tipo, QPointF(p), QPointF(vp->mapToGlobal(p)), b, pulsados, Qt::NoModifier);
    // sendEvent delivers synchronously, so the viewport has handled the event when this returns.
    QApplication::sendEvent(vp, &e);
}

}  // namespace

void pulsa(Mapa& m, QPoint p, Qt::MouseButton b) {
    raton(m, QEvent::MouseButtonPress, p, b, b);
    // The press reports b as held, and the release reports nothing held, as a real click would.
    raton(m, QEvent::MouseButtonRelease, p, b, Qt::NoButton);
}

void arrastra(Mapa& m, QPoint desde, QPoint hasta, int pasos) {
    raton(m, QEvent::MouseButtonPress, desde, Qt::LeftButton, Qt::LeftButton);
    for (int i = 1; i <= pasos; ++i) {
        // QPoint division rounds: from (0,0) to (10,0) in 3 steps the moves land on (3,0), (7,0)
        // and (10,0), ending exactly on hasta; with pasos 0 only the press and release are sent.
        const QPoint p = desde + (hasta - desde) * i / pasos;
        raton(m, QEvent::MouseMove, p, Qt::NoButton, Qt::LeftButton);
    }
    raton(m, QEvent::MouseButtonRelease, hasta, Qt::LeftButton, Qt::NoButton);
}

void rueda(Mapa& m, QPoint p, int delta) {
    QWidget* vp = m.lienzo()->viewport();
    QWheelEvent e(QPointF(p), QPointF(vp->mapToGlobal(p)), QPoint(), QPoint(0, delta), Qt::NoButton,
                  Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(vp, &e);
}

QPointF pixel_de(const Mapa& m, double lat, double lon) {
    const QSize t = m.tam_lienzo();
    // Both the view centre and the point are projected at zoom m.z, and their difference is offset
    // by half the canvas size, so the view centre maps to the canvas middle.
    const auto c = detail::lonlat_a_pixel(m.lat, m.lon, m.z);
    const auto p = detail::lonlat_a_pixel(lat, lon, m.z);
    return {p.x - c.x + t.width() / 2.0, p.y - c.y + t.height() / 2.0};
}

MapaTest::MapaTest() {
    pon_entorno("XDG_CONFIG_HOME", (dir / "xdg").string().c_str());
    root.setGeometry(100, 50, 1000, 700);
    srv.por_defecto({200, tesela_png(QColor(200, 220, 200))});
}

MapaTest::~MapaTest() {
    if (ventana) ventana->close();
    // Waits up to 2000 ms for the QPointer to clear, which happens only once the window is
    // destroyed.
    espera_hasta([&] { return ventana.isNull(); }, 2000);
}

void MapaTest::perfil_para(const Simulador& sim) {
    Perfil p;
    p.nombre = "Simulador";
    p.servidor = "127.0.0.1";
    p.puerto = sim.puerto();
    p.tls = sim.tls();
    p.usuario = std::to_string(Simulador::ISSI);
    p.password = Simulador::CLAVE;
    p.gssis = "214";
    cfg.perfiles = {p};
    cfg.seleccion = p.nombre;
}

void MapaTest::perfil_para_servidor() {
    const std::string base = srv.base();
    Perfil p;
    p.nombre = "Servidor";
    p.servidor = "127.0.0.1";
    // The port is whatever follows the last ':' of the base; a base ending in ":8123" gives 8123.
    p.puerto = std::stoi(base.substr(base.rfind(':') + 1));
    p.tls = false;
    p.usuario = "214001";
    p.password = std::string("x");  // GCC 12 at -O3 warns wrongly on assigning a one-letter literal
    cfg.perfiles = {p};
    cfg.seleccion = p.nombre;
}

OpcionesMapa MapaTest::opciones() const {
    OpcionesMapa op;
    for (const auto& c : CAPAS) op.teselas.bases[std::string(c.nombre)] = srv.base();
    op.teselas.pausa_inicial = std::chrono::milliseconds(200);
    op.limite_ms = 5000;
    return op;
}

Mapa* MapaTest::abre(Senalizacion& cli, OpcionesMapa op, Config* otra) {
    ventana = dialogo_mapa(&root, cli, otra ? *otra : cfg, op);
    Mapa* m = ventana->findChild<Mapa*>();
    // Waits up to 2000 ms for the viewport to exceed 100 px so that pixel helpers see a laid-out
    // canvas; m is returned even if the wait times out.
    espera_hasta([&] { return m->lienzo()->viewport()->width() > 100; }, 2000);
    return m;
}

bool MapaTest::espera_unidades(Mapa& m, size_t cuantas, int ms) {
    return espera_hasta([&] { return m.unidades.size() == cuantas; }, ms);
}

std::unique_ptr<Config> MapaTest::recargada() const {
    // Builds a fresh Config on the same folder and loads it, showing what was saved to disk rather
    // than what cfg holds in memory.
    auto c = std::make_unique<Config>(dir.path());
    c->cargar();
    return c;
}

}  // namespace corvane::test
