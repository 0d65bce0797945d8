// The low-level keyboard hook on the Windows API, run under Wine: keys are
// typed with SendInput, which passes through the system's hooks like a real
// keyboard, while a window of this test records what reaches it.

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "core/ptt/hotkey.h"
#include "esperar.h"
#include "observado.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using Reloj = std::chrono::steady_clock;

// Checks the Windows low-level keyboard hook of PttHook by typing keys with SendInput and looking
// at what gets past it. Testigo is a second low-level hook on its own thread that records every
// key event reaching it. Ventana is a window of this process that records its key messages. Both
// hand back only what came before a marker key, so each check sees one step's events. Every
// backend the hook creates is an Observado whose terminado flag must be set once the hook stops,
// and arrancar uses learn mode to wait until the hook sees injected keys.
constexpr int F9 = VK_F9;

// Injects one key transition; SendInput returns how many events it inserted, so anything but 1
// fails.
void enviar(WORD vk, bool pulsa) {
    INPUT in{};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = vk;
    in.ki.dwFlags = pulsa ? 0 : KEYEVENTF_KEYUP;
    ASSERT_EQ(SendInput(1, &in, sizeof in), 1u);
}

void tecla(WORD vk) {
    enviar(vk, true);
    enviar(vk, false);
}

using corvane::test::esperar;

// A second low-level hook, installed before the console's, so that the
// system calls it after that one: it sees exactly the key events that the
// console's hook passes on to the rest of the system.
class Testigo {
public:
    // Waits until the thread has installed the hook and stored its id, so the destructor has a
    // thread to post WM_QUIT to.
    Testigo() {
        _hilo = std::thread([this] { bucle(); });
        std::unique_lock<std::mutex> l(_m);
        _cv.wait(l, [&] { return _listo; });
    }
    ~Testigo() {
        // WM_QUIT ends the thread's message loop, which then removes the hook.
        PostThreadMessageW(_tid, WM_QUIT, 0, 0);
        _hilo.join();
    }
    // False if SetWindowsHookExW failed on the thread.
    bool instalado() const { return _hook != nullptr; }

    struct Evento {
        WPARAM msg;
        DWORD vk;
    };
    // Waits until a press of `marca` went by; gives the events before it.
    std::vector<Evento> hasta_marca(DWORD marca) {
        std::vector<Evento> antes;
        const bool visto = esperar([&] {
            std::lock_guard<std::mutex> g(_m);
            for (size_t i = 0; i < _eventos.size(); ++i)
                if (_eventos[i].msg == WM_KEYDOWN && _eventos[i].vk == marca) {
                    // Keeps only the events before the first marker press, then clears the whole
                    // record, the marker and anything after it included, so the next call starts
                    // afresh.
                    antes.assign(_eventos.begin(), _eventos.begin() + static_cast<long>(i));
                    _eventos.clear();
                    return true;
                }
            return false;
        });
        // Unlike Ventana::hasta_marca, a marker that never comes fails the test here.
        EXPECT_TRUE(visto) << "the marker key never went by";
        return antes;
    }

private:
    // The system calls a low-level hook without any object, so the recording instance comes from
    // the static _activo; every event is passed on with CallNextHookEx.
    static LRESULT CALLBACK proc(int ncode, WPARAM w, LPARAM l) {
        if (ncode == HC_ACTION && _activo) {
            const auto* k = reinterpret_cast<const KBDLLHOOKSTRUCT*>(l);
            std::lock_guard<std::mutex> g(_activo->_m);
            _activo->_eventos.push_back({w, k->vkCode});
        }
        return CallNextHookEx(nullptr, ncode, w, l);
    }
    void bucle() {
        MSG msg;
        // Makes the thread's message queue exist before _tid is published, so PostThreadMessageW
        // from the destructor is not lost.
        PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
        _activo = this;
        // Low-level hooks are called through the installing thread's message loop, which is why
        // this thread pumps messages below.
        _hook = SetWindowsHookExW(WH_KEYBOARD_LL, proc, GetModuleHandleW(nullptr), 0);
        {
            std::lock_guard<std::mutex> g(_m);
            _tid = GetCurrentThreadId();
            _listo = true;
        }
        _cv.notify_all();
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
        if (_hook) UnhookWindowsHookEx(_hook);
        _activo = nullptr;
    }

    // One Testigo at a time: a second instance would take over _activo.
    static inline Testigo* _activo = nullptr;
    std::thread _hilo;
    std::mutex _m;
    std::condition_variable _cv;
    bool _listo = false;
    DWORD _tid = 0;
    HHOOK _hook = nullptr;
    std::vector<Evento> _eventos;
};

int cuenta(const std::vector<Testigo::Evento>& es, WPARAM msg, DWORD vk) {
    int n = 0;
    for (const auto& e : es) n += e.msg == msg && e.vk == vk;
    return n;
}

// A window of this test, in front with the keyboard focus, on a thread of
// its own; it records the key messages it gets.
class Ventana {
public:
    // Waits for a window or for its failure, so creada() is settled on return.
    Ventana() {
        _hilo = std::thread([this] { bucle(); });
        std::unique_lock<std::mutex> l(_m);
        _cv.wait(l, [&] { return _hwnd != nullptr || _fallo; });
    }
    ~Ventana() {
        // WM_CLOSE reaches DefWindowProcW, which destroys the window; WM_DESTROY then posts the
        // quit that ends the loop.
        PostMessageW(_hwnd, WM_CLOSE, 0, 0);
        _hilo.join();
    }
    HWND hwnd() const { return _hwnd; }
    bool creada() const { return _hwnd != nullptr; }

    struct Mensaje {
        UINT msg;
        WPARAM vk;
    };
    std::vector<Mensaje> mensajes() {
        std::lock_guard<std::mutex> g(_m);
        return _mensajes;
    }
    // Waits until the window got a press of `marca`; everything typed before
    // it has been dealt with by then. Gives the key messages seen before it.
    std::vector<Mensaje> hasta_marca(WORD marca) {
        std::vector<Mensaje> antes;
        // No failure is raised on timeout: an empty list comes back and the messages seen so far
        // stay recorded.
        esperar([&] {
            std::lock_guard<std::mutex> g(_m);
            for (size_t i = 0; i < _mensajes.size(); ++i)
                if (_mensajes[i].msg == WM_KEYDOWN && _mensajes[i].vk == marca) {
                    antes.assign(_mensajes.begin(), _mensajes.begin() + static_cast<long>(i));
                    _mensajes.clear();
                    return true;
                }
            return false;
        });
        return antes;
    }

private:
    static LRESULT CALLBACK proc(HWND h, UINT msg, WPARAM w, LPARAM l) {
        // Messages that arrive before the pointer is stored in GWLP_USERDATA find null and are not
        // recorded.
        auto* v = reinterpret_cast<Ventana*>(GetWindowLongPtrW(h, GWLP_USERDATA));
        if (v && (msg == WM_KEYDOWN || msg == WM_KEYUP || msg == WM_SYSKEYDOWN || msg == WM_SYSKEYUP)) {
            std::lock_guard<std::mutex> g(v->_m);
            // wParam of a key message is the virtual-key code.
            v->_mensajes.push_back({msg, w});
        }
        if (msg == WM_DESTROY) PostQuitMessage(0);
        return DefWindowProcW(h, msg, w, l);
    }
    void bucle() {
        WNDCLASSW wc{};
        wc.lpfnWndProc = proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"PruebaTeclas";
        RegisterClassW(&wc);
        HWND h = CreateWindowExW(0, L"PruebaTeclas", L"prueba", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200,
                                 100, nullptr, nullptr, wc.hInstance, nullptr);
        if (h) {
            SetWindowLongPtrW(h, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
            // Foreground and focus make the window the target of injected keys where a display
            // allows it.
            SetForegroundWindow(h);
            SetFocus(h);
        }
        {
            std::lock_guard<std::mutex> g(_m);
            _hwnd = h;
            _fallo = !h;
        }
        _cv.notify_all();
        if (!h) return;
        MSG msg;
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
            // TranslateMessage adds character messages, which proc does not record.
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }

    std::thread _hilo;
    std::mutex _m;
    std::condition_variable _cv;
    HWND _hwnd = nullptr;
    bool _fallo = false;
    std::vector<Mensaje> _mensajes;
};

int cuenta(const std::vector<Ventana::Mensaje>& ms, UINT msg, DWORD vk) {
    int n = 0;
    for (const auto& m : ms) n += m.msg == msg && m.vk == static_cast<WPARAM>(vk);
    return n;
}

using corvane::test::Observado;

class WinHookTest : public ::testing::Test {
protected:
    // The hook goes first; then each backend it created must have finished, which shows every
    // started thread ended.
    void TearDown() override {
        hook.reset();
        for (auto& o : observados) EXPECT_TRUE(esperar([&] { return o->terminado.load(); }));
    }

    std::vector<bool> ptt() {
        std::lock_guard<std::mutex> g(m);
        return _ptt;
    }
    bool esperar_ptt(const std::vector<bool>& esperado) {
        std::unique_lock<std::mutex> l(m);
        return cv.wait_for(l, 10s, [&] { return _ptt.size() >= esperado.size(); }) && _ptt == esperado;
    }
    std::vector<int> aprendidas() {
        std::lock_guard<std::mutex> g(m);
        return _aprendidas;
    }
    std::function<void(int)> aprende() {
        return [this](int vk) {
            std::lock_guard<std::mutex> g(m);
            _aprendidas.push_back(vk);
            cv.notify_all();
        };
    }

    // Starts the hook and waits until it sees keys: learn mode is on until a
    // typed key reaches it.
    void arrancar(int vk) {
        hook->vk = vk;
        hook->start();
        // Learn mode takes the next key it sees and hands it to aprende, so a learned F24 proves
        // the hook is installed and sees SendInput.
        hook->aprender(aprende());
        const bool visto = esperar([&] {
            // Sent again on every poll, since keys typed before the hook was installed never reach
            // it.
            tecla(VK_F24);
            return !aprendidas().empty();
        });
        ASSERT_TRUE(visto) << "the hook never saw a key sent with SendInput";
        std::lock_guard<std::mutex> g(m);
        // The start-up key is not a result of the test.
        _aprendidas.clear();
    }

    std::mutex m;
    std::condition_variable cv;
    std::vector<bool> _ptt;
    std::vector<int> _aprendidas;
    std::vector<std::shared_ptr<Observado>> observados;
    std::unique_ptr<PttHook> hook = std::make_unique<PttHook>(
        [this](bool p) {
            std::lock_guard<std::mutex> g(m);
            _ptt.push_back(p);
            cv.notify_all();
        },
        [this] {
            auto o = std::make_shared<Observado>();
            observados.push_back(o);
            return o;
        });
};

TEST_F(WinHookTest, HeldKeyIsConsumedAndReportedOnce) {
    Testigo testigo;
    ASSERT_TRUE(testigo.instalado());
    arrancar(F9);
    // Three presses with no release, as autorepeat sends them, then one release: one true and one
    // false are expected.
    enviar(F9, true);
    enviar(F9, true);
    enviar(F9, true);
    enviar(F9, false);
    // 'A' must pass untouched, and F23 marks the end of this step for the witness.
    tecla('A');
    tecla(VK_F23);
    auto pasados = testigo.hasta_marca(VK_F23);
    EXPECT_TRUE(esperar_ptt({true, false}));
    // No F9 transition reaches the witness: the hook consumes both press and release.
    EXPECT_EQ(cuenta(pasados, WM_KEYDOWN, F9) + cuenta(pasados, WM_KEYUP, F9), 0);
    EXPECT_EQ(cuenta(pasados, WM_KEYDOWN, 'A'), 1);
    EXPECT_EQ(cuenta(pasados, WM_KEYUP, 'A'), 1);
    // The settings name the backend.
    EXPECT_EQ(hook->teclado().motor, platform::Motor::windows);
}

TEST_F(WinHookTest, KeyWithAltIsTakenLikeThePlainKey) {
    Testigo testigo;
    arrancar(F9);
    // F9 is pressed and released while left Alt is down.
    auto con_alt = [&] {
        enviar(VK_LMENU, true);
        tecla(F9);
        enviar(VK_LMENU, false);
        tecla(VK_F23);
        return testigo.hasta_marca(VK_F23);
    };
    // Left alone, the key comes as the system variants of the messages...
    hook->permitido = false;
    auto pasados = con_alt();
    ASSERT_EQ(cuenta(pasados, WM_SYSKEYDOWN, F9), 1);
    EXPECT_TRUE(ptt().empty());
    // ...and the hook takes those like the plain ones.
    hook->permitido = true;
    pasados = con_alt();
    EXPECT_TRUE(esperar_ptt({true, false}));
    for (WPARAM msg : {WM_KEYDOWN, WM_KEYUP, WM_SYSKEYDOWN, WM_SYSKEYUP})
        EXPECT_EQ(cuenta(pasados, msg, F9), 0);
    // Alt itself passes once, whichever message variant the system uses for it.
    EXPECT_EQ(cuenta(pasados, WM_SYSKEYDOWN, VK_LMENU) + cuenta(pasados, WM_KEYDOWN, VK_LMENU), 1);
}

TEST_F(WinHookTest, LearnModeTakesTheNextKeyAnywhere) {
    Testigo testigo;
    arrancar(F9);
    // Learn mode is entered again, after arrancar's own learning has finished.
    hook->aprender(aprende());
    tecla(VK_MEDIA_PLAY_PAUSE);
    // F9 still reports after learning: the callback only records the learned code, and vk stays
    // F9.
    tecla(F9);
    tecla(VK_F23);
    auto pasados = testigo.hasta_marca(VK_F23);
    EXPECT_TRUE(esperar_ptt({true, false}));
    EXPECT_EQ(aprendidas(), std::vector<int>{VK_MEDIA_PLAY_PAUSE});
    // The learned key's press is consumed.
    EXPECT_EQ(cuenta(pasados, WM_KEYDOWN, VK_MEDIA_PLAY_PAUSE), 0);
    // The learned key's release is not looked at and goes on.
    EXPECT_EQ(cuenta(pasados, WM_KEYUP, VK_MEDIA_PLAY_PAUSE), 1);
}

TEST_F(WinHookTest, NotPermittedLetsTheKeyGoOnUnreported) {
    Testigo testigo;
    arrancar(F9);
    // Cleared once the hook is running; the key goes on and nothing is reported.
    hook->permitido = false;
    tecla(F9);
    tecla(VK_F23);
    auto pasados = testigo.hasta_marca(VK_F23);
    EXPECT_EQ(cuenta(pasados, WM_KEYDOWN, F9), 1);
    EXPECT_EQ(cuenta(pasados, WM_KEYUP, F9), 1);
    EXPECT_TRUE(ptt().empty());
}

TEST_F(WinHookTest, ReleaseAfterPermissionDropsEndsTheReportedPress) {
    Testigo testigo;
    arrancar(F9);
    enviar(F9, true);
    ASSERT_TRUE(esperar_ptt({true}));
    // Dropping permission mid-press: the release still ends the report, yet it is passed on to the
    // system.
    hook->permitido = false;
    enviar(F9, false);
    tecla(VK_F23);
    auto pasados = testigo.hasta_marca(VK_F23);
    EXPECT_TRUE(esperar_ptt({true, false}));
    EXPECT_EQ(cuenta(pasados, WM_KEYUP, F9), 1);
    // With permission back, the next press and release report normally.
    hook->permitido = true;
    tecla(F9);
    EXPECT_TRUE(esperar_ptt({true, false, true, false}));
}

// Without a display Wine's desktop window, which belongs to another
// process, is in front.
TEST_F(WinHookTest, ForegroundOnlyLeavesTheKeyToAnotherProgramInFront) {
    DWORD pid = 0;
    HWND frente = GetForegroundWindow();
    // The test needs a window of another process in front; otherwise it is skipped.
    if (!frente || !GetWindowThreadProcessId(frente, &pid) || pid == GetCurrentProcessId())
        GTEST_SKIP() << "no other program's window in front";
    Testigo testigo;
    // Set before start; arrancar still learns F24 here, so learning works while another program is
    // in front.
    hook->solo_primer_plano = true;
    arrancar(F9);
    tecla(F9);
    tecla(VK_F23);
    auto pasados = testigo.hasta_marca(VK_F23);
    // The key passes to the system and no report is made.
    EXPECT_EQ(cuenta(pasados, WM_KEYDOWN, F9), 1);
    EXPECT_TRUE(ptt().empty());
}

TEST_F(WinHookTest, StopRemovesTheHookAndStartInstallsItAgain) {
    Testigo testigo;
    arrancar(F9);
    // The first backend's terminado shows that the hook's thread has finished; the second stop
    // then does nothing.
    hook->stop();
    ASSERT_TRUE(esperar([&] { return observados.front()->terminado.load(); }));
    hook->stop();
    tecla(F9);
    tecla(VK_F23);
    // With the hook removed, F9 reaches the witness.
    EXPECT_EQ(cuenta(testigo.hasta_marca(VK_F23), WM_KEYDOWN, F9), 1);
    // Starting again makes a new Observado and installs the hook anew.
    arrancar(F9);
    tecla(F9);
    tecla(VK_F23);
    EXPECT_EQ(cuenta(testigo.hasta_marca(VK_F23), WM_KEYDOWN, F9), 0);
    EXPECT_TRUE(esperar_ptt({true, false}));
}

TEST_F(WinHookTest, StopAtAnyMomentDoesNoHarm) {
    // A stop without a start, and a stop right after a start, must both leave no thread running.
    hook->stop();  // never started
    for (int i = 0; i < 20; ++i) {
        hook->start();
        hook->stop();  // usually before the thread got to install anything
    }
    // Every backend created in the loop must finish.
    for (auto& o : observados) EXPECT_TRUE(esperar([&] { return o->terminado.load(); }));
    hook->stop();
    arrancar(F9);
    tecla(F9);
    EXPECT_TRUE(esperar_ptt({true, false}));
}

// Native codes map to themselves; an unknown code gives 0.
TEST(WinTeclaNativa, WindowsKeyCodesAreVirtualKeyCodes) {
    EXPECT_EQ(platform::vk_de_tecla_nativa(VK_F9), F9);
    EXPECT_EQ(platform::vk_de_tecla_nativa(VK_MEDIA_PLAY_PAUSE), 179);
    EXPECT_EQ(platform::vk_de_tecla_nativa(0x1234), 0);
}

// Programs' windows need a display; these run where Wine has one.
class WinVentanaTest : public WinHookTest {
protected:
    // Without a display the window is not created and these tests are skipped; otherwise they wait
    // until it is in front.
    void SetUp() override {
        ventana = std::make_unique<Ventana>();
        if (!ventana->creada()) GTEST_SKIP() << "no display for windows";
        ASSERT_TRUE(esperar([&] { return GetForegroundWindow() == ventana->hwnd(); }));
    }
    void TearDown() override {
        // The hook and its threads go before the window.
        WinHookTest::TearDown();
        ventana.reset();
    }
    std::unique_ptr<Ventana> ventana;
};

TEST_F(WinVentanaTest, WindowInFrontDoesNotGetTheKey) {
    arrancar(F9);
    ventana->hasta_marca(VK_F24);  // the start-up keys
    enviar(F9, true);
    enviar(F9, true);
    enviar(F9, false);
    tecla('A');
    tecla('X');
    // Every key up to X has been handled by the window by now.
    auto vistas = ventana->hasta_marca('X');
    EXPECT_TRUE(esperar_ptt({true, false}));
    // Neither the press nor the release of F9 reaches the window in front.
    EXPECT_EQ(cuenta(vistas, WM_KEYDOWN, F9) + cuenta(vistas, WM_KEYUP, F9), 0);
    EXPECT_EQ(cuenta(vistas, WM_KEYDOWN, 'A'), 1);
}

TEST_F(WinVentanaTest, ForegroundOnlyTakesTheKeyWhileThisProgramIsInFront) {
    // This process's window is in front, so foreground-only mode still takes the key.
    hook->solo_primer_plano = true;
    arrancar(F9);
    tecla(F9);
    tecla('X');
    auto vistas = ventana->hasta_marca('X');
    EXPECT_TRUE(esperar_ptt({true, false}));
    EXPECT_EQ(cuenta(vistas, WM_KEYDOWN, F9), 0);
    // Without permission F9 reaches the window, and no third report appears.
    hook->permitido = false;
    tecla(F9);
    tecla('X');
    vistas = ventana->hasta_marca('X');
    EXPECT_EQ(cuenta(vistas, WM_KEYDOWN, F9), 1);
    // Only two reports: the pair from the first F9.
    EXPECT_EQ(ptt().size(), 2u);
}

}  // namespace
}  // namespace corvane
