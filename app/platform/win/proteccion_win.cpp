/*
 * Encrypts and decrypts byte strings with the Windows data protection API, tied to the current
 * user. Both directions share one helper that copies the system's output into a std::string, then
 * wipes and frees the system buffer.
 */
#include "platform/proteccion.h"

#include <windows.h>
#include <wincrypt.h>

namespace corvane::platform {

namespace {

// User scope, no description, no entropy, no prompt.
constexpr DWORD kFlags = CRYPTPROTECT_UI_FORBIDDEN;

// Any bytes, including zeros, pass through, because the blob takes an explicit length rather than
// a terminated string.
std::optional<std::string> llama(std::string_view entrada, bool proteger) {
    DATA_BLOB in;
    // The API takes a non-const pointer, hence the cast on the view's data.
    in.pbData = reinterpret_cast<BYTE*>(const_cast<char*>(entrada.data()));
    in.cbData = static_cast<DWORD>(entrada.size());
    DATA_BLOB out{};
    BOOL ok = proteger ? CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, kFlags, &out)
                       : CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, kFlags, &out);
    // A blob that is damaged or was protected by another user fails here and gives nothing.
    if (!ok) return std::nullopt;
    std::string r(reinterpret_cast<const char*>(out.pbData), out.cbData);
    // The output may hold the plain text, so it is zeroed before its memory goes back to the
    // system.
    if (out.pbData) {
        SecureZeroMemory(out.pbData, out.cbData);
        LocalFree(out.pbData);
    }
    return r;
}

}  // namespace

std::optional<std::string> proteger_datos(std::string_view datos) { return llama(datos, true); }

std::optional<std::string> desproteger_datos(std::string_view blob) { return llama(blob, false); }

}  // namespace corvane::platform
