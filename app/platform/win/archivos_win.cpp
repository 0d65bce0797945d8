#include "platform/archivos.h"
#include "platform/sistema.h"

#include <windows.h>

#include <algorithm>
#include <system_error>

namespace corvane::platform {

namespace {

[[noreturn]] void falla(const char* que, const std::filesystem::path& p) {
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category(),
                            std::string(que) + " " + ruta_utf8(p));
}

}  // namespace

void escribe_y_reemplaza(const std::filesystem::path& temporal, const std::filesystem::path& destino,
                         std::string_view datos) {
    HANDLE h = CreateFileW(temporal.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) falla("no se pudo crear", temporal);
    size_t hecho = 0;
    while (hecho < datos.size()) {
        DWORD n = 0;
        DWORD pedir = static_cast<DWORD>(std::min<size_t>(datos.size() - hecho, 1u << 20));
        if (!WriteFile(h, datos.data() + hecho, pedir, &n, nullptr)) {
            DWORD e = GetLastError();
            CloseHandle(h);
            SetLastError(e);
            falla("no se pudo escribir", temporal);
        }
        hecho += n;
    }
    if (!FlushFileBuffers(h)) {
        DWORD e = GetLastError();
        CloseHandle(h);
        SetLastError(e);
        falla("no se pudo escribir", temporal);
    }
    CloseHandle(h);
    if (!MoveFileExW(temporal.c_str(), destino.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        falla("no se pudo reemplazar", destino);
}

}  // namespace corvane::platform
