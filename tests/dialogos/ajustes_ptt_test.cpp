// Where the push-to-talk key comes from, in the settings' PTT tab: the line
// that names the backend the hook reports, the choice of an input device (a
// pedal, here a pipe read by the real device backend), learning its key,
// saving it and starting the hook again on it, and what the tab says when
// the device may not be read.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/input.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QTabWidget>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include "core/ajustes/config.h"
#include "core/ptt/hotkey.h"
#include "fixture.h"
#include "net/dispatch_client.h"
#include "operador.h"
#include "platform/fake/ptt_fake.h"
#include "platform/fake/wave_fake.h"
#include "temp_dir.h"
#include "ui_dialogs/dialogo_ajustes.h"
#include "ui_dialogs/origen_ptt.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using platform::DispositivoEntrada;
using platform::EstadoTeclado;
using platform::Motor;
using platform::TECLA_ENTRADA;
using test::boton;
using test::espera_hasta;

constexpr int F9 = 120;

// texto_motor builds the tab's line from a hook state. A portal with an empty shortcut tells the
// user to press «Capturar botón». Motor::ninguno puts its reason after "Sin tecla global:". A
// default-built state reads as still checking.
TEST(TextoMotor, EachBackendAndTheReasonForNone) {
    const std::vector<std::pair<EstadoTeclado, QString>> casos = {
        {{Motor::x11, {}, {}, {}}, "Tecla global: X11"},
        {{Motor::windows, {}, {}, {}}, "Tecla global: Windows"},
        {{Motor::portal, {}, "Ctrl+F9", {}}, "Tecla global: portal del escritorio (atajo: Ctrl+F9)"},
        {{Motor::portal, {}, {}, {}},
         "Tecla global: portal del escritorio (sin atajo: pulsa «Capturar botón»)"},
        {{Motor::entrada, {}, {}, "USB Foot Switch"}, "Tecla global: pedal o pulsador «USB Foot Switch»"},
        {{Motor::ninguno, "no hay sesión gráfica (ni X11 ni Wayland)", {}, {}},
         "Sin tecla global: no hay sesión gráfica (ni X11 ni Wayland)"},
        {{}, "Tecla global: comprobando…"},
    };
    for (const auto& [estado, texto] : casos) EXPECT_EQ(detail::texto_motor(estado), texto);
}

// regla_udev writes a udev line only when the last field marks the device as USB, and it
// lowercases the ids ("0C45" becomes "0c45"). A non-USB device, an empty id, a quote inside an id
// or a five-character id each give an empty string.
TEST(ReglaUdev, OnlyForUsbDevicesWithTheirNumbers) {
    const std::vector<std::pair<DispositivoEntrada, QString>> casos = {
        {{"/dev/input/event5", "Pedal", false, "0C45", "7403", true},
         R"(SUBSYSTEM=="input", ATTRS{idVendor}=="0c45", ATTRS{idProduct}=="7403", TAG+="uaccess")"},
        {{"/dev/input/event5", "Bluetooth", false, "0c45", "7403", false}, ""},
        {{"/dev/input/event5", "No numbers", false, "", "", true}, ""},
        {{"/dev/input/event5", "Odd numbers", false, "0c4\"", "7403", true}, ""},
        {{"/dev/input/event5", "Too long", false, "00c45", "7403", true}, ""},
    };
    for (const auto& [d, regla] : casos) EXPECT_EQ(detail::regla_udev(d), regla) << d.nombre;
}

// Value 1 is a press and 0 a release, as evdev key events use them.
input_event tecla(int codigo, int valor) {
    input_event e{};
    e.type = EV_KEY;
    e.code = static_cast<uint16_t>(codigo);
    e.value = valor;
    return e;
}

// A FIFO in the temporary folder stands for the pedal's device node. Each time the hook starts,
// its factory makes a new fake keyboard and appends it to teclados under m. So the number of
// entries counts the hook's starts, and the last entry is the keyboard in use.
class AjustesPttTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The pipe must exist before the device list names it and before any backend tries to open
        // it.
        ASSERT_EQ(mkfifo(pedal.c_str(), 0600), 0);
        root.setGeometry(100, 50, 1000, 600);
        // This is the first start. Its keyboard must be installed before a test reports states
        // through ultimo().
        hook.start();
        ASSERT_TRUE(ultimo()->esperar_instalado(5s));
    }
    void TearDown() override {
        // v is a QPointer, so it is null once the window has deleted itself after «Guardar», and
        // deleting null does nothing.
        delete v.data();
        if (escritor >= 0) close(escritor);
    }

    void abre() {
        // The last argument hands the window its device list. It returns lista as it stands when
        // called, so a test may edit lista before calling abre.
        v = detail::dialogo_ajustes(&root, cli, cfg, hook, sonido, [this] { return lista; });
        ASSERT_TRUE(v);
        // Index 2 is the PTT tab.
        v->findChild<QTabWidget*>(QStringLiteral("pestanas"))->setCurrentIndex(2);
        // The device list has arrived.
        ASSERT_TRUE(espera_hasta([&] { return origen()->count() >= 1 + static_cast<int>(lista.size()); }));
    }
    QComboBox* origen() { return v->findChild<QComboBox*>(QStringLiteral("ptt_dispositivo")); }
    QString texto(const char* nombre) { return v->findChild<QLabel*>(QString::fromLatin1(nombre))->text(); }
    // A widget that is not found counts as not visible. isVisibleTo also takes hidden parents into
    // account, such as a page that is not shown.
    bool visible(const char* nombre) {
        auto* w = v->findChild<QWidget*>(QString::fromLatin1(nombre));
        return w && w->isVisibleTo(v);
    }
    void elige(const QString& nombre) {
        // MatchStartsWith finds a row whose text has a suffix added, such as " (sin permiso)".
        const int i = origen()->findText(nombre, Qt::MatchStartsWith);
        ASSERT_GE(i, 0) << nombre.toStdString();
        origen()->setCurrentIndex(i);
    }
    void pulsa(const QString& t) {
        QAbstractButton* b = boton(v, t);
        ASSERT_TRUE(b) << t.toStdString();
        b->click();
    }
    // The pedal's writing end, once a backend reads the pipe.
    void pisa(int codigo) {
        // Without a reader yet, opening fails at once (ENXIO): try again.
        for (int i = 0; escritor < 0 && i < 500; ++i) {
            // O_NONBLOCK keeps open from blocking while there is no reader. The loop gives a
            // backend up to 500 tries of 10 ms, about five seconds, to open the reading end. A
            // writer that was opened once is reused by later calls.
            escritor = open(pedal.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (escritor < 0) std::this_thread::sleep_for(10ms);
        }
        ASSERT_GE(escritor, 0) << std::strerror(errno);
        // A press and then a release of the same code go in one write, so the reader gets both
        // events together.
        const input_event e[2] = {tecla(codigo, 1), tecla(codigo, 0)};
        ASSERT_EQ(write(escritor, e, sizeof e), static_cast<ssize_t>(sizeof e));
    }
    // The factory appends under the same mutex, so reads lock it too.
    std::shared_ptr<platform::fake::TecladoFake> ultimo() {
        std::lock_guard g(m);
        return teclados.back();
    }
    int arranques() {
        std::lock_guard g(m);
        return static_cast<int>(teclados.size());
    }

    test::TempDir dir;
    std::filesystem::path pedal = dir / "pedal";
    Config cfg{dir.path()};
    QWidget root;
    DispatchClient cli{cfg};
    std::shared_ptr<platform::FakeWave> sonido = std::make_shared<platform::FakeWave>();
    std::vector<DispositivoEntrada> lista = {
        {"/dev/input/by-id/usb-Teclado-event-kbd", "Teclado USB", true, "046d", "c52b", true},
        {pedal.string(), "Pedal de pie", true, "0c45", "7403", true},
        {"/dev/input/by-id/usb-Pulsador-event-kbd", "Pulsador de mano", false, "1a86", "e026", true},
        {"/dev/input/event9", "Pulsador bluetooth", false, "05ac", "0220", false},
    };
    // When set, every keyboard built from then on reports this state once it is installed.
    std::optional<EstadoTeclado> al_instalar;
    std::mutex m;
    std::vector<std::shared_ptr<platform::fake::TecladoFake>> teclados;
    // PTT presses are ignored here. The second lambda is the factory the hook calls on each start.
    PttHook hook{[](bool) {},
                 [this] {
                     auto t = std::make_shared<platform::fake::TecladoFake>();
                     if (al_instalar) t->estado_al_instalar(*al_instalar);
                     std::lock_guard g(m);
                     teclados.push_back(t);
                     return t;
                 }};
    int escritor = -1;
    QPointer<QWidget> v;
};

TEST_F(AjustesPttTest, TheLineFollowsWhatTheHookReports) {
    abre();
    // Before any report, the line says the hook is still being checked.
    EXPECT_EQ(texto("motor_ptt"), "Tecla global: comprobando…");
    const std::vector<std::pair<EstadoTeclado, QString>> pasos = {
        {{Motor::x11, {}, {}, {}}, "Tecla global: X11"},
        {{Motor::portal, {}, "F9", {}}, "Tecla global: portal del escritorio (atajo: F9)"},
        {{Motor::ninguno, "el portal del escritorio cerró la sesión de atajos", {}, {}},
         "Sin tecla global: el portal del escritorio cerró la sesión de atajos"},
    };
    for (const auto& [estado, linea] : pasos) {
        // The line changes only after the report has gone through, so the test waits for it
        // instead of reading it at once.
        ASSERT_TRUE(ultimo()->informar(estado));
        EXPECT_TRUE(espera_hasta([&] { return texto("motor_ptt") == linea; })) << linea.toStdString();
    }
}

TEST_F(AjustesPttTest, KeyboardChosenShowsNoDeviceOptionsAndWritesNoDeviceKeys) {
    cfg.audio.set("ptt_vk", F9);
    abre();
    // Row 0 is the desktop keyboard and row 1 is "Teclado USB". The unreadable "Pulsador de mano"
    // is marked "(sin permiso)".
    EXPECT_EQ(origen()->currentText(), "Teclado del escritorio");
    EXPECT_EQ(origen()->itemText(2), "Pedal de pie");
    EXPECT_EQ(origen()->itemText(3), "Pulsador de mano (sin permiso)");
    EXPECT_FALSE(visible("ptt_exclusivo"));
    EXPECT_TRUE(visible("ptt_global"));
    pulsa("Guardar");
    ASSERT_TRUE(espera_hasta([&] { return !v; }));
    // With the keyboard chosen, saving writes neither device key and does not restart the hook.
    EXPECT_FALSE(cfg.audio.contiene("ptt_dispositivo"));
    EXPECT_FALSE(cfg.audio.contiene("ptt_exclusivo"));
    EXPECT_EQ(arranques(), 1) << "the hook kept its source";
}

// The pedal is chosen, its key learned from the pedal itself, and saving
// starts the hook again on it.
TEST_F(AjustesPttTest, PedalChosenLearnedAndSaved) {
    // The stored key and the hook's key are both F9, so a key learned on the pedal can be told
    // apart from them.
    cfg.audio.set("ptt_vk", F9);
    hook.vk = F9;
    abre();
    elige("Pedal de pie");
    // The keyboard's key means nothing to the pedal.
    EXPECT_EQ(texto("tecla"), "(sin asignar)");
    EXPECT_TRUE(visible("ptt_exclusivo"));
    EXPECT_FALSE(visible("ptt_global"));
    EXPECT_FALSE(visible("permiso"));

    pulsa("Capturar botón");
    EXPECT_EQ(texto("tecla"), "Pisa ahora el pedal o pulsa el botón…");
    // The console's hook was not asked: it reads the keyboard still.
    EXPECT_FALSE(hook.teclado().motor == Motor::entrada);
    pisa(KEY_B);
    // The learned pedal key shows as "Pedal (B)", while the hook keeps F9 until «Guardar».
    ASSERT_TRUE(espera_hasta([&] { return texto("tecla") == "Pedal (B)"; })) << texto("tecla").toStdString();
    EXPECT_EQ(hook.vk, F9);

    v->findChild<QCheckBox*>(QStringLiteral("ptt_exclusivo"))->setChecked(true);
    pulsa("Guardar");
    ASSERT_TRUE(espera_hasta([&] { return !v; }));
    EXPECT_EQ(cfg.audio.lee(ajuste::PTT_DISPOSITIVO), pedal.string());
    EXPECT_EQ(cfg.audio.lee(ajuste::PTT_EXCLUSIVO), true);
    // A pedal key is stored as TECLA_ENTRADA plus its evdev code.
    EXPECT_EQ(cfg.audio.lee(ajuste::PTT_VK), TECLA_ENTRADA + KEY_B);
    EXPECT_EQ(hook.vk, TECLA_ENTRADA + KEY_B);
    // Restarting builds a second keyboard through the factory.
    EXPECT_TRUE(espera_hasta([&] { return arranques() == 2; })) << "the hook starts again on the pedal";
}

TEST_F(AjustesPttTest, BackToTheKeyboardGivesBackItsKey) {
    cfg.audio.set("ptt_vk", F9);
    abre();
    elige("Pedal de pie");
    EXPECT_EQ(texto("tecla"), "(sin asignar)");
    elige("Teclado del escritorio");
    // Going back to the keyboard shows the stored F9 again.
    EXPECT_EQ(texto("tecla"), "F9");
}

TEST_F(AjustesPttTest, DeviceWithoutPermissionSaysHowToAllowIt) {
    abre();
    elige("Pulsador de mano");
    // The udev rule carries the ids listed for "Pulsador de mano".
    ASSERT_TRUE(espera_hasta([&] { return visible("permiso"); }));
    EXPECT_TRUE(visible("regla_udev"));
    EXPECT_EQ(texto("regla_udev"),
              R"(SUBSYSTEM=="input", ATTRS{idVendor}=="1a86", ATTRS{idProduct}=="e026", TAG+="uaccess")");
    bool grupo = false;
    // The group command is one of the labels inside the permission box.
    for (auto* l : v->findChild<QWidget*>(QStringLiteral("permiso"))->findChildren<QLabel*>())
        grupo = grupo || l->text() == "sudo usermod -aG input $USER";
    EXPECT_TRUE(grupo);
    // Off USB the rule cannot name it: only the group is offered.
    elige("Pulsador bluetooth");
    EXPECT_TRUE(visible("permiso"));
    EXPECT_FALSE(visible("regla_udev"));
    elige("Pedal de pie");
    // A readable device hides the permission box.
    EXPECT_FALSE(visible("permiso"));
}

TEST_F(AjustesPttTest, StoredDeviceThatIsNotPluggedInStaysChosen) {
    // This path is not in lista, and its stored key is a device key.
    cfg.audio.set("ptt_dispositivo", "/dev/input/by-id/usb-Otro-event-kbd");
    cfg.audio.set("ptt_vk", TECLA_ENTRADA + KEY_C);
    lista.pop_back();
    abre();
    // A stored device that is missing from the list still gets a row, marked " (no conectado)",
    // and that row is chosen.
    EXPECT_EQ(origen()->currentText(), "/dev/input/by-id/usb-Otro-event-kbd (no conectado)");
    EXPECT_EQ(texto("tecla"), "Pedal (C)");
    pulsa("Guardar");
    ASSERT_TRUE(espera_hasta([&] { return !v; }));
    EXPECT_EQ(cfg.audio.lee(ajuste::PTT_DISPOSITIVO), "/dev/input/by-id/usb-Otro-event-kbd");
    // The source did not change, so saving does not restart the hook.
    EXPECT_EQ(arranques(), 1);
}

// On the portal, learning opens the desktop's dialog; what the desktop
// reports is stored.
TEST_F(AjustesPttTest, PortalLearningStoresWhatTheDesktopReports) {
    abre();
    // With the hook on the portal and no shortcut yet, capturing waits on the desktop's own
    // dialog.
    ASSERT_TRUE(ultimo()->informar({Motor::portal, {}, {}, {}}));
    pulsa("Capturar botón");
    EXPECT_EQ(texto("tecla"), "Elige la tecla en la ventana del escritorio…");
    ASSERT_TRUE(ultimo()->informar({Motor::portal, {}, "Ctrl+Alt+P", {}}));
    EXPECT_EQ(ultimo()->aprendida(platform::TECLA_ATAJO), true);
    ASSERT_TRUE(espera_hasta([&] { return texto("tecla") == "Atajo del escritorio: Ctrl+Alt+P"; }))
        << texto("tecla").toStdString();
    pulsa("Guardar");
    ASSERT_TRUE(espera_hasta([&] { return !v; }));
    // The portal key is stored as TECLA_ATAJO, and the shortcut's text goes under its own setting.
    EXPECT_EQ(cfg.audio.lee(ajuste::PTT_VK), platform::TECLA_ATAJO);
    EXPECT_EQ(cfg.audio.lee(ajuste::PTT_ATAJO), "Ctrl+Alt+P");
}

// The tallest state of the tab still fits the window.
TEST_F(AjustesPttTest, EverythingFitsWithTheLongestTexts) {
    // Names of 300 'W's give the widest labels the list can produce.
    for (auto& d : lista) d.nombre = std::string(300, 'W');
    lista[2].legible = false;
    abre();
    // Row 3 is lista[2], "Pulsador de mano", which cannot be read, so the permission box appears.
    origen()->setCurrentIndex(3);
    // A long Motor::ninguno reason fills the engine line as well.
    ASSERT_TRUE(ultimo()->informar({Motor::ninguno,
                                    "sin permiso para leer «" + std::string(300, 'W') + "» (" +
                                        "/dev/input/by-id/usb-" + std::string(120, 'x') + ")",
                                    {},
                                    {}}));
    ASSERT_TRUE(espera_hasta([&] { return visible("permiso") && texto("motor_ptt").startsWith("Sin"); }));
    // A short wait lets the layout settle before sizes are measured.
    test::espera(50);
    const QRect ventana = v->rect();
    int vistos = 0;
    for (QWidget* w : v->findChildren<QWidget*>()) {
        if (!w->isVisible()) continue;
        const auto* l = qobject_cast<QLabel*>(w);
        // Only labels, buttons and combo boxes are measured.
        if (!l && !qobject_cast<QAbstractButton*>(w) && !qobject_cast<QComboBox*>(w)) continue;
        ++vistos;
        const QRect r(w->mapTo(v.data(), QPoint(0, 0)), w->size());
        EXPECT_TRUE(ventana.contains(r)) << w->objectName().toStdString();
        if (l && l->wordWrap()) {
            // A word-wrapped label must be at least as tall as its text needs at its width.
            EXPECT_GE(l->height(), l->heightForWidth(l->width())) << l->objectName().toStdString();
        }
    }
    EXPECT_GT(vistos, 8);
    // The window keeps its fixed size even with the longest texts.
    EXPECT_EQ(v->size(), QSize(520, 560));
    EXPECT_LE(v->minimumSizeHint().height(), 560);
    EXPECT_LE(v->minimumSizeHint().width(), 520);
}

}  // namespace
}  // namespace corvane
