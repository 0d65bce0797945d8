/*
 * Tests the console's start and shutdown paths: the error report, which goes to error.log and then
 * to a box or to standard error; the application object's capture of exceptions thrown in its
 * loop, before it, or on other threads; and the Dispatcher window's size, position, deferred first
 * render, mask and deferred close. One Aplicacion is built by a global gtest environment before
 * every test and destroyed after all of them. Tests reach it through Entorno::app and call
 * olvida_fallo before and after, so that one test's recorded failure cannot leak into the next.
 * The last test runs the built program as a subprocess.
 */
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <fstream>
#include <sstream>

#include "core/ajustes/config.h"
#include "entorno_qt.h"
#include "fixture.h"
#include "net/dispatch_client.h"
#include "platform/fake/ptt_fake.h"
#include "platform/volumen.h"
#include "subprocess.h"
#include "temp_dir.h"
#include "ui_main/arranque.h"
#include "ui_main/dispatcher.h"

using namespace corvane;
using corvane::test::TempDir;

namespace {

// The console's own application object, as the program makes it.
class Entorno : public ::testing::Environment {
public:
    void SetUp() override {
        // The test run names the platform in the environment; Wine does not
        // pass such variables on to a Windows program, which gets the same here.
        corvane::test::restaura_entorno_qt();
        // The offscreen platform with its config file is chosen only when the run has not already
        // named a platform.
        if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" CORVANE_OFFSCREEN_JSON);
        // These are static because QCoreApplication requires argc and argv to stay valid for as
        // long as it lives.
        static int argc = 1;
        static char nombre[] = "shell_arranque_test";
        static char* argv[] = {nombre, nullptr};
        app = std::make_unique<Aplicacion>(argc, argv);
    }
    // Resetting here destroys the application before static destruction begins.
    void TearDown() override { app.reset(); }
    static inline std::unique_ptr<Aplicacion> app;
};
// gtest takes ownership of the environment, which is registered during static initialisation so it
// exists before any test runs.
const auto* entorno = ::testing::AddGlobalTestEnvironment(new Entorno);

using corvane::test::espera;
using corvane::test::espera_hasta;

// The file is read in binary so that newlines compare byte for byte; a missing file yields an
// empty string.
std::string lee(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// A description of n characters, many of them two bytes long in UTF-8.
std::string descripcion(size_t n) {
    std::string s;
    // Every third character (i = 0, 3, 6, …) is ñ, which is two bytes in UTF-8. For example, n = 3
    // gives "ñbc", which is 4 bytes long.
    for (size_t i = 0; i < n; ++i) s += (i % 3 == 0) ? "ñ" : std::string(1, char('a' + i % 26));
    return s;
}

size_t caracteres(const QString& s) {
    // Counts code points, not UTF-16 units.
    return s.toUcs4().size();
}

}  // namespace

// informe_error appends the whole text plus a newline to error.log and hands the box only the last
// 1500 characters. When the box callback returns true, meaning it was shown, nothing is written to
// the error stream.
TEST(InformeError, LogCompletoYCajaConLosUltimos1500) {
    TempDir d;
    const std::string texto = descripcion(5000);
    QString en_caja;
    std::ostringstream err;
    detail::informe_error(
        texto, d.path(),
        [&](const QString& t) {
            en_caja = t;
            return true;
        },
        err);
    EXPECT_EQ(lee(d / "error.log"), texto + "\n");
    EXPECT_EQ(caracteres(en_caja), 1500u);
    // Here QString::right counts UTF-16 units, which match characters because every character of
    // descripcion lies in the BMP.
    EXPECT_EQ(en_caja, QString::fromUtf8(texto).right(1500));
    EXPECT_TRUE(err.str().empty());

    // Shorter than 1500: the whole text.
    detail::informe_error(
        "corto", d.path(),
        [&](const QString& t) {
            en_caja = t;
            return true;
        },
        err);
    EXPECT_EQ(en_caja, "corto");
}

TEST(InformeError, DosFallosEnOrden) {
    TempDir d;
    std::ostringstream err;
    auto caja = [](const QString&) { return true; };
    // Each report appends its text and a newline to the same log, keeping any newline inside the
    // text.
    detail::informe_error("primero\ncon dos líneas", d.path(), caja, err);
    detail::informe_error("segundo", d.path(), caja, err);
    EXPECT_EQ(lee(d / "error.log"), "primero\ncon dos líneas\nsegundo\n");
}

TEST(InformeError, LogImposibleLaCajaSaleIgual) {
    // A folder where error.log cannot be written (here: a folder by that
    // name, which fails for every user, root included).
    TempDir d;
    // A directory named error.log makes opening the file fail.
    std::filesystem::create_directory(d / "error.log");
    QString en_caja;
    std::ostringstream err;
    // The box still gets the text, and the failed log write prints nothing to the error stream.
    detail::informe_error(
        "sin log", d.path(),
        [&](const QString& t) {
            en_caja = t;
            return true;
        },
        err);
    EXPECT_EQ(en_caja, "sin log");
    EXPECT_TRUE(err.str().empty());
    // And a folder that does not exist at all.
    detail::informe_error(
        "sin carpeta", d / "no" / "existe",
        [&](const QString& t) {
            en_caja = t;
            return true;
        },
        err);
    EXPECT_EQ(en_caja, "sin carpeta");
}

TEST(InformeError, SinCajaAErrorEstandar) {
    TempDir d;
    const std::string texto = descripcion(3000);
    std::ostringstream err;
    detail::informe_error(
        texto, d.path(), [](const QString&) { return false; }, err);
    EXPECT_EQ(err.str(), texto + "\n");  // the whole description
    EXPECT_EQ(lee(d / "error.log"), texto + "\n");
    // On the offscreen platform no box can be shown.
    EXPECT_FALSE(detail::hay_pantalla());
}

TEST(InformeError, UltimosCaracteres) {
    EXPECT_EQ(detail::ultimos_caracteres("abcdef", 3), "def");
    EXPECT_EQ(detail::ultimos_caracteres("abc", 10), "abc");
    // Counting is by UTF-8 character, not by byte: € and the emoji each count as one, and a count
    // larger than the length returns the whole text.
    EXPECT_EQ(detail::ultimos_caracteres("añb€c", 3), "b€c");
    EXPECT_EQ(detail::ultimos_caracteres("x😀y", 2), "😀y");
    EXPECT_EQ(detail::ultimos_caracteres("", 5), "");
}

// Exported so that the recorded trace can name it.
[[gnu::noinline]] void falla_en_un_temporizador();
// Throwing from a named function lets the trace in the failure description be checked for that
// name.
void falla_en_un_temporizador() {
    throw std::runtime_error("fallo de prueba");
}

TEST(Aplicacion, FalloEnElBucleLoTerminaYSeDescribe) {
    auto* app = Entorno::app.get();
    app->olvida_fallo();
    bool despues = false;
    // The exception escapes the 0 ms timer slot, so exec ends with 1 before the 200 ms timer
    // fires. The failure text starts with the exception's type and message, followed by "Lanzada
    // en:" and a trace.
    QTimer::singleShot(0, [] { falla_en_un_temporizador(); });
    QTimer::singleShot(200, [&] { despues = true; });
    const int rc = app->exec();
    EXPECT_EQ(rc, 1);
    EXPECT_FALSE(despues);
    ASSERT_TRUE(app->fallo().has_value());
    const std::string& f = *app->fallo();
    EXPECT_EQ(f.rfind("std::runtime_error: fallo de prueba", 0), 0u) << f;
    EXPECT_NE(f.find("Lanzada en:"), std::string::npos) << f;
    EXPECT_NE(f.find("falla_en_un_temporizador()"), std::string::npos) << f;
    app->olvida_fallo();
    // The 200 ms timer is still pending and writes to despues by reference, so it must fire while
    // that variable is alive.
    espera(250);
}

// A failure while the window is built or shown happens before any loop runs:
// the start must report it at once instead of running a loop.
TEST(Aplicacion, FalloAntesDelBucleNoLoEjecuta) {
    struct Lanza : QObject {
        bool event(QEvent* e) override {
            // sendEvent dispatches synchronously with no loop running, like a failure while the
            // window is being built.
            if (e->type() == QEvent::User) falla_en_un_temporizador();
            return QObject::event(e);
        }
    } receptor;
    auto* app = Entorno::app.get();
    app->olvida_fallo();
    QEvent ev(QEvent::User);
    QCoreApplication::sendEvent(&receptor, &ev);
    ASSERT_TRUE(app->fallo().has_value());
    bool bucle = false;
    QTimer::singleShot(0, [&] { bucle = true; });
    QTimer::singleShot(100, [app] { app->quit(); });
    // ejecuta hands back the failure already recorded without starting the loop, so the 0 ms timer
    // never runs. The 100 ms quit only guards against a loop that did start.
    const auto f = app->ejecuta();
    EXPECT_FALSE(bucle) << "the loop ran after the failure";
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->rfind("std::runtime_error: fallo de prueba", 0), 0u) << *f;
    app->olvida_fallo();
    // This lets the pending timers fire while bucle and receptor are still alive.
    espera(150);
}

// Qt hands the application the failures of every thread: one on a worker
// thread ends neither the program nor that thread.
TEST(Aplicacion, FalloEnOtroHiloNoTerminaElPrograma) {
    auto* app = Entorno::app.get();
    app->olvida_fallo();
    QThread hilo;
    hilo.setObjectName(QStringLiteral("trabajador"));
    hilo.start();
    QObject en_hilo;
    // The move makes the queued calls run on the worker; the second call setting despues shows
    // that the thread survives the throw.
    en_hilo.moveToThread(&hilo);
    std::atomic<bool> despues{false};
    QMetaObject::invokeMethod(
        &en_hilo, [] { falla_en_un_temporizador(); }, Qt::QueuedConnection);
    QMetaObject::invokeMethod(
        &en_hilo, [&] { despues = true; }, Qt::QueuedConnection);
    bool ui = false;
    QTimer::singleShot(300, [&] { ui = true; });
    // Waiting for both flags shows that the GUI loop and the worker both keep running, while the
    // application records no failure for the worker's exception.
    EXPECT_TRUE(espera_hasta([&] { return ui && despues; }));
    EXPECT_FALSE(app->fallo().has_value()) << *app->fallo();
    hilo.quit();
    hilo.wait();
    app->olvida_fallo();
}

// A failure in a handler of the client's network thread reaches the client's
// own handling (state "error" with its text); the console goes on.
TEST(Aplicacion, FalloEnElHiloDeRedLlegaAlCliente) {
    auto* app = Entorno::app.get();
    app->olvida_fallo();
    TempDir d;
    Config cfg(d.path());
    DispatchClient c(cfg);
    Perfil p;
    p.servidor = "127.0.0.1";
    p.puerto = 1;  // nothing listens: the client waits to try again
    p.tls = false;
    p.usuario = "214001";
    p.password = "x";
    c.connect(p);
    // espera_hasta repeats the call until en_red returns true. The exception thrown there must
    // then surface as the client's "error" state, which the next line waits up to 10000 ms for.
    ASSERT_TRUE(espera_hasta([&] { return c.en_red([] { throw std::runtime_error("fallo en la red"); }); }));
    ASSERT_TRUE(espera_hasta([&] { return std::string_view(c.estado()) == "error"; }, 10000)) << c.estado();
    ASSERT_TRUE(c.error().has_value());
    EXPECT_NE(c.error()->find("fallo en la red"), std::string::npos) << *c.error();
    // After that failure the network thread stops instead of retrying the connection.
    EXPECT_TRUE(espera_hasta([&] { return !c.hilo_activo(); })) << "no further attempt";
    // The application records nothing, and its loop still delivers a 50 ms timer.
    EXPECT_FALSE(app->fallo().has_value()) << *app->fallo();
    bool ui = false;
    QTimer::singleShot(50, [&] { ui = true; });
    EXPECT_TRUE(espera_hasta([&] { return ui; }));
    app->olvida_fallo();
}

TEST(Aplicacion, DescribeLoQueNoEsStdException) {
    std::string d;
    try {
        throw 42;
    } catch (...) {
        d = describir_excepcion_actual();
    }
    // For an exception that is not a std::exception, the description starts with the thrown type's
    // name.
    EXPECT_EQ(d.rfind("int", 0), 0u) << d;
}

namespace {

class Principal : public ::testing::Test {
protected:
    // Each test gets a fresh temporary folder holding a test photograph under assets.
    void SetUp() override { foto = corvane::test::foto_prueba(dir / "assets"); }
    RadioShell::Opciones opciones() { return {foto, std::make_unique<platform::VolumenFake>()}; }
    // A fake keyboard, the CajasMudas boxes and a tone callback that ignores its arguments keep
    // the window from reaching real devices.
    static Dispatcher::Extras extras() {
        Dispatcher::Extras e;
        e.teclado = [] { return std::make_shared<platform::fake::TecladoFake>(); };
        e.cajas = std::make_shared<CajasMudas>();
        e.consola.tono = [](int, int) {};
        return e;
    }

    TempDir dir;
    std::filesystem::path foto;
};

}  // namespace

// ancho_inicial gives 1000 when the width is missing, 0, non-numeric text or null. It clamps other
// values to 620..1500 and parses numeric text.
TEST_F(Principal, AnchoGuardadoLimitado) {
    struct Caso {
        Json ventana;
        int ancho;
    } casos[] = {
        {Json::object(), 1000},       {{{"ancho", 0}}, 1000},       {{{"ancho", 1600}}, 1500},
        {{{"ancho", 300}}, 620},      {{{"ancho", 1234}}, 1234},    {{{"ancho", "1100"}}, 1100},
        {{{"ancho", "mucho"}}, 1000}, {{{"ancho", nullptr}}, 1000},
    };
    for (const auto& c : casos) {
        Config cfg(dir / "datos");
        cfg.ventana = c.ventana;
        EXPECT_EQ(Dispatcher::ancho_inicial(cfg), c.ancho) << c.ventana.dump();
    }
}

TEST_F(Principal, ConstruccionConGeometriaGuardada) {
    Config cfg(dir / "datos");
    cfg.ventana = {{"ancho", 1600}, {"x", 10}, {"y", 20}};
    Dispatcher d(cfg, opciones(), extras());
    d.show();
    espera(10);
    // The width 1600 is clamped to 1500, and the height follows the 1159×650 photograph:
    // 1500·650/1159 ≈ 841.2, which becomes 841.
    EXPECT_EQ(d.size(), QSize(1500, 841));
    EXPECT_EQ(d.pos(), QPoint(10, 20));

    // Only one coordinate: the shell's own centred place.
    Config otra(dir / "otra");
    otra.ventana = {{"x", 10}};
    Dispatcher d2(otra, opciones(), extras());
    // With only one coordinate, the saved position is ignored and the default 1000×560 window is
    // centred horizontally and placed at one third vertically on a 1920×1080 screen, giving (460,
    // 173).
    EXPECT_EQ(d2.pos(), QPoint((1920 - 1000) / 2, (1080 - 560) / 3));
}

TEST_F(Principal, PrimerDibujoA60ms) {
    Config cfg(dir / "datos");
    QElapsedTimer t;
    t.start();
    Dispatcher d(cfg, opciones(), extras());
    d.show();
    // The first render is deferred, so the scene is empty right after show.
    EXPECT_TRUE(d.lienzo()->items().isEmpty());
    ASSERT_TRUE(espera_hasta([&] { return !d.lienzo()->items().isEmpty(); }));
    // Items appear no sooner than 60 ms after construction, and one of them is the pixmap
    // background.
    EXPECT_GE(t.elapsed(), 60);
    bool hay_fondo = false;
    for (auto* i : d.lienzo()->items()) hay_fondo |= i->type() == QGraphicsPixmapItem::Type;
    EXPECT_TRUE(hay_fondo);
}

// Before the first render the window holds only the key colour: none of it
// shows until the outline is cut.
TEST_F(Principal, NadaSeVeAntesDelPrimerDibujo) {
    Config cfg(dir / "datos");
    Dispatcher d(cfg, opciones(), extras());
    d.show();
    EXPECT_TRUE(d.lienzo()->items().isEmpty());
    EXPECT_FALSE(d.mask().isEmpty()) << "no mask: the whole window shows";
    // The mask exists but lies entirely outside the window's rectangle, so nothing shows.
    EXPECT_TRUE((d.mask() & d.rect()).isEmpty());
    ASSERT_TRUE(espera_hasta([&] { return !d.lienzo()->items().isEmpty(); }));
    // Then the outline: the body shows, the corners do not.
    EXPECT_TRUE(d.mask().contains(d.rect().center()));
    EXPECT_FALSE(d.mask().contains(QPoint(0, 0)));
}

TEST_F(Principal, CerrarGuardaLaGeometriaYDestruye150msDespues) {
    Config cfg(dir / "datos");
    Dispatcher d(cfg, opciones(), extras());
    d.show();
    espera(100);
    d.move(321, 123);
    espera(10);
    int cerrada = 0;
    QObject::connect(&d, &RadioShell::cerrada, [&] { ++cerrada; });
    QElapsedTimer t;
    t.start();
    // Closing is deferred: the window stays visible, and the signal fires once, at least 150 ms
    // later.
    d.cerrar();
    d.cerrar();  // a second call changes nothing
    EXPECT_EQ(cerrada, 0);
    EXPECT_TRUE(d.isVisible());
    EXPECT_TRUE(espera_hasta([&] { return cerrada > 0; }));
    EXPECT_EQ(cerrada, 1);
    EXPECT_GE(t.elapsed(), 150);
    EXPECT_FALSE(d.isVisible());

    const Json guardado = Json::parse(lee(dir / "datos" / "config.json"));
    ASSERT_TRUE(guardado.contains("ventana"));
    // The saved geometry holds the width (1000) and the moved position.
    EXPECT_EQ(guardado["ventana"].dump(), R"({"ancho":1000,"x":321,"y":123})");
    EXPECT_EQ(Config(dir / "datos").ventana, guardado["ventana"]);
}

TEST_F(Principal, CerrarAunqueNoSePuedaGuardar) {
    dir.write("archivo", "x");
    // A regular file in the path means the config folder can never be created.
    Config cfg(dir / "archivo" / "datos");  // its folder can never be made
    Dispatcher d(cfg, opciones(), extras());
    d.show();
    int cerrada = 0;
    QObject::connect(&d, &RadioShell::cerrada, [&] { ++cerrada; });
    d.cerrar();
    EXPECT_TRUE(espera_hasta([&] { return cerrada > 0; }));
    // Closing still completes, and the in-memory geometry keeps its width.
    EXPECT_EQ(cfg.ventana["ancho"], 1000);
}

TEST_F(Principal, CierreDelSistemaPasaPorCerrar) {
    Config cfg(dir / "datos");
    Dispatcher d(cfg, opciones(), extras());
    d.show();
    espera(10);
    int cerrada = 0;
    QObject::connect(&d, &RadioShell::cerrada, [&] { ++cerrada; });
    // close() is intercepted and routed through the same deferred sequence as cerrar, which writes
    // config.json.
    d.close();  // as Alt+F4 would
    EXPECT_TRUE(d.isVisible());
    EXPECT_TRUE(espera_hasta([&] { return cerrada > 0; }));
    EXPECT_TRUE(std::filesystem::exists(dir / "datos" / "config.json"));
}

TEST(Programa, SinCarpetaDeDatosSale1SinVentana) {
    TempDir d;
    d.write("soy_un_archivo", "x");
    corvane::test::Process::Options o;
    // Both data-folder variables point at a regular file, so no data folder can be made on either
    // platform.
    o.env["APPDATA"] = (d / "soy_un_archivo").string();
    o.env["XDG_DATA_HOME"] = (d / "soy_un_archivo").string();
    o.unset_env = {"DISPLAY", "WAYLAND_DISPLAY"};
    // With no display and xcb forced, any attempt to open a window would fail loudly, so a clean
    // exit 1 naming the folder shows the check runs before any window is tried.
    o.env["QT_QPA_PLATFORM"] = "xcb";  // a window would fail loudly: none may be tried
    o.pipe_stdin = false;
    corvane::test::Process p({CORVANE_BIN}, o);
    const auto rc = p.wait(std::chrono::seconds(30));
    ASSERT_TRUE(rc.has_value());
    EXPECT_EQ(*rc, 1);
    const std::string err = p.drain_stderr();
    EXPECT_NE(err.find("carpeta de datos"), std::string::npos) << err;
    EXPECT_NE(err.find("soy_un_archivo"), std::string::npos) << err;
    // No error.log is written inside the unusable data path.
    EXPECT_FALSE(std::filesystem::exists(d / "soy_un_archivo" / "Corvane" / "error.log"));
}
