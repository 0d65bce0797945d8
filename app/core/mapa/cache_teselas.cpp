/*
 * Implements the cache limit in two steps. First it scans the folder of each layer for tile files,
 * skipping any entry it cannot read, and adds up their sizes. Then, only if the total exceeds the
 * limit, it deletes tiles oldest file time first until the target is reached. marca_uso_tesela
 * refreshes a tile's file time, so that time serves as its last use.
 */
#include "core/mapa/cache_teselas.h"

#include <algorithm>
#include <system_error>

#include "core/mapa/mapa.h"
#include "platform/sistema.h"

namespace corvane {

namespace fs = std::filesystem;

namespace {

// Accepts 1 to 10 ASCII digits with no sign, so "-3" and "" are rejected.
bool cifras(std::string_view s) {
    return !s.empty() && s.size() <= 10 &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

struct Tesela {
    fs::path ruta;
    fs::file_time_type usada;
    uint64_t bytes;
};

}  // namespace

// For example "12_2048_1361.png" is accepted, while "1_2.png" has no second "_" and "1_2_3_4.png"
// fails because its last part "3_4" holds a "_".
bool es_nombre_de_tesela(std::string_view nombre) {
    constexpr std::string_view EXT = ".png";
    if (nombre.size() <= EXT.size() || !nombre.ends_with(EXT)) return false;
    nombre.remove_suffix(EXT.size());
    const auto a = nombre.find('_');
    if (a == std::string_view::npos) return false;
    const auto b = nombre.find('_', a + 1);
    if (b == std::string_view::npos) return false;
    return cifras(nombre.substr(0, a)) && cifras(nombre.substr(a + 1, b - a - 1)) &&
           cifras(nombre.substr(b + 1));
}

RecorteTeselas recorta_teselas(const fs::path& tiles, uint64_t limite, uint64_t objetivo) {
    RecorteTeselas r;
    // A target above the limit is lowered to the limit, so trimming never stops above it.
    objetivo = std::min(objetivo, limite);
    std::vector<Tesela> todas;
    for (const Capa& capa : CAPAS) {
        const fs::path dir = carpeta_capa(tiles, capa.nombre);
        std::error_code ec;
        // symlink_status: a link named like a layer leads out of the cache.
        if (!fs::is_directory(fs::symlink_status(dir, ec)) || ec) continue;
        fs::directory_iterator it(dir, ec);
        // An error while listing a folder ends the scan of that layer only; the other layers are
        // still counted.
        for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
            std::error_code e;
            if (!fs::is_regular_file(it->symlink_status(e)) || e) continue;
            if (!es_nombre_de_tesela(platform::ruta_utf8(it->path().filename()))) continue;
            // A tile whose size or time cannot be read is left out of both the total and the
            // deletion.
            const uintmax_t bytes = it->file_size(e);
            if (e) continue;
            const auto usada = it->last_write_time(e);
            if (e) continue;
            todas.push_back({it->path(), usada, bytes});
            r.bytes_antes += bytes;
        }
    }
    r.bytes_despues = r.bytes_antes;
    // Within the limit nothing is removed and bytes_despues equals bytes_antes.
    if (r.bytes_antes <= limite) return r;
    std::sort(todas.begin(), todas.end(), [](const Tesela& a, const Tesela& b) { return a.usada < b.usada; });
    for (const Tesela& t : todas) {
        // For example, with limit 100 MB, target 80 MB and 120 MB found, the oldest tiles go until
        // at most 80 MB remain.
        if (r.bytes_despues <= objetivo) break;
        std::error_code ec;
        // fs::remove returns false with no error when the file no longer exists.
        if (!fs::remove(t.ruta, ec) || ec) {
            // Gone already (another map's store) counts as gone.
            if (!ec)
                r.bytes_despues -= t.bytes;
            else
                r.errores.push_back("no se pudo borrar la tesela " + platform::ruta_utf8(t.ruta) + ": " +
                                    ec.message());
            continue;
        }
        r.bytes_despues -= t.bytes;
        ++r.borradas;
    }
    return r;
}

void marca_uso_tesela(const fs::path& ruta) {
    std::error_code ec;
    // The error code swallows any failure, so this never throws.
    fs::last_write_time(ruta, fs::file_time_type::clock::now(), ec);
}

}  // namespace corvane
