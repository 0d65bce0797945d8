// One input device read directly (evdev): a foot pedal or a hand switch,
// whatever the session (X11, Wayland, a text console), on the hook thread.
//
// The device's key events are input_event records; a press (value 1) and the
// kernel's repeats (2) go to the key logic as presses, a release (0) as a
// release, with the code TECLA_ENTRADA + the key's input code. Other programs
// go on receiving the device unless the user asked for it alone (EVIOCGRAB).
// A device that goes away (unplugged: the read fails; a pipe: its writer
// closed it) releases every key it held, and is opened again as soon as it is
// back. Without permission to read it the backend says so and keeps trying,
// since a udev rule or a group can grant it while the program runs.

#include <fcntl.h>
#include <linux/input.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/linux/entradas_linux.h"
#include "platform/linux/teclados_linux.h"

namespace corvane::platform::teclados {

namespace {

constexpr int REINTENTO = 1000;  // ms between attempts to open the device

class TecladoEntrada final : public TecladoGlobal, public FrenteTeclado {
public:
    explicit TecladoEntrada(OpcionesTeclado opciones)
        : _opciones(std::move(opciones)), _despertar(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~TecladoEntrada() override {
        if (_despertar >= 0) close(_despertar);
    }

    void ejecutar(LogicaTeclado& logica) override;
    void detener() override {
        _parar = true;
        despierta();
    }
    // The logic is asked at every event; nothing to follow.
    void avisar() override {}
    // A device knows nothing of windows.
    bool somos_el_frente() override { return true; }

private:
    void despierta() {
        if (_despertar < 0) return;
        std::uint64_t uno = 1;
        [[maybe_unused]] ssize_t n = write(_despertar, &uno, sizeof uno);
    }
    bool abrir(LogicaTeclado& logica);
    // False when the device is gone.
    bool leer(LogicaTeclado& logica);
    void evento(const input_event& e, LogicaTeclado& logica);
    void resincronizar(LogicaTeclado& logica);
    void perder(LogicaTeclado& logica, const std::string& motivo);
    void espera(int ms);

    const OpcionesTeclado _opciones;
    std::atomic<bool> _parar{false};
    const int _despertar;

    // Hook thread only.
    int _fd = -1;
    std::string _nombre;
    std::vector<int> _abajo;   // input codes whose press went to the logic
    std::vector<char> _resto;  // the start of a record not yet whole (a pipe)
    EstadoTeclado _ultimo;
};

void TecladoEntrada::ejecutar(LogicaTeclado& logica) {
    if (_despertar < 0) return;
    _nombre = entradas::nombre_de(_opciones.dispositivo);
    while (!_parar) {
        if (_fd < 0 && !abrir(logica)) {
            espera(REINTENTO);
            continue;
        }
        pollfd p[2] = {{_fd, POLLIN, 0}, {_despertar, POLLIN, 0}};
        if (poll(p, 2, -1) < 0 && errno != EINTR) break;
        if (p[1].revents & POLLIN) {
            std::uint64_t n;
            [[maybe_unused]] ssize_t r = read(_despertar, &n, sizeof n);
        }
        if (_parar) break;
        if ((p[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) && !leer(logica)) {
            perder(logica, "\u00ab" + _nombre + "\u00bb se desconect\u00f3");
            espera(REINTENTO);
        }
    }
    if (_fd >= 0) {
        for (int codigo : _abajo) logica._cb(0, MSG_KEYUP, TECLA_ENTRADA + codigo, *this);
        _abajo.clear();
        close(_fd);  // a grab ends with it
        _fd = -1;
    }
}

bool TecladoEntrada::abrir(LogicaTeclado& logica) {
    auto informa = [&](const EstadoTeclado& e) {
        if (e == _ultimo) return;
        _ultimo = e;
        logica.informa(e);
    };
    const std::string& ruta = _opciones.dispositivo;
    _fd = open(ruta.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (_fd < 0) {
        const int e = errno;
        std::string motivo;
        if (e == EACCES || e == EPERM)
            motivo = "sin permiso para leer \u00ab" + _nombre + "\u00bb (" + ruta + ")";
        else if (e == ENOENT || e == ENODEV || e == ENXIO)
            motivo = "\u00ab" + _nombre + "\u00bb no est\u00e1 conectado";
        else
            motivo = "no se pudo abrir \u00ab" + _nombre + "\u00bb: " + std::strerror(e);
        informa({Motor::ninguno, motivo, {}, _nombre});
        return false;
    }
    // A name read before the device was plugged in was only its path.
    _nombre = entradas::nombre_de(ruta);
    _resto.clear();
    // Only when asked: taking the device hides it from the desktop and every
    // other program. A pipe or a file cannot be taken; it is read all the same.
    if (_opciones.exclusivo) ioctl(_fd, EVIOCGRAB, 1);
    informa({Motor::entrada, {}, {}, _nombre});
    return true;
}

bool TecladoEntrada::leer(LogicaTeclado& logica) {
    char buf[64 * sizeof(input_event)];
    for (;;) {
        const ssize_t n = read(_fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        // The end of a pipe, or a device unplugged (ENODEV) or failing.
        if (n <= 0) return false;
        _resto.insert(_resto.end(), buf, buf + n);
        const size_t enteros = _resto.size() / sizeof(input_event);
        for (size_t i = 0; i < enteros; ++i) {
            input_event e;
            std::memcpy(&e, _resto.data() + i * sizeof e, sizeof e);
            evento(e, logica);
        }
        _resto.erase(_resto.begin(), _resto.begin() + static_cast<long>(enteros * sizeof(input_event)));
    }
}

void TecladoEntrada::evento(const input_event& e, LogicaTeclado& logica) {
    if (e.type == EV_SYN && e.code == SYN_DROPPED) {
        resincronizar(logica);
        return;
    }
    if (e.type != EV_KEY || e.code >= CODIGOS_ENTRADA) return;
    const int codigo = e.code;
    const auto it = std::find(_abajo.begin(), _abajo.end(), codigo);
    if (e.value == 0) {
        if (it != _abajo.end()) _abajo.erase(it);
        logica._cb(0, MSG_KEYUP, TECLA_ENTRADA + codigo, *this);
    } else {
        if (it == _abajo.end()) _abajo.push_back(codigo);
        logica._cb(0, MSG_KEYDOWN, TECLA_ENTRADA + codigo, *this);
    }
}

// The kernel dropped events: a release may be among them. The device's own
// key state tells which held keys are still down.
void TecladoEntrada::resincronizar(LogicaTeclado& logica) {
    unsigned char estado[(CODIGOS_ENTRADA + 7) / 8] = {};
    if (ioctl(_fd, EVIOCGKEY(sizeof estado), estado) < 0) return;
    std::vector<int> siguen;
    for (int codigo : _abajo) {
        if (estado[codigo / 8] & (1u << (codigo % 8)))
            siguen.push_back(codigo);
        else
            logica._cb(0, MSG_KEYUP, TECLA_ENTRADA + codigo, *this);
    }
    _abajo.swap(siguen);
}

void TecladoEntrada::perder(LogicaTeclado& logica, const std::string& motivo) {
    // A key held when the device went away is released: it would otherwise
    // keep the console transmitting.
    for (int codigo : _abajo) logica._cb(0, MSG_KEYUP, TECLA_ENTRADA + codigo, *this);
    _abajo.clear();
    close(_fd);
    _fd = -1;
    _ultimo = {Motor::ninguno, motivo, {}, _nombre};
    logica.informa(_ultimo);
}

void TecladoEntrada::espera(int ms) {
    pollfd p{_despertar, POLLIN, 0};
    if (poll(&p, 1, ms) > 0) {
        std::uint64_t n;
        [[maybe_unused]] ssize_t r = read(_despertar, &n, sizeof n);
    }
}

}  // namespace

std::shared_ptr<TecladoGlobal> teclado_entrada(const OpcionesTeclado& opciones) {
    return std::make_shared<TecladoEntrada>(opciones);
}

}  // namespace corvane::platform::teclados
