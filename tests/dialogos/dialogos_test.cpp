// The legal notice and the profile dialog driven as an operator would, from
// inside their modal loops: what each button leaves in the settings file,
// and the connection test against corvane-sim and a closed port on
// 127.0.0.1. Also the two window helpers.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QEnterEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <memory>

#include "core/ajustes/aviso_legal.h"
#include "core/ajustes/config.h"
#include "fixture.h"
#include "operador.h"
#include "red_local.h"
#include "simulador.h"
#include "temp_dir.h"
#include "ui_dialogs/dialogo_legal.h"
#include "ui_dialogs/dialogo_perfil.h"
#include "ui_dialogs/prueba_conexion.h"
#include "ui_dialogs/ventanas.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using test::al_abrirse;
using test::boton;
using test::campo;
using test::espera_hasta;
using test::Mensaje;
using test::responde_caja;
using test::Simulador;
using test::ventana;

// Drives the legal notice and the profile dialog from inside their modal loops and checks what
// each way out leaves in config.json, plus the window and button helpers and the connection-test
// result mapping. Each dialog test registers a callback with al_abrirse, which runs once the
// window with that title opens; the callback fills fields and clicks buttons, then the blocking
// dialog call returns and the test compares its result and the file on disk. DialogosTest gives
// every test a temporary config folder and a root window at a fixed geometry. ProbarTest adds a
// running corvane-sim and one profile aimed at it, so "Probar conexión" meets a real server whose
// answers the test can change.
QString estado(QWidget* v) {
    return v->findChild<QLabel*>(QStringLiteral("estado"))->text();
}

// Fills servidor, usuario and password, the three fields "Guardar" refuses to accept empty, so a
// profile built here is complete; puerto and tls keep whatever Perfil starts with.
Perfil perfil(const std::string& nombre, const std::string& servidor = "radio.example") {
    Perfil p;
    p.nombre = nombre;
    p.servidor = servidor;
    p.usuario = "214001";
    p.password = "secreta";
    p.gssis = "214";
    return p;
}

class DialogosTest : public ::testing::Test {
protected:
    // XDG_CONFIG_HOME is pointed inside the temporary folder, so anything resolved under the
    // user's config location stays inside the test.
    void SetUp() override {
        test::pon_entorno("XDG_CONFIG_HOME", (dir / "xdg").string().c_str());
        // The expected dialog positions are derived from this geometry: x 100, y 50, width 1000.
        root.setGeometry(100, 50, 1000, 600);
    }
    void TearDown() override {
        // No connection test may outlive the test that started it.
        EXPECT_TRUE(espera_hasta([] { return detail::pruebas_activas() == 0; }, 15000));
    }

    // The settings file as the dialog found it.
    std::string guarda_y_lee() {
        // Writing cfg first gives a file that matches what an unchanged dialog would write, so a
        // byte comparison later shows whether anything was saved.
        cfg.guardar();
        return dir.read("config.json");
    }
    std::unique_ptr<Config> recargada() {
        // A fresh Config read from the same folder, so checks see what reached the disk and not
        // what cfg holds in memory.
        auto c = std::make_unique<Config>(dir.path());
        c->cargar();
        return c;
    }

    test::TempDir dir;
    // Declared after dir, so the folder exists before Config is built from its path; members are
    // initialised in declaration order.
    Config cfg{dir.path()};
    QWidget root;
};

TEST_F(DialogosTest, VentanaSobreLaPrincipalYBotonPlano) {
    struct Caso {
        int ancho_root, w, x_esperada;
    };
    // The window is centred horizontally on the root but kept from starting left of it: (1000 −
    // 560) / 2 = 220 gives x 320; (561 − 560) / 2 rounds to 0 so x stays 100; for width 400 the
    // offset would be negative and x is again 100. y is 110 in every case, 60 below the root's
    // top.
    for (const Caso& c : {Caso{1000, 560, 100 + 220}, Caso{561, 560, 100}, Caso{400, 560, 100}}) {
        root.setGeometry(100, 50, c.ancho_root, 600);
        std::unique_ptr<QWidget> v(_ventana(&root, QStringLiteral("Prueba"), c.w, 300));
        EXPECT_EQ(v->pos(), QPoint(c.x_esperada, 110)) << c.ancho_root;
        EXPECT_EQ(v->size(), QSize(c.w, 300));
        EXPECT_EQ(v->windowTitle(), "Prueba");
        EXPECT_EQ(v->parentWidget(), &root);
        EXPECT_EQ(v->windowType(), Qt::Dialog);
        EXPECT_EQ(v->palette().color(QPalette::Window), QColor(FONDO));
        EXPECT_FALSE(v->isModal());
    }

    int clics = 0;
    std::unique_ptr<QPushButton> b(_boton(
        nullptr, QStringLiteral("Vale"), [&] { ++clics; }, ROJO));
    b->resize(80, 24);
    b->ensurePolished();
    EXPECT_EQ(b->font().family(), "Segoe UI");
    EXPECT_TRUE(b->font().bold());
    EXPECT_EQ(b->font().pointSize(), 9);
    EXPECT_EQ(b->cursor().shape(), Qt::PointingHandCursor);
    // Colours are read from a pixel of a rendered grab, near the corner, so the check sees what is
    // painted rather than a property.
    EXPECT_EQ(b->grab().toImage().pixelColor(2, 2), QColor(ROJO));
    b->setDown(true);
    EXPECT_EQ(b->grab().toImage().pixelColor(2, 2), QColor(mezcla(ROJO, 0.15)));
    b->setDown(false);
    b->show();
    // Hover is produced by sending enter and leave events straight to the button, since no pointer
    // moves here; pressed and hovered must paint the same lightened colour.
    QEnterEvent entra(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
    QApplication::sendEvent(b.get(), &entra);
    EXPECT_EQ(b->grab().toImage().pixelColor(2, 2), QColor(mezcla(ROJO, 0.15)));
    QEvent sale(QEvent::Leave);
    QApplication::sendEvent(b.get(), &sale);
    EXPECT_EQ(b->grab().toImage().pixelColor(2, 2), QColor(ROJO));
    b->click();
    EXPECT_EQ(clics, 1);
}

TEST_F(DialogosTest, AvisoLegalSoloAceptarEscribe) {
    enum class Accion { salir, marco, aceptar };
    // The three ways out: the "Salir" button, the window frame, and the accept button. A new
    // Config is saved at the start of each round so antes is a fresh snapshot.
    for (Accion a : {Accion::salir, Accion::marco, Accion::aceptar}) {
        Config c(dir.path());
        c.guardar();
        const std::string antes = dir.read("config.json");
        QString texto;
        QPoint pos;
        // The callback runs while dialogo_legal is blocked in its modal loop, so texto and pos are
        // filled in by the time the call returns.
        al_abrirse(QStringLiteral("Aviso legal"), [&](QWidget* v) {
            texto = v->findChild<QPlainTextEdit*>()->toPlainText();
            pos = v->pos();
            EXPECT_EQ(v->size(), QSize(560, 420));
            EXPECT_TRUE(v->isModal());
            if (a == Accion::marco)
                v->close();
            else
                boton(v, a == Accion::salir ? "Salir" : "Acepto y soy radioaficionado con licencia")->click();
        });
        const bool r = dialogo_legal(&root, c);
        EXPECT_EQ(texto, QString::fromUtf8(LEGAL));
        // 320,110 is the same centred position the window helper gives a 560-wide window over the
        // 1000-wide root.
        EXPECT_EQ(pos, QPoint(100 + 220, 110));
        EXPECT_EQ(r, a == Accion::aceptar);
        EXPECT_EQ(c.audio.lee(ajuste::LEGAL_OK), r);
        // Only accepting writes: the flag must survive a reload, while leaving either other way
        // keeps the file byte for byte.
        if (r)
            EXPECT_TRUE(recargada()->audio.lee(ajuste::LEGAL_OK));
        else
            EXPECT_EQ(dir.read("config.json"), antes);
        // Every way out must close the window; none may stay behind hidden.
        EXPECT_FALSE(ventana("Aviso legal"));
    }
}

TEST_F(DialogosTest, PerfilPropuestoAlAbrir) {
    struct Caso {
        std::vector<Perfil> guardados;
        bool nuevo, primera;
        QString nombre, servidor;
        bool borrar;
    };
    const Perfil def = PERFIL_DEF();
    // Cases: "new" with two saved profiles proposes "Perfil 3" on the default server with no
    // password; no profiles proposes the default profile; otherwise the selected profile (the last
    // one here) is shown with its password and a delete button; first use also hides "Cancelar".
    const std::vector<Caso> casos = {
        {{perfil("A"), perfil("B")}, true, false, "Perfil 3", QString::fromStdString(def.servidor), false},
        {{}, false, false, QString::fromStdString(def.nombre), QString::fromStdString(def.servidor), false},
        {{perfil("A"), perfil("B")}, false, false, "B", "radio.example", true},
        {{perfil("A")}, false, true, "A", "radio.example", true},
    };
    for (const Caso& c : casos) {
        cfg.perfiles = c.guardados;
        cfg.seleccion = c.guardados.empty() ? "" : c.guardados.back().nombre;
        const std::string antes = guarda_y_lee();
        al_abrirse(QStringLiteral("Conexión al servidor TETRA"), [&](QWidget* v) {
            SCOPED_TRACE(c.nombre.toStdString());
            EXPECT_EQ(v->size(), QSize(460, 470));
            EXPECT_EQ(campo(v, "nombre")->text(), c.nombre);
            EXPECT_EQ(campo(v, "servidor")->text(), c.servidor);
            EXPECT_EQ(campo(v, "puerto")->text(), "3003");
            EXPECT_TRUE(v->findChild<QCheckBox*>("tls")->isChecked());
            EXPECT_EQ(campo(v, "password")->echoMode(), QLineEdit::Password);
            EXPECT_EQ(campo(v, "password")->text(), c.borrar ? "secreta" : "");
            EXPECT_EQ(estado(v), "");
            EXPECT_EQ(boton(v, "Borrar perfil") != nullptr, c.borrar);
            EXPECT_EQ(boton(v, "Cancelar") != nullptr, !c.primera);
            EXPECT_TRUE(boton(v, "Probar conexión") && boton(v, "Guardar"));
            // First use has no cancel button: the frame still leaves.
            if (c.primera)
                v->close();
            else
                boton(v, "Cancelar")->click();
        });
        // Leaving without saving must return false and keep the file as it was for every case.
        EXPECT_FALSE(dialogo_perfil(&root, cfg, c.primera, c.nuevo));
        EXPECT_EQ(dir.read("config.json"), antes);
    }
}

// The settings come from another PC: the profile's password cannot be
// opened here. The dialog says so; leaving it keeps the stored password, and
// a password typed in it replaces it.
TEST_F(DialogosTest, UnaClaveQueNoSeLeeAquiSeDiceYSeConservaHastaEscribirOtra) {
    const std::string ajena = "dpapi:Z2FyYmFnZSBibG9iIGRlIG90cm8gUEM=";
    // The raw JSON is written straight to disk, bypassing Config, so the password value is loaded
    // exactly as given.
    dir.write("config.json", R"({"perfiles": [{"nombre": "A", "servidor": "radio.example",
      "usuario": "214001", "password": ")" +
                                 ajena + R"("}]})");
    cfg.cargar();
    // Reads the password field from the file itself, so checks compare the stored form rather than
    // what the dialog shows.
    auto clave_del_archivo = [&] { return Json::parse(dir.read("config.json"))["perfiles"][0]["password"]; };

    al_abrirse(QStringLiteral("Conexión al servidor TETRA"), [](QWidget* v) {
        EXPECT_EQ(campo(v, "password")->text(), "");
        auto* aviso = v->findChild<QLabel*>(QStringLiteral("clave_ilegible"));
        ASSERT_NE(aviso, nullptr);
        EXPECT_FALSE(aviso->isHidden());
        EXPECT_TRUE(aviso->text().contains(QStringLiteral("no se puede leer en este equipo")))
            << aviso->text().toStdString();
        boton(v, "Cancelar")->click();
    });
    EXPECT_FALSE(dialogo_perfil(&root, cfg));
    cfg.guardar();  // as every close of the console does
    EXPECT_EQ(clave_del_archivo(), ajena);

    al_abrirse(QStringLiteral("Conexión al servidor TETRA"), [](QWidget* v) {
        campo(v, "password")->setText("nueva");
        boton(v, "Guardar")->click();
    });
    ASSERT_TRUE(dialogo_perfil(&root, cfg));
    // Typing a new password replaces the stored value; a reload must give back the typed text.
    EXPECT_NE(clave_del_archivo(), ajena);
    EXPECT_EQ(recargada()->perfiles[0].password, "nueva");

    // A profile whose password opens shows no such notice.
    al_abrirse(QStringLiteral("Conexión al servidor TETRA"), [](QWidget* v) {
        EXPECT_EQ(v->findChild<QLabel*>(QStringLiteral("clave_ilegible")), nullptr);
        boton(v, "Cancelar")->click();
    });
    EXPECT_FALSE(dialogo_perfil(&root, cfg));
}

TEST_F(DialogosTest, GuardarLimpiaElFormulario) {
    struct Caso {
        QString puerto, password;
        bool tls;
        int64_t puerto_guardado;
    };
    // Blank port saves as 3003 and " 4000 " as 4000; passwords lose surrounding spaces and tabs;
    // servidor, usuario and gssis are trimmed the same way.
    for (const Caso& c : {Caso{"", "  clave  ", true, 3003}, Caso{"  4000 ", "\tclave", false, 4000},
                          Caso{"443", "clave", true, 443}}) {
        cfg.perfiles.clear();
        cfg.seleccion.clear();
        al_abrirse(QStringLiteral("Conexión al servidor TETRA"), [&](QWidget* v) {
            campo(v, "servidor")->setText("  red.example ");
            campo(v, "usuario")->setText(" 214009");
            campo(v, "puerto")->setText(c.puerto);
            campo(v, "password")->setText(c.password);
            campo(v, "gssis")->setText("214, 21469 ");
            v->findChild<QCheckBox*>("tls")->setChecked(c.tls);
            boton(v, "Guardar")->click();
        });
        // First use with no profiles saves under the default profile name and selects it.
        ASSERT_TRUE(dialogo_perfil(&root, cfg, true));
        const auto g = recargada();
        ASSERT_EQ(g->perfiles.size(), 1u);
        const Perfil& p = g->perfiles[0];
        EXPECT_EQ(p.nombre, PERFIL_DEF().nombre);
        EXPECT_EQ(g->seleccion, p.nombre);
        EXPECT_EQ(p.servidor, "red.example");
        EXPECT_EQ(p.usuario, "214009");
        EXPECT_EQ(p.puerto, c.puerto_guardado);
        EXPECT_EQ(p.password, "clave");
        EXPECT_EQ(p.tls, c.tls);
        EXPECT_EQ(p.gssis, "214, 21469");
    }
}

// Renaming replaces the profile in place, keeping its position and its extra keys; saving a new
// profile under an existing name overwrites that one instead of adding a third.
TEST_F(DialogosTest, RenombrarReemplazaYNuevoConNombreExistenteTambien) {
    cfg.perfiles = {perfil("A"), perfil("B")};
    cfg.perfiles[0].extra["propio"] = 7;
    cfg.seleccion = "A";
    cfg.guardar();
    al_abrirse(QStringLiteral("Conexión al servidor TETRA"), [](QWidget* v) {
        campo(v, "nombre")->setText("Z");
        boton(v, "Guardar")->click();
    });
    ASSERT_TRUE(dialogo_perfil(&root, cfg));
    auto g = recargada();
    ASSERT_EQ(g->perfiles.size(), 2u);
    EXPECT_EQ(g->perfiles[0].nombre, "Z");
    EXPECT_EQ(g->perfiles[0].extra.value("propio", 0), 7);
    EXPECT_EQ(g->perfiles[1].nombre, "B");
    EXPECT_EQ(g->seleccion, "Z");

    al_abrirse(QStringLiteral("Conexión al servidor TETRA"), [](QWidget* v) {
        // Two saved profiles, so the proposed name for a new one is "Perfil 3".
        EXPECT_EQ(campo(v, "nombre")->text(), "Perfil 3");
        campo(v, "nombre")->setText("B");
        campo(v, "usuario")->setText("214777");
        campo(v, "password")->setText("otra");
        boton(v, "Guardar")->click();
    });
    ASSERT_TRUE(dialogo_perfil(&root, cfg, false, true));
    g = recargada();
    ASSERT_EQ(g->perfiles.size(), 2u);
    EXPECT_EQ(g->perfiles[1].nombre, "B");
    EXPECT_EQ(g->perfiles[1].usuario, "214777");
    EXPECT_EQ(g->seleccion, "B");
}

TEST_F(DialogosTest, DatosQueFaltanOPuertoNoNumericoNoEscribenNada) {
    cfg.perfiles = {perfil("A")};
    cfg.seleccion = "A";
    const std::string antes = guarda_y_lee();
    // A value of only spaces counts as missing: a message box appears, the dialog stays open and
    // nothing is written.
    for (const char* vacio : {"servidor", "usuario", "password"}) {
        std::shared_ptr<std::optional<Mensaje>> caja;
        al_abrirse(QStringLiteral("Conexión al servidor TETRA"), [&](QWidget* v) {
            campo(v, vacio)->setText("   ");
            caja = responde_caja(QMessageBox::Ok);
            boton(v, "Guardar")->click();
            EXPECT_TRUE(ventana("Conexión al servidor TETRA")) << vacio;
            v->close();
        });
        EXPECT_FALSE(dialogo_perfil(&root, cfg));
        ASSERT_TRUE(caja && *caja) << vacio;
        EXPECT_EQ((*caja)->titulo, "Faltan datos");
        EXPECT_EQ((*caja)->texto, "Servidor, usuario y contraseña son obligatorios.");
    }
    // A non-numeric port is refused silently: no message box within the 300 ms watch, no status
    // text and no connection test started, whether "Guardar" or "Probar conexión" is pressed.
    for (const char* puerto : {"30a3", "3 003", "x"}) {
        std::shared_ptr<std::optional<Mensaje>> caja;
        al_abrirse(QStringLiteral("Conexión al servidor TETRA"), [&](QWidget* v) {
            campo(v, "puerto")->setText(puerto);
            caja = responde_caja(QMessageBox::Ok, 300ms);
            boton(v, "Guardar")->click();
            boton(v, "Probar conexión")->click();
            test::espera(100);
            EXPECT_EQ(estado(v), "") << puerto;
            EXPECT_TRUE(ventana("Conexión al servidor TETRA")) << puerto;
            v->close();
        });
        EXPECT_FALSE(dialogo_perfil(&root, cfg));
        test::espera(350);  // the box watcher gives up
        EXPECT_FALSE(*caja) << puerto;
    }
    EXPECT_EQ(dir.read("config.json"), antes);
    EXPECT_EQ(detail::pruebas_activas(), 0);
}

// The question names the profile as it was loaded ("A"), not the edited name field; "No" keeps the
// file and the window, "Yes" deletes "A" and moves the selection to "B".
TEST_F(DialogosTest, BorrarPreguntaConElNombreDeAntes) {
    cfg.perfiles = {perfil("A"), perfil("B")};
    cfg.seleccion = "A";
    const std::string antes = guarda_y_lee();
    std::shared_ptr<std::optional<Mensaje>> no, si;
    al_abrirse(QStringLiteral("Conexión al servidor TETRA"), [&](QWidget* v) {
        campo(v, "nombre")->setText("Otro");
        no = responde_caja(QMessageBox::No);
        boton(v, "Borrar perfil")->click();
        EXPECT_EQ(dir.read("config.json"), antes);
        ASSERT_TRUE(ventana("Conexión al servidor TETRA"));
        si = responde_caja(QMessageBox::Yes);
        boton(v, "Borrar perfil")->click();
    });
    EXPECT_TRUE(dialogo_perfil(&root, cfg));
    for (const auto& caja : {no, si}) {
        ASSERT_TRUE(caja && *caja);
        EXPECT_EQ((*caja)->titulo, "Borrar perfil");
        EXPECT_EQ((*caja)->texto, "¿Borrar el perfil «A»?\n\nSe pierden sus datos de conexión.");
    }
    const auto g = recargada();
    ASSERT_EQ(g->perfiles.size(), 1u);
    EXPECT_EQ(g->perfiles[0].nombre, "B");
    EXPECT_EQ(g->seleccion, "B");
}

TEST(PruebaConexion, RespuestaATexto) {
    struct Caso {
        std::optional<int> estado;
        std::string cuerpo;
        QString texto;
        const char* color;
    };
    // 200 with a non-empty string token succeeds, whether the ISSI is a number or a string; 401
    // and 403 mean bad credentials; other codes, or a token that is empty, not a string or absent,
    // report the HTTP code; no status means the connection failed and the given error text is
    // appended.
    const std::vector<Caso> casos = {
        {200, R"({"token": "t", "issi": 214001})", "Conexión correcta (ISSI 214001)", VERDE},
        {200, R"({"token": "t", "issi": "214001"})", "Conexión correcta (ISSI 214001)", VERDE},
        {401, "", "Usuario o contraseña incorrectos", ROJO},
        {403, "{}", "Usuario o contraseña incorrectos", ROJO},
        {500, R"({"token": "t"})", "El servidor respondió HTTP 500", ROJO},
        {302, "", "El servidor respondió HTTP 302", ROJO},
        {200, R"({"token": "", "issi": 1})", "El servidor respondió HTTP 200", ROJO},
        {200, R"({"token": 5})", "El servidor respondió HTTP 200", ROJO},
        {200, R"(["token"])", "El servidor respondió HTTP 200", ROJO},
        {std::nullopt, "", "No se pudo conectar: Connection refused", ROJO},
    };
    for (const Caso& c : casos) {
        const auto r = resultado_prueba(c.estado, c.cuerpo, "Connection refused");
        EXPECT_EQ(r, (ResultadoPrueba{c.texto, c.color})) << c.cuerpo;
    }
    // A 200 body that is not JSON is reported as a connection failure even with no error text: the
    // 21-character prefix must be followed by at least five more characters.
    const auto r = resultado_prueba(200, "<html>", {});
    EXPECT_TRUE(r.texto.startsWith("No se pudo conectar: ")) << r.texto.toStdString();
    EXPECT_GT(r.texto.size(), 25);
    EXPECT_EQ(r.color, ROJO);
}

TEST(PruebaConexion, Puerto) {
    struct Caso {
        const char* texto;
        std::optional<int64_t> puerto;
    };
    // Blank input means 3003 and outer whitespace is trimmed; inner spaces, hex, decimals and a
    // 20-digit value beyond int64 all give no port.
    for (const Caso& c : {Caso{"", 3003}, Caso{"   ", 3003}, Caso{" 8443\t", 8443}, Caso{"443", 443},
                          Caso{"44 3", std::nullopt}, Caso{"0x10", std::nullopt},
                          Caso{"3003.0", std::nullopt}, Caso{"99999999999999999999", std::nullopt}})
        EXPECT_EQ(detail::lee_puerto(QString::fromUtf8(c.texto)), c.puerto) << c.texto;
}

class ProbarTest : public DialogosTest {
protected:
    void SetUp() override {
        // Skipped before the base SetUp runs, so nothing is created when the simulator binary is
        // missing.
        if (!Simulador::disponible()) GTEST_SKIP() << "corvane-sim no está construido";
        DialogosTest::SetUp();
        sim = std::make_unique<Simulador>();
        Perfil p = perfil("Sim", "127.0.0.1");
        p.puerto = sim->puerto();
        p.tls = false;
        p.usuario = std::to_string(Simulador::ISSI);
        p.password = Simulador::CLAVE;
        cfg.perfiles = {p};
        cfg.seleccion = "Sim";
    }
    // The simulator takes its orders in turn: once it answers this one, the
    // ones before have been applied.
    void aplica(const Json& orden) {
        // Only events after this count are searched, so an earlier "sesiones" answer cannot
        // satisfy the wait.
        const size_t desde = sim->cuantos();
        sim->cmd(orden);
        sim->cmd({{"cmd", "sesiones"}});
        ASSERT_TRUE(sim->espera_evento("sesiones", 5s, desde));
    }
    std::unique_ptr<Simulador> sim;
};

TEST_F(ProbarTest, ResultadosEnLaLineaDeEstado) {
    struct Caso {
        Json orden;  // null: none
        std::string password;
        bool cerrado;
        QString texto;  // the start of it for failures to connect
        const char* color;
    };
    // All cases run in one dialog, in order: a padded correct password must still succeed, server
    // orders change how the next login is answered, and the last case uses a port where nothing
    // listens.
    const std::vector<Caso> casos = {
        {nullptr, std::string("  ") + Simulador::CLAVE + " ", false, "Conexión correcta (ISSI 214001)",
         VERDE},
        {nullptr, "otra", false, "Usuario o contraseña incorrectos", ROJO},
        {{{"cmd", "login"}, {"estados", {500}}},
         Simulador::CLAVE,
         false,
         "El servidor respondió HTTP 500",
         ROJO},
        {{{"cmd", "login_sin_token"}, {"n", 1}},
         Simulador::CLAVE,
         false,
         "El servidor respondió HTTP 200",
         ROJO},
        {{{"cmd", "login_cuerpo"}, {"texto", "<html>"}},
         Simulador::CLAVE,
         false,
         "No se pudo conectar: ",
         ROJO},
        {nullptr, Simulador::CLAVE, true, "No se pudo conectar: ", ROJO},
    };
    const std::string antes = guarda_y_lee();
    al_abrirse(QStringLiteral("Conexión al servidor TETRA"), [&](QWidget* v) {
        auto* linea = v->findChild<QLabel*>("estado");
        for (const Caso& c : casos) {
            SCOPED_TRACE(c.texto.toStdString());
            if (!c.orden.is_null()) aplica(c.orden);
            campo(v, "password")->setText(QString::fromStdString(c.password));
            campo(v, "puerto")->setText(QString::number(c.cerrado ? test::puerto_cerrado() : sim->puerto()));
            // Taken before the click, so the login event checked below belongs to this attempt.
            const size_t desde = sim->cuantos();
            boton(v, "Probar conexión")->click();
            EXPECT_EQ(estado(v), "Probando…");
            EXPECT_TRUE(espera_hasta([&] { return estado(v) != "Probando…"; }, 15000));
            EXPECT_TRUE(estado(v).startsWith(c.texto)) << estado(v).toStdString();
            EXPECT_GT(estado(v).size(), c.texto.size() - 1);
            // The colour is checked through the status label's style sheet, which must contain the
            // expected colour value.
            EXPECT_TRUE(linea->styleSheet().contains(c.color)) << linea->styleSheet().toStdString();
            if (!c.cerrado) {
                // When the server is reached, the login it received must carry the ISSI as
                // usuario.
                auto login = sim->espera_evento("login", 2s, desde);
                ASSERT_TRUE(login);
                EXPECT_EQ(login->datos.value("usuario", ""), std::to_string(Simulador::ISSI));
            }
        }
        boton(v, "Cancelar")->click();
    });
    EXPECT_FALSE(dialogo_perfil(&root, cfg));
    EXPECT_EQ(dir.read("config.json"), antes);
}

// Every label of a dialog shows its text as it is: none reads HTML.
void todas_en_texto_plano(QWidget* v) {
    const auto etiquetas = v->findChildren<QLabel*>();
    ASSERT_FALSE(etiquetas.isEmpty());
    for (auto* l : etiquetas) EXPECT_EQ(l->textFormat(), Qt::PlainText) << l->text().toStdString();
}

// The ISSI comes from the server: markup in it is shown, never rendered.
TEST_F(ProbarTest, ElIssiDelServidorSeMuestraComoTexto) {
    // The ISSI is markup with an image reference; the status line must show these characters
    // unchanged.
    const std::string issi = R"(<b style="color:red">9</b><img src="http://127.0.0.1:1/x.png">)";
    aplica({{"cmd", "login_cuerpo"}, {"texto", Json{{"token", "t"}, {"issi", issi}}.dump()}});
    al_abrirse(QStringLiteral("Conexión al servidor TETRA"), [&](QWidget* v) {
        campo(v, "puerto")->setText(QString::number(sim->puerto()));
        boton(v, "Probar conexión")->click();
        EXPECT_TRUE(espera_hasta([&] { return estado(v) != "Probando…"; }, 15000));
        EXPECT_EQ(estado(v), QStringLiteral("Conexión correcta (ISSI %1)").arg(QString::fromStdString(issi)));
        todas_en_texto_plano(v);
        boton(v, "Cancelar")->click();
    });
    EXPECT_FALSE(dialogo_perfil(&root, cfg));
    al_abrirse(QStringLiteral("Aviso legal"), [&](QWidget* v) {
        todas_en_texto_plano(v);
        boton(v, "Salir")->click();
    });
    // Only the label format matters here; the legal dialog's result is not checked.
    dialogo_legal(&root, cfg);
}

TEST_F(ProbarTest, ResultadoTrasCerrarSeDescarta) {
    // Logins are answered after 800 ms, so both clicks start tests that are still running when the
    // window closes.
    aplica({{"cmd", "login_retraso"}, {"ms", 800}});
    al_abrirse(QStringLiteral("Conexión al servidor TETRA"), [&](QWidget* v) {
        boton(v, "Probar conexión")->click();
        boton(v, "Probar conexión")->click();
        EXPECT_EQ(detail::pruebas_activas(), 2);
        v->close();
    });
    EXPECT_FALSE(dialogo_perfil(&root, cfg));
    // At least one delayed login reaches the server before the test waits for every connection
    // test to end.
    ASSERT_TRUE(sim->espera_evento("login", 5s));
    EXPECT_TRUE(espera_hasta([] { return detail::pruebas_activas() == 0; }, 10000));
    // The queued results find no window; nothing else must happen.
    test::espera(100);
    EXPECT_FALSE(ventana("Conexión al servidor TETRA"));
}

}  // namespace
}  // namespace corvane
