#include "platform/traza.h"

#include <windows.h>

#include <cstdio>
#include <filesystem>

#include "platform/win/utf16.h"

namespace corvane::platform {

// Module and offset per frame: the console ships without debug symbols, and
// an offset can be resolved later against the matching build.
std::string traza_actual(int saltar) {
    void* marcos[62];
    const DWORD desde = 1 + static_cast<DWORD>(saltar < 0 ? 0 : saltar);
    USHORT n = RtlCaptureStackBackTrace(desde, 62 - desde, marcos, nullptr);
    std::string r;
    for (USHORT i = 0; i < n; ++i) {
        auto* pc = static_cast<char*>(marcos[i]) - 1;
        HMODULE mod = nullptr;
        wchar_t nombre[MAX_PATH] = L"?";
        if (GetModuleHandleExW(
                GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                reinterpret_cast<LPCWSTR>(pc), &mod))
            GetModuleFileNameW(mod, nombre, MAX_PATH);
        char linea[64];
        std::snprintf(linea, sizeof linea, "  #%u ", static_cast<unsigned>(i));
        r += linea + utf8(std::filesystem::path(nombre).filename().wstring());
        std::snprintf(linea, sizeof linea, "+0x%llx\n",
                      static_cast<unsigned long long>(pc - reinterpret_cast<char*>(mod)));
        r += linea;
    }
    return r;
}

std::string traza_excepcion() {
    return {};
}

}  // namespace corvane::platform
