// The units of a "state" message as records: each entry read once, damaged
// ones included, and the origin shown for a hotspot.
#include <gtest/gtest.h>

#include "core/senalizacion/registros.h"
#include "core/senalizacion/unidades.h"

namespace corvane {
namespace {

// The recibido part holds the texts exactly as received, while the read fields keep their defaults
// until a case sets them.
Unidad recibida(std::string issi, std::string callsign, std::string hotspot, std::vector<std::string> groups) {
    Unidad u;
    u.recibido = {std::move(issi), std::move(callsign), std::move(hotspot), std::move(groups)};
    return u;
}

TEST(Unidades, CadaEntradaLeidaUnaVez) {
    struct Caso {
        const char* nombre;
        const char* entrada;
        Unidad esperada;
    };
    std::vector<Caso> casos;
    {
        // In a complete entry every field is copied and the groups become integers, while recibido
        // keeps the groups as text.
        Unidad u = recibida("214002", "EA2BCD", "dimetraconnect", {"214", "21469"});
        u.issi = 214002;
        u.callsign = "EA2BCD";
        u.name = "Ana";
        u.flag = "🇪🇸";
        u.hotspot = "dimetraconnect";
        u.groups = {214, 21469};
        casos.push_back({"completa",
                         R"({"issi": 214002, "callsign": "EA2BCD", "name": "Ana", "flag": "🇪🇸",
                             "hotspot": "dimetraconnect", "groups": [214, 21469]})",
                         u});
    }
    {
        // The issi is accepted as numeric text. In the read groups, "x", null and true are
        // dropped, 2.5 is truncated to 2 and "21469" is parsed. Recibido keeps every entry as
        // text, with null as "" and true as "true".
        Unidad u = recibida("214003", "", "", {"214", "x", "", "2.5", "21469", "true"});
        u.issi = 214003;
        u.groups = {214, 2, 21469};
        casos.push_back({"identidad en texto y grupos que no son números",
                         R"({"issi": "214003", "groups": [214, "x", null, 2.5, "21469", true]})", u});
    }
    {
        // For ANUNCIOS_ISSI the callsign is replaced by "ANUNCIOS" while recibido keeps "EA0". A
        // numeric hotspot survives only as the text "7" in recibido, and a groups value that is
        // not an array gives no groups.
        Unidad u = recibida(std::to_string(ANUNCIOS_ISSI), "EA0", "7", {});
        u.issi = ANUNCIOS_ISSI;
        u.callsign = "ANUNCIOS";
        casos.push_back({"las de los anuncios, hotspot que no es texto",
                         R"({"issi": 5000, "callsign": "EA0", "hotspot": 7, "groups": 214})", u});
    }
    {
        // A non-numeric issi leaves issi at its default. The callsign text "null" reaches only
        // recibido. A boolean flag becomes "true", and an array name becomes its JSON text.
        Unidad u = recibida("abc", "null", "", {});
        u.flag = "true";
        u.name = "[\"Ana\"]";
        casos.push_back({"valores raros", R"({"issi": "abc", "callsign": "null", "flag": true, "name": ["Ana"]})", u});
    }
    // Both a non-object and an empty object give a default Unidad.
    casos.push_back({"no es un objeto", R"("basura")", Unidad{}});
    casos.push_back({"vacía", R"({})", Unidad{}});
    for (const Caso& c : casos) EXPECT_EQ(unidad_de(Json::parse(c.entrada)), c.esperada) << c.nombre;
}

TEST(Unidades, IndicativoLargoCortadoSoloParaLosPaneles) {
    // The shown callsign is cut to MAX_CALLSIGN characters, but recibido keeps the full
    // 100-characters-longer text.
    const std::string largo(MAX_CALLSIGN + 100, 'W');
    const Unidad u = unidad_de(Json{{"issi", 214001}, {"callsign", largo}});
    EXPECT_EQ(u.callsign, largo.substr(0, MAX_CALLSIGN));
    EXPECT_EQ(u.recibido.callsign, largo);
}

TEST(Unidades, ListaDelMensajeEnSuOrden) {
    // A missing units key, units that is not an array, or a message that is not an object each
    // give an empty list.
    EXPECT_TRUE(unidades_de(Json::parse(R"({"t": "state"})")).empty());
    EXPECT_TRUE(unidades_de(Json::parse(R"({"t": "state", "units": {"issi": 1}})")).empty());
    EXPECT_TRUE(unidades_de(Json::parse(R"([{"issi": 1}])")).empty());
    // Entries keep their order, and the damaged entry 3 stays in its slot as a default Unidad.
    const auto l = unidades_de(Json::parse(R"({"t": "state", "units": [{"issi": 2}, 3, {"issi": 1}]})"));
    ASSERT_EQ(l.size(), 3u);
    EXPECT_EQ(l[0].issi, 2);
    EXPECT_EQ(l[1], Unidad{}) << "a damaged entry keeps its place";
    EXPECT_EQ(l[2].issi, 1);
}

TEST(Unidades, Origen) {
    // Only the exact lowercase "dimetraconnect" is renamed; other casings, other names and the
    // empty text pass through unchanged.
    EXPECT_EQ(origen("dimetraconnect"), "VessaroConnect");
    EXPECT_EQ(origen("DimetraConnect"), "DimetraConnect");
    EXPECT_EQ(origen("pi-star"), "pi-star");
    EXPECT_EQ(origen(""), "");
}

}  // namespace
}  // namespace corvane
