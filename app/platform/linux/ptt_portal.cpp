// Wayland: the push-to-talk key as a shortcut of the desktop, through the
// global-shortcuts portal (org.freedesktop.portal.GlobalShortcuts of
// xdg-desktop-portal) on the session bus, with sd-bus on a connection of the
// hook thread's own.
//
// A Wayland desktop lets no program watch the keyboard; it matches the keys
// itself and tells the program that registered a shortcut when it is pressed
// (Activated) and released (Deactivated). So this backend opens a session
// (CreateSession), registers one shortcut, "ptt", with the assigned key as
// its preferred trigger (BindShortcuts, allowed once per session; the desktop
// may show its own dialog), and turns the two signals into press and release
// of the assigned key for the key logic. Learning a key opens the desktop's
// shortcut dialog instead (ConfigureShortcuts from version 2 of the
// interface, else a new session bound again) and reports what the desktop
// answers. A closed session (the desktop's portal restarted) releases a held
// key and is opened again after a pause.
//
// Methods answer with the path of a Request object whose Response signal
// brings the result later. The path is known beforehand from the
// handle_token, so the signal is subscribed to before the call and cannot
// slip by.

#include <X11/Xlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/linux/teclados_linux.h"
#include "platform/linux/teclas_x11.h"

namespace corvane::platform::teclados {

namespace {

constexpr const char* DESTINO = "org.freedesktop.portal.Desktop";
constexpr const char* RUTA = "/org/freedesktop/portal/desktop";
constexpr const char* INTERFAZ = "org.freedesktop.portal.GlobalShortcuts";
constexpr const char* REQUEST = "org.freedesktop.portal.Request";
constexpr const char* SESSION = "org.freedesktop.portal.Session";

constexpr uint64_t LIMITE_LLAMADA = 5'000'000;  // µs: the portal answers methods at once
// The first question may start the portal (bus activation), which on a fresh
// login can take a while.
constexpr uint64_t LIMITE_ARRANQUE = 20'000'000;
constexpr int REINTENTO_MIN = 1000;  // ms before a closed session is opened again
constexpr int REINTENTO_MAX = 30000;

using Reloj = std::chrono::steady_clock;

// One shortcut of an answer: its id and how it is triggered.
struct Atajo {
    std::string id;
    std::string disparo;
};

// Reads a(sa{sv}) from where the message stands; stops at anything unexpected.
std::vector<Atajo> lee_atajos(sd_bus_message* m) {
    std::vector<Atajo> r;
    if (sd_bus_message_enter_container(m, 'a', "(sa{sv})") <= 0) return r;
    while (sd_bus_message_enter_container(m, 'r', "sa{sv}") > 0) {
        const char* id = nullptr;
        if (sd_bus_message_read(m, "s", &id) < 0) return r;
        Atajo a{id ? id : "", {}};
        if (sd_bus_message_enter_container(m, 'a', "{sv}") <= 0) return r;
        while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
            const char* clave = nullptr;
            if (sd_bus_message_read(m, "s", &clave) < 0) return r;
            const char* texto = nullptr;
            if (clave && std::strcmp(clave, "trigger_description") == 0 &&
                sd_bus_message_read(m, "v", "s", &texto) >= 0) {
                a.disparo = texto ? texto : "";
            } else if (sd_bus_message_skip(m, "v") < 0) {
                return r;
            }
            if (sd_bus_message_exit_container(m) < 0) return r;
        }
        if (sd_bus_message_exit_container(m) < 0 || sd_bus_message_exit_container(m) < 0) return r;
        r.push_back(std::move(a));
    }
    sd_bus_message_exit_container(m);
    return r;
}

// The results of a Response: the session handle (a string, as the portal
// sends it, or a path) and the shortcuts, when present.
struct Resultados {
    std::string sesion;
    std::optional<std::vector<Atajo>> atajos;
};

Resultados lee_resultados(sd_bus_message* m) {
    Resultados r;
    if (sd_bus_message_enter_container(m, 'a', "{sv}") <= 0) return r;
    while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
        const char* clave = nullptr;
        if (sd_bus_message_read(m, "s", &clave) < 0) return r;
        const std::string k = clave ? clave : "";
        char tipo = 0;
        const char* contenido = nullptr;
        if (sd_bus_message_peek_type(m, &tipo, &contenido) < 0) return r;
        const std::string c = contenido ? contenido : "";
        if (k == "session_handle" && (c == "s" || c == "o")) {
            const char* texto = nullptr;
            if (sd_bus_message_read(m, "v", c.c_str(), &texto) < 0) return r;
            r.sesion = texto ? texto : "";
        } else if (k == "shortcuts" && c == "a(sa{sv})") {
            if (sd_bus_message_enter_container(m, 'v', "a(sa{sv})") <= 0) return r;
            r.atajos = lee_atajos(m);
            if (sd_bus_message_exit_container(m) < 0) return r;
        } else if (sd_bus_message_skip(m, "v") < 0) {
            return r;
        }
        if (sd_bus_message_exit_container(m) < 0) return r;
    }
    return r;
}

std::string disparo_de(const std::vector<Atajo>& atajos) {
    for (const Atajo& a : atajos)
        if (a.id == ID_ATAJO) return a.disparo;
    return {};
}

bool es_error(const sd_bus_error& e, const char* nombre) {
    return sd_bus_error_has_name(&e, nombre);
}

class TecladoPortal final : public TecladoGlobal, public FrenteTeclado {
public:
    explicit TecladoPortal(std::string bus)
        : _direccion(std::move(bus)), _despertar(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~TecladoPortal() override {
        if (_despertar >= 0) close(_despertar);
    }

    void ejecutar(LogicaTeclado& logica) override;
    void detener() override {
        _parar = true;
        despierta();
    }
    void avisar() override { despierta(); }
    // The desktop says nothing of other programs' windows.
    bool somos_el_frente() override { return true; }

private:
    enum class Pedido { nada, crear, enlazar };

    void despierta() {
        if (_despertar < 0) return;
        std::uint64_t uno = 1;
        [[maybe_unused]] ssize_t n = write(_despertar, &uno, sizeof uno);
    }

    bool conectar();
    bool sondear();
    void bucle();
    void aplicar();
    void crear_sesion();
    void enlazar();
    void configurar();
    void cerrar_sesion(const std::string& motivo);
    void cerrar_en_portal();
    void pedir_respuesta(const std::string& ruta);
    // A slot may be the one whose callback runs now: it is let go of only
    // once sd_bus_process has returned.
    void soltar_ranura(sd_bus_slot*& ranura);
    std::string nueva_ficha();
    std::string ruta_request(const std::string& ficha) const;
    void informa();
    void soltar();

    static int al_responder(sd_bus_message* m, void* yo, sd_bus_error*);
    static int al_activar(sd_bus_message* m, void* yo, sd_bus_error*);
    static int al_desactivar(sd_bus_message* m, void* yo, sd_bus_error*);
    static int al_cambiar(sd_bus_message* m, void* yo, sd_bus_error*);
    static int al_cerrar(sd_bus_message* m, void* yo, sd_bus_error*);
    static int al_cambiar_dueno(sd_bus_message* m, void* yo, sd_bus_error*);
    void respuesta(uint32_t codigo, const Resultados& r);

    const std::string _direccion;
    std::atomic<bool> _parar{false};
    const int _despertar;

    // Hook thread only.
    LogicaTeclado* _logica = nullptr;
    sd_bus* _bus = nullptr;
    std::string _remitente;  // our unique name as it goes into request paths
    uint32_t _version = 0;
    std::mt19937_64 _azar{std::random_device{}()};
    sd_bus_slot* _ranura_respuesta = nullptr;
    sd_bus_slot* _ranura_cierre = nullptr;
    std::vector<sd_bus_slot*> _por_soltar;
    std::string _request;  // the request waited for
    Pedido _pedido = Pedido::nada;
    std::string _sesion;          // empty while none is open
    bool _enlazada = false;       // BindShortcuts was tried in this session
    bool _para_aprender = false;  // what is being waited for answers a learn request
    bool _aprendizaje_atendido = false;
    bool _configurando = false;  // ConfigureShortcuts' dialog is open
    std::string _atajo;
    std::string _motivo;  // why there is no session now
    int _pulsada = 0;     // code reported pressed
    int _espera = REINTENTO_MIN;
    std::optional<Reloj::time_point> _reintento;
};

void TecladoPortal::ejecutar(LogicaTeclado& logica) {
    if (_parar || _despertar < 0) return;
    _logica = &logica;
    if (conectar() && sondear()) {
        crear_sesion();
        bucle();
    }
    // Leaving the bus closes our sessions on the desktop's side.
    soltar();
    soltar_ranura(_ranura_respuesta);
    soltar_ranura(_ranura_cierre);
    for (sd_bus_slot* r : _por_soltar) sd_bus_slot_unref(r);
    _por_soltar.clear();
    if (_bus) sd_bus_flush_close_unref(_bus);
    _bus = nullptr;
    _logica = nullptr;
}

bool TecladoPortal::conectar() {
    int r = 0;
    if (_direccion.empty()) {
        r = sd_bus_open_user(&_bus);
    } else {
        r = sd_bus_new(&_bus);
        if (r >= 0) r = sd_bus_set_address(_bus, _direccion.c_str());
        if (r >= 0) r = sd_bus_set_bus_client(_bus, 1);
        if (r >= 0) r = sd_bus_start(_bus);
    }
    const char* unico = nullptr;
    if (r >= 0) r = sd_bus_get_unique_name(_bus, &unico);
    if (r < 0) {
        _logica->informa({Motor::ninguno, "no hay bus de sesi\u00f3n D-Bus", {}, {}});
        return false;
    }
    // ":1.42" goes into paths as "1_42".
    _remitente = unico + 1;
    std::replace(_remitente.begin(), _remitente.end(), '.', '_');
    return true;
}

// Whether the desktop offers the interface: its version property answers.
bool TecladoPortal::sondear() {
    sd_bus_error e = SD_BUS_ERROR_NULL;
    sd_bus_set_method_call_timeout(_bus, LIMITE_ARRANQUE);
    const int r = sd_bus_get_property_trivial(_bus, DESTINO, RUTA, INTERFAZ, "version", &e, 'u', &_version);
    sd_bus_set_method_call_timeout(_bus, LIMITE_LLAMADA);
    if (r < 0) {
        const bool sin_portal = es_error(e, SD_BUS_ERROR_SERVICE_UNKNOWN) ||
                                es_error(e, SD_BUS_ERROR_NAME_HAS_NO_OWNER) ||
                                es_error(e, SD_BUS_ERROR_NO_REPLY) || es_error(e, SD_BUS_ERROR_TIMEOUT);
        sd_bus_error_free(&e);
        _logica->informa({Motor::ninguno,
                          sin_portal
                              ? "no hay portal del escritorio (xdg-desktop-portal) en el bus de sesi\u00f3n"
                              : "el portal del escritorio no ofrece atajos globales",
                          {},
                          {}});
        return false;
    }
    const struct {
        const char* miembro;
        sd_bus_message_handler_t manejador;
    } senales[] = {
        {"Activated", al_activar}, {"Deactivated", al_desactivar}, {"ShortcutsChanged", al_cambiar}};
    for (const auto& s : senales)
        if (sd_bus_match_signal(_bus, nullptr, DESTINO, RUTA, INTERFAZ, s.miembro, s.manejador, this) < 0)
            return false;
    // The portal itself may leave the bus (a restarted desktop): our
    // sessions go with it, without a Closed signal.
    sd_bus_match_signal(_bus, nullptr, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                        "org.freedesktop.DBus", "NameOwnerChanged", al_cambiar_dueno, this);
    return true;
}

void TecladoPortal::bucle() {
    while (!_parar) {
        aplicar();
        int r = sd_bus_process(_bus, nullptr);
        if (r > 0) continue;
        if (r < 0) {
            cerrar_sesion("se perdi\u00f3 la conexi\u00f3n con el bus de sesi\u00f3n");
            return;
        }
        if (_parar) break;
        int espera = -1;
        uint64_t limite = 0;
        if (sd_bus_get_timeout(_bus, &limite) > 0 && limite != UINT64_MAX) {
            timespec ahora{};
            clock_gettime(CLOCK_MONOTONIC, &ahora);
            const uint64_t ya = uint64_t(ahora.tv_sec) * 1'000'000 + uint64_t(ahora.tv_nsec) / 1000;
            espera = limite > ya ? int((limite - ya + 999) / 1000) : 0;
        }
        if (_reintento) {
            const auto falta =
                std::chrono::duration_cast<std::chrono::milliseconds>(*_reintento - Reloj::now());
            const int ms = std::max<int>(0, int(falta.count()));
            espera = espera < 0 ? ms : std::min(espera, ms);
        }
        pollfd p[2] = {{sd_bus_get_fd(_bus), short(sd_bus_get_events(_bus)), 0}, {_despertar, POLLIN, 0}};
        if (poll(p, 2, espera) > 0 && (p[1].revents & POLLIN)) {
            std::uint64_t n;
            [[maybe_unused]] ssize_t leidos = read(_despertar, &n, sizeof n);
        }
    }
}

// Brings the session in line with the key logic: open, bound when a key is
// assigned, and the desktop's dialog opened once per learn request.
void TecladoPortal::aplicar() {
    for (sd_bus_slot* r : _por_soltar) sd_bus_slot_unref(r);
    _por_soltar.clear();
    if (_sesion.empty()) {
        if (_pedido == Pedido::nada && _reintento && Reloj::now() >= *_reintento) {
            _reintento.reset();
            crear_sesion();
        }
        return;
    }
    if (_pedido != Pedido::nada) return;
    const bool aprender = _logica->aprendiendo();
    if (!aprender) {
        _aprendizaje_atendido = false;
        _configurando = false;
    }
    if (aprender && !_aprendizaje_atendido) {
        _aprendizaje_atendido = true;
        _para_aprender = true;
        if (!_enlazada) {
            enlazar();
        } else if (_version >= 2) {
            configurar();
        } else {
            // Version 1 binds once per session: a new session asks again.
            cerrar_en_portal();
            _enlazada = false;
            crear_sesion();
        }
        return;
    }
    // A learn request that had to open a new session first is answered by
    // its binding too.
    if (!_enlazada && (aprender || _logica->tecla_asignada() != 0)) {
        _para_aprender = aprender;
        enlazar();
    }
}

std::string TecladoPortal::nueva_ficha() {
    static const char cifras[] = "0123456789abcdef";
    std::string f = "corvane_";
    uint64_t n = _azar();
    for (int i = 0; i < 16; ++i, n >>= 4) f += cifras[n & 15];
    return f;
}

std::string TecladoPortal::ruta_request(const std::string& ficha) const {
    return std::string(RUTA) + "/request/" + _remitente + "/" + ficha;
}

void TecladoPortal::soltar_ranura(sd_bus_slot*& ranura) {
    if (ranura) _por_soltar.push_back(ranura);
    ranura = nullptr;
}

void TecladoPortal::pedir_respuesta(const std::string& ruta) {
    soltar_ranura(_ranura_respuesta);
    _request = ruta;
    sd_bus_match_signal(_bus, &_ranura_respuesta, DESTINO, ruta.c_str(), REQUEST, "Response", al_responder,
                        this);
}

void TecladoPortal::crear_sesion() {
    const std::string ficha = nueva_ficha();
    pedir_respuesta(ruta_request(ficha));
    sd_bus_error e = SD_BUS_ERROR_NULL;
    sd_bus_message* respuesta = nullptr;
    const int r = sd_bus_call_method(_bus, DESTINO, RUTA, INTERFAZ, "CreateSession", &e, &respuesta, "a{sv}",
                                     2, "handle_token", "s", ficha.c_str(), "session_handle_token", "s",
                                     nueva_ficha().c_str());
    const char* handle = nullptr;
    if (r >= 0 && sd_bus_message_read(respuesta, "o", &handle) >= 0 && handle && _request != handle)
        pedir_respuesta(handle);
    sd_bus_message_unref(respuesta);
    sd_bus_error_free(&e);
    if (r < 0) {
        cerrar_sesion("el portal del escritorio no abri\u00f3 la sesi\u00f3n de atajos");
        return;
    }
    _pedido = Pedido::crear;
}

void TecladoPortal::enlazar() {
    sd_bus_message* m = nullptr;
    const std::string ficha = nueva_ficha();
    const std::string disparador = disparador_de_tecla(_logica->tecla_asignada());
    int r = sd_bus_message_new_method_call(_bus, &m, DESTINO, RUTA, INTERFAZ, "BindShortcuts");
    if (r >= 0) r = sd_bus_message_append(m, "o", _sesion.c_str());
    if (r >= 0) r = sd_bus_message_open_container(m, 'a', "(sa{sv})");
    if (r >= 0) r = sd_bus_message_open_container(m, 'r', "sa{sv}");
    if (r >= 0) r = sd_bus_message_append(m, "s", ID_ATAJO);
    if (r >= 0) r = sd_bus_message_open_container(m, 'a', "{sv}");
    if (r >= 0) r = sd_bus_message_append(m, "{sv}", "description", "s", DESCRIPCION_ATAJO);
    if (r >= 0 && !disparador.empty())
        r = sd_bus_message_append(m, "{sv}", "preferred_trigger", "s", disparador.c_str());
    for (int i = 0; i < 3 && r >= 0; ++i) r = sd_bus_message_close_container(m);
    if (r >= 0) r = sd_bus_message_append(m, "s", "");
    if (r >= 0) r = sd_bus_message_append(m, "a{sv}", 1, "handle_token", "s", ficha.c_str());

    _enlazada = true;
    if (r >= 0) {
        pedir_respuesta(ruta_request(ficha));
        sd_bus_error e = SD_BUS_ERROR_NULL;
        sd_bus_message* respuesta = nullptr;
        r = sd_bus_call(_bus, m, 0, &e, &respuesta);
        const char* handle = nullptr;
        if (r >= 0 && sd_bus_message_read(respuesta, "o", &handle) >= 0 && handle && _request != handle)
            pedir_respuesta(handle);
        sd_bus_message_unref(respuesta);
        sd_bus_error_free(&e);
    }
    sd_bus_message_unref(m);
    if (r < 0) {
        soltar_ranura(_ranura_respuesta);
        informa();
        return;
    }
    _pedido = Pedido::enlazar;
}

void TecladoPortal::configurar() {
    sd_bus_error e = SD_BUS_ERROR_NULL;
    const int r = sd_bus_call_method(_bus, DESTINO, RUTA, INTERFAZ, "ConfigureShortcuts", &e, nullptr,
                                     "osa{sv}", _sesion.c_str(), "", 0);
    sd_bus_error_free(&e);
    // Its answer comes as ShortcutsChanged, if the user changes anything.
    _configurando = r >= 0;
}

// Politely, without waiting: the desktop may be gone.
void TecladoPortal::cerrar_en_portal() {
    if (!_sesion.empty()) {
        sd_bus_message* m = nullptr;
        if (sd_bus_message_new_method_call(_bus, &m, DESTINO, _sesion.c_str(), SESSION, "Close") >= 0) {
            sd_bus_message_set_expect_reply(m, 0);
            sd_bus_send(_bus, m, nullptr);
        }
        sd_bus_message_unref(m);
    }
    soltar_ranura(_ranura_cierre);
    _sesion.clear();
}

void TecladoPortal::cerrar_sesion(const std::string& motivo) {
    soltar();
    cerrar_en_portal();
    soltar_ranura(_ranura_respuesta);
    _pedido = Pedido::nada;
    _enlazada = false;
    _configurando = false;
    _aprendizaje_atendido = false;
    _atajo.clear();
    _motivo = motivo;
    _reintento = Reloj::now() + std::chrono::milliseconds(_espera);
    _espera = std::min(_espera * 2, REINTENTO_MAX);
    informa();
}

void TecladoPortal::informa() {
    if (_sesion.empty())
        _logica->informa({Motor::ninguno, _motivo, {}, {}});
    else
        _logica->informa({Motor::portal, {}, _atajo, {}});
}

void TecladoPortal::soltar() {
    if (_pulsada != 0 && _logica) _logica->_cb(0, MSG_KEYUP, _pulsada, *this);
    _pulsada = 0;
}

void TecladoPortal::respuesta(uint32_t codigo, const Resultados& r) {
    const Pedido pedido = _pedido;
    _pedido = Pedido::nada;
    soltar_ranura(_ranura_respuesta);
    if (pedido == Pedido::crear) {
        if (codigo != 0 || r.sesion.empty()) {
            cerrar_sesion("el portal del escritorio no abri\u00f3 la sesi\u00f3n de atajos");
            return;
        }
        _sesion = r.sesion;
        _espera = REINTENTO_MIN;
        sd_bus_match_signal(_bus, &_ranura_cierre, DESTINO, _sesion.c_str(), SESSION, "Closed", al_cerrar,
                            this);
        informa();
        return;
    }
    if (pedido != Pedido::enlazar) return;
    // Cancelled or refused: the session stays, without a shortcut, until a
    // new learn request asks again.
    if (codigo == 0 && r.atajos) _atajo = disparo_de(*r.atajos);
    informa();
    if (codigo == 0 && _para_aprender && !_atajo.empty()) _logica->aprendida(tecla_de_disparador(_atajo));
    _para_aprender = false;
}

int TecladoPortal::al_responder(sd_bus_message* m, void* yo, sd_bus_error*) {
    auto* t = static_cast<TecladoPortal*>(yo);
    const char* ruta = sd_bus_message_get_path(m);
    if (!ruta || t->_request != ruta) return 0;
    uint32_t codigo = 2;
    if (sd_bus_message_read(m, "u", &codigo) < 0) codigo = 2;
    t->respuesta(codigo, lee_resultados(m));
    return 0;
}

int TecladoPortal::al_activar(sd_bus_message* m, void* yo, sd_bus_error*) {
    auto* t = static_cast<TecladoPortal*>(yo);
    const char* sesion = nullptr;
    const char* id = nullptr;
    if (sd_bus_message_read(m, "os", &sesion, &id) < 0 || !sesion || !id) return 0;
    if (t->_sesion.empty() || t->_sesion != sesion || std::strcmp(id, ID_ATAJO) != 0) return 0;
    // The desktop's shortcut stands for the assigned key.
    const int tecla = t->_logica->tecla_asignada();
    if (tecla == 0 || t->_pulsada != 0) return 0;
    t->_pulsada = tecla;
    t->_logica->_cb(0, MSG_KEYDOWN, tecla, *t);
    return 0;
}

int TecladoPortal::al_desactivar(sd_bus_message* m, void* yo, sd_bus_error*) {
    auto* t = static_cast<TecladoPortal*>(yo);
    const char* sesion = nullptr;
    const char* id = nullptr;
    if (sd_bus_message_read(m, "os", &sesion, &id) < 0 || !sesion || !id) return 0;
    if (t->_sesion != sesion || std::strcmp(id, ID_ATAJO) != 0) return 0;
    t->soltar();
    return 0;
}

int TecladoPortal::al_cambiar(sd_bus_message* m, void* yo, sd_bus_error*) {
    auto* t = static_cast<TecladoPortal*>(yo);
    const char* sesion = nullptr;
    if (sd_bus_message_read(m, "o", &sesion) < 0 || !sesion || t->_sesion != sesion) return 0;
    t->_atajo = disparo_de(lee_atajos(m));
    t->informa();
    if (t->_configurando && !t->_atajo.empty() && t->_logica->aprendida(tecla_de_disparador(t->_atajo)))
        t->_configurando = false;
    return 0;
}

int TecladoPortal::al_cerrar(sd_bus_message* m, void* yo, sd_bus_error*) {
    auto* t = static_cast<TecladoPortal*>(yo);
    const char* ruta = sd_bus_message_get_path(m);
    if (!ruta || t->_sesion != ruta) return 0;
    // The desktop already closed it: nothing to close on our side.
    t->_sesion.clear();
    t->cerrar_sesion("el portal del escritorio cerr\u00f3 la sesi\u00f3n de atajos");
    return 0;
}

int TecladoPortal::al_cambiar_dueno(sd_bus_message* m, void* yo, sd_bus_error*) {
    auto* t = static_cast<TecladoPortal*>(yo);
    const char *nombre = nullptr, *antes = nullptr, *ahora = nullptr;
    if (sd_bus_message_read(m, "sss", &nombre, &antes, &ahora) < 0 || !nombre || !antes || !ahora) return 0;
    if (std::strcmp(nombre, DESTINO) != 0) return 0;
    if (antes[0] != '\0' && (!t->_sesion.empty() || t->_pedido != Pedido::nada)) {
        t->_sesion.clear();
        t->cerrar_sesion("el portal del escritorio se cerr\u00f3");
    }
    // A portal back on the bus is asked at once.
    if (ahora[0] != '\0' && t->_sesion.empty() && t->_pedido == Pedido::nada && t->_reintento)
        t->_reintento = Reloj::now();
    return 0;
}

}  // namespace

std::shared_ptr<TecladoGlobal> teclado_portal(const std::string& bus) {
    return std::make_shared<TecladoPortal>(bus);
}

std::string disparador_de_tecla(int vk) {
    for (unsigned long ks : x11::keysyms_de_vk(vk))
        if (const char* nombre = XKeysymToString(ks)) return nombre;
    return {};
}

int tecla_de_disparador(const std::string& descripcion) {
    const KeySym ks = XStringToKeysym(descripcion.c_str());
    if (ks == NoSymbol) return TECLA_ATAJO;
    const int vk = x11::vk_de_keysym(ks);
    return vk != 0 ? vk : TECLA_ATAJO;
}

}  // namespace corvane::platform::teclados
