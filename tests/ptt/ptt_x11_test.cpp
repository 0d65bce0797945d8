// The push-to-talk key on a real X server (Xvfb): keys typed with xdotool
// through the XTEST extension, as a keyboard would, while a window of another
// client has the focus and records what reaches it.

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/ptt/hotkey.h"
#include "esperar.h"
#include "estado_teclado.h"
#include "observado.h"
#include "platform/linux/teclados_linux.h"
#include "platform/linux/teclas_x11.h"
#include "subprocess.h"
#include "temp_dir.h"
#include "xvfb.h"

// Last: Xlib's macros (None, Bool, Status) would clash with the headers above.
#include "escritorio_x11.h"

#include <X11/XF86keysym.h>

namespace corvane {
namespace {

using namespace std::chrono_literals;

// Key numbers the hook takes in `vk`, not X keycodes; the table test at the end checks that XK_F9
// gives 120 and that 179 lists XF86AudioPlay first.
constexpr int F9 = 120;
constexpr int PLAY = 179;

using namespace test::x11;
using corvane::test::Observado;

// The probes below take grabs themselves; polled too often they keep
// winning the race against the hook's own grab.
template <class F>
bool esperar(F&& cond, std::chrono::milliseconds limite = 5s) {
    // Forwards to the shared helper with a 10 ms step between checks, within `limite` (5 s unless
    // given).
    return corvane::test::esperar(std::forward<F>(cond), limite, 10ms);
}

// Fixture on top of EscritorioTest. It gathers the hook's push-to-talk reports and learned keys
// under `m`, wakes waiters through `cv`, and keeps each keyboard observer handed to the hook so
// TearDown can wait for all of them to finish.
class X11Test : public EscritorioTest {
protected:
    void TearDown() override {
        // Destroying the hook comes first. Then every observer it was given must report
        // `terminado` within 5 s, or the test fails, before the desktop itself is torn down.
        hook.reset();
        for (auto& o : observados) EXPECT_TRUE(esperar([&] { return o->terminado.load(); }));
        EscritorioTest::TearDown();
    }

    // Returns a copy taken under the lock, so the caller can inspect it while the hook's thread
    // keeps appending.
    std::vector<bool> ptt() {
        std::lock_guard<std::mutex> g(m);
        return _ptt;
    }
    // Waits until at least as many reports as expected have arrived, then compares the whole list.
    // Expecting {true,false} and getting {true,true} fails, even though the count was reached.
    bool esperar_ptt(const std::vector<bool>& esperado) {
        std::unique_lock<std::mutex> l(m);
        return cv.wait_for(l, 5s, [&] { return _ptt.size() >= esperado.size(); }) && _ptt == esperado;
    }
    // Takes the oldest learned key, so several learns in a row are matched in order. After 5 s
    // with none it returns std::nullopt, which compares unequal to any expected key number.
    std::optional<int> esperar_aprendida() {
        std::unique_lock<std::mutex> l(m);
        if (!cv.wait_for(l, 5s, [&] { return !_aprendidas.empty(); })) return std::nullopt;
        int vk = _aprendidas.front();
        _aprendidas.erase(_aprendidas.begin());
        return vk;
    }
    // Callback for `aprender`: queues each learned key under the lock and wakes
    // `esperar_aprendida`.
    std::function<void(int)> aprende() {
        return [this](int vk) {
            std::lock_guard<std::mutex> g(m);
            _aprendidas.push_back(vk);
            cv.notify_all();
        };
    }

    // `entera`: wait for the grab with every modifier, not only the plain key
    // (a grab that lost a race falls back to fewer modifiers until its next
    // attempt).
    void arrancar(int vk, bool entera = true) {
        hook->vk = vk;
        hook->start();
        const int f9 = ventana->codigo(XK_F9);
        // For any key other than F9 (0 included), this only waits for F9 to be free. For F9 it
        // waits for the plain grab and, when `entera`, the Shift+F9 one too.
        ASSERT_TRUE(esperar([&] {
            if (vk != F9) return !agarrada(f9);
            return agarrada(f9) && (!entera || agarrada(f9, ShiftMask));
        }));
    }

    // Guards `_ptt`, `_aprendidas` and `hilo`, which callbacks on the hook's thread write and the
    // test thread reads.
    std::mutex m;
    std::condition_variable cv;
    std::vector<bool> _ptt;
    std::vector<int> _aprendidas;
    // Name of the thread that delivered the last report, checked by the first test.
    std::string hilo;
    // Observers in the order the hook asked for them; tests index it to tell the first run's end
    // from the second's.
    std::vector<std::shared_ptr<Observado>> observados;
    // Built fresh for each test. The first callback records each push-to-talk state with the
    // reporting thread's name. The second creates the X11 keyboard observer the hook runs on and
    // keeps a shared copy here.
    std::unique_ptr<PttHook> hook = std::make_unique<PttHook>(
        [this](bool p) {
            // Linux thread names fit in 16 bytes including the terminator.
            char nombre[16] = {};
            pthread_getname_np(pthread_self(), nombre, sizeof nombre);
            std::lock_guard<std::mutex> g(m);
            hilo = nombre;
            _ptt.push_back(p);
            cv.notify_all();
        },
        [this] {
            auto o = std::make_shared<Observado>(platform::teclados::teclado_x11());
            observados.push_back(o);
            return o;
        });
};

TEST_F(X11Test, HeldKeyIsConsumedAndReportedOnceWhileAnotherWindowHasTheFocus) {
    const int f9 = ventana->codigo(XK_F9);
    // The server repeats a held key.
    xdotool({"keydown", "F9", "sleep", "1", "keyup", "F9", "key", "x"});
    // Baseline without the hook: holding F9 for a second must reach the window at least three
    // times through the server's autorepeat.
    ASSERT_GE(cuenta(ventana->hasta_marca(), KeyPress, f9), 3);
    arrancar(F9);
    xdotool({"keydown", "F9", "sleep", "1", "keyup", "F9", "key", "x"});
    auto vistas = ventana->hasta_marca();
    // With the hook, the same hold gives exactly one press and one release, and none of the
    // repeats reach the window.
    EXPECT_TRUE(esperar_ptt({true, false}));
    EXPECT_EQ(cuenta(vistas, KeyPress, f9), 0);
    EXPECT_EQ(cuenta(vistas, KeyRelease, f9), 0);
    std::lock_guard<std::mutex> g(m);
    EXPECT_EQ(hilo, "ptt-hook");
}

TEST_F(X11Test, KeyIsTakenWhateverTheModifiersAndOtherKeysPass) {
    arrancar(F9);
    const int f9 = ventana->codigo(XK_F9);
    // (Ctrl+Alt+F9 never reaches any client: the server keeps it for itself.)
    xdotool({"key", "shift+F9", "alt+F9", "ctrl+F9", "a", "key", "x"});
    auto vistas = ventana->hasta_marca();
    EXPECT_TRUE(esperar_ptt({true, false, true, false, true, false}));
    EXPECT_EQ(cuenta(vistas, KeyPress, f9), 0);
    EXPECT_EQ(cuenta(vistas, KeyPress, ventana->codigo(XK_a)), 1);
}

// A desktop's own shortcut on a combination of the key (Super+F9 here) must
// not cost the plain key; the rest is taken once the shortcut goes.
TEST_F(X11Test, KeyPartlyHeldByAnotherClientIsTakenWhereFree) {
    const int f9 = ventana->codigo(XK_F9);
    Window raiz = DefaultRootWindow(ventana->display());
    // Another client holds Super+F9 on the root window before the hook starts. arrancar(F9, false)
    // then waits only for the plain grab, since the hook's modifier grabs may be incomplete.
    XGrabKey(ventana->display(), f9, Mod4Mask, raiz, False, GrabModeAsync, GrabModeAsync);
    XSync(ventana->display(), False);
    arrancar(F9, false);
    // The plain F9 is taken, but Shift+F9 is not held yet and reaches the window.
    xdotool({"key", "F9", "shift+F9", "key", "x"});
    auto vistas = ventana->hasta_marca();
    EXPECT_EQ(cuenta(vistas, KeyPress, f9), 1);  // only the shifted one
    EXPECT_TRUE(esperar_ptt({true, false}));
    XUngrabKey(ventana->display(), f9, Mod4Mask, raiz);
    XSync(ventana->display(), False);
    // Once the other client lets go, a later attempt by the hook also takes Shift+F9. The shifted
    // press is then consumed and adds a second pair.
    ASSERT_TRUE(esperar([&] { return agarrada(f9, ShiftMask); }));
    xdotool({"key", "shift+F9", "key", "x"});
    EXPECT_EQ(cuenta(ventana->hasta_marca(), KeyPress, f9), 0);
    EXPECT_TRUE(esperar_ptt({true, false, true, false}));
}

TEST_F(X11Test, MediaKeyOfABluetoothButtonWorksTheSame) {
    int play = ventana->codigo(XF86XK_AudioPlay);
    ASSERT_NE(play, 0) << "the server's keymap has no XF86AudioPlay";
    arrancar(PLAY);
    // arrancar only checks that F9 is free for a key other than F9, so the play key's own grab is
    // awaited here.
    ASSERT_TRUE(esperar([&] { return agarrada(play); }));
    xdotool({"keydown", "XF86AudioPlay", "sleep", "0.3", "keyup", "XF86AudioPlay", "key", "x"});
    auto vistas = ventana->hasta_marca();
    EXPECT_TRUE(esperar_ptt({true, false}));
    EXPECT_EQ(cuenta(vistas, KeyPress, play), 0);
}

TEST_F(X11Test, GrabFollowsAChangedKeyboardMapping) {
    arrancar(PLAY);
    const int viejo = ventana->codigo(XF86XK_AudioPlay);
    ASSERT_TRUE(esperar([&] { return agarrada(viejo); }));
    // Move XF86AudioPlay to a spare code, as a keyboard with other codes would.
    int nuevo = 0;
    // Looks for the first keycode from 250 down to 201 with no symbol in group 0, level 0; 0 means
    // none was free and the test stops.
    for (int c = 250; c > 200 && !nuevo; --c)
        if (XkbKeycodeToKeysym(ventana->display(), static_cast<KeyCode>(c), 0, 0) == NoSymbol) nuevo = c;
    ASSERT_NE(nuevo, 0);
    KeySym nada = NoSymbol, play = XF86XK_AudioPlay;
    // Clears the old code and gives XF86AudioPlay to the new one, one keysym per code. The hook
    // must then hold the new code and release the old.
    XChangeKeyboardMapping(ventana->display(), viejo, 1, &nada, 1);
    XChangeKeyboardMapping(ventana->display(), nuevo, 1, &play, 1);
    XSync(ventana->display(), False);
    EXPECT_TRUE(esperar([&] { return agarrada(nuevo) && !agarrada(viejo); }));
    xdotool({"key", "XF86AudioPlay", "key", "x"});
    auto vistas = ventana->hasta_marca();
    EXPECT_TRUE(esperar_ptt({true, false}));
    EXPECT_EQ(cuenta(vistas, KeyPress, nuevo), 0);
}

TEST_F(X11Test, LearnModeReportsAndConsumesTheNextKey) {
    arrancar(F9);
    struct Caso {
        const char* nombre;
        KeySym keysym;
        int vk;
    };
    // Each case pairs the xdotool name with its keysym and the key number the hook must report. F9
    // is the push-to-talk key itself, and learning it must still not produce a push-to-talk
    // report.
    const Caso casos[] = {
        {"F5", XK_F5, 116},
        {"F9", XK_F9, F9},
        {"XF86AudioNext", XF86XK_AudioNext, 176},
        {"space", XK_space, 32},
        {"q", XK_q, 81},
        {"Super_L", XK_Super_L, 91},
        {"KP_Enter", XK_KP_Enter, 13},
        {"XF86AudioLowerVolume", XF86XK_AudioLowerVolume, 174},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nombre);
        hook->aprender(aprende());
        // Learning holds the whole keyboard. Typing before that hold is in place could let the key
        // reach the window.
        ASSERT_TRUE(esperar([&] { return teclado_agarrado(); }));
        xdotool({"key", c.nombre});
        EXPECT_EQ(esperar_aprendida(), c.vk);
        // The keyboard is let go after the press: the marker reaches the window.
        xdotool({"key", "x"});
        auto vistas = ventana->hasta_marca();
        EXPECT_EQ(cuenta(vistas, KeyPress, ventana->codigo(c.keysym)), 0);
    }
    // None of the learned presses, F9 included, was reported as push-to-talk.
    EXPECT_TRUE(ptt().empty());
    // The press after learning is treated normally.
    xdotool({"key", "a", "key", "x"});
    EXPECT_EQ(cuenta(ventana->hasta_marca(), KeyPress, ventana->codigo(XK_a)), 1);
}

// A press handed on to another program never comes back up through the
// hook; learning afterwards must still let the keyboard go.
TEST_F(X11Test, KeyLeftToAnotherProgramDoesNotKeepTheKeyboardAfterLearning) {
    hook->solo_primer_plano = true;
    arrancar(F9);
    // The window claims another process's pid and is made active, so under `solo_primer_plano` the
    // F9 press goes to the window instead of the hook.
    ventana->poner_pid(static_cast<unsigned long>(getpid()) + 1);
    ventana->poner_activa(ventana->id());
    xdotool({"key", "F9", "key", "x"});
    EXPECT_EQ(cuenta(ventana->hasta_marca(), KeyPress, ventana->codigo(XK_F9)), 1);
    hook->aprender(aprende());
    ASSERT_TRUE(esperar([&] { return teclado_agarrado(); }));
    xdotool({"key", "F5"});
    EXPECT_EQ(esperar_aprendida(), 116);
    // The F9 press was handed on, so its release never came up through the hook. The keyboard must
    // still be let go after the learned F5.
    EXPECT_TRUE(esperar([&] { return !teclado_agarrado(); }));
    xdotool({"key", "a", "key", "x"});
    EXPECT_EQ(cuenta(ventana->hasta_marca(), KeyPress, ventana->codigo(XK_a)), 1);
}

TEST_F(X11Test, CancelledLearnModeLetsTheKeyboardGo) {
    arrancar(0);
    hook->aprender(aprende());
    ASSERT_TRUE(esperar([&] { return teclado_agarrado(); }));
    hook->cancelar_aprender();
    ASSERT_TRUE(esperar([&] { return !teclado_agarrado(); }));
    xdotool({"key", "a", "key", "x"});
    EXPECT_EQ(cuenta(ventana->hasta_marca(), KeyPress, ventana->codigo(XK_a)), 1);
    std::lock_guard<std::mutex> g(m);
    // A cancelled learn delivers no key to the callback.
    EXPECT_TRUE(_aprendidas.empty());
}

TEST_F(X11Test, NotPermittedLetsTheKeyThroughAndPermittedTakesItBack) {
    arrancar(F9);
    const int f9 = ventana->codigo(XK_F9);
    // Clearing `permitido` makes the hook give up F9, so both its press and release reach the
    // window and nothing is reported.
    hook->permitido = false;
    ASSERT_TRUE(esperar([&] { return !agarrada(f9); }));
    xdotool({"key", "F9", "key", "x"});
    auto vistas = ventana->hasta_marca();
    EXPECT_EQ(cuenta(vistas, KeyPress, f9), 1);
    EXPECT_EQ(cuenta(vistas, KeyRelease, f9), 1);
    hook->permitido = true;
    ASSERT_TRUE(esperar([&] { return agarrada(f9); }));
    xdotool({"key", "F9", "key", "x"});
    EXPECT_EQ(cuenta(ventana->hasta_marca(), KeyPress, f9), 0);
    // Only the press made after `permitido` returned is reported.
    EXPECT_TRUE(esperar_ptt({true, false}));
}

// A press reported before typing starts in a field keeps its grab until the
// key goes up, so its release still ends the push-to-talk; the next press,
// once permitted again, is a fresh press.
TEST_F(X11Test, ReleaseAfterPermissionDropsEndsTheReportedPress) {
    arrancar(F9);
    const int f9 = ventana->codigo(XK_F9);
    xdotool({"keydown", "F9"});
    ASSERT_TRUE(esperar_ptt({true}));
    hook->permitido = false;
    // The F9 grab shows as free while the key is still down. Yet the release of the press already
    // reported is consumed: the window sees neither event, and the list closes with false.
    ASSERT_TRUE(esperar([&] { return !agarrada(f9); }));
    xdotool({"keyup", "F9", "key", "x"});
    auto vistas = ventana->hasta_marca();
    EXPECT_TRUE(esperar_ptt({true, false}));
    EXPECT_EQ(cuenta(vistas, KeyPress, f9), 0);
    EXPECT_EQ(cuenta(vistas, KeyRelease, f9), 0);
    hook->permitido = true;
    ASSERT_TRUE(esperar([&] { return agarrada(f9); }));
    xdotool({"key", "F9", "key", "x"});
    // Return value ignored; this last press is checked through the reports alone.
    ventana->hasta_marca();
    EXPECT_TRUE(esperar_ptt({true, false, true, false}));
}

TEST_F(X11Test, ForegroundOnlyFollowsTheActiveWindow) {
    hook->solo_primer_plano = true;
    arrancar(F9);
    const int f9 = ventana->codigo(XK_F9);
    struct Caso {
        const char* que;
        std::optional<unsigned long> activa;
        unsigned long pid;
        bool tomada;
    };
    const unsigned long otro = static_cast<unsigned long>(getpid()) + 1;
    // The cases run in order on the same window. Another pid in front leaves the key to the
    // window, and this process's pid lets the hook take it. An active window of 0 means nothing in
    // front, and the key passes. With no active window known (nullopt), the key is taken.
    const Caso casos[] = {
        {"another program in front", ventana->id(), otro, false},
        {"this program in front", ventana->id(), static_cast<unsigned long>(getpid()), true},
        {"no window in front", 0ul, otro, false},
        {"the desktop cannot tell", std::nullopt, otro, true},
    };
    size_t reportes = 0;
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.que);
        ventana->poner_pid(c.pid);
        ventana->poner_activa(c.activa);
        xdotool({"key", "F9", "key", "x"});
        auto vistas = ventana->hasta_marca();
        EXPECT_EQ(cuenta(vistas, KeyPress, f9), c.tomada ? 0 : 1);
        EXPECT_EQ(cuenta(vistas, KeyRelease, f9), c.tomada ? 0 : 1);
        // Each taken press adds a press and a release report, so the counts after the four cases
        // are 0, 2, 2, 4.
        if (c.tomada) reportes += 2;
        EXPECT_EQ(ptt().size(), reportes);
    }
}

TEST_F(X11Test, PressTakenInFrontIsFinishedAfterSwitchingPrograms) {
    hook->solo_primer_plano = true;
    arrancar(F9);
    const int f9 = ventana->codigo(XK_F9);
    ventana->poner_pid(static_cast<unsigned long>(getpid()));
    ventana->poner_activa(ventana->id());
    xdotool({"keydown", "F9"});
    ASSERT_TRUE(esperar_ptt({true}));
    // The program in front changes while F9 is down. The release of a press already taken is still
    // consumed and reported as false, and the window never sees it.
    ventana->poner_pid(static_cast<unsigned long>(getpid()) + 1);
    xdotool({"keyup", "F9", "key", "x"});
    auto vistas = ventana->hasta_marca();
    EXPECT_TRUE(esperar_ptt({true, false}));
    EXPECT_EQ(cuenta(vistas, KeyRelease, f9), 0);
}

TEST_F(X11Test, StopLetsGoAndStartTakesTheKeyAgain) {
    arrancar(F9);
    const int f9 = ventana->codigo(XK_F9);
    hook->stop();
    // Stopping ends the first observer and frees F9, which then reaches the window normally.
    ASSERT_TRUE(esperar([&] { return observados.front()->terminado.load(); }));
    EXPECT_FALSE(agarrada(f9));
    xdotool({"key", "F9", "key", "x"});
    EXPECT_EQ(cuenta(ventana->hasta_marca(), KeyPress, f9), 1);
    hook->start();
    ASSERT_TRUE(esperar([&] { return agarrada(f9); }));
    xdotool({"key", "F9", "key", "x"});
    EXPECT_EQ(cuenta(ventana->hasta_marca(), KeyPress, f9), 0);
    EXPECT_TRUE(esperar_ptt({true, false}));
    // Stopping and starting at once: the new thread waits for the old one to let go.
    hook->stop();
    hook->start();
    // After the back-to-back stop and start, the second run's observer must finish, and the run
    // started last ends up holding F9.
    ASSERT_TRUE(esperar([&] { return observados[1]->terminado.load(); }));
    EXPECT_TRUE(esperar([&] { return agarrada(f9); }));
}

TEST_F(X11Test, WithoutAnXServerThereIsSimplyNoGlobalKey) {
    // Two cases: DISPLAY unset, and a display number where no server answers. In each, the hook's
    // observer must finish on its own, and stop may be called twice.
    for (const char* display : {"", ":4095"}) {
        SCOPED_TRACE(display);
        // Saved before each case and restored after it, so the fixture's server is the one in use
        // again.
        const std::string real = std::getenv("DISPLAY");
        if (*display)
            setenv("DISPLAY", display, 1);
        else
            unsetenv("DISPLAY");
        PttHook sin([](bool) {},
                    [this] {
                        auto o = std::make_shared<Observado>(platform::teclados::teclado_x11());
                        observados.push_back(o);
                        return o;
                    });
        sin.vk = F9;
        sin.start();
        EXPECT_TRUE(esperar([&] { return observados.back()->terminado.load(); }));
        sin.stop();
        sin.stop();
        setenv("DISPLAY", real.c_str(), 1);
    }
    // Neither attempt touched F9 on the fixture's server.
    EXPECT_FALSE(agarrada(ventana->codigo(XK_F9)));
}

TEST_F(X11Test, LosingTheXServerEndsTheHookButNotTheProgram) {
    {
        // A second Xvfb that lives only for this block. XOpenDisplay(nullptr) below reaches it,
        // and the hook started here grabs there.
        test::XvfbServer otro;
        hook->vk = F9;
        hook->start();
        Display* d = XOpenDisplay(nullptr);
        ASSERT_NE(d, nullptr);
        // `sonda` is swapped for the connection to the second server so `agarrada` probes that
        // server, then swapped back before closing.
        std::swap(d, sonda);
        EXPECT_TRUE(esperar([&] { return agarrada(XKeysymToKeycode(sonda, XK_F9)); }));
        EXPECT_EQ(hook->teclado().motor, platform::Motor::x11);
        std::swap(d, sonda);
        XCloseDisplay(d);
    }  // the server goes away here
    // When the server goes away, the hook's observer finishes, and the keyboard state records why.
    EXPECT_TRUE(esperar([&] { return observados.front()->terminado.load(); }));
    // The settings say why there is no key.
    EXPECT_EQ(hook->teclado().motivo, "se perdi\u00f3 la conexi\u00f3n con la pantalla X11");
    hook->stop();
    // Still alive, and the hook can be started again on the server that is left.
    hook->start();
    EXPECT_TRUE(esperar([&] { return agarrada(ventana->codigo(XK_F9)); }));
    EXPECT_EQ(hook->teclado().motor, platform::Motor::x11);
}

TEST_F(X11Test, NoXServerIsSaid) {
    const std::string antes = std::getenv("DISPLAY");
    // A display with no server: the observer finishes, and the state names no engine, with a
    // message quoting the display and both remaining fields empty.
    test::pon_entorno("DISPLAY", ":987");
    hook->start();
    EXPECT_TRUE(esperar([&] { return observados.front()->terminado.load(); }));
    test::pon_entorno("DISPLAY", antes.c_str());
    EXPECT_EQ(hook->teclado(),
              (platform::EstadoTeclado{
                  platform::Motor::ninguno, "no se pudo abrir la pantalla X11 \u00ab:987\u00bb", {}, {}}));
}

// Every table entry maps its keysym to its key number, and for every key number in the table, the
// first keysym listed maps back to it. The cases then fix the numbers for letters in both cases,
// keypad and main arrows, Level3 shift sharing Alt_R's 165, Play and Pause sharing 179, and
// keysyms with no entry giving 0.
TEST(TeclasX11, TableGoesBothWays) {
    using platform::x11::keysyms_de_vk;
    using platform::x11::vk_de_keysym;
    std::set<int> codigos;
    for (const auto& p : platform::x11::tabla_teclas()) {
        codigos.insert(p.vk);
        EXPECT_EQ(vk_de_keysym(p.keysym), p.vk) << std::hex << p.keysym;
    }
    for (int vk : codigos) {
        auto ks = keysyms_de_vk(vk);
        ASSERT_FALSE(ks.empty()) << vk;
        EXPECT_EQ(vk_de_keysym(ks.front()), vk) << vk;
    }
    struct Caso {
        KeySym ks;
        int vk;
    };
    const Caso casos[] = {
        {XK_a, 65},
        {XK_A, 65},
        {XK_z, 90},
        {XK_0, 48},
        {XK_9, 57},
        {XK_F1, 112},
        {XK_F12, 123},
        {XK_KP_0, 96},
        {XK_KP_9, 105},
        {XK_KP_Left, 37},
        {XK_Left, 37},
        {XK_Up, 38},
        {XK_Right, 39},
        {XK_Down, 40},
        {XK_Prior, 33},
        {XK_Next, 34},
        {XK_Home, 36},
        {XK_End, 35},
        {XK_Insert, 45},
        {XK_Delete, 46},
        {XK_space, 32},
        {XK_Return, 13},
        {XK_KP_Enter, 13},
        {XK_Tab, 9},
        {XK_Escape, 27},
        {XK_Caps_Lock, 20},
        {XK_Shift_L, 160},
        {XK_Shift_R, 161},
        {XK_Control_L, 162},
        {XK_Control_R, 163},
        {XK_Alt_L, 164},
        {XK_Alt_R, 165},
        {XK_ISO_Level3_Shift, 165},
        {XF86XK_AudioPlay, 179},
        {XF86XK_AudioPause, 179},
        {XF86XK_AudioNext, 176},
        {XF86XK_AudioPrev, 177},
        {XF86XK_AudioStop, 178},
        {XF86XK_AudioMute, 173},
        {XF86XK_AudioLowerVolume, 174},
        {XF86XK_AudioRaiseVolume, 175},
        {XF86XK_Back, 166},
        {XF86XK_Forward, 167},
        {XF86XK_Refresh, 168},
        {XK_ntilde, 0},
        {XK_Shift_Lock, 0},
    };
    for (const Caso& c : casos) EXPECT_EQ(vk_de_keysym(c.ks), c.vk) << std::hex << c.ks;
    // The keysym listed first for a number is AudioPlay for 179 and upper-case A for 65.
    EXPECT_EQ(keysyms_de_vk(179).front(), static_cast<unsigned long>(XF86XK_AudioPlay));
    EXPECT_EQ(keysyms_de_vk(65).front(), static_cast<unsigned long>(XK_A));
    EXPECT_TRUE(keysyms_de_vk(16).empty());  // plain Shift: hooks only see a side
    // vk_de_tecla_nativa gives the same numbers straight from a keysym.
    EXPECT_EQ(platform::vk_de_tecla_nativa(XK_F9), F9);
    EXPECT_EQ(platform::vk_de_tecla_nativa(XK_a), 65);
}

}  // namespace
}  // namespace corvane
