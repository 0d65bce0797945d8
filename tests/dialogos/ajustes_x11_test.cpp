// Learning the push-to-talk key in the settings window with the real hook on
// a real X server (Xvfb): F9 typed with xdotool while a window of another
// client has the focus. The window itself is on the offscreen platform; only
// the hook talks to the X server, as the console's hook does.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <memory>
#include <mutex>

#include "core/ajustes/config.h"
#include "core/ptt/hotkey.h"
#include "esperar.h"
#include "fixture.h"
#include "net/dispatch_client.h"
#include "observado.h"
#include "operador.h"
#include "platform/linux/teclados_linux.h"
#include "temp_dir.h"
#include "ui_dialogs/dialogo_ajustes.h"

// Last: Xlib's macros (None, Bool, Status) would clash with the headers above.
#include "escritorio_x11.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using namespace test::x11;
using test::espera_hasta;

constexpr int F9 = 120;
constexpr int F12 = 123;

class AjustesX11Test : public EscritorioTest {
protected:
    void SetUp() override {
        EscritorioTest::SetUp();
        if (HasFatalFailure()) return;
        f9 = ventana->codigo(XK_F9);
        f12 = ventana->codigo(XK_F12);

        // The console as it starts: the stored key, global.
        cfg.audio.set("ptt_vk", F12);
        cfg.guardar();
        archivo = dir.read("config.json");
        hook->vk = F12;
        hook->solo_primer_plano = false;
        hook->start();
        ASSERT_TRUE(espera_x([&] { return agarrada(f12); }));
    }
    void TearDown() override {
        delete v.data();
        hook.reset();
        for (auto& o : observados) EXPECT_TRUE(test::esperar([&] { return o->terminado.load(); }));
        EscritorioTest::TearDown();
    }

    // The probes take grabs themselves; polled too often they keep winning
    // the race against the hook's own grab.
    template <class F>
    static bool espera_x(F&& cond) {
        return test::esperar(std::forward<F>(cond), 5s, 10ms);
    }

    void abre() {
        v = dialogo_ajustes(&root, cli, cfg, *hook);
        ASSERT_TRUE(v);
    }
    void pulsa(const char* texto) {
        QPushButton* b = test::boton(v, QString::fromUtf8(texto));
        ASSERT_TRUE(b) << texto;
        b->click();
    }
    QString tecla() { return v->findChild<QLabel*>(QStringLiteral("tecla"))->text(); }

    // "Capturar botón", and the hook holds the whole keyboard.
    void captura() {
        pulsa("Capturar botón");
        EXPECT_EQ(tecla(), "Pulsa ahora la tecla o el botón…");
        ASSERT_TRUE(espera_x([&] { return teclado_agarrado(); }));
    }
    // Types `tecla` and the marker; what reached the window of the other client.
    std::vector<Tecla> teclea(const char* nombre) {
        xdotool({"key", nombre, "key", "x"});
        return ventana->hasta_marca();
    }

    std::vector<bool> ptt() {
        std::lock_guard g(m);
        return pulsos;
    }
    bool espera_ptt(const std::vector<bool>& esperado) {
        espera_x([&] { return ptt().size() >= esperado.size(); });
        return ptt() == esperado;
    }

    int f9 = 0, f12 = 0;

    test::TempDir dir;
    Config cfg{dir.path()};
    std::string archivo;
    QWidget root;
    DispatchClient cli{cfg};
    std::mutex m;
    std::vector<bool> pulsos;  // what the console's controller would get
    std::vector<std::shared_ptr<test::Observado>> observados;
    std::unique_ptr<PttHook> hook = std::make_unique<PttHook>(
        [this](bool p) {
            std::lock_guard g(m);
            pulsos.push_back(p);
        },
        [this] {
            auto o = std::make_shared<test::Observado>(platform::teclados::teclado_x11());
            observados.push_back(o);
            return o;
        });
    QPointer<QWidget> v;
};

TEST_F(AjustesX11Test, F9AprendidaEnOtraVentanaYGuardada) {
    abre();
    captura();
    xdotool({"key", "F9"});
    ASSERT_TRUE(espera_hasta([&] { return tecla() == "F9"; }));
    // The press went to learn mode only; the window in front never saw it.
    EXPECT_EQ(cuenta(teclea("a"), KeyPress, f9), 0);
    EXPECT_TRUE(espera_x([&] { return !teclado_agarrado(); }));
    // Until "Guardar" the hook keeps its key.
    EXPECT_EQ(hook->vk, F12);
    EXPECT_EQ(cuenta(teclea("F12"), KeyPress, f12), 0);
    EXPECT_TRUE(espera_ptt({true, false}));
    EXPECT_EQ(cuenta(teclea("F9"), KeyPress, f9), 1);

    pulsa("Guardar");
    EXPECT_TRUE(espera_hasta([&] { return !v; }));
    EXPECT_EQ(hook->vk, F9);
    Config guardada(dir.path());
    EXPECT_EQ(guardada.audio.get("ptt_vk"), F9);
    ASSERT_TRUE(espera_x([&] { return agarrada(f9) && !agarrada(f12); }));
    // A later F9 reaches the console's controller, and only it.
    const auto vistas = teclea("F9");
    EXPECT_EQ(cuenta(vistas, KeyPress, f9), 0);
    EXPECT_EQ(cuenta(vistas, KeyRelease, f9), 0);
    EXPECT_TRUE(espera_ptt({true, false, true, false}));
    EXPECT_EQ(cuenta(teclea("F12"), KeyPress, f12), 1);
}

TEST_F(AjustesX11Test, CancelarDejaLaTeclaComoEstaba) {
    abre();
    captura();
    xdotool({"key", "F9"});
    ASSERT_TRUE(espera_hasta([&] { return tecla() == "F9"; }));
    pulsa("Cancelar");
    EXPECT_TRUE(espera_hasta([&] { return !v; }));
    EXPECT_EQ(dir.read("config.json"), archivo);
    EXPECT_EQ(cfg.audio.get("ptt_vk"), F12);
    EXPECT_EQ(hook->vk, F12);
    EXPECT_EQ(cuenta(teclea("F9"), KeyPress, f9), 1);
    EXPECT_EQ(cuenta(teclea("F12"), KeyPress, f12), 0);
    EXPECT_TRUE(espera_ptt({true, false}));
}

TEST_F(AjustesX11Test, CerrarMientrasAprendeDevuelveLaSiguienteTecla) {
    abre();
    captura();
    v->close();  // as the frame's close button does
    EXPECT_TRUE(espera_hasta([&] { return !v; }));
    ASSERT_TRUE(espera_x([&] { return !teclado_agarrado(); }));
    const auto vistas = teclea("F9");
    EXPECT_EQ(cuenta(vistas, KeyPress, f9), 1);
    EXPECT_EQ(cuenta(vistas, KeyRelease, f9), 1);
    test::espera(100);
    EXPECT_TRUE(ptt().empty());
    EXPECT_EQ(hook->vk, F12);
    EXPECT_EQ(dir.read("config.json"), archivo);
}

}  // namespace
}  // namespace corvane
