// The main window itself on the offscreen platform: where it opens, what a
// resize by the window system or by a corner grip leaves behind, the closing
// that a refused notice makes, the caret of its fields and the cursor over
// its clickable zones, and names of folders beyond ASCII.
#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <QGraphicsPathItem>
#include <QGraphicsPixmapItem>
#include <QLineEdit>
#include <QScreen>

#include "fixture.h"

namespace corvane::test {
namespace {

using namespace std::chrono_literals;

std::string rx_de(int64_t source, int64_t gssi, const std::string& callsign) {
    return Json{{"t", "rx"}, {"on", true}, {"gssi", gssi}, {"source", source}, {"callsign", callsign}}.dump();
}

int lado_led(const Dispatcher& d) {
    return std::max(static_cast<int>(d.Z(30)), 14);
}

// A stored place on no screen (a laptop taken off its dock) puts the window
// back where a first start would; one that still shows enough of it to take
// hold of is kept.
TEST(Ventana, PosicionGuardadaFueraDeLaPantallaVuelveAElla) {
    const QRect pantalla = QGuiApplication::primaryScreen()->geometry();
    const QPoint inicial(pantalla.x() + (pantalla.width() - 1000) / 2,
                         pantalla.y() + (pantalla.height() - 560) / 3);
    struct Caso {
        const char* nombre;
        int x, y;
        QPoint esperada;
    };
    const std::vector<Caso> casos = {
        {"otra pantalla a la derecha", 2500, 300, inicial},
        {"lejos abajo", 5000, 4000, inicial},
        {"casi toda a la izquierda", -990, 100, inicial},
        {"por encima", 200, -700, inicial},
        {"dentro", 100, 80, QPoint(100, 80)},
        {"asomando lo bastante", pantalla.width() - 200, 500, QPoint(pantalla.width() - 200, 500)},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nombre);
        ConsolaVentana v(nullptr, {1000, Json{{"ancho", 1000}, {"x", c.x}, {"y", c.y}}, {}});
        EXPECT_EQ(v.d->pos(), c.esperada);
    }
}

// Refusing the legal notice closes the console like any other close: its
// width and place are stored.
TEST(Ventana, RechazarElAvisoGuardaLaGeometria) {
    ConsolaVentana v(nullptr, {1000, Json{{"ancho", 1000}, {"x", 120}, {"y", 90}}, {}});
    v.cfg.audio.set("legal_ok", false);
    v.cajas->acepta_legal = false;
    auto& d = *v.d;
    bool cerrada = false;
    QObject::connect(&d, &RadioShell::cerrada, [&] { cerrada = true; });
    d.move(140, 100);
    ASSERT_TRUE(hasta([&] { return cerrada; }));
    EXPECT_EQ(v.cajas->saca().front(), "legal");
    EXPECT_EQ(v.cfg.ventana, (Json{{"ancho", 1000}, {"x", 140}, {"y", 100}}));
    Config leido(v.datos);
    leido.cargar();
    EXPECT_EQ(leido.ventana, (Json{{"ancho", 1000}, {"x", 140}, {"y", 100}}));
    EXPECT_FALSE(leido.audio.lee(ajuste::LEGAL_OK));
}

// A resize by the window system redraws everything at the new size, the
// connection LED included.
TEST(Ventana, RedimensionDelSistemaRehaceLosLeds) {
    ConsolaVentana v(nullptr, 1000);
    auto& d = *v.d;
    ASSERT_TRUE(hasta([&] { return d.marco() != nullptr; }));
    EXPECT_EQ(d.marco()->led_item->pixmap().width(), lado_led(d));
    for (int ancho : {1400, 620, 1159}) {
        SCOPED_TRACE(ancho);
        d.resize(ancho, static_cast<int>(ancho / ASPECT));
        ASSERT_TRUE(
            hasta([&] { return d.marco()->led_item && std::abs(d.escala() - ancho / double(BASE_W)) < 1e-9; }));
        gira(50);
        EXPECT_EQ(d.marco()->led_item->pixmap().width(), lado_led(d));
        EXPECT_EQ(d.marco()->led_item->pixmap().height(), lado_led(d));
        EXPECT_NEAR(d.marco()->led_item->sceneBoundingRect().center().x(), d.X((356 + 448.8) / 2), 1.0);
        EXPECT_NEAR(d.marco()->led_item->sceneBoundingRect().center().y(), d.Y(521), 1.0);
    }
}

// Dragging a corner grip: the window grows with the repaints going on, and
// once let go the talking unit's name is fitted to the new fonts (never over
// the light) and the LED is made again at its new size.
TEST(Ventana, AgarreDeEsquinaReajustaNombreYLed) {
    const std::vector<std::string> nombres = {"Estación Valencia Norte", "EA5DEM móvil 12",
                                              "Puesto de mando avanzado de la comarca"};
    for (const std::string& nombre : nombres) {
        SCOPED_TRACE(nombre);
        ConsolaVentana v(nullptr, 620);
        auto& d = *v.d;
        ASSERT_TRUE(hasta([&] { return d.vista<VistaRadio>() != nullptr && d.marco() != nullptr; }));
        d.cli._control(rx_de(2145101, 2145, nombre));
        d._pinta_estado();

        v.pulsa(1212, 682);  // the south-east grip
        v.arrastra(900, 0);
        ASSERT_TRUE(hasta([&] { return std::abs(d.escala() - 1500.0 / BASE_W) < 1e-9; }));
        d._pinta_estado();  // the 200 ms repaint, in the middle of the drag
        v.arrastra(900, 0);
        v.suelta(1212, 682);
        gira(100);
        d._pinta_estado();

        EXPECT_EQ(d.width(), 1500);
        EXPECT_LE(d.vista<VistaRadio>()->t_issi_nom->sceneBoundingRect().right(), d.X(742) + 1.0);
        EXPECT_LE(d.vista<VistaRadio>()->t_estado->sceneBoundingRect().right(), d.X(748));
        EXPECT_EQ(d.marco()->led_item->pixmap().width(), lado_led(d));
        EXPECT_NEAR(d.marco()->led_item->sceneBoundingRect().center().x(), d.X((356 + 448.8) / 2), 1.0);
    }
}

// The caret of the screen's fields is AZUL; the upper panel that
// acknowledges an alarm shows the hand like every clickable item.
TEST(Ventana, CaretAzulYManoSobreElPanelDeAlarma) {
    ConsolaVentana v;
    auto& d = *v.d;
    ASSERT_TRUE(hasta([&] { return d.vista<VistaRadio>() != nullptr; }));
    EXPECT_EQ(d.vista<VistaRadio>()->g1_fondo->cursor().shape(), Qt::PointingHandCursor);

    d.ctl._cambia_vista(Vista::sds);
    QLineEdit* e = v.campo(&Consola::v_sds_texto);
    ASSERT_NE(e, nullptr);
    d.activateWindow();
    QApplication::setActiveWindow(&d);
    e->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(hasta([&] { return e->hasFocus(); }, 3000));
    teclea(e, QStringLiteral("73"));
    const QImage img = e->grab().toImage();
    int azules = 0, oscuros = 0;
    // Inside the frame: only the caret can be that colour there.
    for (int y = img.height() / 4; y < img.height() * 3 / 4; ++y)
        for (int x = 4; x < img.width() - 4; ++x) {
            const QColor c = img.pixelColor(x, y);
            if (c == QColor(AZUL)) ++azules;
        }
    // The typed digits are in TXT, not in blue.
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (img.pixelColor(x, y).lightness() < 60) ++oscuros;
    EXPECT_GE(azules, img.height() / 4);
    EXPECT_GT(oscuros, 0);
}

// A data folder whose name is not ASCII: the folders handed to the file
// manager and the names shown keep every letter.
TEST(Ventana, CarpetaDeDatosConLetrasNoAscii) {
    const std::string nombre = "Datos ñandú Дом 中文";
    ConsolaVentana v(nullptr, {1000, nullptr, nombre});
    auto& d = *v.d;
    ASSERT_TRUE(hasta([&] { return d.marco() != nullptr; }));
    v.menu_contextual(610, 675, "Abrir carpeta de grabaciones");  // recordings key
    v.clic(500, 675);                                              // data key
    ASSERT_EQ(v.urls->size(), 2u);
    EXPECT_TRUE(misma_ruta((*v.urls)[0], d.cfg.rec_dir())) << (*v.urls)[0];
    EXPECT_TRUE(misma_ruta((*v.urls)[1], d.cfg.carpeta())) << (*v.urls)[1];
    EXPECT_NE((*v.urls)[1].find(nombre), std::string::npos);

    // A recording that has gone is named by its file in the mark's tip.
    const std::string archivo =
        platform::ruta_utf8(d.cfg.rec_dir() / platform::ruta_de_utf8("grabación ñ 中.wav"));
    d.cli.eventos.poner(evento::ESCUCHADO,
                        Escuchado{{2145, 2145101, std::nullopt, nullptr, nullptr, archivo}, 3, 1.7e9});
    // A full redraw would make a new view: it is looked up each time.
    auto radio = [&] { return d.vista<VistaRadio>(); };
    ASSERT_TRUE(radio());
    ASSERT_TRUE(hasta([&] { return !radio()->log_marcas.empty() && !radio()->log_marcas[0]->toolTip().isEmpty(); }));
    ASSERT_TRUE(hasta([&] { return radio()->log_marcas[0]->toolTip().startsWith("Grabación no encontrada"); }));
    EXPECT_EQ(radio()->log_marcas[0]->toolTip(), QStringLiteral("Grabación no encontrada: grabación ñ 中.wav"));
}

// A data folder that APPDATA names with letters beyond ASCII, as a Windows
// user called Núñez or Müller has.
std::filesystem::path carpeta_por_appdata(const std::filesystem::path& appdata) {
    const auto antes = platform::entorno("APPDATA");
    pon_entorno("APPDATA", platform::ruta_utf8(appdata).c_str());
    const auto leido = platform::entorno("APPDATA");
    pon_entorno("APPDATA", antes ? antes->c_str() : nullptr);
    EXPECT_EQ(leido, platform::ruta_utf8(appdata));
    return calcula_appdir(platform::ruta_ejecutable(), leido, platform::carpeta_datos_usuario());
}

// Whatever is in `carpeta`, by name.
std::vector<std::string> nombres_en(const std::filesystem::path& carpeta) {
    std::vector<std::string> r;
    for (const auto& e : std::filesystem::directory_iterator(carpeta))
        r.push_back(platform::ruta_utf8(e.path().filename()));
    std::sort(r.begin(), r.end());
    return r;
}

const char* const NOMBRES_NO_ASCII[] = {"Datos de Núñez", "Müller über"};

// There the folder is found, the settings (the password protected) are
// saved by the window and read back, the recordings key makes and opens its
// folder, and no folder appears under a name with its letters mangled.
TEST(Ventana, DatosEnUnAppdataConLetrasNoAscii) {
    for (const std::string nombre : NOMBRES_NO_ASCII) {
        SCOPED_TRACE(nombre);
        TempDir base;
        const auto appdata = base.path() / platform::ruta_de_utf8(nombre);
        std::filesystem::create_directories(appdata);
        const auto carpeta = carpeta_por_appdata(appdata);
        ASSERT_EQ(carpeta, appdata / "Corvane");

        ConsolaVentana v(nullptr, {1000, nullptr, platform::ruta_utf8(carpeta)});
        auto& d = *v.d;
        ASSERT_EQ(d.cfg.carpeta(), carpeta);
        ASSERT_TRUE(hasta([&] { return d.marco() != nullptr; }));
        Perfil p;
        p.nombre = "Casa de " + nombre;
        p.servidor = "127.0.0.1";
        p.usuario = "214001";
        p.password = "contraseña ü";
        d.cfg.perfiles = {p};
        d.cfg.seleccion = p.nombre;
        v.menu_contextual(610, 675, "Abrir carpeta de grabaciones");  // recordings key
        ASSERT_EQ(v.urls->size(), 1u);
        EXPECT_TRUE(misma_ruta(v.urls->front(), carpeta / "grabaciones")) << v.urls->front();
        EXPECT_TRUE(std::filesystem::is_directory(carpeta / "grabaciones"));

        // Closing saves the settings with the window's place.
        int cerrada = 0;
        QObject::connect(&d, &RadioShell::cerrada, [&] { ++cerrada; });
        d.move(123, 45);
        gira(10);
        d.cerrar();
        ASSERT_TRUE(hasta([&] { return cerrada > 0; }));
        Config leida(carpeta);
        leida.cargar();
        EXPECT_EQ(leida.ventana.value("x", 0), 123);
        ASSERT_EQ(leida.perfiles.size(), 1u);
        EXPECT_EQ(leida.perfiles[0].nombre, p.nombre);
        EXPECT_EQ(leida.perfiles[0].password, p.password);

        EXPECT_EQ(nombres_en(base.path()), std::vector<std::string>{nombre});
        EXPECT_EQ(nombres_en(appdata), std::vector<std::string>{"Corvane"});
        EXPECT_EQ(nombres_en(carpeta), (std::vector<std::string>{"config.json", "grabaciones"}));
    }
}

// A unit's speech is recorded there.
TEST(Repeticion, GrabaEnUnAppdataConLetrasNoAscii) {
    for (const std::string nombre : NOMBRES_NO_ASCII) {
        SCOPED_TRACE(nombre);
        TempDir base;
        const auto carpeta = carpeta_por_appdata(base.path() / platform::ruta_de_utf8(nombre));
        Simulador sim;
        ConsolaVentana v(&sim, {1000, nullptr, platform::ruta_utf8(carpeta)});
        auto& d = *v.d;
        d.cfg.audio.set("grabar_modo", "todo");
        d.cfg.audio.set("grabar", true);
        ASSERT_NO_FATAL_FAILURE(escribe_zumbido(v.dir / "voz.wav", 1.0));
        ASSERT_TRUE(hasta([&] { return d.cli.conectado(); }));
        ASSERT_TRUE(espera_monitor(sim));
        sim.cmd({{"cmd", "hablar"},
                 {"issi", 2145101},
                 {"gssi", 2145},
                 {"wav", platform::ruta_utf8(v.dir / "voz.wav")}});
        ASSERT_TRUE(hasta([&] { return !d.ctl.registro.empty() && d.ctl.registro[0].tipo == "rx"; }, 15000));
        ASSERT_TRUE(d.ctl.registro[0].archivo);
        const auto archivo = platform::ruta_de_utf8(*d.ctl.registro[0].archivo);
        EXPECT_EQ(archivo.parent_path().parent_path(), carpeta / "grabaciones");
        WavReader grabado;
        ASSERT_TRUE(grabado.read(archivo)) << grabado.error;
        EXPECT_GT(grabado.samples.size(), 4000u);
        EXPECT_EQ(nombres_en(base.path()), std::vector<std::string>{nombre});
    }
}

}  // namespace
}  // namespace corvane::test
