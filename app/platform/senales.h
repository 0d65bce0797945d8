#pragma once

// A request from outside to end the process in order: SIGTERM (a service
// manager's stop) and SIGINT (Ctrl+C) on Linux; Ctrl+C, Ctrl+Break and the
// closing of the console, the session or the system on Windows.

#include <functional>

namespace corvane::platform {

// From now on such a request calls `al_pedirlo` on a thread of its own, never
// inside a signal handler, once per request; the process then ends only when
// it ends itself. `al_pedirlo` must stay callable for the life of the process.
// Only the first call takes effect; false when the watch could not be set up
// (the system's default reaction stays).
bool vigila_peticion_de_fin(std::function<void()> al_pedirlo);

// A write to a pipe or socket whose reader has gone fails with an error
// instead of ending the process (SIGPIPE on Linux; nothing to do on Windows,
// where such a write only fails).
void ignora_tuberia_rota();

}  // namespace corvane::platform
