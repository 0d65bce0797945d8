#pragma once

// The signalling messages on the session WebSocket, one JSON object per text
// message, member `t` naming the type.
//
// Sent by the console (t first, the other members in this order; written
// with `a_cable`):
//   monitor      tgs [int]                      the groups to listen to
//   scan-hang    seconds int                    scanner hang time
//   ptt          on bool, tg int                group transmission on/off
//   ptt          on bool                        floor of a half-duplex call
//   sds          dest int, text str, group bool
//   gps          lat, lon, speed int, heading int, hasFix true
//   gps          ipFallback true                ask for a position by address
//   emergency    on true [, tg int] [, lat, lon, hasFix true]
//   emergency    on false
//   call-start   issi int, half bool
//   call-answer, call-hangup                    no members
//
// Received (members read by name, in any order, others ignored): hello,
// state, rx, tx, sds, call, gps-ack, emergency-ack; see Senalizacion::_control.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/comun/json_util.h"

namespace corvane {

namespace mensaje {

Json monitor(const std::vector<int64_t>& tgs);
Json scan_hang(int64_t segundos);
Json ptt(bool on, int64_t tg);
Json ptt_floor(bool on);
Json sds(int64_t dest, const std::string& texto, bool grupo);
Json gps(double lat, double lon, int64_t vel = 0, int64_t rumbo = 0);
Json gps_ip();
// `tg` only when non-zero; the position only when both coordinates are given.
Json emergencia_on(int64_t tg, std::optional<double> lat = std::nullopt,
                   std::optional<double> lon = std::nullopt);
Json emergencia_off();
Json call_start(int64_t issi, bool half);
Json call_answer();
Json call_hangup();

}  // namespace mensaje

// An incoming message that cannot be read as the types it must have: it ends
// the connection, which then reconnects.
class MensajeIlegible : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An identity member: a JSON number (fraction cut off) or decimal text; a
// missing, null, false, 0 or empty member is 0. Anything else throws
// MensajeIlegible.
int64_t lee_identidad(const Json& msg, const char* clave);

// A member as a boolean, by its truth value; missing is false.
bool lee_bool(const Json& msg, const char* clave);

// A member as text: text as itself, numbers in decimal, anything else empty.
std::string lee_texto(const Json& msg, const char* clave);

// A member as it came, null when missing.
Json lee_valor(const Json& msg, const char* clave);

}  // namespace corvane
