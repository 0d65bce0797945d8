#pragma once

// TCP on 127.0.0.1 for the tests' own small servers, the same on Linux and
// Windows (Winsock). Blocking calls are never woken by another thread here:
// Winsock (and Wine) do not end a blocked accept or recv on shutdown, so the
// servers wait with `legible` in short steps and look at their stop flag.

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace corvane::test {

using Enchufe = std::intptr_t;
constexpr Enchufe SIN_ENCHUFE = -1;

// A socket listening on 127.0.0.1 at a free port, written to `puerto`.
// Throws std::runtime_error when that fails.
Enchufe escucha_local(int& puerto, int cola = 64);
// Whether `e` can be read (data, the peer's close, or a connection to
// accept) within `espera`.
bool legible(Enchufe e, std::chrono::milliseconds espera);
// The next connection, or SIN_ENCHUFE.
Enchufe acepta(Enchufe e);
// Bytes read (0: the peer closed; < 0: error).
long recibe(Enchufe e, char* datos, std::size_t n);
// Sends all of it; false when the peer has gone (never a signal).
bool envia_todo(Enchufe e, const char* datos, std::size_t n);
void cierra(Enchufe e);

// A port on 127.0.0.1 with nobody listening.
int puerto_cerrado();
// Whether a server could listen on 127.0.0.1 at `puerto` now.
bool puerto_libre(int puerto);

}  // namespace corvane::test
