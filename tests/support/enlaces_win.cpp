// Junctions and folder links on Windows. Wine 8 makes neither: setting a
// reparse point answers "not supported", and CreateSymbolicLinkW reports
// success without making anything; the tests that need them say so.
#include <windows.h>
#include <winioctl.h>

#include <cstring>
#include <vector>

#include "enlaces.h"

namespace corvane::test {

namespace {

// True only when the attributes can be read and both the reparse-point and directory bits are set.
bool es_punto_de_reanalisis(const std::filesystem::path& p) {
    const DWORD a = GetFileAttributesW(p.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT) &&
           (a & FILE_ATTRIBUTE_DIRECTORY);
}

// Reads GetLastError, so it must be called straight after the failing call, before another API can
// change it.
std::string ultimo_error(const char* que) {
    return std::string(que) + ": " + std::system_category().message(static_cast<int>(GetLastError()));
}

// The mount-point form of a reparse buffer (REPARSE_DATA_BUFFER lives in the
// driver kit's headers).
struct PuntoDeMontaje {
    // Laid out as the mount-point reparse buffer: the tag, the data length, a reserved word, then
    // the byte offsets and lengths of the substitute and print names, counted within the name area
    // after this 16-byte header.
    DWORD etiqueta;
    WORD largo_datos;
    WORD reservado;
    WORD sustituto_desde, sustituto_largo, nombre_desde, nombre_largo;
};

// Makes an empty folder, opens it for writing as a reparse point (backup semantics are needed to
// open a folder handle), and writes a mount-point buffer that points it at destino.
std::optional<std::string> union_(const std::filesystem::path& destino, const std::filesystem::path& enlace) {
    if (!CreateDirectoryW(enlace.c_str(), nullptr)) return ultimo_error("CreateDirectoryW");
    HANDLE h = CreateFileW(enlace.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return ultimo_error("CreateFileW");
    const std::wstring sustituto = L"\\??\\" + std::filesystem::absolute(destino).wstring();
    const std::wstring nombre = std::filesystem::absolute(destino).wstring();
    const size_t bytes_sust = sustituto.size() * sizeof(wchar_t),
                 bytes_nombre = nombre.size() * sizeof(wchar_t);
    // The header, both names and one wide NUL after each name. The vector zero-fills, which gives
    // the NULs and leaves sustituto_desde and reservado at 0.
    std::vector<char> b(sizeof(PuntoDeMontaje) + bytes_sust + bytes_nombre + 2 * sizeof(wchar_t), 0);
    auto* m = reinterpret_cast<PuntoDeMontaje*>(b.data());
    m->etiqueta = IO_REPARSE_TAG_MOUNT_POINT;
    // The data length leaves out the first 8 bytes (tag, length, reserved). For destino C:\t, the
    // substitute is 8 wide chars (16 bytes) and the name 4 (8 bytes), so the buffer is 16 + 16 + 8
    // + 4 = 44 and largo_datos is 36.
    m->largo_datos = static_cast<WORD>(b.size() - 8);
    m->sustituto_largo = static_cast<WORD>(bytes_sust);
    // The print name starts after the substitute and its NUL.
    m->nombre_desde = static_cast<WORD>(bytes_sust + sizeof(wchar_t));
    m->nombre_largo = static_cast<WORD>(bytes_nombre);
    std::memcpy(b.data() + sizeof(PuntoDeMontaje), sustituto.data(), bytes_sust);
    std::memcpy(b.data() + sizeof(PuntoDeMontaje) + m->nombre_desde, nombre.data(), bytes_nombre);
    DWORD n = 0;
    const BOOL ok = DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, b.data(), static_cast<DWORD>(b.size()),
                                    nullptr, 0, &n, nullptr);
    std::optional<std::string> r;
    if (!ok) r = ultimo_error("FSCTL_SET_REPARSE_POINT");
    CloseHandle(h);
    // On failure the folder made above is removed, so no plain empty folder is left where the link
    // was wanted.
    if (r) RemoveDirectoryW(enlace.c_str());
    return r;
}

std::optional<std::string> simbolico(const std::filesystem::path& destino,
                                     const std::filesystem::path& enlace) {
    // Without administrator rights only in developer mode.
    constexpr DWORD SIN_PRIVILEGIO = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
    // The directory flag makes a folder link. The second flag allows creation without
    // administrator rights where the system permits it.
    if (!CreateSymbolicLinkW(enlace.c_str(), destino.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY | SIN_PRIVILEGIO))
        return ultimo_error("CreateSymbolicLinkW");
    return std::nullopt;
}

}  // namespace

std::optional<std::string> enlaza_carpeta(const std::filesystem::path& destino,
                                          const std::filesystem::path& enlace, Enlace tipo) {
    auto r = tipo == Enlace::union_ ? union_(destino, enlace) : simbolico(destino, enlace);
    // Success counts only if a reparse-point folder really exists at enlace. A reported success
    // with nothing made falls through, and the path is removed.
    if (!r && es_punto_de_reanalisis(enlace)) return std::nullopt;
    std::error_code ec;
    std::filesystem::remove(enlace, ec);
    // When the call reported success but made nothing, a fixed message says so.
    return r ? *r : "el sistema dijo que sí pero no hizo el enlace";
}

}  // namespace corvane::test
