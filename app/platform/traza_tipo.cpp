#include <cxxabi.h>

#include <cstdlib>
#include <typeinfo>

#include "platform/traza.h"

namespace corvane::platform {

// GCC's runtime (Linux and mingw-w64 alike) names the exception in flight.
std::string tipo_excepcion_actual() {
    const std::type_info* t = abi::__cxa_current_exception_type();
    if (!t) return {};
    int st = 0;
    char* d = abi::__cxa_demangle(t->name(), nullptr, nullptr, &st);
    std::string r = (st == 0 && d) ? d : t->name();
    std::free(d);
    return r;
}

}  // namespace corvane::platform
