#pragma once

// The kernel's list of input devices (/proc/bus/input/devices), read.

#include <string>
#include <string_view>
#include <vector>

namespace corvane::platform::entradas {

// One device of the list that has an event node.
struct Bloque {
    std::string nombre;    // N: Name="…"
    std::string evento;    // the eventN of H: Handlers=…
    std::string vendedor;  // I: Vendor=…, as written
    std::string producto;  // I: Product=…
    std::string bus;       // I: Bus=…, "0003" for USB
    bool teclas = false;   // B: EV=… has EV_KEY: it has keys or buttons
};

// Blocks are separated by empty lines; devices without an event node are
// left out, and so is anything unreadable in a block.
std::vector<Bloque> parsea(std::string_view texto);

// The name the kernel gives the device behind `ruta` (a by-id link or an
// event node); the path's last part when it is not in the list.
std::string nombre_de(const std::string& ruta);

}  // namespace corvane::platform::entradas
