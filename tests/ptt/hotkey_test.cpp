// The push-to-talk key logic, driven through the fake keyboard on a real hook thread.

#include "core/ptt/hotkey.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "esperar.h"
#include "estado_teclado.h"
#include "platform/fake/ptt_fake.h"

namespace corvane {
namespace {

using platform::MSG_KEYDOWN;
using platform::MSG_KEYUP;
using platform::MSG_SYSKEYDOWN;
using platform::MSG_SYSKEYUP;
using platform::fake::TecladoFake;
using namespace std::chrono_literals;

constexpr int F9 = 120;
constexpr int ESPACIO = 32;
constexpr int A = 65;

// Each test gets a PttHook whose push-to-talk callback records into _ptt and whose factory builds
// a TecladoFake through nuevo_teclado. Every fake it makes is kept in creados, so TearDown can
// release each one and wait for it, including fakes from earlier start/stop rounds.
class HookTest : public ::testing::Test {
protected:
    // What the callbacks saw; they run on the hook thread, and the fake
    // returns from each event only after the logic (callbacks included) did.
    std::vector<bool> ptt() {
        // The lock is needed because the callbacks write from the hook thread. The copy returned
        // is a snapshot, safe to compare after the lock is dropped.
        std::lock_guard<std::mutex> g(m);
        return _ptt;
    }
    std::vector<int> aprendidas() {
        std::lock_guard<std::mutex> g(m);
        return _aprendidas;
    }
    // Gives a learn callback that appends each learned code under the same lock. This lets
    // aprendidas() see what the hook thread delivered.
    std::function<void(int)> aprende() {
        return [this](int vk) {
            std::lock_guard<std::mutex> g(m);
            _aprendidas.push_back(vk);
        };
    }

    // Called by the hook's factory on every start. instala and al_instalar are read at that
    // moment, so a test must set them before the start it wants to affect. creados is locked
    // because tests read it through ultimo and cuantos.
    std::shared_ptr<TecladoFake> nuevo_teclado() {
        auto t = std::make_shared<TecladoFake>(instala);
        if (al_instalar) t->estado_al_instalar(*al_instalar);
        std::lock_guard<std::mutex> g(m);
        creados.push_back(t);
        return t;
    }
    // Needs at least one fake already made, so it is only meaningful after a start.
    TecladoFake& ultimo() {
        std::lock_guard<std::mutex> g(m);
        return *creados.back();
    }
    size_t cuantos() {
        std::lock_guard<std::mutex> g(m);
        return creados.size();
    }
    // Starts the hook and takes the fake the factory just made. It expects that fake's install
    // within 5 s; on failure the test goes on and the later key calls show it.
    TecladoFake& arrancar() {
        hook->start();
        TecladoFake& t = ultimo();
        EXPECT_TRUE(t.esperar_instalado(5s));
        return t;
    }

    // The list is copied first so m is not held while the hook is destroyed or threads are
    // awaited, because the callbacks lock m themselves. The hook goes first so no callback reaches
    // the fixture afterwards. Then each fake is released, covering those held by retener, and its
    // thread must end within 5 s.
    void TearDown() override {
        std::vector<std::shared_ptr<TecladoFake>> todos;
        {
            std::lock_guard<std::mutex> g(m);
            todos = creados;
        }
        hook.reset();
        // No hook thread outlives the test.
        for (auto& t : todos) {
            t->liberar();
            EXPECT_TRUE(t->esperar_fin(5s));
        }
    }

    std::mutex m;
    std::vector<bool> _ptt;
    std::vector<int> _aprendidas;
    // When true, the push-to-talk callback throws after it has recorded its value.
    bool lanzar = false;
    // Passed to each new fake; false makes its install fail.
    bool instala = true;
    // When set, a new fake reports this state as soon as it installs.
    std::optional<platform::EstadoTeclado> al_instalar;
    std::vector<std::shared_ptr<TecladoFake>> creados;
    // Declared last so it is destroyed before the mutex and vectors its callbacks use, even
    // without TearDown.
    std::unique_ptr<PttHook> hook = std::make_unique<PttHook>(
        [this](bool p) {
            {
                std::lock_guard<std::mutex> g(m);
                _ptt.push_back(p);
            }
            // The throw comes after the value is recorded, so tests still see every call that
            // failed.
            if (lanzar) throw std::runtime_error("fallo del receptor");
        },
        [this] { return nuevo_teclado(); });
};

// The first press is reported. The five repeats are consumed (true) but not reported again, so the
// list stays {true, false}.
TEST_F(HookTest, HeldKeyGivesOnePressAndOneReleaseAndEverythingIsConsumed) {
    hook->vk = F9;
    TecladoFake& t = arrancar();
    EXPECT_EQ(t.pulsar(F9), true);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(t.pulsar(F9), true) << "repeat " << i;
    EXPECT_EQ(t.soltar(F9), true);
    EXPECT_EQ(ptt(), (std::vector<bool>{true, false}));
    // A release without a reported press is swallowed, unreported.
    EXPECT_EQ(t.soltar(F9), true);
    EXPECT_EQ(ptt(), (std::vector<bool>{true, false}));
}

// A return of false means the event passes on to other programs. vk = 0 means no key is assigned,
// so even F9 and code 0 pass.
TEST_F(HookTest, OtherKeysPassAndNoKeyAssignedPassesEverything) {
    hook->vk = F9;
    TecladoFake& t = arrancar();
    EXPECT_EQ(t.pulsar(A), false);
    EXPECT_EQ(t.soltar(A), false);
    hook->vk = 0;
    for (int vk : {F9, A, ESPACIO, 0}) {
        EXPECT_EQ(t.pulsar(vk), false) << vk;
        EXPECT_EQ(t.soltar(vk), false) << vk;
    }
    EXPECT_TRUE(ptt().empty());
}

// Plain and Alt messages share one state. SYSKEYDOWN starts the press, KEYDOWN is a repeat, and
// SYSKEYUP ends it, giving {true, false, true, false}.
TEST_F(HookTest, AltVariantsBehaveLikePlainKeys) {
    hook->vk = F9;
    TecladoFake& t = arrancar();
    EXPECT_EQ(t.enviar(MSG_SYSKEYDOWN, F9), true);
    EXPECT_EQ(t.enviar(MSG_KEYDOWN, F9), true);
    EXPECT_EQ(t.enviar(MSG_SYSKEYUP, F9), true);
    EXPECT_EQ(t.enviar(MSG_KEYDOWN, F9), true);
    EXPECT_EQ(t.enviar(MSG_KEYUP, F9), true);
    EXPECT_EQ(ptt(), (std::vector<bool>{true, false, true, false}));
    EXPECT_EQ(t.enviar(MSG_SYSKEYDOWN, A), false);
}

// Events with a hook code other than 0 pass untouched. Neither push-to-talk nor learn mode sees
// them, even with F9 assigned and learn mode on.
TEST_F(HookTest, OnlyHookCodeZeroIsLookedAt) {
    hook->vk = F9;
    hook->aprender(aprende());
    TecladoFake& t = arrancar();
    for (int ncode : {1, 3, -1}) {
        EXPECT_EQ(t.enviar(MSG_KEYDOWN, F9, ncode), false);
        EXPECT_EQ(t.enviar(MSG_KEYUP, F9, ncode), false);
    }
    EXPECT_TRUE(ptt().empty());
    EXPECT_TRUE(aprendidas().empty());
}

// Learn mode is turned on after start, while the thread is already running.
TEST_F(HookTest, LearnModeTakesTheNextPressOnlyAndComesFirst) {
    hook->vk = F9;
    TecladoFake& t = arrancar();
    hook->aprender(aprende());
    // Releases are not looked at while learning.
    EXPECT_EQ(t.soltar(A), false);
    // The assigned key too is learned, not reported.
    EXPECT_EQ(t.pulsar(F9), true);
    EXPECT_EQ(aprendidas(), std::vector<int>{F9});
    EXPECT_TRUE(ptt().empty());
    // Its release follows the push-to-talk rules: no press was reported.
    EXPECT_EQ(t.soltar(F9), true);
    EXPECT_TRUE(ptt().empty());
    // Learn mode is over: the next presses are treated normally.
    EXPECT_EQ(t.pulsar(A), false);
    EXPECT_EQ(t.pulsar(F9), true);
    EXPECT_EQ(t.soltar(F9), true);
    EXPECT_EQ(aprendidas(), std::vector<int>{F9});
    EXPECT_EQ(ptt(), (std::vector<bool>{true, false}));
}

// 179 is taken while learning. Its release passes because no key is assigned. The second learn
// request is cancelled before any press, so A passes and only 179 was learned.
TEST_F(HookTest, LearnModeWorksWithoutAssignedKeyAndCanBeCancelled) {
    TecladoFake& t = arrancar();
    hook->aprender(aprende());
    EXPECT_EQ(t.pulsar(179), true);
    EXPECT_EQ(t.soltar(179), false);
    hook->aprender(aprende());
    hook->cancelar_aprender();
    EXPECT_EQ(t.pulsar(A), false);
    EXPECT_EQ(aprendidas(), std::vector<int>{179});
}

// The throwing learn callback runs once and its press is still consumed. Learn mode then ends, so
// the next A passes with no key assigned.
TEST_F(HookTest, FailingLearnCallbackIsDroppedAndLearnModeEnds) {
    TecladoFake& t = arrancar();
    int llamadas = 0;
    hook->aprender([&](int) {
        ++llamadas;
        throw std::runtime_error("fallo");
    });
    EXPECT_EQ(t.pulsar(A), true);
    EXPECT_EQ(t.pulsar(A), false);
    EXPECT_EQ(llamadas, 1);
}

// Each callback throws, yet the press, the repeat and the release are all consumed, and both
// values were still recorded.
TEST_F(HookTest, FailingPushToTalkCallbackNeverBlocksTheKey) {
    lanzar = true;
    hook->vk = F9;
    TecladoFake& t = arrancar();
    EXPECT_EQ(t.pulsar(F9), true);
    EXPECT_EQ(t.pulsar(F9), true);
    EXPECT_EQ(t.soltar(F9), true);
    EXPECT_EQ(ptt(), (std::vector<bool>{true, false}));
}

// With solo_primer_plano set, the fake's answer about the foreground decides. Not in front means
// the key passes and nothing is reported.
TEST_F(HookTest, ForegroundOnlyLeavesTheKeyToTheProgramInFront) {
    hook->vk = F9;
    hook->solo_primer_plano = true;
    TecladoFake& t = arrancar();
    t.poner_frente(false);
    EXPECT_EQ(t.pulsar(F9), false);
    EXPECT_EQ(t.soltar(F9), false);
    EXPECT_TRUE(ptt().empty());
    t.poner_frente(true);
    EXPECT_EQ(t.pulsar(F9), true);
    EXPECT_EQ(t.soltar(F9), true);
    EXPECT_EQ(ptt(), (std::vector<bool>{true, false}));
}

// The query count is taken after the first press. The repeat and release that follow must not add
// to it.
TEST_F(HookTest, PressTakenInFrontIsFinishedAfterSwitchingPrograms) {
    hook->vk = F9;
    hook->solo_primer_plano = true;
    TecladoFake& t = arrancar();
    EXPECT_EQ(t.pulsar(F9), true);
    const int consultas = t.consultas_frente();
    t.poner_frente(false);
    EXPECT_EQ(t.pulsar(F9), true);
    EXPECT_EQ(t.soltar(F9), true);
    EXPECT_EQ(ptt(), (std::vector<bool>{true, false}));
    // A reported press is finished without asking what is in front.
    EXPECT_EQ(t.consultas_frente(), consultas);
}

// While not permitted, no foreground query is made at all (count 0). Once permitted again, a
// single press costs exactly one query.
TEST_F(HookTest, NotPermittedLeavesTheKeyAloneWithoutAskingTheForeground) {
    hook->vk = ESPACIO;
    hook->solo_primer_plano = true;
    TecladoFake& t = arrancar();
    hook->permitido = false;
    EXPECT_EQ(t.pulsar(ESPACIO), false);
    EXPECT_EQ(t.pulsar(ESPACIO), false);
    EXPECT_EQ(t.soltar(ESPACIO), false);
    EXPECT_TRUE(ptt().empty());
    EXPECT_EQ(t.consultas_frente(), 0);
    hook->permitido = true;
    EXPECT_EQ(t.pulsar(ESPACIO), true);
    EXPECT_EQ(t.consultas_frente(), 1);
}

// Typing starts in a field while the key is held. The release reaches the
// field, but it still ends the reported press: the console does not go on
// transmitting, and the next press, once permitted, is a press again rather
// than a swallowed repeat.
TEST_F(HookTest, ReleaseAfterPermissionDropsStillEndsTheReportedPress) {
    hook->vk = F9;
    TecladoFake& t = arrancar();
    EXPECT_EQ(t.pulsar(F9), true);
    hook->permitido = false;
    // This is the repeat that no longer belongs to push-to-talk.
    EXPECT_EQ(t.pulsar(F9), false);  // repeats go to the field now
    // The release passes on to the field, but it still records false, ending the press reported at
    // the start.
    EXPECT_EQ(t.soltar(F9), false);
    EXPECT_EQ(ptt(), (std::vector<bool>{true, false}));
    // A second release has no reported press left to end, so it passes.
    EXPECT_EQ(t.soltar(F9), false);
    hook->permitido = true;
    EXPECT_EQ(t.pulsar(F9), true);
    EXPECT_EQ(t.soltar(F9), true);
    EXPECT_EQ(ptt(), (std::vector<bool>{true, false, true, false}));
}

// Of the seven changes, five alter a value: vk to F9, permitido to false, solo_primer_plano to
// true, aprender and cancelar_aprender. The repeated F9 and the unchanged permitido = true add no
// notice, so the count rises by 5.
TEST_F(HookTest, ChangesWakeTheBackendOnlyWhenAValueChanges) {
    TecladoFake& t = arrancar();
    const int antes = t.avisos();
    hook->vk = F9;
    hook->vk = F9;
    hook->permitido = true;  // unchanged
    hook->permitido = false;
    hook->solo_primer_plano = true;
    hook->aprender(aprende());
    hook->cancelar_aprender();
    EXPECT_EQ(t.avisos() - antes, 5);
    EXPECT_EQ(hook->vk, F9);
    EXPECT_FALSE(hook->permitido);
    EXPECT_TRUE(hook->solo_primer_plano.get());
}

// The second start while running makes no new fake, so cuantos stays 1, and a second stop does
// nothing. A fake whose thread ended answers std::nullopt to key events.
TEST_F(HookTest, StartIsIdempotentAndStopForgetsTheThread) {
    hook->vk = F9;
    TecladoFake& primero = arrancar();
    hook->start();
    EXPECT_EQ(cuantos(), 1u);
    hook->stop();
    hook->stop();
    EXPECT_TRUE(primero.esperar_fin(5s));
    EXPECT_EQ(primero.pulsar(F9), std::nullopt);
    TecladoFake& segundo = arrancar();
    EXPECT_EQ(cuantos(), 2u);
    EXPECT_EQ(segundo.pulsar(F9), true);
    EXPECT_EQ(segundo.soltar(F9), true);
    EXPECT_EQ(ptt(), (std::vector<bool>{true, false}));
}

// retener keeps the first thread from letting go. stop returns at once, and the new thread's
// install stays blocked (not within 200 ms) until liberar lets the first one finish.
TEST_F(HookTest, NewThreadWaitsUntilThePreviousOneHasLetGo) {
    TecladoFake& primero = arrancar();
    primero.retener();
    hook->stop();  // returns without waiting
    hook->start();
    TecladoFake& segundo = ultimo();
    ASSERT_NE(&primero, &segundo);
    EXPECT_FALSE(segundo.esperar_instalado(200ms));
    primero.liberar();
    EXPECT_TRUE(primero.esperar_fin(5s));
    EXPECT_TRUE(segundo.esperar_instalado(5s));
}

// The thread ends without installing, and the hook's report becomes Motor::ninguno. It is polled
// with esperar because the thread writes it. Stopping twice after that is harmless, and a later
// start with a working install behaves normally.
TEST_F(HookTest, FailedInstallEndsTheThreadAndStopDoesNoHarm) {
    instala = false;
    hook->vk = F9;
    hook->start();
    TecladoFake& t = ultimo();
    EXPECT_TRUE(t.esperar_fin(5s));
    EXPECT_FALSE(t.instalado());
    EXPECT_EQ(t.pulsar(F9), std::nullopt);
    // Whoever would learn a key from it is told that no hook runs.
    EXPECT_TRUE(test::esperar([&] { return hook->teclado().motor == platform::Motor::ninguno; }));
    hook->stop();
    hook->stop();
    instala = true;
    TecladoFake& otro = arrancar();
    EXPECT_EQ(otro.pulsar(F9), true);
}

// With the hook gone but the retained thread still running, F9 is still consumed. Neither callback
// is called, so both lists stay empty.
TEST_F(HookTest, NoCallbackAfterTheHookIsDestroyed) {
    hook->vk = F9;
    hook->aprender(aprende());
    TecladoFake& t = arrancar();
    t.retener();
    hook.reset();
    // The thread has not let go yet and still sees keys, but nobody is told.
    EXPECT_EQ(t.pulsar(F9), true);
    EXPECT_TRUE(t.soltar(F9).has_value());
    EXPECT_TRUE(aprendidas().empty());
    EXPECT_TRUE(ptt().empty());
    t.liberar();
    EXPECT_TRUE(t.esperar_fin(5s));
}

// The test holds bloqueo so the callback blocks after setting dentro. The polling loop waits up to
// 500 × 10 ms for it. visto records whether the callback had finished when reset returned; true
// proves the destructor waited for it.
TEST_F(HookTest, DestroyingWaitsForACallbackInProgress) {
    std::mutex bloqueo;
    std::unique_lock<std::mutex> retenido(bloqueo);
    std::atomic<bool> dentro{false}, terminado{false}, visto{false};
    auto lento = std::make_unique<PttHook>(
        [&](bool) {
            dentro = true;
            std::lock_guard<std::mutex> g(bloqueo);  // held by the test until it lets go
            terminado = true;
        },
        [this] { return nuevo_teclado(); });
    lento->vk = F9;
    lento->start();
    TecladoFake& t = ultimo();
    ASSERT_TRUE(t.esperar_instalado(5s));
    // Its own thread, because pulsar returns only after the callback, which is blocked.
    std::thread tecla([&] { t.pulsar(F9); });
    for (int i = 0; i < 500 && !dentro; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(dentro);
    std::thread destruir([&] {
        lento.reset();
        visto = terminado.load();
    });
    // Let the destructor reach the running callback before it may finish.
    std::this_thread::sleep_for(100ms);
    retenido.unlock();
    destruir.join();
    tecla.join();
    EXPECT_TRUE(visto);
}

// Assigning another key while the old one is held: the old one's release
// still ends the press, or the console would go on transmitting.
TEST_F(HookTest, ReleaseOfTheHeldKeyEndsThePressAfterTheKeyChanged) {
    // F9 is held while vk changes to A. The old key's repeat passes, but its release is consumed
    // and ends the press.
    hook->vk = F9;
    TecladoFake& t = arrancar();
    EXPECT_EQ(t.pulsar(F9), true);
    hook->vk = A;
    EXPECT_EQ(t.pulsar(F9), false);  // no longer the key: a repeat goes by
    EXPECT_EQ(t.soltar(F9), true);
    EXPECT_EQ(ptt(), (std::vector<bool>{true, false}));
    // Nothing is held any more and F9 is no longer assigned, so this release passes.
    EXPECT_EQ(t.soltar(F9), false);
    EXPECT_EQ(t.pulsar(A), true);
    EXPECT_EQ(t.soltar(A), true);
    EXPECT_EQ(ptt(), (std::vector<bool>{true, false, true, false}));
}

// A hook stopped while the key is held (the settings window restarts it with
// another source) releases it.
TEST_F(HookTest, ThreadEndingWithTheKeyHeldReleasesIt) {
    // A hook stopped with F9 held must report the release itself once the backend ends.
    hook->vk = F9;
    TecladoFake& t = arrancar();
    EXPECT_EQ(t.pulsar(F9), true);
    hook->stop();
    EXPECT_TRUE(t.esperar_fin(5s));
    // The release follows the backend's end on the same thread.
    for (int i = 0; i < 500 && ptt().size() < 2; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(ptt(), (std::vector<bool>{true, false}));
    // A new thread starts with nothing held.
    TecladoFake& otro = arrancar();
    // The new thread knows of no held key. A stray release is consumed but not reported, leaving
    // the list at two entries.
    EXPECT_EQ(otro.soltar(F9), true);
    EXPECT_EQ(ptt(), (std::vector<bool>{true, false}));
}

// A pedal is nobody's typing key: typing in a field does not stop it, while
// the keyboard's key is left to the field.
TEST_F(HookTest, PedalKeysIgnoreTheTypingFieldRule) {
    // A code in the pedal range; the name test below calls TECLA_ENTRADA + 48 style codes "Pedal
    // (…)". It is reported even with permitido false, unlike F9 afterwards.
    const int pedal = platform::TECLA_ENTRADA + 48;
    hook->vk = pedal;
    TecladoFake& t = arrancar();
    hook->permitido = false;
    EXPECT_EQ(t.pulsar(pedal), true);
    EXPECT_EQ(t.soltar(pedal), true);
    EXPECT_EQ(ptt(), (std::vector<bool>{true, false}));
    hook->vk = F9;
    EXPECT_EQ(t.pulsar(F9), false);
    EXPECT_EQ(ptt(), (std::vector<bool>{true, false}));
}

// A key learned through the desktop's own dialog ends learn mode like a press.
TEST_F(HookTest, KeyLearnedByTheDesktopEndsLearnMode) {
    // Outside learn mode, a key learned by the desktop is refused (false). In learn mode
    // TECLA_ATAJO is taken and ends it, so later reports and A are ignored.
    TecladoFake& t = arrancar();
    EXPECT_EQ(t.aprendida(F9), false);
    hook->aprender(aprende());
    EXPECT_EQ(t.aprendida(platform::TECLA_ATAJO), true);
    EXPECT_EQ(t.aprendida(F9), false);
    EXPECT_EQ(t.pulsar(A), false);
    EXPECT_EQ(aprendidas(), std::vector<int>{platform::TECLA_ATAJO});
}

// The report starts as a default EstadoTeclado and becomes what the backend says on install.
// informar replaces it, and it survives stop. A new start resets it to pendiente until the new
// backend reports.
TEST_F(HookTest, TheBackendsReportIsKeptAndForgottenAtTheNextStart) {
    using platform::EstadoTeclado;
    using platform::Motor;
    EXPECT_EQ(hook->teclado(), EstadoTeclado{});
    al_instalar = EstadoTeclado{Motor::ninguno, "sin sesi\u00f3n", {}, {}};
    TecladoFake& t = arrancar();
    EXPECT_EQ(hook->teclado(), *al_instalar);
    const EstadoTeclado portal{Motor::portal, {}, "Ctrl+F9", {}};
    EXPECT_TRUE(t.informar(portal));
    EXPECT_EQ(hook->teclado(), portal);
    hook->stop();
    EXPECT_TRUE(t.esperar_fin(5s));
    EXPECT_EQ(hook->teclado(), portal);
    // The next backend reports for itself; until then nothing is known.
    al_instalar.reset();
    arrancar();
    EXPECT_EQ(hook->teclado().motor, Motor::pendiente);
}

// A factory returning null is reported at once, with no polling, as ninguno with a non-empty
// reason.
TEST_F(HookTest, FactoryThatGivesNothingSaysSo) {
    PttHook h([](bool) {}, [] { return std::shared_ptr<platform::TecladoGlobal>(); });
    h.start();
    EXPECT_EQ(h.teclado().motor, platform::Motor::ninguno);
    EXPECT_FALSE(h.teclado().motivo.empty());
}

TEST(NombreTecla, NamesOfTheTable) {
    const std::vector<std::pair<int, std::string>> esperados = {
        {32, "Espacio"},
        {13, "Intro"},
        {9, "Tab"},
        {27, "Esc"},
        {17, "Ctrl"},
        {162, "Ctrl izq"},
        {163, "Ctrl der"},
        {16, "May\xC3\xBAs"},
        {160, "May\xC3\xBAs izq"},
        {161, "May\xC3\xBAs der"},
        {18, "Alt"},
        {164, "Alt izq"},
        {165, "Alt der"},
        {45, "Insert"},
        {46, "Supr"},
        {36, "Inicio"},
        {35, "Fin"},
        {33, "ReP\xC3\xA1g"},
        {34, "AvP\xC3\xA1g"},
        {20, "Bloq May\xC3\xBAs"},
        {37, "\xE2\x97\x80"},
        {38, "\xE2\x96\xB2"},
        {39, "\xE2\x96\xB6"},
        {40, "\xE2\x96\xBC"},
        {179, "Play/Pausa (BT)"},
        {176, "Siguiente (BT)"},
        {177, "Anterior (BT)"},
        {178, "Stop (BT)"},
        {173, "Silencio (BT)"},
        {174, "Vol \xE2\x88\x92"},
        {175, "Vol +"},
        {166, "Atr\xC3\xA1s (BT)"},
        {167, "Adelante (BT)"},
        {168, "Actualizar (BT)"},
        {112, "F1"},
        {113, "F2"},
        {114, "F3"},
        {115, "F4"},
        {116, "F5"},
        {117, "F6"},
        {118, "F7"},
        {119, "F8"},
        {120, "F9"},
        {121, "F10"},
        {122, "F11"},
        {123, "F12"},
        {96, "Num 0"},
        {97, "Num 1"},
        {98, "Num 2"},
        {99, "Num 3"},
        {100, "Num 4"},
        {101, "Num 5"},
        {102, "Num 6"},
        {103, "Num 7"},
        {104, "Num 8"},
        {105, "Num 9"},
    };
    // Sizes must match too, so the table holds no entries beyond these.
    EXPECT_EQ(NOMBRES().size(), esperados.size());
    for (const auto& [vk, nombre] : esperados) {
        EXPECT_EQ(nombre_tecla(vk), nombre) << vk;
        ASSERT_TRUE(NOMBRES().count(vk)) << vk;
        EXPECT_EQ(NOMBRES().at(vk), nombre) << vk;
    }
}

// Codes outside the table are named by rule. 48–57 and 58–90 print as their character, while 47,
// 91, 95, 106, 124, 250 and negative codes become "Tecla N". 0x10000 is the desktop shortcut.
// Pedal codes run from 0x20000 up to 0x20000 + 0x2ff and name the inner code, so 0x20000 + 0x300 =
// 131840 falls back to "Tecla 131840".
TEST(NombreTecla, CodesOutsideTheTable) {
    const std::vector<std::pair<int, std::string>> casos = {
        {0, "(sin asignar)"},
        {65, "A"},
        {115, "F4"},
        {100, "Num 4"},
        {250, "Tecla 250"},
        {48, "0"},
        {57, "9"},
        {58, ":"},
        {64, "@"},
        {90, "Z"},
        {47, "Tecla 47"},
        {91, "Tecla 91"},
        {124, "Tecla 124"},
        {95, "Tecla 95"},
        {106, "Tecla 106"},
        {-3, "Tecla -3"},
        {0x10000, "Atajo del escritorio"},
        {0x20000 + 48, "Pedal (B)"},
        {0x20000 + 67, "Pedal (F9)"},
        {0x20000 + 164, "Pedal (Play/Pausa (BT))"},
        {0x20000 + 0x100, "Pedal (bot\u00f3n 0)"},
        {0x20000 + 0x109, "Pedal (bot\u00f3n 9)"},
        {0x20000 + 0x110, "Pedal (bot\u00f3n izquierdo)"},
        {0x20000 + 0x112, "Pedal (bot\u00f3n central)"},
        {0x20000 + 0x2ff, "Pedal (c\u00f3digo 767)"},
        {0x20000 + 0x300, "Tecla 131840"},
        {0x10001, "Tecla 65537"},
    };
    for (const auto& [vk, nombre] : casos) EXPECT_EQ(nombre_tecla(vk), nombre) << vk;
}

}  // namespace
}  // namespace corvane
