// Ownership of a loaded library; opening and closing are per system.
#include "platform/biblioteca.h"

#include <utility>

namespace corvane::platform {

Biblioteca::~Biblioteca() {
    cerrar();
}

Biblioteca::Biblioteca(Biblioteca&& otra) noexcept : handle_(std::exchange(otra.handle_, nullptr)) {}

Biblioteca& Biblioteca::operator=(Biblioteca&& otra) noexcept {
    if (this != &otra) {
        cerrar();
        handle_ = std::exchange(otra.handle_, nullptr);
    }
    return *this;
}

}  // namespace corvane::platform
