#include "platform/biblioteca.h"

#include <dlfcn.h>

#include <utility>

namespace corvane::platform {

std::string nombre_biblioteca(std::string_view base) {
    return "lib" + std::string(base) + ".so";
}

bool Biblioteca::abrir(const std::filesystem::path& ruta, std::string& error) {
    cerrar();
    dlerror();
    // RTLD_NOW: a library with unresolved symbols fails here, with dlerror's
    // text, and not later in the middle of a call.
    handle_ = dlopen(ruta.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char* e = dlerror();
        error = e ? e : ruta.string();
        return false;
    }
    return true;
}

void* Biblioteca::simbolo(const char* nombre) const {
    if (!handle_) return nullptr;
    return dlsym(handle_, nombre);
}

void Biblioteca::cerrar() {
    if (handle_) dlclose(handle_);
    handle_ = nullptr;
}

}  // namespace corvane::platform
