// The push-to-talk key through the desktop's global-shortcuts portal: the
// real backend on a private session bus, against a stand-in portal that
// answers and signals as the desktop's does.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/ptt/hotkey.h"
#include "esperar.h"
#include "estado_teclado.h"
#include "platform/linux/teclados_linux.h"
#include "portal_prueba.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using platform::EstadoTeclado;
using platform::Motor;
using test::BusPrivado;
using test::PortalSimulado;

// Runs PttHook with the backend from teclado_portal against PortalSimulado on a BusPrivado. The
// portal logs the calls it gets and the signals it sends, and the tests wait on that log with
// espera, which searches by event name from an index and gives back the index found. Tests drive
// it with cmd: "pulsa" and "suelta" press and release, "cierra" closes the session and "cambia"
// changes the trigger. Reports and learned keys go into _ptt and _aprendidas under m, signalled on
// cv. The fixture keeps its own reference to each backend so hilo_vivo can tell when the hook's
// thread has dropped it.
constexpr int F9 = 120;
constexpr int F10 = 121;
constexpr auto LIMITE = 10s;

class PortalTest : public ::testing::Test {
protected:
    // A fresh bus for each test, made before any portal or backend that uses its address.
    void SetUp() override { bus = std::make_unique<BusPrivado>(); }
    void TearDown() override {
        hook.reset();
        // The hook's thread has gone before the bus does.
        EXPECT_TRUE(test::esperar([&] { return !hilo_vivo(); }, LIMITE));
    }

    void portal_con(const std::vector<std::string>& opciones = {}) {
        // One owner of the portal's name at a time.
        portal.reset();
        portal = std::make_unique<PortalSimulado>(*bus, opciones);
    }

    // The fixture holds one reference, so a count above one means the hook's thread still holds
    // the backend.
    bool hilo_vivo() {
        std::lock_guard g(m);
        return backend.use_count() > 1;
    }

    std::vector<bool> ptt() {
        std::lock_guard g(m);
        return _ptt;
    }
    bool espera_ptt(const std::vector<bool>& esperado) {
        std::unique_lock l(m);
        return cv.wait_for(l, LIMITE, [&] { return _ptt.size() >= esperado.size(); }) && _ptt == esperado;
    }
    // Gives the first key learned, or nullopt if none arrives within LIMITE.
    std::optional<int> espera_aprendida() {
        std::unique_lock l(m);
        if (!cv.wait_for(l, LIMITE, [&] { return !_aprendidas.empty(); })) return std::nullopt;
        return _aprendidas.front();
    }
    // Returns the last state even on timeout, so the caller's check prints what was reported.
    EstadoTeclado espera_estado(Motor motor) {
        test::esperar([&] { return hook->teclado().motor == motor; }, LIMITE);
        return hook->teclado();
    }
    // Until the backend reports exactly this.
    EstadoTeclado espera_estado(const EstadoTeclado& e) {
        test::esperar([&] { return hook->teclado() == e; }, LIMITE);
        return hook->teclado();
    }
    // Learn callback for hook->aprender; it runs on the hook's thread, hence the lock.
    std::function<void(int)> aprende() {
        return [this](int vk) {
            std::lock_guard g(m);
            _aprendidas.push_back(vk);
            cv.notify_all();
        };
    }

    // The session the backend opened, once it has bound its shortcut.
    std::string enlazada(size_t desde = 0, size_t* indice = nullptr) {
        // desde skips log entries before that index, and indice, if given, receives where the call
        // was found; an empty string means no binding came within LIMITE.
        auto b = portal->espera("BindShortcuts", LIMITE, desde, indice);
        return b ? b->value("sesion", "") : "";
    }

    std::unique_ptr<BusPrivado> bus;
    std::unique_ptr<PortalSimulado> portal;
    std::mutex m;
    std::condition_variable cv;
    std::vector<bool> _ptt;
    std::vector<int> _aprendidas;
    std::shared_ptr<platform::TecladoGlobal> backend;
    std::unique_ptr<PttHook> hook = std::make_unique<PttHook>(
        [this](bool p) {
            std::lock_guard g(m);
            _ptt.push_back(p);
            cv.notify_all();
        },
        [this] {
            std::lock_guard g(m);
            backend = platform::teclados::teclado_portal(bus->direccion());
            return backend;
        });
};

TEST_F(PortalTest, ShortcutBoundWithTheKeyAsPreferredTriggerAndPressAndReleaseGivePtt) {
    portal_con();
    hook->vk = F9;
    hook->start();
    const auto crear = portal->espera("CreateSession", LIMITE);
    ASSERT_TRUE(crear);
    const auto b = portal->espera("BindShortcuts", LIMITE);
    ASSERT_TRUE(b);
    // The binding must name the same session that the hook created.
    EXPECT_EQ(b->value("sesion", ""), crear->value("sesion", ""));
    // The shortcut list holds one entry, id "ptt", with the hook's key given as its preferred
    // trigger.
    EXPECT_EQ(b->at("atajos"),
              Json::parse(R"([{"id": "ptt", "description": "Pulsar para hablar (PTT) de la consola",
                                                 "preferred_trigger": "F9"}])"));
    // The tokens of the call give the paths the backend listened on.
    EXPECT_NE(crear->value("handle", "").find("/request/"), std::string::npos);
    // Once bound, the state is the portal backend with atajo "F9" and nothing else.
    const EstadoTeclado con_f9{Motor::portal, {}, "F9", {}};
    EXPECT_EQ(espera_estado(con_f9), con_f9);

    portal->cmd({{"cmd", "pulsa"}});
    ASSERT_TRUE(espera_ptt({true}));
    // Another shortcut's or another session's signals are not ours.
    portal->cmd({{"cmd", "suelta"}, {"id", "otro"}});
    portal->cmd({{"cmd", "suelta"}, {"sesion", "/org/freedesktop/portal/desktop/session/1_99/x"}});
    // The key is still held after the ignored releases, so this press reports nothing and the next
    // release gives the only false; the list is {true, false}.
    portal->cmd({{"cmd", "pulsa"}});
    portal->cmd({{"cmd", "suelta"}});
    ASSERT_TRUE(espera_ptt({true, false}));
    // A press and release of another shortcut between the two pairs add nothing.
    portal->cmd({{"cmd", "pulsa"}, {"id", "otro"}});
    portal->cmd({{"cmd", "suelta"}, {"id", "otro"}});
    portal->cmd({{"cmd", "pulsa"}});
    portal->cmd({{"cmd", "suelta"}});
    EXPECT_TRUE(espera_ptt({true, false, true, false}));
    EXPECT_EQ(ptt(), (std::vector<bool>{true, false, true, false}));
}

TEST_F(PortalTest, WithoutKeyNothingIsBoundAndNothingIsReported) {
    portal_con();
    hook->start();
    // Without a key, the session is still created and the portal backend is reported, with an
    // empty atajo.
    ASSERT_TRUE(portal->espera("CreateSession", LIMITE));
    EXPECT_EQ(espera_estado(Motor::portal).atajo, "");
    portal->cmd({{"cmd", "pulsa"}});
    portal->cmd({{"cmd", "suelta"}});
    // The portal's logged release proves both signals went out; the 500 ms then gives any late
    // report time to arrive before checking that none did.
    ASSERT_TRUE(portal->espera("suelta", LIMITE));
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(ptt(), std::vector<bool>{});
    // 0ms looks at the log as it stands, without waiting.
    EXPECT_FALSE(portal->espera("BindShortcuts", 0ms));
    // Assigning a key binds it at once, in the same session.
    size_t i = 0;
    hook->vk = F9;
    ASSERT_TRUE(portal->espera("BindShortcuts", LIMITE, 0, &i));
    // The search starts at the binding's index, so a CreateSession there or later would mean a new
    // session.
    EXPECT_FALSE(portal->espera("CreateSession", 0ms, i));
}

TEST_F(PortalTest, WithoutThePortalTheReasonIsGiven) {
    struct Caso {
        const char* nombre;
        std::vector<std::string> portal;  // no portal when empty
        bool sin_bus;
        const char* motivo;
    };
    const Caso casos[] = {
        {"no portal on the bus",
         {},
         false,
         "no hay portal del escritorio (xdg-desktop-portal) en el bus de sesi\u00f3n"},
        {"portal without the interface",
         {"--sin-interfaz"},
         false,
         "el portal del escritorio no ofrece atajos globales"},
        {"no bus", {}, true, "no hay bus de sesi\u00f3n D-Bus"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nombre);
        // Each case starts with no portal; only the cases that list options get one.
        portal.reset();
        if (!c.portal.empty()) portal_con(c.portal);
        // A socket path that does not exist gives the no-bus case.
        const std::string direccion = c.sin_bus ? "unix:path=/nonexistent/bus" : bus->direccion();
        // A local hook for each case, destroyed at the end of the iteration, so the fixture's hook
        // is never started.
        PttHook h([](bool) {}, [direccion] { return platform::teclados::teclado_portal(direccion); });
        h.vk = F9;
        h.start();
        ASSERT_TRUE(test::esperar([&] { return h.teclado().motor == Motor::ninguno; }, LIMITE));
        EXPECT_EQ(h.teclado().motivo, c.motivo);
    }
}

TEST_F(PortalTest, SessionClosedByThePortalReleasesTheKeyAndIsOpenedAgain) {
    portal_con();
    hook->vk = F9;
    hook->start();
    const std::string primera = enlazada();
    ASSERT_FALSE(primera.empty());
    portal->cmd({{"cmd", "pulsa"}});
    ASSERT_TRUE(espera_ptt({true}));

    size_t desde = 0;
    // Remembering where the press was logged lets the second binding be searched for after it, so
    // the first binding cannot match.
    ASSERT_TRUE(portal->espera("pulsa", LIMITE, 0, &desde));
    portal->cmd({{"cmd", "cierra"}});
    // The held key counts as released: the console stops transmitting.
    ASSERT_TRUE(espera_ptt({true, false}));
    EXPECT_EQ(espera_estado(Motor::ninguno).motivo,
              "el portal del escritorio cerr\u00f3 la sesi\u00f3n de atajos");
    // A release of the closed session changes nothing.
    portal->cmd({{"cmd", "suelta"}, {"sesion", primera}});

    // A new session, bound again, serves as before.
    const std::string segunda = enlazada(desde + 1);
    ASSERT_FALSE(segunda.empty());
    EXPECT_NE(segunda, primera);
    const EstadoTeclado con_f9{Motor::portal, {}, "F9", {}};
    EXPECT_EQ(espera_estado(con_f9), con_f9);
    portal->cmd({{"cmd", "pulsa"}});
    portal->cmd({{"cmd", "suelta"}});
    EXPECT_TRUE(espera_ptt({true, false, true, false}));
}

TEST_F(PortalTest, StoppingWhileHeldReleases) {
    portal_con();
    hook->vk = F9;
    hook->start();
    ASSERT_FALSE(enlazada().empty());
    portal->cmd({{"cmd", "pulsa"}});
    ASSERT_TRUE(espera_ptt({true}));
    // stop() sends the release of the held shortcut itself.
    hook->stop();
    EXPECT_TRUE(espera_ptt({true, false}));
}

// Learning opens the desktop's own dialog and takes what the desktop
// answers: with version 2 its configuration dialog, with version 1 a new
// session bound again; without a binding yet, the first binding.
TEST_F(PortalTest, LearningAsksTheDesktopAndTakesItsAnswer) {
    struct Caso {
        const char* nombre;
        std::vector<std::string> portal;
        int tecla;            // assigned at start
        const char* pide;     // the call that opens the desktop's dialog
        const char* disparo;  // what the user chose there
        int aprendida;
    };
    // Version 2 with F9 bound opens ConfigureShortcuts, and the test answers with F10. Version 1
    // re-binds in a new session, where the desktop picks Ctrl+Alt+P; that has no single key code
    // and is learned as TECLA_ATAJO. With no key, the first BindShortcuts is the dialog and gives
    // F10.
    const Caso casos[] = {
        {"version 2, bound", {}, F9, "ConfigureShortcuts", "F10", F10},
        {"version 1, bound",
         {"--version", "1", "--disparo", "Ctrl+Alt+P"},
         F9,
         "BindShortcuts",
         "Ctrl+Alt+P",
         platform::TECLA_ATAJO},
        {"no key yet", {"--disparo", "F10"}, 0, "BindShortcuts", "F10", F10},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nombre);
        hook.reset();
        // The old hook's thread must have let its backend go before the portal is replaced.
        ASSERT_TRUE(test::esperar([&] { return !hilo_vivo(); }, LIMITE));
        // Cleared after the old thread has stopped, so nothing else appends meanwhile.
        _aprendidas.clear();
        portal_con(c.portal);
        hook = std::make_unique<PttHook>([](bool) {},
                                         [this] {
                                             std::lock_guard g(m);
                                             backend = platform::teclados::teclado_portal(bus->direccion());
                                             return backend;
                                         });
        hook->vk = c.tecla;
        hook->start();
        ASSERT_TRUE(portal->espera("CreateSession", LIMITE));
        // With a key the first binding happens before learning; without one there is none yet.
        if (c.tecla) {
            ASSERT_TRUE(portal->espera("BindShortcuts", LIMITE));
        }
        ASSERT_TRUE(espera_estado(Motor::portal).motor == Motor::portal);
        // The log's size before learning, so every later search sees only what learning caused.
        const size_t antes = portal->vistos().size();

        hook->aprender(aprende());
        const auto pedido = portal->espera(c.pide, LIMITE, antes);
        ASSERT_TRUE(pedido);
        // Only ConfigureShortcuts waits for a change from the desktop; the BindShortcuts cases get
        // their trigger from the portal's --disparo option.
        if (std::string(c.pide) == "ConfigureShortcuts")
            portal->cmd({{"cmd", "cambia"}, {"disparo", c.disparo}});
        EXPECT_EQ(espera_aprendida(), c.aprendida);
        // The reported atajo becomes the trigger the desktop chose, Ctrl+Alt+P included.
        const EstadoTeclado esperado{Motor::portal, {}, c.disparo, {}};
        EXPECT_EQ(espera_estado(esperado), esperado);
        if (std::string(c.nombre) == "version 1, bound") {
            // The old session went before the new one was asked for.
            EXPECT_TRUE(portal->espera("Close", LIMITE, antes));
            EXPECT_TRUE(portal->espera("CreateSession", LIMITE, antes));
        }
        // One learn request opened one dialog.
        std::this_thread::sleep_for(300ms);
        // Counts the dialog call in the log since antes; the 300 ms before it leave room for a
        // duplicate to show up.
        int dialogos = 0;
        const auto vistos = portal->vistos();
        for (size_t i = antes; i < vistos.size(); ++i) dialogos += vistos[i].value("evento", "") == c.pide;
        EXPECT_EQ(dialogos, 1);
    }
}

TEST_F(PortalTest, CancelledBindingLeavesThePortalWithoutShortcut) {
    // --cancela makes the portal refuse the binding.
    portal_con({"--cancela"});
    hook->vk = F9;
    hook->start();
    // The session's own report comes first, then the binding's.
    ASSERT_TRUE(portal->espera("BindShortcuts", LIMITE));
    std::this_thread::sleep_for(300ms);
    // After a refused binding the portal backend is still reported, with an empty atajo.
    EXPECT_EQ(espera_estado(Motor::portal), (EstadoTeclado{Motor::portal, {}, "", {}}));
    // Learning asks again, in a dialog the desktop opens.
    hook->aprender(aprende());
    // Unlike the no-key case of the learning test, a key that was asked for but refused leads to
    // ConfigureShortcuts.
    EXPECT_TRUE(portal->espera("ConfigureShortcuts", LIMITE));
}

TEST(Disparadores, KeysAndTriggerDescriptions) {
    using platform::teclados::disparador_de_tecla;
    using platform::teclados::tecla_de_disparador;
    // Codes with no trigger text give "": 0, TECLA_ATAJO, and a code offset by TECLA_ENTRADA.
    const std::vector<std::pair<int, std::string>> teclas = {
        {F9, "F9"},
        {65, "A"},
        {32, "space"},
        {179, "XF86AudioPlay"},
        {0, ""},
        {platform::TECLA_ATAJO, ""},
        {platform::TECLA_ENTRADA + 48, ""},
    };
    for (const auto& [vk, texto] : teclas) EXPECT_EQ(disparador_de_tecla(vk), texto) << vk;
    // Single keys ignore case, so "a" gives 65 like "A". The empty text and any text that is not
    // one known key, modifiers included, give TECLA_ATAJO.
    const std::vector<std::pair<std::string, int>> descripciones = {
        {"F10", F10},
        {"a", 65},
        {"XF86AudioPlay", 179},
        {"Ctrl+Alt+P", platform::TECLA_ATAJO},
        {"", platform::TECLA_ATAJO},
        {"Mayús+F9", platform::TECLA_ATAJO},
    };
    for (const auto& [texto, vk] : descripciones) EXPECT_EQ(tecla_de_disparador(texto), vk) << texto;
}

}  // namespace
}  // namespace corvane
