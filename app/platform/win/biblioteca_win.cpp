#include "platform/biblioteca.h"

#include <windows.h>

#include <utility>

#include "platform/win/utf16.h"

namespace corvane::platform {

namespace {

// The system's text for a Win32 error, with the library's path put in for
// the "%1" that loader messages carry.
std::string describir_error(DWORD codigo, const std::filesystem::path& ruta) {
    wchar_t* buf = nullptr;
    DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        codigo, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    std::wstring texto = n && buf ? std::wstring(buf, n) : std::wstring();
    if (buf) LocalFree(buf);
    while (!texto.empty() && (texto.back() == L'\r' || texto.back() == L'\n' || texto.back() == L' '))
        texto.pop_back();
    for (size_t p; (p = texto.find(L"%1")) != std::wstring::npos;) texto.replace(p, 2, ruta.wstring());
    if (texto.empty()) texto = ruta.wstring() + L": error " + std::to_wstring(codigo);
    return utf8(texto);
}

}  // namespace

std::string nombre_biblioteca(std::string_view base) {
    return std::string(base) + ".dll";
}

bool Biblioteca::abrir(const std::filesystem::path& ruta, std::string& error) {
    cerrar();
    // No "cannot start" dialog for a broken file: the failure is reported
    // through `error`. The altered search path lets a library kept in an
    // assets folder find the DLLs it depends on beside itself.
    DWORD anterior = 0;
    SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &anterior);
    HMODULE m = LoadLibraryExW(ruta.wstring().c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    DWORD codigo = GetLastError();
    SetThreadErrorMode(anterior, nullptr);
    if (!m) {
        error = describir_error(codigo, ruta);
        return false;
    }
    handle_ = m;
    return true;
}

void* Biblioteca::simbolo(const char* nombre) const {
    if (!handle_) return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), nombre));
}

void Biblioteca::cerrar() {
    if (handle_) FreeLibrary(static_cast<HMODULE>(handle_));
    handle_ = nullptr;
}

}  // namespace corvane::platform
