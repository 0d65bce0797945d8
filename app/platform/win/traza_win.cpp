#include "platform/traza.h"

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>

#include "platform/win/lanzamientos.h"
#include "platform/win/utf16.h"

namespace corvane::platform {

namespace {

std::atomic<detail::LectorLanzamientos> lector{nullptr};

// Module and offset per frame: the console ships without debug symbols, and
// an offset can be resolved later against the matching build.
std::string formatea(void* const* marcos, unsigned n) {
    std::string r;
    for (unsigned i = 0; i < n; ++i) {
        // One byte back from the return address stays within the call.
        auto* pc = static_cast<char*>(marcos[i]) - 1;
        char linea[64];
        std::snprintf(linea, sizeof linea, "  #%u ", i);
        r += linea;
        HMODULE mod = nullptr;
        wchar_t nombre[MAX_PATH];
        if (GetModuleHandleExW(
                GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                reinterpret_cast<LPCWSTR>(pc), &mod) &&
            GetModuleFileNameW(mod, nombre, MAX_PATH)) {
            r += utf8(std::filesystem::path(nombre).filename().wstring());
            std::snprintf(linea, sizeof linea, "+0x%llx\n",
                          static_cast<unsigned long long>(pc - reinterpret_cast<char*>(mod)));
        } else {
            std::snprintf(linea, sizeof linea, "%p\n", static_cast<void*>(pc));
        }
        r += linea;
    }
    return r;
}

// The object of the exception now being handled. libstdc++'s exception_ptr
// holds nothing but that address, the one that was passed to __cxa_throw.
const void* objeto_actual() {
    static_assert(sizeof(std::exception_ptr) == sizeof(void*));
    const std::exception_ptr e = std::current_exception();
    void* p = nullptr;
    std::memcpy(&p, static_cast<const void*>(&e), sizeof p);
    return p;
}

}  // namespace

void detail::registra_lector_lanzamientos(LectorLanzamientos l) {
    lector.store(l);
}

std::string traza_actual(int saltar) {
    void* marcos[62];
    const DWORD desde = 1 + static_cast<DWORD>(saltar < 0 ? 0 : saltar);
    if (desde >= 62) return {};
    const USHORT n = RtlCaptureStackBackTrace(desde, 62 - desde, marcos, nullptr);
    return formatea(marcos, n);
}

std::string traza_excepcion() {
    const auto leer = lector.load();
    if (!leer) return {};
    const void* objeto = objeto_actual();
    void* const* marcos = nullptr;
    const int n = objeto ? leer(objeto, &marcos) : 0;
    return n > 0 ? formatea(marcos, static_cast<unsigned>(n)) : std::string();
}

}  // namespace corvane::platform
