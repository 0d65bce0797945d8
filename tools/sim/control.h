#pragma once

// The control channel of tests: one JSON command per line (see README.md).

#include <string>
#include <string_view>

#include "relay.h"
#include "servidor.h"

namespace corvane::sim {

enum class Orden { Seguir, Salir };

// Carries out one command line. Failures leave a Spanish description in
// `error` and change nothing. Without a relay, "hablar" is refused.
Orden ejecuta_control(Servidor& servidor, std::string_view linea, const Emisor& eventos, std::string& error,
                      RelayGrupos* relay = nullptr);

}  // namespace corvane::sim
