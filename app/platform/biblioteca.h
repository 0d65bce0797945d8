#pragma once

// Shared libraries loaded at run time (the speech codec). Windows:
// LoadLibraryExW / GetProcAddress. Linux: dlopen / dlsym.

#include <filesystem>
#include <string>
#include <string_view>

namespace corvane::platform {

// File name of a shared library on this system: "tetracodec" becomes
// "tetracodec.dll" on Windows and "libtetracodec.so" on Linux.
std::string nombre_biblioteca(std::string_view base);

// One loaded library; unloaded when the object goes.
class Biblioteca {
public:
    Biblioteca() = default;
    ~Biblioteca();
    Biblioteca(Biblioteca&& otra) noexcept;
    Biblioteca& operator=(Biblioteca&& otra) noexcept;
    Biblioteca(const Biblioteca&) = delete;
    Biblioteca& operator=(const Biblioteca&) = delete;

    // Loads the library at `ruta` (an absolute path; no search). On failure
    // returns false and leaves the loader's own description in `error`.
    bool abrir(const std::filesystem::path& ruta, std::string& error);

    // Address of an exported function or variable; nullptr when the library
    // does not export it or none is open.
    void* simbolo(const char* nombre) const;

    bool abierta() const { return handle_ != nullptr; }

private:
    void cerrar();

    void* handle_ = nullptr;
};

}  // namespace corvane::platform
