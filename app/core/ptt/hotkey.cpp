#include "core/ptt/hotkey.h"

#include <cstdio>
#include <system_error>
#include <thread>

#include "platform/sistema.h"

namespace corvane {

namespace detail {

EstadoPtt::EstadoPtt(std::function<void(bool)> on_ptt) : _on_ptt(std::move(on_ptt)) {}

bool EstadoPtt::_cb(int ncode, unsigned mensaje, int tecla, platform::FrenteTeclado& frente) {
    if (ncode != 0) return false;
    // Alt turns key messages into their SYS variants; the key is the same.
    const bool pulsa = mensaje == platform::MSG_KEYDOWN || mensaje == platform::MSG_SYSKEYDOWN;

    if (pulsa && _aprender.load()) {
        if (auto callback = _aprender.exchange(nullptr)) {
            _avisa_aprendida(*callback, tecla);
            return true;
        }
    }

    const int asignada = vk.load();
    if (asignada == 0 || tecla != asignada) return false;

    if (!_procede(frente)) {
        // The user started typing in a field while holding the key. Its
        // release still ends the reported press, or the console would go on
        // transmitting and the next press would be swallowed as a repeat; the
        // release itself goes on to the field.
        if (!pulsa && _pulsada.exchange(false)) _disparo(false);
        return false;
    }
    if (pulsa) {
        if (!_pulsada.exchange(true)) _disparo(true);
    } else if (_pulsada.exchange(false)) {
        _disparo(false);
    }
    // Repeats and a release without a reported press are swallowed too.
    return true;
}

bool EstadoPtt::_procede(platform::FrenteTeclado& frente) const {
    if (!permitido.load()) return false;
    // A reported press is finished here, whatever window is in front by then.
    if (_pulsada.load()) return true;
    if (solo_primer_plano.load() && !frente.somos_el_frente()) return false;
    return true;
}

void EstadoPtt::_disparo(bool pulsada) {
    std::lock_guard<std::mutex> g(_llamadas);
    if (!_vivo || !_on_ptt) return;
    // A faulty callback must never block the keyboard.
    try {
        _on_ptt(pulsada);
    } catch (...) {
    }
}

void EstadoPtt::_avisa_aprendida(const std::function<void(int)>& callback, int tecla) {
    std::lock_guard<std::mutex> g(_llamadas);
    if (!_vivo || !callback) return;
    try {
        callback(tecla);
    } catch (...) {
    }
}

void EstadoPtt::cerrar() {
    std::function<void(bool)> on_ptt;
    {
        std::lock_guard<std::mutex> g(_llamadas);
        _vivo = false;
        on_ptt.swap(_on_ptt);
    }
    // The callbacks are released here, on the owner's thread.
    _aprender.store(nullptr);
}

}  // namespace detail

PttHook::PttHook(std::function<void(bool)> on_ptt, Fabrica fabrica)
    : _estado(std::make_shared<detail::EstadoPtt>(std::move(on_ptt))), _fabrica(std::move(fabrica)) {}

PttHook::~PttHook() {
    stop();
    _estado->cerrar();
}

void PttHook::start() {
    if (_hilo) return;
    std::shared_ptr<platform::TecladoGlobal> backend;
    try {
        if (_fabrica) backend = _fabrica();
    } catch (...) {
    }
    if (!backend) return;

    auto fin = std::make_shared<std::promise<void>>();
    std::shared_future<void> terminado = fin->get_future().share();
    try {
        // Detached: the thread never holds the program open, and what it uses
        // it owns (the shared state and its backend), so it may outlive this
        // object. A new thread waits for the previous one to let go of the
        // keyboard first: two hooks at once would fight over the same key.
        std::thread([estado = _estado, backend, previo = _fin, fin] {
            platform::nombrar_hilo("ptt-hook");
            if (previo.valid()) previo.wait();
            try {
                backend->ejecutar(*estado);
            } catch (...) {
            }
            estado->activo = false;
            fin->set_value();
        }).detach();
    } catch (const std::system_error&) {
        return;
    }
    _hilo = std::move(backend);
    _fin = std::move(terminado);
}

void PttHook::stop() {
    if (!_hilo) return;
    _hilo->detener();
    _hilo.reset();
}

bool PttHook::activo() const {
    return _hilo && _estado->activo.load();
}

void PttHook::aprender(std::function<void(int)> callback) {
    if (callback)
        _estado->_aprender.store(std::make_shared<const std::function<void(int)>>(std::move(callback)));
    else
        _estado->_aprender.store(nullptr);
    _avisar();
}

void PttHook::cancelar_aprender() {
    _estado->_aprender.store(nullptr);
    _avisar();
}

void PttHook::_avisar() {
    if (_hilo) _hilo->avisar();
}

namespace {

std::string con_numero(const char* formato, int n) {
    char texto[32];
    std::snprintf(texto, sizeof texto, formato, n);
    return texto;
}

}  // namespace

const std::map<int, std::string>& NOMBRES() {
    static const std::map<int, std::string> tabla = [] {
        std::map<int, std::string> t = {
            {32, "Espacio"},
            {13, "Intro"},
            {9, "Tab"},
            {27, "Esc"},
            {17, "Ctrl"},
            {162, "Ctrl izq"},
            {163, "Ctrl der"},
            {16, "May\u00fas"},
            {160, "May\u00fas izq"},
            {161, "May\u00fas der"},
            {18, "Alt"},
            {164, "Alt izq"},
            {165, "Alt der"},
            {45, "Insert"},
            {46, "Supr"},
            {36, "Inicio"},
            {35, "Fin"},
            {33, "ReP\u00e1g"},
            {34, "AvP\u00e1g"},
            {20, "Bloq May\u00fas"},
            {37, "\u25c0"},
            {38, "\u25b2"},
            {39, "\u25b6"},
            {40, "\u25bc"},
            {179, "Play/Pausa (BT)"},
            {176, "Siguiente (BT)"},
            {177, "Anterior (BT)"},
            {178, "Stop (BT)"},
            {173, "Silencio (BT)"},
            {174, "Vol \u2212"},
            {175, "Vol +"},
            {166, "Atr\u00e1s (BT)"},
            {167, "Adelante (BT)"},
            {168, "Actualizar (BT)"},
        };
        for (int n = 1; n <= 12; ++n) t[111 + n] = con_numero("F%d", n);
        for (int n = 0; n <= 9; ++n) t[96 + n] = con_numero("Num %d", n);
        return t;
    }();
    return tabla;
}

std::string nombre_tecla(int vk) {
    if (vk == 0) return "(sin asignar)";
    const auto& tabla = NOMBRES();
    if (auto it = tabla.find(vk); it != tabla.end()) return it->second;
    if (vk >= 48 && vk <= 90) return std::string(1, static_cast<char>(vk));
    return con_numero("Tecla %d", vk);
}

}  // namespace corvane
