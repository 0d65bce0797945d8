#pragma once

// Windows virtual-key codes and X11 keysyms, both ways, so that a stored key
// means the same key on both systems.

#include <span>
#include <vector>

namespace corvane::platform::x11 {

struct ParTecla {
    int vk;
    unsigned long keysym;
};

// Every pair; for each code its usual keysym comes first.
std::span<const ParTecla> tabla_teclas();

// Virtual-key code of a keysym; 0 when it has none.
int vk_de_keysym(unsigned long keysym);

// Keysyms that give a virtual-key code, the usual one first; empty when none.
std::vector<unsigned long> keysyms_de_vk(int vk);

}  // namespace corvane::platform::x11
