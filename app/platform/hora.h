#pragma once

// Local civil time, whose conversion differs between operating systems.

#include <chrono>

namespace corvane::platform {

struct HoraLocal {
    int anio = 1970;
    int mes = 1;  // 1 to 12
    int dia = 1;  // 1 to 31
    int hora = 0;
    int minuto = 0;
    int segundo = 0;

    bool operator==(const HoraLocal&) const = default;
};

// The user's local date and time at the moment `t`, with the zone rules in
// force at that moment (summer time included).
HoraLocal hora_local(std::chrono::system_clock::time_point t);

inline HoraLocal hora_local_ahora() {
    return hora_local(std::chrono::system_clock::now());
}

}  // namespace corvane::platform
