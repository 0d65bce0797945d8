#pragma once

// The size limit of the map's disk cache (`tiles` in the data folder). Tiles
// stored beyond it go, those least recently used first: a tile's file time
// is set when it is stored and set again whenever the map reads it.
//
// Only tiles are ever looked at or removed: regular files named like a tile
// ("z_x_y.png") directly inside the folder of a layer of CAPAS, itself a real
// folder (a link named like a layer is not one) directly inside `tiles`.
// Whatever else lives there, and the rest of the data folder, is left alone;
// `tiles` itself is used as it is found, a link to another disk included.
//
// Threads: plain functions, run on a worker of the tile store; removing a
// tile that another store is reading or writing only makes it missing, and
// it is downloaded again.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// The least the setting `teselas_mb` may be (its default is with the
// settings' keys, core/ajustes/claves.h).
inline constexpr int64_t TESELAS_MB_MIN = 10;

struct RecorteTeselas {
    uint64_t bytes_antes = 0;    // the tiles, before
    uint64_t bytes_despues = 0;  // after
    size_t borradas = 0;
    std::vector<std::string> errores;  // Spanish, one per tile that could not be removed
};

// Whether a file name is a tile's: three whole numbers joined by "_", ".png".
bool es_nombre_de_tesela(std::string_view nombre);

// When the tiles of `tiles` hold more than `limite` bytes, removes the least
// recently used until they hold at most `objetivo` (at most `limite`).
RecorteTeselas recorta_teselas(const std::filesystem::path& tiles, uint64_t limite, uint64_t objetivo);

// A stored tile was read: it becomes the most recently used. Failures are
// ignored (a read-only cache only ages faster).
void marca_uso_tesela(const std::filesystem::path& ruta);

}  // namespace corvane
