#pragma once

// What the hook's backend reported, readable in a test's failure message.

#include <ostream>

#include "platform/ptt.h"

namespace corvane::platform {

inline void PrintTo(const EstadoTeclado& e, std::ostream* os) {
    static const char* const MOTORES[] = {"pendiente", "ninguno", "windows", "x11", "portal", "entrada"};
    *os << "{" << MOTORES[static_cast<int>(e.motor)] << ", motivo \"" << e.motivo << "\", atajo \"" << e.atajo
        << "\", dispositivo \"" << e.dispositivo << "\"}";
}

}  // namespace corvane::platform
