/*
 * A table of tile layers plus Web Mercator arithmetic: building a tile's URL and cache path,
 * converting between latitude/longitude and world pixels at a zoom, finding the tiles a view
 * covers, stepping the wheel zoom, keeping a point under the cursor while zooming, and placing x
 * and longitude on the right copy of the world.
 */
#include "core/mapa/mapa.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "platform/sistema.h"

namespace corvane {

// Each template's {z}, {x} and {y} are filled by url_tesela, in whatever order the template uses
// them.
const std::array<Capa, 3> CAPAS = {{
    {"Mapa", "https://tile.openstreetmap.org", "/{z}/{x}/{y}.png", "© OpenStreetMap", 19},
    {"Satélite", "https://server.arcgisonline.com",
     "/ArcGIS/rest/services/World_Imagery/MapServer/tile/{z}/{y}/{x}", "© Esri, Maxar", 18},
    {"Topo", "https://tile.opentopomap.org", "/{z}/{x}/{y}.png", "© OpenTopoMap", 16},
}};

// Linear search for an exact name match; an unknown name gives nullptr.
const Capa* busca_capa(std::string_view nombre) {
    for (const auto& c : CAPAS)
        if (c.nombre == nombre) return &c;
    return nullptr;
}

// The base comes from the caller, not from capa. Only the exact three-character placeholders are
// replaced and anything else is copied as is: "/{z}/{x}/{y}.png" with z=3, x=5, y=2 gives base +
// "/3/5/2.png".
std::string url_tesela(std::string_view base, const Capa& capa, int z, int x, int y) {
    std::string url(base);
    const auto p = capa.plantilla;
    for (std::size_t i = 0; i < p.size(); ++i) {
        if (p[i] == '{' && i + 2 < p.size() && p[i + 2] == '}') {
            const char c = p[i + 1];
            if (c == 'z' || c == 'x' || c == 'y') {
                url += std::to_string(c == 'z' ? z : c == 'x' ? x : y);
                i += 2;
                continue;
            }
        }
        url += p[i];
    }
    return url;
}

// Produces the same "z_x_y.png" form that es_nombre_de_tesela accepts for non-negative numbers.
std::string nombre_tesela(int z, int x, int y) {
    return std::to_string(z) + "_" + std::to_string(x) + "_" + std::to_string(y) + ".png";
}

std::filesystem::path carpeta_capa(const std::filesystem::path& tiles, std::string_view capa) {
    return tiles / platform::ruta_de_utf8(capa);
}

std::filesystem::path ruta_tesela(const std::filesystem::path& tiles, const ClaveTesela& clave) {
    return carpeta_capa(tiles, clave.capa) / nombre_tesela(clave.z, clave.x, clave.y);
}

// There are n = 2^z columns, with z clamped to 0..30 so the shift cannot overflow. The double
// modulo wraps negative columns too: at z=2, tx=-1 gives ((-1 % 4) + 4) % 4 = 3, and tx=5 gives 1.
int envuelve_columna(long long tx, int z) {
    const long long n = 1LL << std::clamp(z, 0, 30);
    return static_cast<int>(((tx % n) + n) % n);
}

namespace detail {

// The world is n = TILE·2^z pixels wide. Latitude is clamped to ±LAT_MAX because the Mercator y
// grows without bound toward the poles. Longitude -180 maps to x=0 and 180 maps to x=n, and
// latitude 0 maps to y=n/2.
PixelMapa lonlat_a_pixel(double lat, double lon, double z) {
    const double n = TILE * std::exp2(z);
    const double phi = std::clamp(lat, -LAT_MAX, LAT_MAX) * std::numbers::pi / 180.0;
    const double x = (lon + 180.0) / 360.0 * n;
    const double y = (1.0 - std::log(std::tan(phi) + 1.0 / std::cos(phi)) / std::numbers::pi) / 2.0 * n;
    return {x, y};
}

// The exact inverse of lonlat_a_pixel at the same zoom; x outside 0..n gives a longitude outside
// ±180.
PuntoGeo pixel_a_lonlat(double x, double y, double z) {
    const double n = TILE * std::exp2(z);
    const double lon = x / n * 360.0 - 180.0;
    const double lat =
        std::atan(std::sinh(std::numbers::pi * (1.0 - 2.0 * y / n))) * 180.0 / std::numbers::pi;
    return {lat, lon};
}

}  // namespace detail

// floor, not truncation, so negative pixels fall into negative tile indices; the end tiles are
// those holding the far edge x0+w and y0+h.
RangoTeselas teselas_visibles(double x0, double y0, int w, int h) {
    auto baja = [](double v) { return static_cast<long long>(std::floor(v / TILE)); };
    return {baja(x0), baja(x0 + w), baja(y0), baja(y0 + h)};
}

// Moves exactly one level per event, whatever the size of delta. The upper bound is never below
// Z_MIN_RUEDA, even when zmax is smaller.
int zoom_rueda(int z, int delta, int zmax) {
    return std::clamp(z + (delta > 0 ? 1 : -1), Z_MIN_RUEDA, std::max(Z_MIN_RUEDA, zmax));
}

// Finds the geographic point that lies (dx, dy) pixels from the centre at the old zoom. It then
// picks the new centre so that this same point lies at the same offset at z_nuevo, which keeps the
// point under the cursor fixed.
PuntoGeo centro_con_punto_fijo(PuntoGeo centro, int z, int z_nuevo, double dx, double dy) {
    const PixelMapa c = detail::lonlat_a_pixel(centro.lat, centro.lon, z);
    const PuntoGeo punto = detail::pixel_a_lonlat(c.x + dx, c.y + dy, z);
    const PixelMapa p = detail::lonlat_a_pixel(punto.lat, punto.lon, z_nuevo);
    return detail::pixel_a_lonlat(p.x - dx, p.y - dy, z_nuevo);
}

double x_cercana(double x, double cx, int z) {
    const double mundo = TILE * std::exp2(z);
    return x - std::round((x - cx) / mundo) * mundo;
}

// In-range and non-finite values pass through unchanged. Others wrap into -180..180: 190 gives
// fmod(370, 360) = 10, hence -170, and -190 gives -10 + 360 = 350, hence 170.
double lon_normal(double lon) {
    if (!std::isfinite(lon) || (lon >= -180.0 && lon <= 180.0)) return lon;
    const double r = std::fmod(lon + 180.0, 360.0);
    return (r < 0 ? r + 360.0 : r) - 180.0;
}

}  // namespace corvane
