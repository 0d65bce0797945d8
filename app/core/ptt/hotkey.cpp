#include "core/ptt/hotkey.h"

#include <cstdio>
#include <system_error>
#include <thread>

#include "core/comun/diagnostico.h"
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
    if (asignada == 0 || tecla != asignada) {
        // The key was changed while the old one was held: the old one's
        // release still ends the press it began.
        if (!pulsa && tecla != 0 && tecla == _tecla_pulsada.load() && _pulsada.exchange(false)) {
            _disparo(false);
            return true;
        }
        return false;
    }

    if (!_procede(tecla, frente)) {
        // The user started typing in a field while holding the key. Its
        // release still ends the reported press, or the console would go on
        // transmitting and the next press would be swallowed as a repeat; the
        // release itself goes on to the field.
        if (!pulsa && _pulsada.exchange(false)) _disparo(false);
        return false;
    }
    if (pulsa) {
        if (!_pulsada.exchange(true)) {
            _tecla_pulsada = tecla;
            _disparo(true);
        }
    } else if (_pulsada.exchange(false)) {
        _disparo(false);
    }
    // Repeats and a release without a reported press are swallowed too.
    return true;
}

bool EstadoPtt::_procede(int tecla, platform::FrenteTeclado& frente) const {
    // A pedal is nobody's typing key: a field with the focus does not stop it.
    if (!permitido.load() && !platform::es_tecla_entrada(tecla)) return false;
    // A reported press is finished here, whatever window is in front by then.
    if (_pulsada.load()) return true;
    if (solo_primer_plano.load() && !frente.somos_el_frente()) return false;
    return true;
}

bool EstadoPtt::aprendida(int codigo) {
    auto callback = _aprender.exchange(nullptr);
    if (!callback) return false;
    _avisa_aprendida(*callback, codigo);
    return true;
}

void EstadoPtt::informa(const platform::EstadoTeclado& estado) {
    std::lock_guard<std::mutex> g(_m_teclado);
    _teclado = estado;
}

platform::EstadoTeclado EstadoPtt::teclado() const {
    std::lock_guard<std::mutex> g(_m_teclado);
    return _teclado;
}

void EstadoPtt::fin_de_hilo() {
    if (_pulsada.exchange(false)) _disparo(false);
}

void EstadoPtt::_disparo(bool pulsada) {
    std::lock_guard<std::mutex> g(_llamadas);
    if (!_vivo || !_on_ptt) return;
    // A faulty callback must never block the keyboard.
    try {
        _on_ptt(pulsada);
    } catch (...) {
        anota_fallo("ptt.aviso");
    }
}

void EstadoPtt::_avisa_aprendida(const std::function<void(int)>& callback, int tecla) {
    std::lock_guard<std::mutex> g(_llamadas);
    if (!_vivo || !callback) return;
    try {
        callback(tecla);
    } catch (...) {
        anota_fallo("ptt.aprendida");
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
        anota_fallo("ptt.preparar");
    }
    if (!backend) {
        _estado->informa({platform::Motor::ninguno, "no se pudo preparar el teclado global", {}, {}});
        return;
    }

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
            // What the previous backend said no longer holds.
            estado->informa({});
            try {
                backend->ejecutar(*estado);
            } catch (...) {
                anota_fallo("ptt.hook");
            }
            estado->fin_de_hilo();
            // A backend that ended without a word never served a key.
            if (estado->teclado().motor == platform::Motor::pendiente)
                estado->informa({platform::Motor::ninguno, "no se pudo instalar el teclado global", {}, {}});
            fin->set_value();
        }).detach();
    } catch (const std::system_error&) {
        _estado->informa(
            {platform::Motor::ninguno, "no se pudo arrancar el hilo del teclado global", {}, {}});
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

namespace {

// Linux input codes of keyboard keys (KEY_…) and the virtual-key codes they
// stand for, for a pedal that sends keyboard keys.
constexpr std::pair<int, int> ENTRADA_A_VK[] = {
    {1, 27},    {2, 49},    {3, 50},    {4, 51},    {5, 52},    {6, 53},    {7, 54},    {8, 55},
    {9, 56},    {10, 57},   {11, 48},   {14, 8},    {15, 9},    {16, 81},   {17, 87},   {18, 69},
    {19, 82},   {20, 84},   {21, 89},   {22, 85},   {23, 73},   {24, 79},   {25, 80},   {28, 13},
    {29, 162},  {30, 65},   {31, 83},   {32, 68},   {33, 70},   {34, 71},   {35, 72},   {36, 74},
    {37, 75},   {38, 76},   {42, 160},  {44, 90},   {45, 88},   {46, 67},   {47, 86},   {48, 66},
    {49, 78},   {50, 77},   {54, 161},  {56, 164},  {57, 32},   {58, 20},   {59, 112},  {60, 113},
    {61, 114},  {62, 115},  {63, 116},  {64, 117},  {65, 118},  {66, 119},  {67, 120},  {68, 121},
    {71, 103},  {72, 104},  {73, 105},  {75, 100},  {76, 101},  {77, 102},  {79, 97},   {80, 98},
    {81, 99},   {82, 96},   {87, 122},  {88, 123},  {97, 163},  {100, 165}, {102, 36},  {103, 38},
    {104, 33},  {105, 37},  {106, 39},  {107, 35},  {108, 40},  {109, 34},  {110, 45},  {111, 46},
    {113, 173}, {114, 174}, {115, 175}, {158, 166}, {159, 167}, {163, 176}, {164, 179}, {165, 177},
    {166, 178}, {173, 168},
};

std::string nombre_entrada(int codigo) {
    for (const auto& [entrada, tecla] : ENTRADA_A_VK)
        if (entrada == codigo) return nombre_tecla(tecla);
    // Generic buttons (BTN_0…), then the mouse's.
    if (codigo >= 0x100 && codigo <= 0x109) return con_numero("bot\u00f3n %d", codigo - 0x100);
    switch (codigo) {
        case 0x110:
            return "bot\u00f3n izquierdo";
        case 0x111:
            return "bot\u00f3n derecho";
        case 0x112:
            return "bot\u00f3n central";
        case 0x113:
            return "bot\u00f3n lateral";
        case 0x114:
            return "bot\u00f3n extra";
        default:
            return con_numero("c\u00f3digo %d", codigo);
    }
}

}  // namespace

std::string nombre_tecla(int vk) {
    if (vk == 0) return "(sin asignar)";
    if (vk == platform::TECLA_ATAJO) return "Atajo del escritorio";
    if (platform::es_tecla_entrada(vk)) return "Pedal (" + nombre_entrada(vk - platform::TECLA_ENTRADA) + ")";
    const auto& tabla = NOMBRES();
    if (auto it = tabla.find(vk); it != tabla.end()) return it->second;
    if (vk >= 48 && vk <= 90) return std::string(1, static_cast<char>(vk));
    return con_numero("Tecla %d", vk);
}

}  // namespace corvane
