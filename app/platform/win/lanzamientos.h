#pragma once

// Link between the throw recorder (lanzamientos/, linked only into the
// programs that want it) and traza_excepcion(). PE weak symbols are not
// dependable with mingw-w64, so the recorder announces itself instead.

namespace corvane::platform::detail {

// Frames noted on the calling thread when `objeto` was thrown (innermost
// first, the recorder's own left out); 0 when the last throw noted here was
// of another object.
using LectorLanzamientos = int (*)(const void* objeto, void* const** marcos);

// Called by the recorder while the program starts.
void registra_lector_lanzamientos(LectorLanzamientos lector);

}  // namespace corvane::platform::detail
