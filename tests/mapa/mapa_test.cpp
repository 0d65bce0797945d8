/*
 * Checks the map's projection between latitude/longitude and world pixels, the wrapping of tile
 * columns, and the table of tile layers with the URLs and cache paths built from it. The
 * projection tests use known points, round trips, and the inverse outside the world. The layer
 * tests pin the order and content of CAPAS. They also check that the file path built for a tile
 * matches the separate name and folder helpers.
 */
#include "core/mapa/mapa.h"

#include <gtest/gtest.h>

#include <cmath>

namespace corvane {
namespace {

using detail::lonlat_a_pixel;
using detail::pixel_a_lonlat;

// The world is 256·2^z pixels wide. At z 2 it is 1024, so longitude 90 lands at (90+180)/360·1024
// = 768 and the equator at 512. Latitudes beyond the clamp give the same y as 85.05, and that y
// scales with 2^z.
TEST(Proyeccion, PuntosConocidos) {
    struct Caso {
        double lat, lon, z, x, y;
    };
    // The expected y for clamped rows comes from the function itself at 85.05, so the cases test
    // the clamp and not a hand-computed figure.
    const double y_tope = lonlat_a_pixel(85.05, 0, 0).y;
    const Caso casos[] = {
        {0, 0, 0, 128, 128},
        {0, -180, 0, 0, 128},
        {0, 180, 0, 256, 128},
        {0, 0, 1, 256, 256},
        {0, 90, 2, 768, 512},
        {89, 0, 0, 128, y_tope},       // clamped to 85.05
        {90, 0, 3, 1024, y_tope * 8},  // the pole itself: clamped, finite
        {-89, 0, 0, 128, 256 - y_tope},
        {-90, 0, 0, 128, 256 - y_tope},
        {0, 0, 19, 256.0 * (1 << 18), 256.0 * (1 << 18)},
    };
    for (const auto& c : casos) {
        const auto p = lonlat_a_pixel(c.lat, c.lon, c.z);
        EXPECT_NEAR(p.x, c.x, 1e-6) << c.lat << "," << c.lon << " z" << c.z;
        EXPECT_NEAR(p.y, c.y, 1e-6) << c.lat << "," << c.lon << " z" << c.z;
    }
    // 85.05 lies just inside the true edge of the square world.
    EXPECT_GT(y_tope, 0.0);
    EXPECT_LT(y_tope, 0.01);
}

// Every latitude lies within the ±85.05 clamp, so the forward projection alters none and the
// inverse must give the input back to 1e-9 degrees.
TEST(Proyeccion, IdaYVuelta) {
    for (double z : {0.0, 1.0, 11.0, 19.0})
        for (double lat : {-85.05, -60.0, -0.5, 0.0, 39.47, 85.0, 85.05})
            for (double lon : {-180.0, -0.38, 0.0, 123.456, 179.999}) {
                const auto p = lonlat_a_pixel(lat, lon, z);
                const auto g = pixel_a_lonlat(p.x, p.y, z);
                EXPECT_NEAR(g.lat, lat, 1e-9) << lat << "," << lon << " z" << z;
                EXPECT_NEAR(g.lon, lon, 1e-9) << lat << "," << lon << " z" << z;
            }
}

// At z 0, x = -64 maps to -64/256·360 - 180 = -270, and x = 512 maps to 720 - 180 = 540. Values
// outside ±180 come back as they are.
TEST(Proyeccion, ElInversoNiRecortaNiEnvuelve) {
    EXPECT_NEAR(pixel_a_lonlat(-64, 128, 0).lon, -270.0, 1e-9);
    EXPECT_NEAR(pixel_a_lonlat(512, 128, 0).lon, 540.0, 1e-9);
    // Above the top edge the latitude keeps growing towards the pole.
    EXPECT_GT(pixel_a_lonlat(128, -50, 0).lat, 85.0511);
    EXPECT_LT(pixel_a_lonlat(128, -50, 0).lat, 90.0);
}

// The result is the column taken modulo 2^z, never negative. At z 2 there are four columns, so -1
// gives 3, -9 = -3·4 + 3 gives 3, and 5 gives 1. At z 0 every column is 0.
TEST(Teselas, ColumnaEnvuelta) {
    struct Caso {
        long long tx;
        int z, columna;
    };
    const Caso casos[] = {{0, 0, 0}, {-1, 0, 0}, {5, 0, 0},  {-1, 2, 3},
                          {4, 2, 0}, {5, 2, 1},  {-9, 2, 3}, {(1LL << 19) + 7, 19, 7}};
    for (const auto& c : casos) EXPECT_EQ(envuelve_columna(c.tx, c.z), c.columna) << c.tx << " z" << c.z;
}

// The name match is exact, so different case or an added path prefix finds no layer.
TEST(Capas, TablaEnOrden) {
    ASSERT_EQ(CAPAS.size(), 3u);
    struct Fila {
        const char* nombre;
        const char* atribucion;
        int zmax;
    };
    const Fila filas[] = {
        {"Mapa", "© OpenStreetMap", 19}, {"Satélite", "© Esri, Maxar", 18}, {"Topo", "© OpenTopoMap", 16}};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(CAPAS[i].nombre, filas[i].nombre);
        EXPECT_EQ(CAPAS[i].atribucion, filas[i].atribucion);
        EXPECT_EQ(CAPAS[i].zmax, filas[i].zmax);
        EXPECT_TRUE(CAPAS[i].host.starts_with("https://")) << CAPAS[i].nombre;
        EXPECT_EQ(busca_capa(filas[i].nombre), &CAPAS[i]);
    }
    EXPECT_EQ(busca_capa("mapa"), nullptr);
    EXPECT_EQ(busca_capa("../Mapa"), nullptr);
}

// The satellite URL puts the row before the column and has no extension, while the other two
// layers use z/x/y.png. 65535 is the last column at z 16.
TEST(Capas, DireccionesYFicheros) {
    struct Caso {
        const char* capa;
        int z, x, y;
        const char* url;
    };
    const Caso casos[] = {
        {"Mapa", 3, 4, 2, "http://h/3/4/2.png"},
        {"Satélite", 3, 4, 2, "http://h/ArcGIS/rest/services/World_Imagery/MapServer/tile/3/2/4"},
        {"Topo", 16, 65535, 0, "http://h/16/65535/0.png"},
    };
    for (const auto& c : casos) {
        EXPECT_EQ(url_tesela("http://h", *busca_capa(c.capa), c.z, c.x, c.y), c.url);
        const auto ruta = ruta_tesela("tiles", {c.capa, c.z, c.x, c.y});
        EXPECT_EQ(ruta.filename().string(), nombre_tesela(c.z, c.x, c.y));
        EXPECT_EQ(ruta.parent_path(), carpeta_capa("tiles", c.capa));
    }
    EXPECT_EQ(nombre_tesela(3, 4, 2), "3_4_2.png");
    // The u8 literal makes the accented folder name UTF-8 text.
    EXPECT_EQ(carpeta_capa("tiles", "Satélite"),
              std::filesystem::path("tiles") / std::filesystem::path(u8"Satélite"));
}

}  // namespace
}  // namespace corvane
