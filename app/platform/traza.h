#pragma once

// The chain of calls for the fatal-error report.

#include <string>

namespace corvane::platform {

// The calling thread's stack, one frame a line (innermost first), without
// this function's own frame and `saltar` more. Empty where the platform
// gives none.
std::string traza_actual(int saltar = 0);

// The stack at the point where the exception now being handled on this
// thread was thrown. Programs that link the throw recorder (the console
// does, on Linux) have it; elsewhere it is empty.
std::string traza_excepcion();

// Readable type name of the exception now being handled; empty outside a
// handler.
std::string tipo_excepcion_actual();

}  // namespace corvane::platform
