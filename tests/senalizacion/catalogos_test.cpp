/*
 * Tests the two parsers that turn JSON response bodies into ordered lists of (number, name)
 * entries. lee_talkgroups reads the `entries` array inside an object, and lee_directorio reads a
 * top-level array of units. Each parameterised case feeds a body and compares against the exact
 * list expected. Unreadable elements are skipped one by one, while a body of the wrong shape, not
 * JSON, cut short or with invalid UTF-8 yields an empty list. A last test pins the two request
 * paths.
 */
#include "core/senalizacion/catalogos.h"

#include <gtest/gtest.h>

using corvane::lee_directorio;
using corvane::lee_talkgroups;
using corvane::NombreCatalogo;
using Lista = std::vector<NombreCatalogo>;

namespace {

// One case: a label for gtest's output, the response body, and the list expected in order.
struct Cuerpo {
    const char* nombre;
    std::string cuerpo;
    Lista esperado;
};

// Lets gtest name a failing case by its label instead of dumping the body.
void PrintTo(const Cuerpo& c, std::ostream* os) {
    *os << c.nombre;
}

}  // namespace

class Talkgroups : public ::testing::TestWithParam<Cuerpo> {};

TEST_P(Talkgroups, ReadsEntries) {
    EXPECT_EQ(lee_talkgroups(GetParam().cuerpo), GetParam().esperado);
}

// Ids may be numbers or numeric strings, and 8.0 counts as 8, while text or booleans drop the
// element. A missing or null name becomes empty, and a numeric one becomes its text. Duplicate ids
// stay, in input order.
INSTANTIATE_TEST_SUITE_P(
    Cuerpos, Talkgroups,
    ::testing::Values(
        Cuerpo{
            "normal",
            R"({"total": 2, "entries": [{"id": 214, "name": "España"}, {"id": "21469", "name": "Madrid"}]})",
            {{214, "España"}, {21469, "Madrid"}}},
        Cuerpo{"nombre_ausente_o_null",
               R"({"entries": [{"id": 1}, {"id": 2, "name": null}]})",
               {{1, ""}, {2, ""}}},
        Cuerpo{"nombre_numerico", R"({"entries": [{"id": 3, "name": 112}]})", {{3, "112"}}},
        Cuerpo{"elementos_ilegibles_saltados",
               R"({"entries": [{"id": "abc", "name": "x"}, 5, {"name": "sin id"}, {"id": true, "name": "b"},
                               {"id": 7, "name": {"a": 1}}, {"id": 8.0, "name": "ocho"}]})",
               {{8, "ocho"}}},
        Cuerpo{"id_repetido_en_orden",
               R"({"entries": [{"id": 9, "name": "a"}, {"id": 9, "name": "b"}]})",
               {{9, "a"}, {9, "b"}}},
        Cuerpo{"sin_entries", R"({"total": 0})", {}},
        Cuerpo{"entries_no_array", R"({"entries": {"id": 1}})", {}},
        Cuerpo{"array_en_lugar_de_objeto", R"([{"id": 1, "name": "x"}])", {}},
        Cuerpo{"no_json", "<html>404</html>", {}}, Cuerpo{"vacio", "", {}},
        Cuerpo{"json_cortado", R"({"entries": [{"id": 1, "name": "x"})", {}},
        Cuerpo{"utf8_invalido", "{\"entries\": [{\"id\": 1, \"name\": \"\xff\"}]}", {}}));

class Directorio : public ::testing::TestWithParam<Cuerpo> {};

TEST_P(Directorio, ReadsUnits) {
    EXPECT_EQ(lee_directorio(GetParam().cuerpo), GetParam().esperado);
}

// A non-empty callsign wins over name. An empty or null callsign falls back to name, and a unit
// with neither, or with fields of the wrong type, is dropped.
INSTANTIATE_TEST_SUITE_P(
    Cuerpos, Directorio,
    ::testing::Values(
        Cuerpo{
            "callsign_gana",
            R"([{"issi": 2140042, "callsign": "EA4XYZ", "name": "Pepe"}, {"issi": "2140043", "callsign": "EA1A"}])",
            {{2140042, "EA4XYZ"}, {2140043, "EA1A"}}},
        Cuerpo{"sin_callsign_usa_name",
               R"([{"issi": 1, "callsign": "", "name": "Ana"}, {"issi": 2, "callsign": null, "name": "Luis"},
                   {"issi": 3, "name": "Eva"}])",
               {{1, "Ana"}, {2, "Luis"}, {3, "Eva"}}},
        Cuerpo{"ni_callsign_ni_name",
               R"([{"issi": 4, "callsign": "", "name": ""}, {"issi": 5}, {"issi": 6,
                 "callsign": null, "name": null}])",
               {}},
        Cuerpo{"elementos_ilegibles_saltados",
               R"([{"issi": "x", "callsign": "A"}, "texto", {"callsign": "B"}, {"issi": 7, "callsign": ["C"]},
                   {"issi": 8, "callsign": "", "name": false}, {"issi": 9, "callsign": "D"}])",
               {{9, "D"}}},
        Cuerpo{"objeto_en_lugar_de_array", R"({"entries": [{"issi": 1, "callsign": "A"}]})", {}},
        Cuerpo{"no_json", "Internal Server Error", {}}));

// Compared as whole strings, query parameters included.
TEST(Catalogos, RequestPaths) {
    EXPECT_EQ(corvane::RUTA_TALKGROUPS, "/api/quorlin/talkgroups/search?network=adn&limit=500");
    EXPECT_EQ(corvane::RUTA_DIRECTORIO, "/api/quorlin/directory");
}
