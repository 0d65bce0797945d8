// What the map reads from the GPS resources and shows of it: rows, times,
// labels, list rows, cards and links; and the view's geometry.
#include "core/mapa/posiciones.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <set>

#include "core/mapa/mapa.h"
#include "platform/hora.h"

namespace corvane {
namespace {

// Coordinates and ISSI are accepted as numbers or as numeric strings, and padded text such as "
// -3.5 " counts. Rows lacking a coordinate or ISSI are dropped, as are non-numeric or boolean
// values, "nan", negative or non-numeric ISSI, and non-objects. Unknown keys are ignored.
TEST(Posiciones, FilasLeidasYSaltadas) {
    const char* cuerpo = R"([
        {"issi": 2145101, "latitude": 39.5, "longitude": -0.4, "callsign": "EA5SIM", "name": "Móvil",
         "speed": 40, "direction": 45, "created_at": "2024-05-01T10:00:00Z", "otro": 1},
        {"issi": "2144101", "latitude": "40.25", "longitude": " -3.5 "},
        {"issi": 1, "longitude": 2},
        {"issi": 2, "latitude": "abc", "longitude": 2},
        {"issi": "x", "latitude": 1, "longitude": 2},
        {"issi": -5, "latitude": 1, "longitude": 2},
        {"issi": 3, "latitude": null, "longitude": 2},
        {"issi": 4, "latitude": "nan", "longitude": 2},
        {"issi": 5, "latitude": true, "longitude": 2},
        "no es un objeto",
        {"latitude": 1, "longitude": 2},
        {"issi": 6, "latitude": 0, "longitude": 0, "speed": 0, "callsign": null}
    ])";
    const auto u = lee_posiciones(cuerpo);
    ASSERT_EQ(u.size(), 3u);
    // Optional fields keep their JSON value: speed 40 stays a number and the timestamp stays the
    // raw text.
    EXPECT_EQ(u[0], (PosicionUnidad{2145101, 39.5, -0.4, "EA5SIM", "Móvil", 40, 45, "2024-05-01T10:00:00Z"}));
    // A row carrying only coordinates gets JSON null in every optional field.
    EXPECT_EQ(u[1], (PosicionUnidad{2144101, 40.25, -3.5, nullptr, nullptr, nullptr, nullptr, nullptr}));
    EXPECT_EQ(u[2].issi, 6);
    // A speed of 0 is kept as a value, not treated as missing, and the 0,0 position is a valid
    // place.
    EXPECT_EQ(u[2].speed, 0);
    EXPECT_TRUE(u[2].callsign.is_null());
}

// Numbers no place on Earth has, as a server under test or a broken one
// may send them: the row is skipped, like an unreadable one, in both
// resources; the edges of the globe are places.
TEST(Posiciones, LasFilasFueraDelGloboSeSaltan) {
    // The bounds are inclusive: exactly ±90 and ±180 pass, anything past them fails.
    struct Caso {
        const char* lat;
        const char* lon;
        bool vale;
    };
    const Caso casos[] = {
        {"90", "180", true},
        {"-90", "-180", true},
        {"0", "0", true},
        {"90.0001", "0", false},
        {"-91", "0", false},
        {"0", "180.5", false},
        {"0", "-181", false},
        {"1e300", "0", false},
        {"0", "1e308", false},
        {"\"1e400\"", "0", false},
        {"\"-1e30\"", "0", false},
        {"0", "\"360\"", false},
        {"1.7976931348623157e308", "1.7976931348623157e308", false},
    };
    for (const Caso& c : casos) {
        // The coordinates are pasted in raw, so the quoted cases become JSON strings. This shows
        // the range check also applies to numeric text, including "1e400", which no double can
        // hold.
        const std::string fila =
            std::string(R"([{"issi": 7, "latitude": )") + c.lat + R"(, "longitude": )" + c.lon + "}]";
        // Both parsers apply the same range rule.
        EXPECT_EQ(lee_posiciones(fila).size(), c.vale ? 1u : 0u) << fila;
        EXPECT_EQ(lee_historia(fila).size(), c.vale ? 1u : 0u) << fila;
    }
}

// An answer of far more rows than a map can show: the newest are kept. The
// first centring, the mean of them all, stays on the globe even when every
// unit stands on the date line.
TEST(Posiciones, DeMilesDeFilasQuedanLasMasNuevas) {
    // There are 1500 more rows than the parser keeps, so exactly 1500 must be dropped.
    const size_t n = MAX_FILAS_GPS + 1500;
    Json filas = Json::array(), traza = Json::array();
    for (size_t i = 0; i < n; ++i) {
        // Times out of order, all different; every tenth row has none, and
        // counts as the oldest.
        const int segundo = static_cast<int>((i * 7919) % n);
        // Every unit sits at 90, 180, the corner of the valid range. Their mean must come out as
        // that exact point, neither wrapped to -180 nor off the globe.
        Json f = {{"issi", i + 1}, {"latitude", 90.0}, {"longitude", 180.0}};
        // Rows with i a multiple of 10 get neither created_at nor "orden". The lookup at 800 then
        // yields -1 for them, which ranks them oldest.
        if (i % 10 != 0) {
            char ts[40];
            std::snprintf(ts, sizeof ts, "2024-05-01T%02d:%02d:%02dZ", segundo / 3600, segundo / 60 % 60,
                          segundo % 60);
            f["created_at"] = ts;
            // "orden" holds the same second as created_at, so the check can compare ages without
            // parsing timestamps. The parser ignores the extra key.
            f["orden"] = segundo;
        }
        filas.push_back(f);
        // Speed records the row's index, so the kept slice of the track can be located afterwards.
        traza.push_back({{"latitude", 1.0}, {"longitude", static_cast<double>(i % 180)}, {"speed", i}});
    }
    const auto u = lee_posiciones(filas.dump());
    ASSERT_EQ(u.size(), MAX_FILAS_GPS);
    // In the server's order, and none older than one left out.
    int mas_vieja_dentro = INT32_MAX;
    // ISSI is i+1 and grows with input position, so strictly rising ISSIs show that the kept rows
    // stay in server order.
    for (size_t k = 1; k < u.size(); ++k) EXPECT_LT(u[k - 1].issi, u[k].issi);
    std::set<int64_t> dentro;
    for (const auto& x : u) dentro.insert(x.issi);
    int mas_nueva_fuera = -1;
    for (size_t i = 0; i < n; ++i) {
        const int orden = filas[i].value("orden", -1);
        if (dentro.count(static_cast<int64_t>(i + 1)))
            mas_vieja_dentro = std::min(mas_vieja_dentro, orden);
        else
            mas_nueva_fuera = std::max(mas_nueva_fuera, orden);
    }
    // Every dropped row must be older than every kept one.
    EXPECT_LT(mas_nueva_fuera, mas_vieja_dentro);

    const auto t = lee_historia(traza.dump());
    ASSERT_EQ(t.size(), MAX_FILAS_GPS);
    // The track keeps its last rows by position, not by time. With 1500 extra rows, the first kept
    // is index 1500 and the last is n-1.
    EXPECT_EQ(t.front().speed, n - MAX_FILAS_GPS) << "the track keeps its last rows";
    EXPECT_EQ(t.back().speed, n - 1);

    const auto c = centro_de(u);
    ASSERT_TRUE(c);
    EXPECT_DOUBLE_EQ(c->lat, 90.0);
    EXPECT_DOUBLE_EQ(c->lon, 180.0);
    // An empty list has no centre, so the result is an empty optional.
    EXPECT_FALSE(centro_de({}));
}

// No body except a JSON array yields rows. Empty, truncated, scalar, object, or HTML bodies give
// an empty result, the same as an empty array.
TEST(Posiciones, CuerposQueNoSonListas) {
    for (const char* cuerpo : {"", "{}", R"({"issi": 1, "latitude": 1, "longitude": 2})", "null", "[", "42",
                               "<html>error</html>", "[]"}) {
        EXPECT_TRUE(lee_posiciones(cuerpo).empty()) << cuerpo;
        EXPECT_TRUE(lee_historia(cuerpo).empty()) << cuerpo;
    }
}

// Track rows need only the two coordinates. Any issi field is ignored, even a non-numeric one, and
// created_at is kept as raw text.
TEST(Posiciones, HistoriaEnSuOrden) {
    const auto t = lee_historia(R"([
        {"latitude": 39.0, "longitude": -0.5, "speed": 10, "direction": 90, "created_at": "a"},
        {"latitude": 39.1},
        {"issi": "no importa", "latitude": "39.2", "longitude": "-0.3"}
    ])");
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0], (PuntoTraza{39.0, -0.5, 10, 90, "a"}));
    EXPECT_EQ(t[1], (PuntoTraza{39.2, -0.3, nullptr, nullptr, nullptr}));
    EXPECT_EQ(ruta_historia(2145101), "/api/quorlin/gps/history/2145101?limit=200");
}

// Expected texts for zoned timestamps are built through the same local-time conversion, so the
// test holds in any machine time zone.
std::string local(int64_t epoch) {
    const auto h = platform::hora_local(std::chrono::system_clock::time_point(std::chrono::seconds(epoch)));
    char b[40];
    std::snprintf(b, sizeof b, "%02d/%02d/%04d %02d:%02d:%02d", h.dia, h.mes, h.anio, h.hora, h.minuto,
                  h.segundo);
    return b;
}

// Timestamps with a zone are converted to an instant and shown in local time. For example, 07:30
// at -04:30 is 12:00 UTC, and 23:00 on 29 Feb at -13:00 crosses into 1 March 12:00 UTC. Without a
// zone the text is only reformatted, with missing seconds or time set to zero and fractions
// dropped, not rounded. Impossible dates or hours, offsets past 24 h, unpadded fields, or trailing
// spaces come back unchanged. A JSON number is printed as digits, not read as an epoch.
TEST(Posiciones, Hora) {
    // 2024-03-01 12:00:00 UTC.
    constexpr int64_t MEDIODIA = 1709294400;
    struct Caso {
        Json ts;
        std::string texto;
    };
    const Caso casos[] = {
        {nullptr, "—"},
        {"", "—"},
        {"2024-03-01T12:00:00Z", local(MEDIODIA)},
        {"2024-03-01T12:00:00.123456z", local(MEDIODIA)},
        {"2024-03-01T14:00:00+02:00", local(MEDIODIA)},
        {"2024-03-01T07:30:00-0430", local(MEDIODIA)},
        {"2024-03-01 13:00:00+01", local(MEDIODIA)},
        {"2024-02-29T23:00:00-13:00", local(MEDIODIA)},
        {"2024-03-01T12:00:00", "01/03/2024 12:00:00"},
        {"2024-03-01T12:00", "01/03/2024 12:00:00"},
        {"0999-12-31T23:59:59.5", "31/12/0999 23:59:59"},
        {"2024-03-01", "01/03/2024 00:00:00"},
        {"ayer por la tarde", "ayer por la tarde"},
        {"2024-02-30T10:00:00", "2024-02-30T10:00:00"},
        {"2023-02-29", "2023-02-29"},
        {"2024-03-01T24:00:00", "2024-03-01T24:00:00"},
        {"2024-03-01T12:00:00+25:00", "2024-03-01T12:00:00+25:00"},
        {"2024-03-01T12:00:00Z ", "2024-03-01T12:00:00Z "},
        {"2024-3-1T12:00:00", "2024-3-1T12:00:00"},
        {1709294400, "1709294400"},
    };
    for (const auto& c : casos) EXPECT_EQ(_hora(c.ts), c.texto) << c.ts.dump();
    // A zone changes the instant, not only the text.
    EXPECT_EQ(_hora("2024-03-01T12:00:00+01:00"), local(MEDIODIA - 3600));
}

// An alias given as the second argument wins over the callsign, and the ISSI is the last resort. A
// list row pads or cuts the label to 12 characters, adds one space, and then the tail of the time
// text or "—". "EA5SIM" gets 6 padding spaces plus the separator. The long accented name is cut
// after 12 characters, not bytes, leaving "Ñandú móvil ".
TEST(Posiciones, EtiquetasYFilasDeLaLista) {
    PosicionUnidad u{2145101, 39.5, -0.4, "EA5SIM", "Móvil", 40, 45, "2024-05-01T10:20:30"};
    EXPECT_EQ(etiqueta_unidad(u, "Base"), "Base");
    EXPECT_EQ(etiqueta_unidad(u, ""), "EA5SIM");
    EXPECT_EQ(fila_lista(u, ""), "EA5SIM       10:20:30");
    EXPECT_EQ(fila_lista(u, "Ñandú móvil de Valencia"), "Ñandú móvil  10:20:30");
    u.callsign = nullptr;
    u.ts = nullptr;
    EXPECT_EQ(etiqueta_unidad(u, ""), "2145101");
    EXPECT_EQ(fila_lista(u, ""), "2145101      —");
    u.callsign = "";
    u.ts = "hace un rato";
    EXPECT_EQ(fila_lista(u, "🇪🇸 Sur"), "🇪🇸 Sur" + std::string(8, ' ') + "un rato");
}

// The title is the callsign, else "ISSI n". The subtitle adds the callsign only when an alias that
// differs from it takes the title. Position always uses five decimals and Reportado always
// appears, with "—" when there is no time. Speed and heading appear only when present: a 0 speed
// is shown, and a heading given as text is accepted.
TEST(Posiciones, Fichas) {
    const PosicionUnidad u{2144101,       40.4168, -3.7038, "EA4SIM",
                           "Fija Madrid", 0,       "270",   "2024-03-01T12:00:00"};
    EXPECT_EQ(ficha_unidad(u, ""), (Ficha{"EA4SIM",
                                          "Fija Madrid · ISSI 2144101",
                                          {{"Posición", "40.41680, -3.70380"},
                                           {"Velocidad", "0 km/h"},
                                           {"Rumbo", "270°"},
                                           {"Reportado", "01/03/2024 12:00:00"}}}));
    EXPECT_EQ(ficha_unidad(u, "Jefatura").subtitulo, "EA4SIM · Fija Madrid · ISSI 2144101");
    EXPECT_EQ(ficha_unidad(u, "EA4SIM").subtitulo, "Fija Madrid · ISSI 2144101");

    const PosicionUnidad pelada{7, -1.5, 2.25, nullptr, nullptr, nullptr, nullptr, nullptr};
    EXPECT_EQ(ficha_unidad(pelada, ""),
              (Ficha{"ISSI 7", "ISSI 7", {{"Posición", "-1.50000, 2.25000"}, {"Reportado", "—"}}}));

    // A track point with a null heading shows no Rumbo, keeps speed 12.5 with its decimal, and
    // labels its time "Momento". The subtitle is the given label, else "ISSI n".
    const PuntoTraza p{39.1, -0.2, 12.5, nullptr, "2024-03-01T12:00:00"};
    EXPECT_EQ(ficha_punto(p, "", 7), (Ficha{"Punto de la traza",
                                            "ISSI 7",
                                            {{"Posición", "39.10000, -0.20000"},
                                             {"Velocidad", "12.5 km/h"},
                                             {"Momento", "01/03/2024 12:00:00"}}}));
    EXPECT_EQ(ficha_punto(p, "Móvil", 7).subtitulo, "Móvil");
}

TEST(Posiciones, EnlacesConSeisDecimales) {
    EXPECT_EQ(url_google(39.47, -0.38),
              "https://www.google.com/maps/search/?api=1&query=39.470000,-0.380000");
    EXPECT_EQ(url_street(40.4168, -3.7038),
              "https://www.google.com/maps/@?api=1&map_action=pano&viewpoint=40.416800,-3.703800");
    // Rounding to six decimals keeps the minus sign of a tiny negative value.
    EXPECT_EQ(decimal_fijo(-0.0000004, 6), "-0.000000");
    EXPECT_EQ(decimal_fijo(1234.56789, 2), "1234.57");
}

// The ranges are inclusive tile indices: floor(x0/256) to floor((x0+w)/256). A right edge at
// exactly 256 therefore reaches column 1. In the third case, -300 gives column -2 and 490 gives
// column 1, and rows run from -1 to 2, with no wrapping. In the last case, 2047.9 falls in row 7
// and 2057.9 in row 8.
TEST(Vista, TeselasVisibles) {
    struct Caso {
        double x0, y0;
        int w, h;
        RangoTeselas r;
    };
    const Caso casos[] = {
        {0, 0, 256, 256, {0, 1, 0, 1}},
        {10, 10, 100, 100, {0, 0, 0, 0}},
        {-300, -10, 790, 600, {-2, 1, -1, 2}},
        {1000.5, 2047.9, 10, 10, {3, 3, 7, 8}},
    };
    for (const auto& c : casos) {
        const auto r = teselas_visibles(c.x0, c.y0, c.w, c.h);
        EXPECT_EQ(std::tie(r.col0, r.col1, r.fila0, r.fila1),
                  std::tie(c.r.col0, c.r.col1, c.r.fila0, c.r.fila1))
            << c.x0 << "," << c.y0;
    }
}

// Any positive delta steps in by one and any negative delta steps out by one, whatever its size,
// so -960 only reaches 10. The floor is 3 and the ceiling is the third argument, the layer's
// maximum.
TEST(Vista, RuedaEntreTresYElMaximo) {
    EXPECT_EQ(zoom_rueda(11, 120, 19), 12);
    EXPECT_EQ(zoom_rueda(11, 1, 19), 12);
    EXPECT_EQ(zoom_rueda(11, -960, 19), 10);
    EXPECT_EQ(zoom_rueda(3, -120, 19), 3);
    EXPECT_EQ(zoom_rueda(19, 120, 19), 19);
    EXPECT_EQ(zoom_rueda(16, 120, 16), 16);
}

// The point at offset dx, dy from the centre at zoom z must keep the same pixel offset from the
// new centre after changing to zoom nz. Both are projected at nz to check this.
TEST(Vista, ElPuntoBajoElPunteroSeQueda) {
    const PuntoGeo centro{39.47, -0.38};
    for (int dz : {1, -1})
        for (auto [dx, dy] : {std::pair{0.0, 0.0}, {-300.0, 120.5}, {250.0, -200.0}}) {
            const int z = 11, nz = 11 + dz;
            const auto c = detail::lonlat_a_pixel(centro.lat, centro.lon, z);
            const auto punto = detail::pixel_a_lonlat(c.x + dx, c.y + dy, z);
            const PuntoGeo nuevo = centro_con_punto_fijo(centro, z, nz, dx, dy);
            const auto nc = detail::lonlat_a_pixel(nuevo.lat, nuevo.lon, nz);
            const auto p = detail::lonlat_a_pixel(punto.lat, punto.lon, nz);
            EXPECT_NEAR(p.x - nc.x, dx, 1e-6);
            EXPECT_NEAR(p.y - nc.y, dy, 1e-6);
        }
}

// At z 3 the world is 2048 pixels. x_cercana moves 10 to 2058, which is 58 from 2000 instead of
// 1990, and leaves 500 where it is next to 600. lon_normal keeps 180 as it is and folds 181 to
// -179 and 730 to 10.
TEST(Vista, MundoQueSeRepite) {
    const double mundo = 256 * 8;  // z 3
    EXPECT_DOUBLE_EQ(x_cercana(10, 2000, 3), 10 + mundo);
    EXPECT_DOUBLE_EQ(x_cercana(2000, 10, 3), 2000 - mundo);
    EXPECT_DOUBLE_EQ(x_cercana(500, 600, 3), 500);
    EXPECT_DOUBLE_EQ(lon_normal(-0.38), -0.38);
    EXPECT_DOUBLE_EQ(lon_normal(180), 180);
    EXPECT_DOUBLE_EQ(lon_normal(181), -179);
    EXPECT_DOUBLE_EQ(lon_normal(-181), 179);
    EXPECT_DOUBLE_EQ(lon_normal(720 + 10), 10);
}

}  // namespace
}  // namespace corvane
