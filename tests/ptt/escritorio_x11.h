#pragma once

// The desktop around the push-to-talk key on a real X server (Xvfb): keys
// typed with xdotool through the XTEST extension, as a keyboard would; a
// plain window of another client that holds the focus and records what
// reaches it; probes of other clients' grabs.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "subprocess.h"
#include "xvfb.h"

// Last: Xlib's macros (None, Bool, Status) would clash with the headers above.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace corvane::test::x11 {

using namespace std::chrono_literals;

// The test's own X errors (probing another client's grab gives BadAccess).
// Installed before any hook runs, so that the hook's handler passes them on here.
inline std::atomic<int> g_error{0};
inline int anota_error(Display*, XErrorEvent* e) {
    g_error = e->error_code;
    return 0;
}

inline void xdotool(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = test::run(argv, 10s);
    ASSERT_EQ(r.status, 0) << "xdotool failed";
}

struct Tecla {
    int tipo;
    int codigo;
};

// A plain window of another client that holds the keyboard focus and records
// the key events it gets.
class Ventana {
public:
    Ventana() {
        _d = XOpenDisplay(nullptr);
        if (!_d) throw std::runtime_error("no X display");
        _w = XCreateSimpleWindow(_d, DefaultRootWindow(_d), 0, 0, 200, 100, 0, 0, 0);
        XSelectInput(_d, _w, KeyPressMask | KeyReleaseMask | StructureNotifyMask);
        XMapWindow(_d, _w);
        XEvent ev;
        do XWindowEvent(_d, _w, StructureNotifyMask, &ev);
        while (ev.type != MapNotify);
        XSetInputFocus(_d, _w, RevertToPointerRoot, CurrentTime);
        XSync(_d, False);
    }
    ~Ventana() { XCloseDisplay(_d); }

    Display* display() const { return _d; }
    Window id() const { return _w; }

    int codigo(KeySym ks) const { return XKeysymToKeycode(_d, ks); }

    void poner_pid(unsigned long pid) {
        XChangeProperty(_d, _w, XInternAtom(_d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&pid), 1);
        XSync(_d, False);
    }
    // There is no window manager: the test says itself which window is active.
    void poner_activa(std::optional<unsigned long> ventana) {
        Atom activa = XInternAtom(_d, "_NET_ACTIVE_WINDOW", False);
        if (ventana)
            XChangeProperty(_d, DefaultRootWindow(_d), activa, XA_WINDOW, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(&*ventana), 1);
        else
            XDeleteProperty(_d, DefaultRootWindow(_d), activa);
        XSync(_d, False);
    }

    // Waits until the window got a press of `marca`; everything typed before
    // the marker has been dealt with by then. Gives the key events seen
    // before the marker's press.
    std::vector<Tecla> hasta_marca(KeySym marca = XK_x) {
        const int cm = codigo(marca);
        auto limite = std::chrono::steady_clock::now() + 10s;
        std::vector<Tecla> antes;
        while (std::chrono::steady_clock::now() < limite) {
            while (XPending(_d)) {
                XEvent ev;
                XNextEvent(_d, &ev);
                if (ev.type != KeyPress && ev.type != KeyRelease) continue;
                if (ev.type == KeyPress && static_cast<int>(ev.xkey.keycode) == cm) return antes;
                if (static_cast<int>(ev.xkey.keycode) != cm)
                    antes.push_back({ev.type, static_cast<int>(ev.xkey.keycode)});
            }
            std::this_thread::sleep_for(5ms);
        }
        ADD_FAILURE() << "the marker key never reached the window";
        return antes;
    }

private:
    Display* _d;
    Window _w;
};

inline int cuenta(const std::vector<Tecla>& ts, int tipo, int codigo) {
    int n = 0;
    for (const Tecla& t : ts) n += t.tipo == tipo && t.codigo == codigo;
    return n;
}

// Whether some client of `sonda`'s server other than `sonda` holds a grab of
// the key code with these modifiers. Needs anota_error as the error handler.
inline bool agarrada(Display* sonda, int codigo, unsigned mods = 0) {
    Window raiz = DefaultRootWindow(sonda);
    g_error = 0;
    XGrabKey(sonda, codigo, mods, raiz, False, GrabModeAsync, GrabModeAsync);
    XSync(sonda, False);
    const bool ajena = g_error == BadAccess;
    if (!ajena) XUngrabKey(sonda, codigo, mods, raiz);
    XSync(sonda, False);
    return ajena;
}

// Whether another client holds the whole keyboard (learn mode).
inline bool teclado_agarrado(Display* sonda) {
    const int r =
        XGrabKeyboard(sonda, DefaultRootWindow(sonda), False, GrabModeAsync, GrabModeAsync, CurrentTime);
    if (r == GrabSuccess) XUngrabKeyboard(sonda, CurrentTime);
    XSync(sonda, False);
    return r == AlreadyGrabbed;
}

// A private X server, the focused window of another client, and a probe
// connection. A fixture that runs a hook ends it, and waits for its thread,
// in its own TearDown before it calls this one.
class EscritorioTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { XSetErrorHandler(anota_error); }

    void SetUp() override {
        xvfb = std::make_unique<XvfbServer>();
        ventana = std::make_unique<Ventana>();
        sonda = XOpenDisplay(nullptr);
        ASSERT_NE(sonda, nullptr);
    }
    void TearDown() override {
        if (sonda) XCloseDisplay(sonda);
        sonda = nullptr;
        ventana.reset();
        xvfb.reset();
    }

    bool agarrada(int codigo, unsigned mods = 0) { return x11::agarrada(sonda, codigo, mods); }
    bool teclado_agarrado() { return x11::teclado_agarrado(sonda); }

    std::unique_ptr<XvfbServer> xvfb;
    std::unique_ptr<Ventana> ventana;
    Display* sonda = nullptr;
};

}  // namespace corvane::test::x11
