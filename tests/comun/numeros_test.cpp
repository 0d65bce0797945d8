// Numbers from text on a desktop whose locale writes a decimal comma: Qt
// sets LC_NUMERIC from the environment, so the C library's strtod, stod and
// "%g" follow it there. Everything the console reads (the server's text
// positions, the settings file, the tools' options) has a decimal point.
#include "core/comun/numeros.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <string>

#include "core/comun/json_util.h"
#include "core/mapa/posiciones.h"
#include "core/senalizacion/mensajes.h"

namespace corvane {
namespace {

// The C library's locale set to Spanish for the length of a test, and back.
class EnEspanol : public ::testing::Test {
protected:
    void SetUp() override {
        antes_ = std::setlocale(LC_ALL, nullptr);
        const char* puesta = nullptr;
        for (const char* nombre : {"es_ES.UTF-8", "es_ES.utf8", "es-ES", "Spanish_Spain.1252"})
            if ((puesta = std::setlocale(LC_ALL, nombre))) break;
        // A machine without it would make every case below pass for the
        // wrong reason: scripts/setup.sh generates it on Debian.
        ASSERT_NE(puesta, nullptr)
            << "no hay locale es_ES.UTF-8 en esta máquina (scripts/setup.sh la genera)";
        ASSERT_STREQ(std::localeconv()->decimal_point, ",") << puesta;
    }
    void TearDown() override { std::setlocale(LC_ALL, antes_.c_str()); }

private:
    std::string antes_;
};

TEST_F(EnEspanol, UnRealDeTextoLlevaPunto) {
    struct Caso {
        const char* texto;
        std::optional<double> valor;
    };
    const Caso casos[] = {
        {"39.47", 39.47},
        {"-0.38", -0.38},
        {" 2.5 ", 2.5},
        {"+2.5", 2.5},
        {"1e3", 1000.0},
        {".5", 0.5},
        {"7", 7.0},
        {"39,47", std::nullopt},
        {"1e400", std::nullopt},
        {"inf", std::nullopt},
        {"nan", std::nullopt},
        {"", std::nullopt},
        {"4x", std::nullopt},
        {"+-1", std::nullopt},
        {"0x10", std::nullopt},
    };
    for (const Caso& c : casos) {
        EXPECT_EQ(lee_real(c.texto), c.valor) << c.texto;
        EXPECT_EQ(real_o(Json(c.texto), -1.0), c.valor.value_or(-1.0)) << c.texto;
    }
    EXPECT_EQ(lee_entero(" -42 "), -42);
    EXPECT_EQ(como_entero(Json("+7")), 7);
    EXPECT_EQ(como_entero(Json("9223372036854775808")), std::nullopt);
    EXPECT_EQ(escribe_real(0.5), "0.5");
    EXPECT_EQ(escribe_real(-180), "-180");
}

TEST_F(EnEspanol, LasPosicionesEnTextoDelServidorSeLeen) {
    const auto u = lee_posiciones(
        R"([{"issi": 2145101, "latitude": "39.4699", "longitude": "-0.3763"},
            {"issi": 2145102, "latitude": 40.4168, "longitude": -3.7038}])");
    ASSERT_EQ(u.size(), 2u);
    EXPECT_DOUBLE_EQ(u[0].lat, 39.4699);
    EXPECT_DOUBLE_EQ(u[0].lon, -0.3763);
    EXPECT_DOUBLE_EQ(u[1].lat, 40.4168);
    const auto t = lee_historia(R"([{"latitude": "39.5", "longitude": "-0.5"}])");
    ASSERT_EQ(t.size(), 1u);
    EXPECT_DOUBLE_EQ(t[0].lat, 39.5);
    // The card and the web links write them with a point too.
    EXPECT_EQ(ficha_unidad(u[0], "").filas.front().valor, "39.46990, -0.37630");
    EXPECT_EQ(url_google(39.5, -0.5), "https://www.google.com/maps/search/?api=1&query=39.500000,-0.500000");
}

TEST_F(EnEspanol, LoQueSaleYEntraEnJsonLlevaPunto) {
    EXPECT_EQ(a_cable(mensaje::gps(39.47, -0.38, 0, 0)),
              R"({"t": "gps", "lat": 39.47, "lon": -0.38, "speed": 0, "heading": 0, "hasFix": true})");
    const Json j = lee_json(R"({"lat": 39.47})");
    EXPECT_DOUBLE_EQ(j["lat"].get<double>(), 39.47);
    EXPECT_EQ(a_archivo(Json{{"rx_gain", 1.6}}), "{\n  \"rx_gain\": 1.6\n}");
}

}  // namespace
}  // namespace corvane
