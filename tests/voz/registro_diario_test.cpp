// The daily call log beside the recordings: where each line goes, what it
// holds, in which order, and that every record stays one line.
#include "core/voz/registro_diario.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "core/voz/grabadora.h"
#include "platform/sistema.h"
#include "temp_dir.h"

using corvane::Escuchado;
using corvane::Grabadora;
using corvane::Json;
using corvane::RegistroDiario;
using corvane::RegistroSds;
using corvane::platform::HoraLocal;
using corvane::test::TempDir;
namespace fs = std::filesystem;

namespace {

// Splits a file into lines. getline drops '\n' but would keep a '\r'.
std::vector<std::string> lineas(const fs::path& ruta) {
    std::ifstream f(ruta, std::ios::binary);
    std::vector<std::string> r;
    for (std::string l; std::getline(f, l);) r.push_back(l);
    return r;
}

// Local time of a timestamp, cut to the whole second as the log's "hora" is.
HoraLocal local(double ts) {
    return corvane::platform::hora_local(
        std::chrono::system_clock::from_time_t(static_cast<std::time_t>(ts)));
}

std::string hora(const HoraLocal& t) {
    char s[16];
    std::snprintf(s, sizeof s, "%02d:%02d:%02d", t.hora, t.minuto, t.segundo);
    return s;
}

class RegistroDiarioTest : public ::testing::Test {
protected:
    // A reception with fixed fields, in which only the recording path varies between tests.
    Escuchado recepcion(std::optional<std::string> archivo) const {
        Escuchado e;
        e.gssi = 214;
        e.source = 214002;
        e.callsign = "EA2BCD";
        e.name = "Ana";
        e.archivo = std::move(archivo);
        e.seconds = 4;
        e.ts = 1709629623.25;
        return e;
    }

    TempDir tmp;
    fs::path rec = tmp.path() / "grabaciones";
    RegistroDiario registro{rec};
};

TEST_F(RegistroDiarioTest, UnaRecepcionGrabadaVaJuntoASuArchivo) {
    // The recording's folder wins over the start's date: the recorder named
    // the folder, and the two must go together.
    const Escuchado e = recepcion("/otra/parte/grabaciones/20240229/235959_214_214002.wav");
    ASSERT_TRUE(registro.anota_recepcion(e));
    const auto l = lineas(rec / "20240229" / "registro.jsonl");
    ASSERT_EQ(l.size(), 1u);
    // The comparison is of dumped text, so the key order and the null "flag" must match exactly.
    // "hora" comes from ts in local time.
    Json esperado = Json::parse(R"({"tipo": "rx", "hora": "", "gssi": 214, "source": 214002,
        "callsign": "EA2BCD", "name": "Ana", "flag": null, "archivo": "235959_214_214002.wav",
        "seconds": 4, "ts": 1709629623.25})");
    esperado["hora"] = hora(local(e.ts));
    EXPECT_EQ(l[0], esperado.dump());
    EXPECT_FALSE(fs::exists(rec / "otra"));
}

TEST_F(RegistroDiarioTest, SinGrabacionOCortadaVaAlDiaDeSuInicio) {
    const Escuchado e = recepcion(std::nullopt);
    // A folder name that is no date is not trusted either.
    const Escuchado rara = recepcion("/x/grabaciones/notas/090000_214_214002.wav");
    ASSERT_TRUE(registro.anota_recepcion(e));
    // The second argument adds "cortada":true as the last key. "notas" is no date, so this line
    // joins the one without a recording in the day of ts.
    ASSERT_TRUE(registro.anota_recepcion(rara, true));
    const auto l = lineas(rec / Grabadora::nombre_de_dia(local(e.ts)) / "registro.jsonl");
    ASSERT_EQ(l.size(), 2u);
    const Json a = Json::parse(l[0]), b = Json::parse(l[1]);
    EXPECT_TRUE(a["archivo"].is_null());
    EXPECT_FALSE(a.contains("cortada"));
    EXPECT_EQ(b["archivo"], "090000_214_214002.wav");
    EXPECT_EQ(b.dump().substr(b.dump().size() - 16), R"(,"cortada":true})");
}

TEST_F(RegistroDiarioTest, UnSdsEsUnaLineaAunqueLleveSaltos) {
    RegistroSds s;
    s.in = true;
    s.issi = 214001;
    s.callsign = "EA1ABC";
    // Line breaks and JSON-looking text must stay escaped, so the message keeps to a single line.
    s.text = "Hola\n{\"tipo\": \"rx\"}\r\nñandú 73";
    s.ts = 1709629700000;
    const HoraLocal llegada{2024, 3, 5, 10, 8, 20};
    ASSERT_TRUE(registro.anota_sds(s, llegada));
    s.in = false;
    s.text = "Recibido";
    ASSERT_TRUE(registro.anota_sds(s, llegada));
    const auto l = lineas(rec / "20240305" / "registro.jsonl");
    ASSERT_EQ(l.size(), 2u);
    // dump(-1, ' ', false) leaves non-ASCII as raw UTF-8, which is how the log writes "ñandú".
    EXPECT_EQ(l[0], Json::parse(R"({"tipo": "sds", "hora": "10:08:20", "in": true, "issi": 214001,
        "callsign": "EA1ABC", "text": "Hola\n{\"tipo\": \"rx\"}\r\nñandú 73", "group": false,
        "ts": 1709629700000, "ok": true})")
                        .dump(-1, ' ', false));
    EXPECT_EQ(Json::parse(l[1])["text"], "Recibido");
}

TEST_F(RegistroDiarioTest, UnaLineaCortadaNoSeComeLaSiguiente) {
    const HoraLocal llegada{2024, 3, 5, 10, 8, 20};
    fs::create_directories(rec / "20240305");
    // What a power loss in the middle of a line leaves.
    std::ofstream(rec / "20240305" / "registro.jsonl", std::ios::binary) << R"({"tipo": "sds", "ho)";
    RegistroSds s;
    s.text = "tras el corte";
    ASSERT_TRUE(registro.anota_sds(s, llegada));
    const auto l = lineas(rec / "20240305" / "registro.jsonl");
    ASSERT_EQ(l.size(), 2u);
    EXPECT_EQ(Json::parse(l[1])["text"], "tras el corte");
}

TEST_F(RegistroDiarioTest, SinCarpetaPosibleDiceQueNo) {
    // The recordings folder is a file: no day folder can be made in it.
    tmp.write("grabaciones", "");
    EXPECT_FALSE(registro.anota_sds(RegistroSds{}, HoraLocal{2024, 3, 5, 10, 8, 20}));
    EXPECT_FALSE(registro.anota_recepcion(recepcion(std::nullopt)));
}

}  // namespace
