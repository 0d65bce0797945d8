#pragma once

// The units of the server's "state" message, read once when the message
// comes: the radio and private views and the list of connected units show
// these records instead of reading the message again.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/comun/json_util.h"

namespace corvane {

// One entry of the "units" list. An entry that is not an object gives an
// empty record: it still takes its row.
struct Unidad {
    int64_t issi = 0;                     // 0 when absent or not a whole number
    std::optional<std::string> callsign;  // by the callsign rule (_cs)
    std::string name;                     // as received, in text (texto_recibido)
    std::string flag;                     // as received, in text
    std::optional<std::string> hotspot;   // when it came as a text
    std::vector<int64_t> groups;          // those that are whole numbers, in order

    // The members that the readings above cut, drop or convert, as they
    // came, in text: the list of connected units shows whatever the server
    // sent.
    struct Recibido {
        std::string issi;
        std::string callsign;
        std::string hotspot;
        std::vector<std::string> groups;

        bool operator==(const Recibido&) const = default;
    } recibido;

    bool operator==(const Unidad&) const = default;
};

Unidad unidad_de(const Json& entrada);
// The "units" list of a "state" message, in its order; empty when the
// message has none.
std::vector<Unidad> unidades_de(const Json& estado);

// A hotspot as the unit's origin is shown: the companion mobile
// application's under its own name, any other as it is.
std::string origen(std::string_view hotspot);

}  // namespace corvane
