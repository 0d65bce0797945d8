// X11: the push-to-talk key through key grabs on the root window, on a
// connection of the hook thread's own.
//
// The assigned key is grabbed with the keyboard in synchronous mode, so the
// server holds the keyboard at each press until the key logic has decided, as
// a Windows low-level hook does: a press that is taken is let go to us alone
// (AsyncKeyboard), one that is not is handed on to the window with the focus
// as if there were no grab (ReplayKeyboard). A press taken keeps the keyboard
// grabbed until the key is released, so its repeats and its release always
// reach the logic, even when `permitido` drops the grab meanwhile: a reported
// press is always finished here. Learn mode grabs the whole keyboard until the
// next press. Changes of the settings wake the thread through an eventfd that
// is polled beside the X connection, and the grabs follow at once.

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/linux/teclados_linux.h"
#include "platform/linux/teclas_x11.h"
#include "platform/ptt.h"

namespace corvane::platform {

namespace {

// Xlib reports protocol errors and lost connections through process-wide
// handlers, whose defaults end the program. Ours look after the hook's own
// connection, which only its thread uses (so a thread_local names it), and
// pass everything else on to the handler installed before (the toolkit's).
thread_local Display* t_display = nullptr;
thread_local int t_error = 0;
thread_local bool t_perdida = false;
XErrorHandler g_error_previo = nullptr;
XIOErrorHandler g_io_previo = nullptr;
std::once_flag g_manejadores;

int error_x(Display* d, XErrorEvent* e) {
    if (d == t_display) {
        if (t_error == 0) t_error = e->error_code;
        return 0;
    }
    return g_error_previo ? g_error_previo(d, e) : 0;
}

int io_error_x(Display* d) {
    if (d == t_display) {
        t_perdida = true;
        return 0;
    }
    return g_io_previo ? g_io_previo(d) : 0;
}

// Called after the I/O handler for the hook's connection; returning instead
// of exiting leaves the program running without a global key.
void salida_io(Display*, void*) {
    t_perdida = true;
}

constexpr int REINTENTO_TECLADO = 100;  // ms
constexpr int REINTENTO_AGARRE = 1000;  // ms

class TecladoX11 final : public TecladoGlobal, public FrenteTeclado {
public:
    TecladoX11() : _despertar(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~TecladoX11() override {
        if (_despertar >= 0) close(_despertar);
    }

    void ejecutar(LogicaTeclado& logica) override;

    void detener() override {
        _parar = true;
        despierta();
    }

    void avisar() override { despierta(); }

    bool somos_el_frente() override;

private:
    void despierta() {
        if (_despertar < 0) return;
        std::uint64_t uno = 1;
        [[maybe_unused]] ssize_t n = write(_despertar, &uno, sizeof uno);
    }

    void bucle(LogicaTeclado& logica);
    void aplicar(LogicaTeclado& logica);
    void manejar(XEvent& ev, LogicaTeclado& logica);
    void leer_mapa();
    KeySym keysym(int codigo, int nivel) const;
    int vk_de_codigo(int codigo, unsigned estado) const;
    void agarrar(int vk);
    bool agarrar_codigo(int codigo);
    void completar();
    void soltar_tecla();
    bool propiedad(Window w, Atom nombre, Atom tipo, unsigned long& valor);

    std::atomic<bool> _parar{false};
    const int _despertar;

    // Hook thread only.
    Display* _dpy = nullptr;
    Window _raiz = 0;
    Atom _ventana_activa = None;
    Atom _wm_pid = None;
    int _min_codigo = 0;
    int _max_codigo = 0;
    int _por_codigo = 0;
    std::vector<KeySym> _mapa;
    unsigned _numlock = 0;         // modifier bit of Num Lock, 0 without one
    int _vk_agarrada = 0;          // key whose codes are grabbed
    std::vector<int> _codigos;     // those codes
    std::vector<int> _incompleta;  // codes held only with the lock modifiers
    std::chrono::steady_clock::time_point _ultimo_intento;
    std::vector<int> _abajo;  // grabbed codes held down now
    bool _teclado = false;    // the whole keyboard grabbed for learning
    int _evento_xkb = -1;     // event code of the XKB extension
    bool _remapear = false;   // the keyboard mapping changed
};

void TecladoX11::ejecutar(LogicaTeclado& logica) {
    if (_parar || _despertar < 0) return;
    std::call_once(g_manejadores, [] {
        g_error_previo = XSetErrorHandler(error_x);
        g_io_previo = XSetIOErrorHandler(io_error_x);
    });
    // No X server (console, Wayland without XWayland): no global key.
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        const char* nombre = XDisplayName(nullptr);
        logica.informa(
            {Motor::ninguno,
             std::string("no se pudo abrir la pantalla X11 \u00ab") + (nombre ? nombre : "") + "\u00bb",
             {},
             {}});
        return;
    }
    t_display = d;
    t_error = 0;
    t_perdida = false;
    XSetIOErrorExitHandler(d, salida_io, nullptr);
    _dpy = d;
    _raiz = DefaultRootWindow(d);
    // One press and one release for a held key, instead of a pair per repeat.
    Bool detectable = False;
    XkbSetDetectableAutoRepeat(d, True, &detectable);
    // Keyboard mapping changes reach a client that uses XKB (Xlib does) only
    // when it asks for them.
    int opcode = 0, error = 0;
    if (XkbQueryExtension(d, &opcode, &_evento_xkb, &error, nullptr, nullptr))
        XkbSelectEvents(d, XkbUseCoreKbd, XkbMapNotifyMask, XkbMapNotifyMask);
    else
        _evento_xkb = -1;
    _ventana_activa = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
    _wm_pid = XInternAtom(d, "_NET_WM_PID", False);
    leer_mapa();
    logica.informa({Motor::x11, {}, {}, {}});

    bucle(logica);
    if (t_perdida)
        logica.informa({Motor::ninguno, "se perdi\u00f3 la conexi\u00f3n con la pantalla X11", {}, {}});

    if (!t_perdida) {
        soltar_tecla();
        if (_teclado) XUngrabKeyboard(d, CurrentTime);
    }
    XCloseDisplay(d);
    t_display = nullptr;
    _dpy = nullptr;
}

void TecladoX11::bucle(LogicaTeclado& logica) {
    while (!_parar && !t_perdida) {
        aplicar(logica);
        if (XPending(_dpy) > 0) {
            XEvent ev;
            XNextEvent(_dpy, &ev);
            manejar(ev, logica);
            continue;
        }
        if (t_perdida || _parar) break;
        pollfd p[2] = {{ConnectionNumber(_dpy), POLLIN, 0}, {_despertar, POLLIN, 0}};
        // Another client may hold the keyboard when learn mode begins, or a
        // combination of the key: try again shortly.
        int espera = -1;
        if (!_incompleta.empty()) espera = REINTENTO_AGARRE;
        if (logica.aprendiendo() && !_teclado) espera = REINTENTO_TECLADO;
        if (poll(p, 2, espera) > 0 && (p[1].revents & POLLIN)) {
            std::uint64_t n;
            [[maybe_unused]] ssize_t r = read(_despertar, &n, sizeof n);
        }
    }
}

// Brings the grabs in line with the settings.
void TecladoX11::aplicar(LogicaTeclado& logica) {
    // A new mapping comes as a burst of events: read it once they are in.
    if (_remapear && XPending(_dpy) == 0) {
        _remapear = false;
        leer_mapa();
        const int vk = _vk_agarrada;
        agarrar(vk);
    }
    const int quiero = logica.tecla_permitida() ? logica.tecla_asignada() : 0;
    if (quiero != _vk_agarrada) agarrar(quiero);
    if (!_incompleta.empty() &&
        std::chrono::steady_clock::now() - _ultimo_intento >= std::chrono::milliseconds(REINTENTO_AGARRE))
        completar();

    const bool aprender = logica.aprendiendo();
    if (aprender && !_teclado) {
        _teclado =
            XGrabKeyboard(_dpy, _raiz, False, GrabModeAsync, GrabModeAsync, CurrentTime) == GrabSuccess;
    } else if (!aprender && _teclado && _abajo.empty()) {
        // With the assigned key held, the keyboard stays grabbed until its
        // release, which the logic must see.
        XUngrabKeyboard(_dpy, CurrentTime);
        _teclado = false;
    }
    XFlush(_dpy);
}

void TecladoX11::manejar(XEvent& ev, LogicaTeclado& logica) {
    if (ev.type == MappingNotify) {
        XRefreshKeyboardMapping(&ev.xmapping);
        if (ev.xmapping.request != MappingPointer) _remapear = true;
        return;
    }
    if (ev.type == _evento_xkb) {
        _remapear = true;
        return;
    }
    if (ev.type != KeyPress && ev.type != KeyRelease) return;

    const bool pulsa = ev.type == KeyPress;
    const int codigo = static_cast<int>(ev.xkey.keycode);
    // A key with no virtual-key code is nobody's push-to-talk key and cannot
    // be learned: under a learn grab it is simply swallowed.
    const int vk = vk_de_codigo(codigo, ev.xkey.state);
    bool consumida = false;
    if (vk != 0) consumida = logica._cb(0, pulsa ? MSG_KEYDOWN : MSG_KEYUP, vk, *this);
    // Only a press that activated the passive grab holds the keyboard; for
    // any other event the server ignores this.
    if (pulsa) XAllowEvents(_dpy, consumida ? AsyncKeyboard : ReplayKeyboard, CurrentTime);

    // A taken press of the key keeps the keyboard ours until its release,
    // whatever the grabs are by then; a press handed on does not.
    auto it = std::find(_abajo.begin(), _abajo.end(), codigo);
    if (!pulsa && it != _abajo.end()) _abajo.erase(it);
    if (pulsa && consumida && it == _abajo.end() &&
        std::find(_codigos.begin(), _codigos.end(), codigo) != _codigos.end())
        _abajo.push_back(codigo);
}

void TecladoX11::leer_mapa() {
    XDisplayKeycodes(_dpy, &_min_codigo, &_max_codigo);
    const int n = _max_codigo - _min_codigo + 1;
    int por = 0;
    KeySym* m = XGetKeyboardMapping(_dpy, static_cast<KeyCode>(_min_codigo), n, &por);
    _mapa.clear();
    _por_codigo = 0;
    if (m) {
        _mapa.assign(m, m + static_cast<std::size_t>(n) * static_cast<std::size_t>(por));
        _por_codigo = por;
        XFree(m);
    }
    _numlock = 0;
    if (XModifierKeymap* mods = XGetModifierMapping(_dpy)) {
        for (int mod = 0; mod < 8; ++mod)
            for (int j = 0; j < mods->max_keypermod; ++j) {
                const int codigo = mods->modifiermap[mod * mods->max_keypermod + j];
                if (codigo != 0 && keysym(codigo, 0) == XK_Num_Lock) _numlock = 1u << mod;
            }
        XFreeModifiermap(mods);
    }
}

KeySym TecladoX11::keysym(int codigo, int nivel) const {
    if (codigo < _min_codigo || codigo > _max_codigo || nivel >= _por_codigo) return NoSymbol;
    return _mapa[static_cast<std::size_t>((codigo - _min_codigo) * _por_codigo + nivel)];
}

// The code Windows would report: the key's plain symbol, except the keypad's
// digits while Num Lock is on.
int TecladoX11::vk_de_codigo(int codigo, unsigned estado) const {
    const KeySym base = keysym(codigo, 0);
    const KeySym segundo = keysym(codigo, 1);
    if ((estado & _numlock) && IsKeypadKey(segundo)) return x11::vk_de_keysym(segundo);
    if (base == NoSymbol) return x11::vk_de_keysym(segundo);
    return x11::vk_de_keysym(base);
}

void TecladoX11::agarrar(int vk) {
    soltar_tecla();
    _vk_agarrada = vk;
    if (vk == 0) return;
    for (int codigo = _min_codigo; codigo <= _max_codigo; ++codigo) {
        if (vk_de_codigo(codigo, 0) != vk && !(_numlock && vk_de_codigo(codigo, _numlock) == vk)) continue;
        _codigos.push_back(codigo);
        if (!agarrar_codigo(codigo)) _incompleta.push_back(codigo);
    }
    _ultimo_intento = std::chrono::steady_clock::now();
}

// Any modifier, as a Windows hook takes the key with Shift or Alt too. When
// another client holds some combination (a desktop's media-key service, say)
// that fails whole; the key is then taken at least with every state of Caps
// Lock and Num Lock where nobody else has it, and the whole grab is tried
// again from time to time.
bool TecladoX11::agarrar_codigo(int codigo) {
    t_error = 0;
    XGrabKey(_dpy, codigo, AnyModifier, _raiz, False, GrabModeAsync, GrabModeSync);
    XSync(_dpy, False);
    if (t_error == 0) return true;
    const unsigned locks[] = {0, LockMask, _numlock, LockMask | _numlock};
    for (unsigned m : locks) XGrabKey(_dpy, codigo, m, _raiz, False, GrabModeAsync, GrabModeSync);
    XSync(_dpy, False);
    t_error = 0;
    return false;
}

void TecladoX11::completar() {
    std::vector<int> quedan;
    for (int codigo : _incompleta)
        if (!agarrar_codigo(codigo)) quedan.push_back(codigo);
    _incompleta.swap(quedan);
    _ultimo_intento = std::chrono::steady_clock::now();
}

void TecladoX11::soltar_tecla() {
    for (int codigo : _codigos) XUngrabKey(_dpy, codigo, AnyModifier, _raiz);
    _codigos.clear();
    _incompleta.clear();
    _vk_agarrada = 0;
    // A key held under an active grab still reports its release to us.
}

bool TecladoX11::propiedad(Window w, Atom nombre, Atom tipo, unsigned long& valor) {
    Atom real = None;
    int formato = 0;
    unsigned long n = 0, resto = 0;
    unsigned char* datos = nullptr;
    t_error = 0;
    const int r = XGetWindowProperty(_dpy, w, nombre, 0, 1, False, tipo, &real, &formato, &n, &resto, &datos);
    const bool ok = r == Success && t_error == 0 && real == tipo && formato == 32 && n >= 1 && datos;
    // Xlib hands 32-bit properties over as longs.
    if (ok) valor = reinterpret_cast<unsigned long*>(datos)[0];
    if (datos) XFree(datos);
    t_error = 0;
    return ok;
}

bool TecladoX11::somos_el_frente() {
    unsigned long activa = 0;
    if (!propiedad(_raiz, _ventana_activa, XA_WINDOW, activa)) return true;
    if (activa == None) return false;
    unsigned long pid = 0;
    if (!propiedad(static_cast<Window>(activa), _wm_pid, XA_CARDINAL, pid)) return true;
    return pid == static_cast<unsigned long>(getpid());
}

}  // namespace

namespace teclados {

std::shared_ptr<TecladoGlobal> teclado_x11() {
    return std::make_shared<TecladoX11>();
}

}  // namespace teclados

int vk_de_tecla_nativa(std::uint32_t nativa) {
    return x11::vk_de_keysym(nativa);
}

}  // namespace corvane::platform
