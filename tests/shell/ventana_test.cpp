#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QGraphicsEllipseItem>
#include <QGraphicsPathItem>
#include <QGraphicsPixmapItem>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QMouseEvent>
#include <QPainterPath>
#include <QScreen>
#include <QWheelEvent>

#include "fixture.h"
#include "temp_dir.h"
#include "ui_shell/radio_shell.h"

using namespace corvane;
using corvane::test::TempDir;

namespace {

using corvane::test::espera;
using corvane::test::espera_hasta;

// A shell with the test's radio front and a counting volume, that lets the
// test see its state and counts its redraws.
class Shell : public RadioShell {
public:
    Shell(int ancho, const std::filesystem::path& foto, platform::VolumenFake** vol = nullptr)
        : RadioShell(ancho, opciones(foto, vol)) {}

    static Opciones opciones(const std::filesystem::path& foto, platform::VolumenFake** vol) {
        auto v = std::make_unique<platform::VolumenFake>();
        if (vol) *vol = v.get();
        return Opciones{foto, std::move(v)};
    }

    void render(std::optional<double> w = std::nullopt) override {
        ++renders;
        RadioShell::render(w);
    }
    void regen_leds() override { ++leds; }
    void dibujar_controles_extra() override {
        // One button of the subclass (tagged ui) and one plain label.
        boton = rr(X(400), Y(600), X(480), Y(640), Z(8), Estilo{"#333333", "", 1, {TAG_UI}});
        etiqueta = texto(X(700), Y(620), "ETIQUETA", fuente(12, Peso::bold), "#ffffff");
    }

    using RadioShell::_bg_item;
    using RadioShell::_foto;
    using RadioShell::_fuentes_px;
    using RadioShell::_imgs;
    using RadioShell::_mask;
    using RadioShell::_redim;
    using RadioShell::sc;

    int renders = 0, leds = 0;
    QGraphicsPathItem* boton = nullptr;
    TextoItem* etiqueta = nullptr;
};

// Mouse gestures in screen coordinates, delivered as the window system would.
class Raton {
public:
    explicit Raton(QGraphicsView& v) : v_(v) {}

    void pulsa(QPointF local) {
        g_ = v_.mapToGlobal(local);
        envia(QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton);
    }
    void mueve(double dx, double dy) {
        g_ += QPointF(dx, dy);
        envia(QEvent::MouseMove, Qt::NoButton, Qt::LeftButton);
    }
    // Small motions of at most `paso` pixels each.
    void arrastra(double dx, double dy, double paso) {
        const int n = std::max(1, int(std::ceil(std::max(std::abs(dx), std::abs(dy)) / paso)));
        for (int i = 0; i < n; ++i) {
            mueve(dx / n, dy / n);
            espera(0);
        }
    }
    void suelta() { envia(QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton); }

private:
    void envia(QEvent::Type tipo, Qt::MouseButton b, Qt::MouseButtons bs) {
        const QPointF local = g_ - QPointF(v_.geometry().topLeft());
        QMouseEvent e(tipo, local, local, g_, b, bs, Qt::NoModifier);
        QCoreApplication::sendEvent(v_.viewport(), &e);
    }
    QGraphicsView& v_;
    QPointF g_;
};

class Ventana : public ::testing::Test {
protected:
    void SetUp() override { foto = corvane::test::foto_prueba(dir.path()); }

    std::unique_ptr<Shell> abre(int ancho, bool con_foto = true) {
        auto s = std::make_unique<Shell>(ancho, con_foto ? foto : dir / "no_hay.png", &vol);
        s->show();
        s->render();
        espera(20);
        return s;
    }

    // Centre of a grip, in window pixels.
    static QPointF centro(const Shell& s, Caja c) {
        return {s.X((c.x0 + c.x1) / 2.0), s.Y((c.y0 + c.y1) / 2.0)};
    }

    TempDir dir;
    std::filesystem::path foto;
    platform::VolumenFake* vol = nullptr;
};

constexpr Caja NW{118, 98, 182, 158}, SE{1178, 652, 1246, 712}, PERILLA{118, 398, 226, 508};

}  // namespace

TEST_F(Ventana, ConstruidaCentradaAUnTercio) {
    const QRect pantalla = QGuiApplication::primaryScreen()->geometry();
    ASSERT_EQ(pantalla.size(), QSize(1920, 1080));
    for (auto [ancho, alto] : {std::pair{1000, 560}, {620, 347}, {1500, 841}}) {
        Shell s(ancho, foto);
        s.show();
        espera(10);
        EXPECT_EQ(s.size(), QSize(ancho, alto));
        EXPECT_EQ(s.x(), (1920 - ancho) / 2);
        EXPECT_EQ(s.y(), (1080 - alto) / 3);
        EXPECT_DOUBLE_EQ(s.sc, ancho / 1159.0);
        EXPECT_TRUE(s.windowFlags() & Qt::FramelessWindowHint);
        // Nothing drawn before the first render.
        EXPECT_TRUE(s.lienzo()->items().isEmpty());
        EXPECT_EQ(s.renders, 0);
    }
}

TEST_F(Ventana, EscalasYRenderLimitado) {
    auto s = abre(1000);
    EXPECT_DOUBLE_EQ(s->X(98), 0.0);
    EXPECT_DOUBLE_EQ(s->Y(724), 650 * 1000 / 1159.0);
    EXPECT_DOUBLE_EQ(s->Z(13), 13 * 1000 / 1159.0);
    ASSERT_NE(s->_bg_item, nullptr);
    EXPECT_EQ(s->_imgs.at(0).width(), 1000);

    s->render(1600);
    EXPECT_DOUBLE_EQ(s->sc, 1500 / 1159.0);
    EXPECT_EQ(s->_imgs.at(0).size(), QSize(1500, 841));
    s->render(300);
    EXPECT_DOUBLE_EQ(s->sc, 620 / 1159.0);
    // Every render rebuilds from scratch.
    const int items = s->lienzo()->items().size();
    s->render();
    EXPECT_EQ(s->lienzo()->items().size(), items);
}

TEST_F(Ventana, ForaDelContornoTransparente) {
    for (int ancho : {620, 1000, 1500}) {
        auto s = abre(ancho);
        const QRegion m = s->mask();
        ASSERT_FALSE(m.isEmpty()) << ancho;
        const double sc = ancho / 1159.0;
        // Corners out, body in; the outline at photograph (112, 92)–(1245, 712).
        EXPECT_FALSE(m.contains(QPoint(1, 1))) << ancho;
        EXPECT_FALSE(m.contains(QPoint(s->width() - 2, s->height() - 2))) << ancho;
        EXPECT_FALSE(m.contains(QPoint(int(5 * sc), s->height() / 2))) << ancho;
        EXPECT_TRUE(m.contains(QPoint(int(20 * sc), s->height() / 2))) << ancho;
        EXPECT_TRUE(m.contains(QPoint(s->width() / 2, s->height() / 2))) << ancho;
        // The close button sits partly over the outline's corner and shows
        // whole, as on a colour-keyed window.
        const QPointF boton(1159 * sc - s->Z(46) + s->Z(13), s->Z(16) + s->Z(13));
        EXPECT_TRUE(m.contains(boton.toPoint())) << ancho;
        // What is drawn matches the shape: the key colour never shows.
        const QImage img = s->grab().toImage();
        EXPECT_NE(img.pixel(s->width() / 2, s->height() / 2) | 0xff000000, TRANSP_RGB);
        EXPECT_EQ(img.pixel(1, 1) | 0xff000000, TRANSP_RGB);
        // Nor does a blend with it: the button's rim past the outline has no
        // pink fringe.
        QPainterPath contorno;
        contorno.addRoundedRect(QRectF(14 * sc, 18 * sc, 1133 * sc, 620 * sc), 57 * sc, 57 * sc);
        const int r = int(s->Z(13)) + 3;
        int rosas = 0;
        for (int y = int(boton.y()) - r; y <= int(boton.y()) + r; ++y)
            for (int x = int(boton.x()) - r; x <= int(boton.x()) + r; ++x) {
                if (!m.contains(QPoint(x, y)) || !img.rect().contains(x, y)) continue;
                // Pixels of the photograph, and its edge, are not the button's.
                if (contorno.intersects(QRectF(x - 1.5, y - 1.5, 4, 4))) continue;
                const QColor c = img.pixelColor(x, y);
                rosas += c.red() > c.green() + 40 && c.blue() > c.green() + 40;
            }
        EXPECT_EQ(rosas, 0) << ancho;
    }
}

TEST_F(Ventana, SinFotoRectanguloAzulSinTransparencia) {
    auto s = abre(1000, false);
    EXPECT_TRUE(s->_foto.isNull());
    EXPECT_EQ(s->_bg_item, nullptr);
    EXPECT_TRUE(s->mask().isEmpty());
    const QImage img = s->grab().toImage();
    for (QPoint p : {QPoint(0, 0), QPoint(999, 0), QPoint(0, 559), QPoint(999, 559), QPoint(500, 280)})
        EXPECT_EQ(img.pixelColor(p), QColor("#12305c")) << p.x() << "," << p.y();
    // The controls are there all the same (knob, the subclass's button, close button
    // with its hard rim, cross, four grips), the close button's cross drawn
    // light on its dark disc, centred on it.
    EXPECT_EQ(items_con_tag(s->lienzo(), TAG_UI).size(), 1 + 1 + 3 + 4);
    const QPoint c = QPointF(1000 - s->Z(46) + s->Z(13), s->Z(16) + s->Z(13)).toPoint();
    int claros = 0;
    for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) claros += img.pixelColor(c + QPoint(dx, dy)).lightness() > 120;
    EXPECT_GT(claros, 3);
    EXPECT_EQ(img.pixelColor(c + QPoint(int(s->Z(11)), 0)).lightness(), QColor("#2a2a2d").lightness());
}

TEST_F(Ventana, GripSeDerechaCrece) {
    auto s = abre(1000);
    const QRect antes = s->geometry();
    Raton r(*s);
    r.pulsa(centro(*s, SE));
    r.arrastra(200, 0, 7);
    espera(10);
    EXPECT_TRUE(s->_redim);
    EXPECT_EQ(s->geometry(), QRect(antes.topLeft(), QSize(1200, 672)));
    EXPECT_EQ(s->leds, 0);
    r.suelta();
    espera(50);
    EXPECT_FALSE(s->_redim);
    EXPECT_EQ(s->geometry(), QRect(antes.topLeft(), QSize(1200, 672)));
    EXPECT_DOUBLE_EQ(s->sc, 1200 / 1159.0);
    EXPECT_EQ(s->leds, 1);
    EXPECT_EQ(s->_imgs.at(0).size(), QSize(1200, 672));
    EXPECT_EQ(s->renders, 1);  // the grips rescale; no full redraw follows
    // Items moved with the scale: the subclass's button sits at its new place.
    EXPECT_NEAR(s->boton->path().boundingRect().left(), s->X(400), 0.01);
    EXPECT_FALSE(s->mask().contains(QPoint(1, 1)));
    EXPECT_TRUE(s->mask().contains(QPoint(1100, 600)));
}

TEST_F(Ventana, GripNoIzquierdaEncogeHastaElMinimo) {
    auto s = abre(1000);
    const QRect antes = s->geometry();
    Raton r(*s);
    r.pulsa(centro(*s, NW));
    r.arrastra(500, 0, 25);
    r.suelta();
    espera(50);
    EXPECT_EQ(s->size(), QSize(620, 347));
    EXPECT_EQ(s->geometry().bottomRight(), antes.bottomRight());
    EXPECT_DOUBLE_EQ(s->sc, 620 / 1159.0);
}

TEST_F(Ventana, GripEnVerticalNoCambiaNada) {
    auto s = abre(1000);
    const QRect antes = s->geometry();
    for (Caja c : {NW, SE}) {
        Raton r(*s);
        r.pulsa(centro(*s, c));
        r.arrastra(0, 150, 10);
        r.arrastra(0, -300, 10);
        r.suelta();
        espera(50);
        EXPECT_EQ(s->geometry(), antes);
        EXPECT_DOUBLE_EQ(s->sc, 1000 / 1159.0);
    }
}

TEST_F(Ventana, FuentesQuietasDuranteElArrastreYAjustadasAlSoltar) {
    auto s = abre(1159);
    const QFont& f = s->fuente(12, Peso::bold);
    EXPECT_EQ(f.pointSize(), 12);
    EXPECT_EQ(&f, &s->fuente(12, Peso::bold));  // one shared object per key
    EXPECT_EQ(s->etiqueta->font().pointSize(), 12);
    const QPointF ancla = s->etiqueta->pos();

    Raton r(*s);
    r.pulsa(centro(*s, NW));
    r.arrastra(539, 0, 30);
    espera(20);
    EXPECT_EQ(s->width(), 620);
    EXPECT_EQ(f.pointSize(), 12);
    EXPECT_EQ(s->etiqueta->font().pointSize(), 12);
    // Positions follow at once; the background is the cheap one meanwhile.
    EXPECT_NEAR(s->etiqueta->pos().x(), ancla.x() * 620 / 1159.0, 0.01);
    EXPECT_EQ(s->_imgs.at(0).width(), 620);
    r.suelta();
    espera(20);
    EXPECT_EQ(f.pointSize(), 6);  // max(int(12 · 620/1159), 6)
    EXPECT_EQ(s->etiqueta->font().pointSize(), 6);
    // The anchor stays put when the font changes.
    EXPECT_NEAR(s->etiqueta->pos().x(), ancla.x() * 620 / 1159.0, 0.01);
    EXPECT_NEAR(s->etiqueta->sceneBoundingRect().center().x(), s->etiqueta->pos().x(), 0.6);
    // A new key takes the current scale.
    EXPECT_EQ(s->fuente(20).pointSize(), 10);
    EXPECT_EQ(s->fuente(4).pointSize(), 6);
}

TEST_F(Ventana, PerillaUnPasoPorCadaDocePixeles) {
    auto s = abre(1000);
    Raton r(*s);
    r.pulsa(centro(*s, PERILLA));
    r.arrastra(0, -30, 3);  // ten motions of 3 px
    EXPECT_EQ(vol->subidas, 2);
    r.suelta();

    r.pulsa(centro(*s, PERILLA));
    r.mueve(0, -30);  // one jump: one step at most
    EXPECT_EQ(vol->subidas, 3);
    r.mueve(0, 11);
    EXPECT_EQ(vol->bajadas, 0);
    r.mueve(0, 13);  // 24 down from the last step
    EXPECT_EQ(vol->bajadas, 1);
    r.suelta();
    EXPECT_EQ(vol->subidas, 3);
    EXPECT_EQ(s->geometry().topLeft(), QPoint(460, 173));  // the knob never moves the window
}

TEST_F(Ventana, RuedaUnPasoPorAviso) {
    auto s = abre(1000);
    auto rueda = [&](QPoint delta) {
        const QPointF p(500, 300);
        QWheelEvent e(p, s->mapToGlobal(p), QPoint(), delta, Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                      false);
        QCoreApplication::sendEvent(s->viewport(), &e);
    };
    rueda({0, 120});
    rueda({0, 1});
    rueda({0, -480});
    rueda({120, 0});  // sideways: no step
    EXPECT_EQ(vol->subidas, 2);
    EXPECT_EQ(vol->bajadas, 1);
}

TEST_F(Ventana, ArrastrarElCuerpoMueveLosControlesNo) {
    auto s = abre(1000);
    const QPoint inicio = s->pos();
    struct Caso {
        const char* nombre;
        QPointF punto;
        bool mueve;
    };
    const Caso casos[] = {
        {"cuerpo", {s->X(700), s->Y(400)}, true},
        {"etiqueta sin ui", s->etiqueta->sceneBoundingRect().center(), true},
        {"boton con ui", s->boton->sceneBoundingRect().center(), false},
        {"perilla", centro(*s, PERILLA), false},
    };
    for (const auto& c : casos) {
        const QPoint antes = s->pos();
        Raton r(*s);
        r.pulsa(c.punto);
        r.arrastra(40, 25, 10);
        r.suelta();
        espera(10);
        EXPECT_EQ(s->pos(), c.mueve ? antes + QPoint(40, 25) : antes) << c.nombre;
    }
    EXPECT_EQ(s->pos(), inicio + QPoint(80, 50));
    EXPECT_EQ(s->size(), QSize(1000, 560));
}

TEST_F(Ventana, CambiosDeTamanoAgrupados) {
    auto s = abre(1000);
    s->renders = 0;
    s->resize(900, 504);
    espera(5);
    s->resize(910, 510);
    espera(5);
    s->resize(920, 516);
    EXPECT_EQ(s->renders, 0);
    EXPECT_TRUE(espera_hasta([&] { return s->renders > 0; }));
    espera(100);
    EXPECT_EQ(s->renders, 1);
    EXPECT_DOUBLE_EQ(s->sc, 920 / 1159.0);
    // A change below 1.5 pixels is no change.
    s->resize(921, 516);
    espera(80);
    EXPECT_EQ(s->renders, 1);
}

TEST_F(Ventana, BotonDeCierre) {
    auto s = abre(1000);
    int cerrada = 0;
    QObject::connect(s.get(), &RadioShell::cerrada, [&] { ++cerrada; });
    const double rho = s->Z(13);
    const QPointF centro_boton(1000 - s->Z(46) + rho, s->Z(16) + rho);
    auto* item = s->itemAt(centro_boton.toPoint());
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(tiene_tag(item, TAG_UI));
    EXPECT_EQ(item->cursor().shape(), Qt::PointingHandCursor);
    Raton r(*s);
    r.pulsa(centro_boton);
    r.suelta();
    EXPECT_EQ(cerrada, 1);
    EXPECT_FALSE(s->isVisible());
}

TEST_F(Ventana, CursoresDeControles) {
    auto s = abre(1000);
    auto cursor = [&](QPointF p) { return s->itemAt(p.toPoint())->cursor().shape(); };
    EXPECT_EQ(cursor(centro(*s, PERILLA)), Qt::SizeVerCursor);
    EXPECT_EQ(cursor(centro(*s, NW)), Qt::SizeFDiagCursor);
    EXPECT_EQ(cursor(centro(*s, SE)), Qt::SizeFDiagCursor);
    EXPECT_EQ(cursor(centro(*s, Caja{1178, 98, 1242, 158})), Qt::SizeBDiagCursor);
    EXPECT_EQ(cursor(centro(*s, Caja{118, 652, 186, 712})), Qt::SizeBDiagCursor);
}

TEST_F(Ventana, RectanguloRedondeadoConCurvasCuadraticas) {
    auto s = abre(1000);
    auto* item = s->rr(10, 20, 110, 70, 20, Estilo{"#ff0000", "#000000", 2, {"x"}});
    const QPainterPath p = item->path();
    // Starts at the middle of the last edge, r/2 from the corner.
    EXPECT_EQ(p.elementAt(0).x, 20.0);
    EXPECT_EQ(p.elementAt(0).y, 20.0);
    EXPECT_EQ(p.boundingRect(), QRectF(10, 20, 100, 50));
    EXPECT_FALSE(p.contains(QPointF(11, 21)));   // the corner is cut
    EXPECT_TRUE(p.contains(QPointF(10.5, 45)));  // straight sides
    EXPECT_TRUE(p.contains(QPointF(60, 20.5)));
    // The corner's curve: from (x1 − r/2, y0) to (x1, y0 + r/2) with the
    // corner as control; its middle lies at a quarter of the way in.
    EXPECT_TRUE(p.contains(QPointF(110 - 2.5 - 0.3, 20 + 2.5 + 0.3)));
    EXPECT_FALSE(p.contains(QPointF(110 - 2.5 + 0.3, 20 + 2.5 - 0.3)));
    EXPECT_EQ(item->brush().color(), QColor("#ff0000"));
    EXPECT_EQ(item->pen().widthF(), 2.0);
    EXPECT_TRUE(tiene_tag(item, "x"));
    auto* sin = s->rr(0, 0, 10, 10, 2);
    EXPECT_EQ(sin->pen().style(), Qt::NoPen);
    EXPECT_EQ(sin->brush().style(), Qt::NoBrush);
}

TEST_F(Ventana, ClickConManoYUnaLlamadaPorPulsacion) {
    auto s = abre(1000);
    int llamadas = 0;
    auto* item = s->rr(s->X(600), s->Y(300), s->X(700), s->Y(350), 5, Estilo{"#00ff00", "", 1, {TAG_UI}});
    s->click(item, [&] { ++llamadas; });
    EXPECT_EQ(item->cursor().shape(), Qt::PointingHandCursor);
    Raton r(*s);
    r.pulsa(item->sceneBoundingRect().center());
    r.arrastra(5, 0, 5);
    r.suelta();
    EXPECT_EQ(llamadas, 1);
    // A click elsewhere does not call it.
    r.pulsa(QPointF(s->X(700), s->Y(450)));
    r.suelta();
    EXPECT_EQ(llamadas, 1);
}
