#pragma once

// The records the client keeps from the signalling: the group reception in
// progress, the heard receptions, the SDS messages and the private call. Each
// has a JSON form with its field names (the daily log's lines, the monitor's
// output); an absent field is null there.

#include <cstdint>
#include <optional>
#include <string>

#include "core/comun/json_util.h"

namespace corvane {

// The server's announcements speak from this identity.
inline constexpr int64_t ANUNCIOS_ISSI = 5000;
inline constexpr size_t MAX_ESCUCHADOS = 40;
inline constexpr size_t MAX_SDS = 200;
// An SDS time from the server at or beyond this (milliseconds: about the
// year 318 000) is no time; the console's clock stands in for it.
inline constexpr double TS_SDS_MAX = 1e16;
// A callsign is a few letters: a longer one from the network is cut to this
// many bytes (at a character's edge), so that no record costs more to copy
// than a sane one, however many the lists hold.
inline constexpr size_t MAX_CALLSIGN = 256;

// Callsign rule: "ANUNCIOS" for the announcements' identity; otherwise a
// missing, null or empty callsign, or the text "null", is absent; a longer
// one keeps its first MAX_CALLSIGN bytes.
std::optional<std::string> _cs(int64_t identidad, const Json& callsign);

struct Recepcion {
    int64_t gssi = 0;    // 0 when the message named no group
    int64_t source = 0;  // the talking unit
    std::optional<std::string> callsign;
    Json name;  // as received, carried into the heard record
    Json flag;  // as received
    // The recording made of this reception (its full path, UTF-8), told by
    // the recorder when it opened the file; absent when it is not recorded.
    std::optional<std::string> archivo = std::nullopt;

    bool operator==(const Recepcion&) const = default;
};

struct Escuchado : Recepcion {
    int64_t seconds = 1;  // whole seconds, truncated, at least 1
    double ts = 0;        // start, seconds since 1970 UTC with fraction

    bool operator==(const Escuchado&) const = default;
};

struct RegistroSds {
    bool in = false;
    int64_t issi = 0;  // sender (in) or destination (out; a GSSI for a group SDS)
    std::optional<std::string> callsign;
    std::string text;
    bool group = false;
    double ts = 0;  // milliseconds since 1970 UTC (the server may send seconds)
    bool ok = true;

    bool operator==(const RegistroSds&) const = default;
};

// Empty (no private call) exactly when `activa` is false.
struct Llamada {
    bool activa = false;
    bool conectada = false;
    bool entrante = false;
    bool half = false;
    int64_t issi = 0;
    std::optional<std::string> callsign;
    std::string fase;  // "calling", "ringing", "incoming" or "connected"
    std::optional<bool> floor;

    bool vacia() const { return !activa; }
    bool operator==(const Llamada&) const = default;
};

Json a_json(const Recepcion& r);
Json a_json(const Escuchado& e);
Json a_json(const RegistroSds& s);
Json a_json(const Llamada& l);  // {} for an empty record

// Back from the JSON forms (the daily log read again); missing or mistyped
// fields take the record's defaults.
Recepcion recepcion_de(const Json& j);
Escuchado escuchado_de(const Json& j);
RegistroSds sds_de(const Json& j);

}  // namespace corvane
