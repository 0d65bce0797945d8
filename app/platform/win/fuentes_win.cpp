/*
 * Lists candidate font files under the Windows directory's Fonts folder, in a fixed order, as
 * paths that may or may not exist.
 */
#include "platform/fuentes.h"

#include <windows.h>

namespace corvane::platform {

std::vector<std::filesystem::path> fuentes_marca() {
    wchar_t dir[MAX_PATH];
    UINT n = GetWindowsDirectoryW(dir, MAX_PATH);
    // Zero means the call failed, and a value at or above MAX_PATH means the buffer was too small;
    // either way the list is empty.
    if (n == 0 || n >= MAX_PATH) return {};
    const std::filesystem::path carpeta = std::filesystem::path(std::wstring(dir, n)) / L"Fonts";
    std::vector<std::filesystem::path> r;
    for (const wchar_t* f : {L"arialbi.ttf", L"seguibli.ttf", L"calibriz.ttf", L"arialbd.ttf"})
        r.push_back(carpeta / f);
    return r;
}

}  // namespace corvane::platform
