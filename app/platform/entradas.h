#pragma once

// Input devices with keys or buttons (keyboards, foot pedals, hand switches,
// mice) that the push-to-talk hook can read directly, for the user to pick
// one in the settings. Only Linux reads devices this way; elsewhere there are
// none.

#include <string>
#include <vector>

namespace corvane::platform {

struct DispositivoEntrada {
    // The path to store: its stable /dev/input/by-id name when it has one,
    // else /dev/input/eventN.
    std::string ruta;
    std::string nombre;    // as the system names it
    bool legible = false;  // this user may read it now
    // Maker's and product's numbers, four hexadecimal digits each ("0c45"),
    // for a rule that gives the user access to this one device.
    std::string vendedor, producto;
    bool usb = false;  // on the USB bus, where a rule finds it by those numbers
};

// Whether this platform reads input devices at all.
bool lee_entradas();

// The devices present now, by name. Reads the system's lists: call it off the
// user-interface thread.
std::vector<DispositivoEntrada> listar_entradas();

}  // namespace corvane::platform
