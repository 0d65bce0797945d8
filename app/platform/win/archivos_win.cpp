/*
 * Windows file operations: writing a file in full before it replaces another, telling links apart,
 * and deleting a tree without following links. escribe_y_reemplaza writes a temporary file,
 * flushes it and moves it over the destination, throwing std::system_error with the path on any
 * failure. borra_sin_seguir reads the root's attributes and hands them to borra_entrada, which
 * recurses with borra_carpeta, counting each entry removed and keeping only the first error while
 * it goes on deleting.
 */
#include "platform/archivos.h"
#include "platform/sistema.h"

#include <windows.h>

#include <algorithm>
#include <system_error>

namespace corvane::platform {

namespace {

// Reads GetLastError, so callers that close a handle first restore the error with SetLastError.
[[noreturn]] void falla(const char* que, const std::filesystem::path& p) {
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category(),
                            std::string(que) + " " + ruta_utf8(p));
}

// Only the first failure is kept; later ones leave `ec` unchanged and the deletion continues.
void anota_fallo(std::error_code& ec) {
    if (!ec) ec = std::error_code(static_cast<int>(GetLastError()), std::system_category());
}

void borra_entrada(const std::filesystem::path& p, DWORD atributos, std::uintmax_t& n, std::error_code& ec);

void borra_carpeta(const std::filesystem::path& dir, std::uintmax_t& n, std::error_code& ec) {
    WIN32_FIND_DATAW d;
    // An empty listing reports ERROR_FILE_NOT_FOUND, which is no failure.
    HANDLE f = FindFirstFileExW((dir / L"*").c_str(), FindExInfoBasic, &d, FindExSearchNameMatch, nullptr, 0);
    if (f == INVALID_HANDLE_VALUE) {
        if (GetLastError() != ERROR_FILE_NOT_FOUND) anota_fallo(ec);
    } else {
        do {
            const std::wstring_view nombre = d.cFileName;
            if (nombre == L"." || nombre == L"..") continue;
            borra_entrada(dir / d.cFileName, d.dwFileAttributes, n, ec);
        } while (FindNextFileW(f, &d));
        FindClose(f);
    }
    // The folder goes after its contents; if a child could not be removed this fails too.
    if (RemoveDirectoryW(dir.c_str()))
        ++n;
    else
        anota_fallo(ec);
}

// `atributos` as the listing gave them, which for a reparse point are the
// link's own: the decision never looks through it.
void borra_entrada(const std::filesystem::path& p, DWORD atributos, std::uintmax_t& n, std::error_code& ec) {
    BOOL hecho = FALSE;
    if (atributos & FILE_ATTRIBUTE_REPARSE_POINT) {
        // Removing a junction or a directory link removes the link alone.
        hecho = (atributos & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(p.c_str()) : DeleteFileW(p.c_str());
    } else if (atributos & FILE_ATTRIBUTE_DIRECTORY) {
        borra_carpeta(p, n, ec);
        return;
    } else {
        // DeleteFileW refuses a read-only file, so the flag is cleared first.
        if (atributos & FILE_ATTRIBUTE_READONLY)
            SetFileAttributesW(p.c_str(), atributos & ~FILE_ATTRIBUTE_READONLY);
        hecho = DeleteFileW(p.c_str());
    }
    if (hecho)
        ++n;
    else
        anota_fallo(ec);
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
        // Pieces of at most 1 MiB keep each count within a DWORD; 3.5 MiB takes four calls.
        DWORD pedir = static_cast<DWORD>(std::min<size_t>(datos.size() - hecho, 1u << 20));
        if (!WriteFile(h, datos.data() + hecho, pedir, &n, nullptr)) {
            DWORD e = GetLastError();
            CloseHandle(h);
            SetLastError(e);
            falla("no se pudo escribir", temporal);
        }
        hecho += n;
    }
    // The data reaches the disk before the move makes it the destination.
    if (!FlushFileBuffers(h)) {
        DWORD e = GetLastError();
        CloseHandle(h);
        SetLastError(e);
        falla("no se pudo escribir", temporal);
    }
    CloseHandle(h);
    // On failure the temporary file is left where it is.
    if (!MoveFileExW(temporal.c_str(), destino.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        falla("no se pudo reemplazar", destino);
}

// False when the attributes cannot be read; true for any reparse point, junctions included.
bool es_enlace(const std::filesystem::path& ruta) {
    const DWORD a = GetFileAttributesW(ruta.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT);
}

std::uintmax_t borra_sin_seguir(const std::filesystem::path& ruta, std::error_code& ec) {
    ec.clear();
    const DWORD a = GetFileAttributesW(ruta.c_str());
    // A missing path means nothing to delete: 0 with no error. Other failures give uintmax_t(-1)
    // with `ec` set.
    if (a == INVALID_FILE_ATTRIBUTES) {
        const DWORD e = GetLastError();
        if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) return 0;
        ec = std::error_code(static_cast<int>(e), std::system_category());
        return static_cast<std::uintmax_t>(-1);
    }
    std::uintmax_t n = 0;
    borra_entrada(ruta, a, n, ec);
    // Counts every file, link and folder removed, the root included, also when `ec` reports a
    // failure.
    return n;
}

}  // namespace corvane::platform
