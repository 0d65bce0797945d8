// Which Linux backend serves the push-to-talk key: chosen here, from the
// user's options and the session's environment, and nowhere else.

#include <cstdlib>

#include "platform/linux/teclados_linux.h"

namespace corvane::platform::teclados {

namespace {

std::string variable(const char* nombre) {
    const char* v = std::getenv(nombre);
    return v ? v : "";
}

class TecladoNinguno final : public TecladoGlobal {
public:
    explicit TecladoNinguno(std::string motivo) : _motivo(std::move(motivo)) {}
    void ejecutar(LogicaTeclado& logica) override { logica.informa({Motor::ninguno, _motivo, {}, {}}); }
    void detener() override {}
    void avisar() override {}

private:
    const std::string _motivo;
};

}  // namespace

Sesion sesion_actual() {
    return {variable("XDG_SESSION_TYPE"), variable("DISPLAY"), variable("WAYLAND_DISPLAY"),
            variable("DBUS_SESSION_BUS_ADDRESS")};
}

Eleccion elegir(const Sesion& s, const OpcionesTeclado& opciones) {
    if (!opciones.dispositivo.empty()) return {Motor::entrada, {}};
    // The session manager's word first: under Wayland, DISPLAY names XWayland,
    // whose grabs see keys only while an X11 window has the focus.
    const bool wayland = s.tipo == "wayland" || (s.tipo != "x11" && !s.wayland.empty());
    if (wayland) return {Motor::portal, {}};
    // X started by hand from a text console keeps XDG_SESSION_TYPE=tty.
    if (!s.display.empty()) return {Motor::x11, {}};
    return {Motor::ninguno, "no hay sesi\u00f3n gr\u00e1fica (ni X11 ni Wayland)"};
}

std::shared_ptr<TecladoGlobal> teclado_ninguno(const std::string& motivo) {
    return std::make_shared<TecladoNinguno>(motivo);
}

}  // namespace corvane::platform::teclados

namespace corvane::platform {

std::shared_ptr<TecladoGlobal> teclado_global(const OpcionesTeclado& opciones) {
    const teclados::Sesion sesion = teclados::sesion_actual();
    const teclados::Eleccion e = teclados::elegir(sesion, opciones);
    switch (e.motor) {
        case Motor::entrada:
            return teclados::teclado_entrada(opciones);
        case Motor::x11:
            return teclados::teclado_x11();
        case Motor::portal:
            return teclados::teclado_portal(sesion.bus);
        default:
            return teclados::teclado_ninguno(e.motivo);
    }
}

}  // namespace corvane::platform
