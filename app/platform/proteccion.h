#pragma once

// Protection of stored passwords: only the same user on the same machine can
// open what this gives. Windows: DPAPI in user scope. Linux: libsodium
// secretbox with a random per-user key kept (mode 0600) in the user's
// configuration folder, made on first use.

#include <optional>
#include <string>
#include <string_view>

namespace corvane::platform {

// Blob for the bytes, or nothing when the service fails.
std::optional<std::string> proteger_datos(std::string_view datos);

// Bytes of a blob, or nothing when it cannot be opened.
std::optional<std::string> desproteger_datos(std::string_view blob);

}  // namespace corvane::platform
