#pragma once

// The push-to-talk backends of Linux and the choice among them. The choice
// follows the session the program runs in: an input device when the user
// picked one (it works on X11, Wayland and the text console alike); key grabs
// on an X11 session; the desktop's global-shortcuts portal on a Wayland
// session (the portal backend itself says so when the desktop lacks it); none
// otherwise. Each backend reports which it is, or why there is no key, through
// LogicaTeclado::informa.

#include <memory>
#include <string>

#include "platform/ptt.h"

namespace corvane::platform::teclados {

// What the environment says of the session.
struct Sesion {
    std::string tipo;     // XDG_SESSION_TYPE: "x11", "wayland", "tty"…
    std::string display;  // DISPLAY
    std::string wayland;  // WAYLAND_DISPLAY
    std::string bus;      // DBUS_SESSION_BUS_ADDRESS; empty: the user's default bus
};
Sesion sesion_actual();

struct Eleccion {
    Motor motor;         // x11, portal, entrada or ninguno
    std::string motivo;  // for ninguno
};
Eleccion elegir(const Sesion& sesion, const OpcionesTeclado& opciones);

std::shared_ptr<TecladoGlobal> teclado_x11();
// `bus`: the session bus's address; empty for the user's default one.
std::shared_ptr<TecladoGlobal> teclado_portal(const std::string& bus);
std::shared_ptr<TecladoGlobal> teclado_entrada(const OpcionesTeclado& opciones);
// No global key: reports why and ends.
std::shared_ptr<TecladoGlobal> teclado_ninguno(const std::string& motivo);

// The shortcut's id, its description and the interface, as the portal sees them.
inline constexpr const char* ID_ATAJO = "ptt";
inline constexpr const char* DESCRIPCION_ATAJO = "Pulsar para hablar (PTT) de la consola";

// The preferred trigger of a key, in the form of the freedesktop shortcuts
// standard (the key's keysym name: "F9", "XF86AudioPlay"); empty when
// the code names no keyboard key.
std::string disparador_de_tecla(int vk);
// The key code a trigger description stands for when it is one plain key
// ("F9"); TECLA_ATAJO for anything else (combinations, the desktop's own
// wording).
int tecla_de_disparador(const std::string& descripcion);

}  // namespace corvane::platform::teclados
