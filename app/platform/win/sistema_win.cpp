/*
 * Answers process and environment questions on Windows: the executable's path, environment
 * variables as UTF-8, the home and configuration folders derived from them, Wine detection for Qt,
 * thread names, Qt environment preparation, and ending the process.
 */
#include "platform/sistema.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include <vector>

#include "platform/win/utf16.h"

namespace corvane::platform {

std::filesystem::path ruta_ejecutable() {
    std::vector<wchar_t> buf(MAX_PATH);
    for (;;) {
        // The result is complete only when it is shorter than the buffer; a truncated path fills
        // the buffer, so the loop doubles the size (260, 520, 1040…) and asks again.
        DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        // If the query fails, the fallback is a name in the working folder, never an empty path.
        if (n == 0) return std::filesystem::current_path() / "corvane.exe";
        if (n < buf.size()) return std::filesystem::path(std::wstring(buf.data(), n));
        buf.resize(buf.size() * 2);
    }
}

std::optional<std::string> entorno(const std::string& nombre) {
    std::wstring w = utf16(nombre);
    // The first call returns the size including the terminating zero, so an empty variable gives 1
    // and only an unset one gives 0.
    DWORD n = GetEnvironmentVariableW(w.c_str(), nullptr, 0);
    if (n == 0) return std::nullopt;
    std::wstring v(n, L'\0');
    // The second call returns the length without the zero; for "C:\x" the first call gives 5, this
    // gives 4, and the resize drops the terminator.
    n = GetEnvironmentVariableW(w.c_str(), v.data(), n);
    v.resize(n);
    return utf8(v);
}

std::filesystem::path carpeta_personal() {
    // An empty USERPROFILE counts as missing, so the HOMEDRIVE plus HOMEPATH pair is tried next,
    // then the working folder.
    if (auto h = entorno("USERPROFILE"); h && !h->empty()) return ruta_de_utf8(*h);
    auto d = entorno("HOMEDRIVE"), p = entorno("HOMEPATH");
    if (d && p) return ruta_de_utf8(*d + *p);
    return std::filesystem::current_path();
}

std::filesystem::path carpeta_datos_usuario() { return carpeta_personal(); }

std::filesystem::path carpeta_config_usuario() {
    // An empty or unset APPDATA falls back to the home folder.
    if (auto a = entorno("APPDATA"); a && !a->empty()) return ruta_de_utf8(*a);
    return carpeta_personal();
}

std::optional<std::string> plataforma_qt() {
    // Wine's ntdll has this export; Windows' has not.
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    // Under Wine, Qt is told to use its FreeType font engine.
    if (ntdll && GetProcAddress(ntdll, "wine_get_version")) return "windows:fontengine=freetype";
    return std::nullopt;
}

void nombrar_hilo(const std::string& nombre) {
    // SetThreadDescription exists from Windows 10 1607; look it up so that
    // older systems (and Wine versions) simply skip the name.
    using Fn = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    // The lookup is static, so it runs once per process; every later call only checks the pointer.
    static Fn fn = reinterpret_cast<Fn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
    if (fn) fn(GetCurrentThread(), utf16(nombre).c_str());
}

void prepara_qt() {
    // A value the user has already set is left as it is.
    if (!entorno("QT_ENABLE_REGEXP_JIT")) _putenv_s("QT_ENABLE_REGEXP_JIT", "0");
}

void termina(int codigo) {
    // The exit handlers of the program itself (not of its libraries).
    _cexit();
    std::fflush(nullptr);
    // _cexit has already run the program's exit handlers and fflush has emptied the C streams;
    // std::_Exit is reached only if this call returns.
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(codigo));
    std::_Exit(codigo);
}

}  // namespace corvane::platform
