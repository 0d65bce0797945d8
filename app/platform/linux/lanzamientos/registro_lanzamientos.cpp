// Throw recorder: notes the stack at every C++ throw of the thread, so that
// the fatal-error report can show where a failure arose after the stack has
// been unwound to the handler. It replaces the runtime's __cxa_throw and then
// calls the real one; it is linked only into the console, never into the
// platform library that every test program uses.

#include <dlfcn.h>
#include <execinfo.h>

#include <cstdlib>
#include <typeinfo>

namespace {

constexpr int MAX_MARCOS = 48;
thread_local void* marcos[MAX_MARCOS];
thread_local int num_marcos = 0;

using CxaThrow = void (*)(void*, std::type_info*, void (*)(void*));

}  // namespace

extern "C" int corvane_marcos_lanzamiento(void* const** salida) {
    *salida = marcos;
    return num_marcos;
}

extern "C" [[noreturn]] void __cxa_throw(void* objeto, std::type_info* tipo, void (*destructor)(void*)) {
    static const CxaThrow real = reinterpret_cast<CxaThrow>(dlsym(RTLD_NEXT, "__cxa_throw"));
    // Our own frame is left out.
    void* tmp[MAX_MARCOS + 1];
    int n = backtrace(tmp, MAX_MARCOS + 1);
    num_marcos = n > 1 ? n - 1 : 0;
    for (int i = 0; i < num_marcos; ++i) marcos[i] = tmp[i + 1];
    if (!real) std::abort();
    real(objeto, tipo, destructor);
    std::abort();
}
