// Throw recorder: notes the stack at every C++ throw of the thread, so that
// the fatal-error report can show where a failure arose after the stack has
// been unwound to the handler. The program is linked with
// --wrap=__cxa_throw and --wrap=__cxa_free_exception (the runtime is linked
// statically, so its own throws pass through here too); throws from other
// DLLs are not seen, which is why a record names the object it belongs to.

#include <windows.h>

#include <typeinfo>

#include "platform/win/lanzamientos.h"

extern "C" [[noreturn]] void __real___cxa_throw(void* objeto, std::type_info* tipo,
                                                void (*destructor)(void*));
extern "C" void __real___cxa_free_exception(void* objeto) noexcept;

namespace {

constexpr ULONG MAX_MARCOS = 48;
thread_local void* marcos[MAX_MARCOS];
thread_local int num_marcos = 0;
thread_local const void* objeto_lanzado = nullptr;

int lee(const void* objeto, void* const** salida) {
    if (!objeto || objeto != objeto_lanzado) return 0;
    *salida = marcos;
    return num_marcos;
}

struct Registro {
    Registro() { corvane::platform::detail::registra_lector_lanzamientos(lee); }
} registro;

}  // namespace

extern "C" [[noreturn]] void __wrap___cxa_throw(void* objeto, std::type_info* tipo,
                                                void (*destructor)(void*)) {
    num_marcos = RtlCaptureStackBackTrace(1, MAX_MARCOS, marcos, nullptr);
    objeto_lanzado = objeto;
    __real___cxa_throw(objeto, tipo, destructor);
}

// A freed object's address comes back for the next exception, which may be
// one thrown where this recorder does not reach.
extern "C" void __wrap___cxa_free_exception(void* objeto) noexcept {
    if (objeto == objeto_lanzado) {
        objeto_lanzado = nullptr;
        num_marcos = 0;
    }
    __real___cxa_free_exception(objeto);
}
