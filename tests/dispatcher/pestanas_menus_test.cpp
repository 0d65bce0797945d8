// Tabs, the logo view, the connection and recorder menus and the recorder's
// group choice, on the offscreen platform.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QGraphicsPixmapItem>
#include <QMenu>
#include <QPainter>
#include <QPushButton>

#include "fixture.h"

namespace corvane::test {
namespace {

using namespace std::chrono_literals;

constexpr double COLUMNA[5] = {402.4, 495.2, 588.0, 680.8, 773.6};
constexpr double FILA = 521;

QAction* accion(QMenu* m, const QString& texto) {
    if (!m) return nullptr;
    for (auto* a : m->actions())
        if (a->text() == texto) return a;
    return nullptr;
}

QStringList textos_menu(QMenu* m) {
    QStringList r;
    if (m)
        for (auto* a : m->actions()) r << (a->isSeparator() ? QStringLiteral("-") : a->text());
    return r;
}

TEST(Pestanas, CambiosDeVista) {
    ConsolaVentana v;
    auto& d = *v.d;
    ASSERT_TRUE(hasta([&] { return d.marco() != nullptr; }));
    v.clic(COLUMNA[1], FILA);
    EXPECT_EQ(d.ctl.vista, Vista::sds);
    v.clic(COLUMNA[1], FILA);  // an open tab goes back to the radio
    EXPECT_EQ(d.ctl.vista, Vista::radio);
    v.clic(COLUMNA[1], 553);
    v.clic(COLUMNA[2], FILA);
    EXPECT_EQ(d.ctl.vista, Vista::privada);

    // UNIDADES on the front, from another view: the radio view with the units.
    v.clic(COLUMNA[1], FILA);
    v.clic(1181, 330);
    EXPECT_EQ(d.ctl.vista, Vista::radio);
    EXPECT_EQ(d.ctl.panel, Panel::unidades);
}

// The Mapa and Ajustes tabs open one window each, raised again on a second
// press; closing the console with both open takes them along.
TEST(Pestanas, MapaYAjustesUnaVentanaCadaUno) {
    auto ventanas = [](const QString& titulo) {
        int n = 0;
        for (auto* w : QApplication::topLevelWidgets())
            if (w->windowTitle() == titulo && w->isVisible()) ++n;
        return n;
    };
    {
        ConsolaVentana v;
        ASSERT_TRUE(hasta([&] { return v.d->marco() != nullptr; }));
        for (int vez = 0; vez < 2; ++vez) {
            v.clic(COLUMNA[3], FILA);
            v.clic(COLUMNA[4], FILA);
        }
        EXPECT_EQ(ventanas(QStringLiteral("Mapa de unidades")), 1);
        EXPECT_EQ(ventanas(QStringLiteral("Ajustes")), 1);
        EXPECT_EQ(v.d->ctl.vista, Vista::radio) << "the windows leave the view alone";
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(ventanas(QStringLiteral("Mapa de unidades")), 0);
    EXPECT_EQ(ventanas(QStringLiteral("Ajustes")), 0);
}

TEST(Pestanas, LogoCuadradoYSinLogotipo) {
    ConsolaVentana v;
    auto& d = *v.d;
    QImage ancho(300, 200, QImage::Format_ARGB32);
    ancho.fill(QColor(200, 30, 30));
    ASSERT_TRUE(ancho.save(QString::fromStdString((v.cfg.carpeta() / "logo.png").string())));

    ASSERT_TRUE(hasta([&] { return d.marco() != nullptr; }));
    d.ctl._toggle_logo();
    ASSERT_TRUE(hasta([&] { return !d._img_logo(300).isNull(); }));
    const QImage img = d._img_logo(300);
    EXPECT_EQ(img.size(), QSize(300, 300));
    EXPECT_EQ(qAlpha(img.pixel(150, 10)), 0);     // above the picture: transparent
    EXPECT_EQ(qAlpha(img.pixel(150, 150)), 255);  // the picture itself
    EXPECT_EQ(qAlpha(img.pixel(150, 289)), 0);
    EXPECT_EQ(d._img_logo(8).size(), QSize(32, 32));
    EXPECT_TRUE(v.textos().contains("INDICATIVO"));

    // Unreadable: the reason instead of the picture.
    std::ofstream(v.cfg.carpeta() / "logo.png") << "no es una imagen";
    d.ctl._toggle_logo();
    d.ctl._toggle_logo();
    ASSERT_TRUE(hasta([&] { return v.textos().contains("(sin logotipo)\nNo se puede leer logo.png"); }));
    v.clic(490, 358);
    EXPECT_EQ(d.ctl.vista, Vista::radio);
}

// A large logo is scaled once, away from the window's thread: a redraw at
// the same size shows the very same picture, and a new size brings one made
// for it.
TEST(Pestanas, LogoGrandeSeEscalaUnaVezPorTamano) {
    ConsolaVentana v;
    auto& d = *v.d;
    QImage grande(1500, 1000, QImage::Format_ARGB32);
    grande.fill(QColor(30, 90, 200));
    ASSERT_TRUE(grande.save(QString::fromStdString(platform::ruta_utf8(v.cfg.carpeta() / "logo.png"))));
    ASSERT_TRUE(hasta([&] { return d.marco() != nullptr; }));

    // The picture centred on the view's logo point.
    auto logo = [&]() -> QGraphicsPixmapItem* {
        for (auto* i : d.lienzo()->items())
            if (auto* p = dynamic_cast<QGraphicsPixmapItem*>(i); p && p != d.marco()->led_item &&
                                                                 std::abs(p->pos().x() - d.X(490)) < 0.5 &&
                                                                 std::abs(p->pos().y() - d.Y(358)) < 0.5)
                return p;
        return nullptr;
    };
    auto del_tamano = [&] {
        auto* p = logo();
        return p && p->pixmap().width() == static_cast<int>(d.Z(236)) &&
               p->pixmap().height() == static_cast<int>(d.Z(236));
    };
    // Once the worker's picture is in, a redraw shows that same picture.
    auto se_queda = [&] {
        if (!del_tamano()) return false;
        const qint64 antes = logo()->pixmap().cacheKey();
        d.render();
        return del_tamano() && logo()->pixmap().cacheKey() == antes;
    };
    d.ctl._toggle_logo();
    // Generous: scaling a large picture is slow in the sanitizer build.
    ASSERT_TRUE(hasta(se_queda, 60000));
    const qint64 primera = logo()->pixmap().cacheKey();
    for (int i = 0; i < 3; ++i) {
        d.render();
        ASSERT_TRUE(logo());
        EXPECT_EQ(logo()->pixmap().cacheKey(), primera);
    }
    d.resize(1400, static_cast<int>(1400 / ASPECT));
    ASSERT_TRUE(hasta([&] { return std::abs(d.escala() - 1400.0 / BASE_W) < 1e-9 && se_queda(); }, 60000));
    const qint64 segunda = logo()->pixmap().cacheKey();
    EXPECT_NE(segunda, primera);
    d.render();
    EXPECT_EQ(logo()->pixmap().cacheKey(), segunda);
}

TEST(Menus, MenuDeConexionConPerfiles) {
    Simulador sim;
    ConsolaVentana v(&sim);
    auto& d = *v.d;
    Perfil otro = d.cfg.perfiles[0];
    otro.nombre = "R&D";
    otro.gssis = "301";
    d.cfg.perfiles.push_back(otro);
    ASSERT_TRUE(hasta([&] { return d.cli.conectado(); }));

    v.clic(172, 225);  // the green button
    ASSERT_TRUE(d.menu_);
    EXPECT_EQ(textos_menu(d.menu_),
              (QStringList{"Desconectar", "-", "● Prueba", "   R&&D", "-", "Editar perfil…", "Nuevo perfil…",
                           "Borrar perfil «Prueba»…", "Unidades conectadas…", "-", "Ayuda", "Salir"}));

    // Another profile while connected: disconnect now, connect 600 ms later.
    accion(d.menu_, "   R&&D")->trigger();
    EXPECT_EQ(d.ctl.tg_sel, 301);
    EXPECT_EQ(std::string(d.cli.estado()), OFFLINE);
    ASSERT_TRUE(hasta([&] { return std::string(d.cli.estado()) != OFFLINE; }, 3000));
    ASSERT_TRUE(hasta([&] { return d.cli.conectado(); }));

    d._menu_conexion();
    accion(d.menu_, "Desconectar")->trigger();
    d._menu_conexion();
    EXPECT_TRUE(accion(d.menu_, "Conectar"));
    accion(d.menu_, "● R&&D")->trigger();
    gira(900);
    EXPECT_EQ(std::string(d.cli.estado()), OFFLINE);  // disconnected: no reconnection

    // Deleting the last profile, then "Conectar", asks for connection data.
    d.cfg.perfiles.resize(1);
    d.cfg.seleccion = d.cfg.perfiles[0].nombre;
    d._menu_conexion();
    accion(d.menu_, "Borrar perfil «Prueba»…")->trigger();
    EXPECT_EQ(v.cajas->saca(), std::vector<QString>{"pregunta Borrar perfil: ¿Borrar el perfil «Prueba»?"});
    EXPECT_TRUE(d.cfg.perfiles.empty());
    d._menu_conexion();
    EXPECT_FALSE(accion(d.menu_, "Borrar perfil «Prueba»…"));
    accion(d.menu_, "Conectar")->trigger();
    EXPECT_EQ(v.cajas->saca(), std::vector<QString>{"perfil 1 0"});
}

TEST(Menus, GrabadoraYSuEleccionDeGrupos) {
    ConsolaVentana v;
    auto& d = *v.d;
    ASSERT_TRUE(hasta([&] { return d.marco() != nullptr; }));

    d._menu_grabar();
    EXPECT_EQ(textos_menu(d.menu_),
              (QStringList{"   Grabar todo el tráfico", "   Grabar solo unos GSSI…", "● No grabar", "-",
                           "Repetir último", "Grabaciones…", "Abrir carpeta de grabaciones"}));
    accion(d.menu_, "   Grabar solo unos GSSI…")->trigger();
    EXPECT_EQ(v.cajas->saca(),
              std::vector<QString>{"info Grabadora: Configura primero los GSSI en el perfil."});

    Perfil p;
    p.gssis = "2145, 214";
    d.cfg.perfiles = {p};
    d.cfg.seleccion = p.nombre;
    d.cfg.tg_names = {{"2145", "Levante"}};
    d._elegir_gssis_grabar();
    QWidget* w = d.grupos_grabar_;
    ASSERT_TRUE(w);
    EXPECT_EQ(w->windowTitle(), "Grabar estos grupos");
    EXPECT_EQ(w->size(), QSize(300, 120 + 26 * 2));
    EXPECT_EQ(w->pos(), d.pos() + QPoint(200, 120));
    auto* levante = w->findChild<QCheckBox*>("gssi_2145");
    auto* nacional = w->findChild<QCheckBox*>("gssi_214");
    ASSERT_TRUE(levante && nacional);
    EXPECT_EQ(levante->text(), "2145  Levante");
    EXPECT_EQ(nacional->text(), "214");

    QPushButton* grabar = nullptr;
    for (auto* b : w->findChildren<QPushButton*>())
        if (b->text() == "Grabar estos") grabar = b;
    ASSERT_TRUE(grabar);
    grabar->click();
    EXPECT_EQ(v.cajas->saca(), std::vector<QString>{"info Grabadora: Marca al menos un grupo."});
    EXPECT_TRUE(d.grupos_grabar_);

    nacional->setChecked(true);
    levante->setChecked(true);
    grabar->click();
    ASSERT_TRUE(hasta([&] { return !d.grupos_grabar_; }));
    EXPECT_EQ(d.cfg.audio.lee(ajuste::GRABAR_MODO), "seleccion");
    EXPECT_EQ(d.cfg.audio.get("grabar_gssis"), Json({2145, 214}));
    d._menu_grabar();
    EXPECT_TRUE(accion(d.menu_, "● Grabar solo unos GSSI…"));
    d.menu_->close();
}

// "Ayuda" hands the desktop the guide that the build lays out as it is
// installed: share/corvane/guia/index.html beside bin/.
TEST(Menus, AyudaAbreLaGuiaInstalada) {
    ConsolaVentana v;
    auto& d = *v.d;
    ASSERT_TRUE(hasta([&] { return d.marco() != nullptr; }));
    const std::filesystem::path guia = CORVANE_GUIA;
    ASSERT_TRUE(std::filesystem::is_regular_file(guia));
    v.clic(172, 225);  // the green button
    ASSERT_TRUE(accion(d.menu_, "Ayuda"));
    accion(d.menu_, "Ayuda")->trigger();
    ASSERT_EQ(v.urls->size(), 1u);
    EXPECT_TRUE(std::filesystem::equivalent(platform::ruta_de_utf8(v.urls->front()), guia))
        << v.urls->front();
    EXPECT_TRUE(v.cajas->saca().empty());
}

// Without the guide where the program keeps its data, the desktop is asked
// nothing and a box says so.
TEST(Menus, AyudaSinGuiaLoDice) {
    TempDir otra;
    std::filesystem::create_directories(otra.path() / "sin_guia");
    std::filesystem::create_directories(otra.path() / "guia_carpeta" / "guia" / "index.html");
    const struct {
        const char* caso;
        std::optional<std::filesystem::path> recursos;
    } casos[] = {
        {"no data folder at all", std::nullopt},
        {"a data folder without the guide", otra.path() / "sin_guia"},
        {"a folder where the page should be", otra.path() / "guia_carpeta"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.caso);
        ConsolaVentana v(nullptr, {1000, nullptr, {}}, [r = c.recursos] { return r; });
        auto& d = *v.d;
        ASSERT_TRUE(hasta([&] { return d.marco() != nullptr; }));
        d._menu_conexion();
        accion(d.menu_, "Ayuda")->trigger();
        EXPECT_TRUE(v.urls->empty());
        EXPECT_EQ(
            v.cajas->saca(),
            std::vector<QString>{"info Ayuda: No se encuentra la guía de uso (guia/index.html), que se "
                                 "instala con el programa. También se puede leer en la carpeta docs/guia "
                                 "del código fuente."});
        d.menu_->close();
    }
}

TEST(Menus, CarpetasSeCreanYSeAbren) {
    ConsolaVentana v;
    auto& d = *v.d;
    ASSERT_TRUE(hasta([&] { return d.marco() != nullptr; }));
    const auto rec = d.cfg.rec_dir();
    ASSERT_FALSE(std::filesystem::exists(rec));
    // The recordings key opens the recordings window; its own menu, the folder.
    v.clic(610, 675);
    ASSERT_TRUE(d.grabaciones_);
    EXPECT_EQ(d.grabaciones_->windowTitle(), "Grabaciones");
    EXPECT_TRUE(v.urls->empty());
    v.menu_contextual(610, 675, "Abrir carpeta de grabaciones");
    EXPECT_TRUE(std::filesystem::is_directory(rec));
    v.clic(500, 675);  // data key
    ASSERT_EQ(v.urls->size(), 2u);
    EXPECT_TRUE(misma_ruta((*v.urls)[0], rec)) << (*v.urls)[0];
    EXPECT_TRUE(misma_ruta((*v.urls)[1], d.cfg.carpeta())) << (*v.urls)[1];
}

}  // namespace
}  // namespace corvane::test
