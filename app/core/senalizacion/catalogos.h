#pragma once

// The server's name catalogues: request paths and the reading of their
// answers. The requests themselves belong to the network layer.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// Appended to http_base(profile).
inline constexpr std::string_view RUTA_TALKGROUPS = "/api/quorlin/talkgroups/search?network=adn&limit=500";
inline constexpr std::string_view RUTA_DIRECTORIO = "/api/quorlin/directory";

struct NombreCatalogo {
    int64_t id = 0;  // GSSI or ISSI
    std::string nombre;

    bool operator==(const NombreCatalogo&) const = default;
};

// Body of a 200 answer of the talkgroup catalogue: {"entries": [{"id", "name"}, …]}.
// In the order of the answer (a repeated id: the later one wins when applied
// to a map). A name missing or null is empty text; elements without a
// readable id, or with a name that is not text, are skipped. A body that is
// not such an object gives nothing.
std::vector<NombreCatalogo> lee_talkgroups(std::string_view cuerpo);

// Body of a 200 answer of the directory: [{"issi", "callsign", "name"}, …].
// The name is the callsign when non-empty, else `name` when non-empty; an
// element with neither, or without a readable issi, gives no entry.
std::vector<NombreCatalogo> lee_directorio(std::string_view cuerpo);

}  // namespace corvane
