#pragma once

// Web Mercator projection, tile numbering and the table of map layers. The
// tile store (ui_map) and its downloader (net) build on these.

#include <array>
#include <compare>
#include <filesystem>
#include <string>
#include <string_view>

namespace corvane {

inline constexpr int TILE = 256;

struct Capa {
    std::string_view nombre;     // also the name of its cache folder
    std::string_view host;       // default base address, without a trailing '/'
    std::string_view plantilla;  // path with {z}, {x} and {y}
    std::string_view atribucion;
    int zmax;
};

// In the order of the map's layer buttons.
extern const std::array<Capa, 3> CAPAS;

// The layer of that name, or nullptr.
const Capa* busca_capa(std::string_view nombre);

// A tile of one layer: the key of both caches.
struct ClaveTesela {
    std::string capa;
    int z = 0;
    int x = 0;
    int y = 0;
    auto operator<=>(const ClaveTesela&) const = default;
};

// `base` followed by the layer's path with zoom, column and row filled in.
std::string url_tesela(std::string_view base, const Capa& capa, int z, int x, int y);

// "z_x_y.png" whatever the format inside: readers look at the content.
std::string nombre_tesela(int z, int x, int y);

// The layer's folder under the disk cache `tiles`.
std::filesystem::path carpeta_capa(const std::filesystem::path& tiles, std::string_view capa);
std::filesystem::path ruta_tesela(const std::filesystem::path& tiles, const ClaveTesela& clave);

// The tile column at zoom z that a column of an unwrapped world falls on
// (the world repeats east and west).
int envuelve_columna(long long tx, int z);

struct PixelMapa {
    double x;
    double y;
};
struct PuntoGeo {
    double lat;
    double lon;
};

namespace detail {

// Latitude clamp of the projection; a little inside the true 85.0511 edge.
inline constexpr double LAT_MAX = 85.05;

// Global pixel of a point at zoom z; latitude clamped, longitude as given.
PixelMapa lonlat_a_pixel(double lat, double lon, double z);
// The inverse; nothing is clamped or wrapped.
PuntoGeo pixel_a_lonlat(double x, double y, double z);

}  // namespace detail

// The tile columns and rows that a canvas w × h touches when its top-left
// corner is the global pixel (x0, y0); both ends included, columns not
// wrapped (see envuelve_columna).
struct RangoTeselas {
    long long col0, col1;
    long long fila0, fila1;
};
RangoTeselas teselas_visibles(double x0, double y0, int w, int h);

// Lowest zoom that the wheel reaches.
inline constexpr int Z_MIN_RUEDA = 3;
// One wheel step: one level in for a positive delta, one out otherwise,
// held within Z_MIN_RUEDA..zmax.
int zoom_rueda(int z, int delta, int zmax);

// The map centre at zoom `z_nuevo` that keeps the point now under the pointer
// (at dx, dy from the canvas centre, at zoom `z`) under the pointer.
PuntoGeo centro_con_punto_fijo(PuntoGeo centro, int z, int z_nuevo, double dx, double dy);

// The copy of the global pixel column x (the world repeats every 256 × 2^z
// pixels) nearest to column cx.
double x_cercana(double x, double cx, int z);

// A longitude brought into -180..180.
double lon_normal(double lon);

}  // namespace corvane
