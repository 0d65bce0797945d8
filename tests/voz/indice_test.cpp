// The daily log read back: typed entries newest first, damaged lines skipped,
// the recordings window's filter, and the export's names and copies.
#include "core/voz/indice.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/voz/registro_diario.h"
#include "platform/hora.h"
#include "platform/sistema.h"
#include "temp_dir.h"
#include "wav_prueba.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Writes the text unchanged, with no newline translation, and creates the parent folders first.
void escribe(const fs::path& ruta, const std::string& texto) {
    fs::create_directories(ruta.parent_path());
    std::ofstream(ruta, std::ios::binary) << texto;
}

// Reads a whole file as bytes, for comparing exported copies with their sources.
std::string lee(const fs::path& ruta) {
    std::ifstream f(ruta, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// An rx entry at 10:15:02, for the filter and export tables. A null callsign leaves the unit known
// only by its number.
EntradaIndice rx(std::string dia, int64_t gssi, int64_t source, std::optional<std::string> cs) {
    EntradaIndice e;
    e.tipo = EntradaIndice::Tipo::rx;
    e.dia = std::move(dia);
    e.hora = "10:15:02";
    e.rx.gssi = gssi;
    e.rx.source = source;
    e.rx.callsign = std::move(cs);
    return e;
}

// An SDS entry at 21:00:00. Only incoming messages carry the callsign EA1ABC, which the "unidad de
// un SDS" case relies on.
EntradaIndice sds(std::string dia, bool in, bool grupo, int64_t issi, std::string texto) {
    EntradaIndice e;
    e.tipo = EntradaIndice::Tipo::sds;
    e.dia = std::move(dia);
    e.hora = "21:00:00";
    e.sds.in = in;
    e.sds.group = grupo;
    e.sds.issi = issi;
    e.sds.callsign = in ? std::optional<std::string>("EA1ABC") : std::nullopt;
    e.sds.text = std::move(texto);
    return e;
}

class IndiceTest : public ::testing::Test {
protected:
    TempDir tmp;
    fs::path rec = tmp.path() / "grabaciones";
};

TEST_F(IndiceTest, LeeLosDiasDelMasNuevoAlMasViejoYSaltaLasLineasDanadas) {
    // Lines as the recorder and the console write them.
    RegistroDiario registro(rec);
    Escuchado e;
    e.gssi = 214;
    e.source = 214002;
    e.callsign = "EA2BCD";
    e.seconds = 4;
    e.ts = 1709629623.25;
    e.archivo = platform::ruta_utf8(rec / "20240305" / "101502_214_214002.wav");
    // The first reception's recording exists on disk, so its entry should read back as present.
    test::escribe_grabacion(rec / "20240305" / "101502_214_214002.wav", 800);
    ASSERT_TRUE(registro.anota_recepcion(e));
    e.archivo = platform::ruta_utf8(rec / "20240305" / "101600_214_214002.wav");  // never made
    ASSERT_TRUE(registro.anota_recepcion(e));
    RegistroSds s;
    s.in = true;
    s.issi = 214001;
    s.text = "Hola";
    s.ts = 1709629700000;
    // The same SDS noted on two arrival dates goes to two day folders, 20240305 and 20240306.
    ASSERT_TRUE(registro.anota_sds(s, {2024, 3, 5, 10, 8, 20}));
    ASSERT_TRUE(registro.anota_sds(s, {2024, 3, 6, 9, 0, 0}));

    // Damage of every kind between good lines, in a day of its own.
    const fs::path otro = rec / "20240304" / RegistroDiario::NOMBRE;
    // Of these ten lines, three are valid (two SDS and one rx), one is blank, and six are damaged.
    // The blank line does not count as damaged, which is why `danadas` is 6.
    escribe(otro,
            "{\"tipo\": \"sds\", \"hora\": \"08:00:00\", \"in\": true, \"issi\": 7, \"text\": \"primero\"}\n"
            "{\"tipo\": \"sds\", \"ho\n"                                         // cut by a power loss
            "[1, 2, 3]\n"                                                        // no object
            "{\"tipo\": \"mapa\", \"hora\": \"08:00:01\"}\n"                    // unknown kind
            "{\"tipo\": \"rx\", \"source\": 5}\n"                               // no time
            "{\"tipo\": \"rx\", \"hora\": \"25:61:00\", \"source\": 5}\n"       // no such time
            "{\"tipo\": \"rx\", \"hora\": \"08:00:02\", \"source\": \"cinco\"}\n"  // unreadable unit
            "\n"
            "{\"tipo\": \"rx\", \"hora\": \"08:00:03\", \"gssi\": 9, \"source\": 5, \"archivo\": "
            "\"../../fuera.wav\", \"seconds\": 2, \"ts\": 1709535603}\r\n"
            "{\"tipo\": \"sds\", \"hora\": \"08:00:04\", \"in\": false, \"issi\": 9, \"group\": true, "
            "\"text\": \"último\"}");  // no line break at the end
    // Folders that are no days, and a day without a log, are passed over.
    escribe(rec / "notas" / RegistroDiario::NOMBRE, "{\"tipo\": \"sds\", \"hora\": \"08:00:00\", \"issi\": 1}\n");
    // A day folder without a log is left out of `dias`, just like "notas", which is not a date.
    fs::create_directories(rec / "20240307");

    // Days come newest first, and within a day later lines come first. Both receptions have the
    // same ts, yet the one written second, 101600, comes before 101502.
    const LecturaIndice l = lee_indice(rec);
    EXPECT_EQ(l.dias, (std::vector<std::string>{"20240306", "20240305", "20240304"}));
    EXPECT_EQ(l.danadas, 6u);
    ASSERT_EQ(l.entradas.size(), 7u);
    EXPECT_EQ(l.entradas[0].dia, "20240306");
    EXPECT_EQ(l.entradas[1].tipo, EntradaIndice::Tipo::sds);
    EXPECT_EQ(l.entradas[1].hora, "10:08:20");
    EXPECT_EQ(l.entradas[1].sds.text, "Hola");
    EXPECT_EQ(l.entradas[1].sds.ts, 1709629700000);
    // The recording is looked for beside the log, whatever path wrote it.
    EXPECT_EQ(l.entradas[2].rx.archivo, platform::ruta_utf8(rec / "20240305" / "101600_214_214002.wav"));
    EXPECT_FALSE(l.entradas[2].presente);
    EXPECT_EQ(l.entradas[3].rx.archivo, platform::ruta_utf8(rec / "20240305" / "101502_214_214002.wav"));
    EXPECT_TRUE(l.entradas[3].presente);
    EXPECT_EQ(l.entradas[3].rx.callsign, "EA2BCD");
    EXPECT_EQ(l.entradas[3].rx.seconds, 4);
    EXPECT_EQ(l.entradas[3].rx.ts, 1709629623.25);
    EXPECT_EQ(l.entradas[4].sds.text, "último");
    // For an outgoing group SDS the issi field is the group: gssi() is 9 and issi() is 0.
    EXPECT_EQ(l.entradas[4].gssi(), 9);
    EXPECT_EQ(l.entradas[4].issi(), 0);
    // A name that would leave its folder is kept as written, never joined.
    EXPECT_EQ(l.entradas[5].nombre_archivo, "../../fuera.wav");
    // A name with a path part keeps its text in `nombre_archivo`, but no path is formed from it.
    EXPECT_FALSE(l.entradas[5].rx.archivo);
    EXPECT_EQ(l.entradas[6].sds.text, "primero");
    // `linea` counts from 0 within its file, so "primero", the first line of 20240304, is 0.
    EXPECT_EQ(l.entradas[6].linea, 0u);

    // Reading stops once enough is read.
    const LecturaIndice poco = lee_indice(rec, [](const LecturaIndice& x) { return x.entradas.size() >= 3; });
    EXPECT_EQ(poco.dias, (std::vector<std::string>{"20240306", "20240305"}));
}

TEST_F(IndiceTest, UnaCarpetaDeDatosDeEstacionSeLeePorSusGrabaciones) {
    // A station's data folder copied from another machine: config.json beside
    // grabaciones/, as corvane-monitor lays it out.
    const fs::path datos = tmp.path() / "estacion";
    escribe(datos / "config.json", "{}");
    escribe(datos / "grabaciones" / "20240101" / RegistroDiario::NOMBRE,
            "{\"tipo\": \"sds\", \"hora\": \"00:00:01\", \"in\": true, \"issi\": 3, \"text\": \"feliz año\"}\n");
    // Both the data folder and its recordings folder resolve to the same grabaciones path.
    EXPECT_EQ(carpeta_de_grabaciones(datos), datos / "grabaciones");
    EXPECT_EQ(carpeta_de_grabaciones(datos / "grabaciones"), datos / "grabaciones");
    const LecturaIndice l = lee_indice(carpeta_de_grabaciones(datos));
    ASSERT_EQ(l.entradas.size(), 1u);
    EXPECT_EQ(l.entradas[0].sds.text, "feliz año");
}

TEST(IndiceHora, LaHoraLocalDeUnaLineaVuelveAlMismoInstante) {
    // A round trip: a local date and time made from t must give t back through `epoch_local`,
    // across several seasons and years.
    for (double t : {1709629623.0, 1719792000.0, 1735689599.0, 1000000000.0}) {
        const auto l = platform::hora_local(std::chrono::system_clock::from_time_t(static_cast<std::time_t>(t)));
        char dia[16], hora[16];
        std::snprintf(dia, sizeof dia, "%04d%02d%02d", l.anio, l.mes, l.dia);
        std::snprintf(hora, sizeof hora, "%02d:%02d:%02d", l.hora, l.minuto, l.segundo);
        EXPECT_EQ(epoch_local(dia, hora), t) << dia << " " << hora;
    }
    // A date that does not exist, and a time without seconds, give no instant.
    EXPECT_FALSE(epoch_local("20240230", "10:00:00"));
    EXPECT_FALSE(epoch_local("20240301", "10:00"));
}

TEST(IndiceFiltro, TablaDeCasos) {
    const EntradaIndice a = rx("20240305", 214, 214002, "EA2BCD");
    const EntradaIndice sin_cs = rx("20240301", 101, 5551, std::nullopt);
    const EntradaIndice entra = sds("20240306", true, false, 214001, "Llegamos a Peñíscola, todo bien");
    const EntradaIndice grupo_sale = sds("20240306", false, true, 214, "Aviso a todos");
    const EntradaIndice grupo_entra = sds("20240306", true, true, 214003, "respuesta");
    struct Caso {
        const char* nombre;
        FiltroIndice f;
        std::vector<bool> pasan;  // a, sin_cs, entra, grupo_sale, grupo_entra
    };
    // FiltroIndice fields in order: from day, to day, group, unit, text. The day bounds are
    // inclusive, and a reversed range lets nothing through. Group and unit match part of the
    // number, or the name given by the caller, ignoring case, accents and surrounding spaces. The
    // unit also matches part of the callsign. A text filter matches only SDS text, so any
    // receptions fail it. For the incoming group SDS, "214" does not match as group while "2140"
    // matches its ISSI 214003.
    const std::vector<Caso> casos = {
        {"vacío", {}, {true, true, true, true, true}},
        {"desde", {"20240305", "", "", "", ""}, {true, false, true, true, true}},
        {"hasta", {"", "20240305", "", "", ""}, {true, true, false, false, false}},
        {"un día", {"20240305", "20240305", "", "", ""}, {true, false, false, false, false}},
        {"rango vacío", {"20240306", "20240301", "", "", ""}, {false, false, false, false, false}},
        {"grupo por GSSI", {"", "", "214", "", ""}, {true, false, false, true, false}},
        {"grupo por parte del GSSI", {"", "", "01", "", ""}, {false, true, false, false, false}},
        {"grupo por nombre sin acentos", {"", "", "  levante ", "", ""}, {true, false, false, true, false}},
        {"grupo que no hay", {"", "", "Norte", "", ""}, {false, false, false, false, false}},
        {"unidad por indicativo", {"", "", "", "ea2b", ""}, {true, false, false, false, false}},
        {"unidad por ISSI", {"", "", "", "2140", ""}, {true, false, true, false, true}},
        {"unidad por nombre", {"", "", "", "MARÍA", ""}, {false, true, false, false, false}},
        {"unidad de un SDS", {"", "", "", "EA1ABC", ""}, {false, false, true, false, true}},
        {"texto sin mayúsculas ni acentos", {"", "", "", "", "peniscola"}, {false, false, true, false, false}},
        {"texto deja fuera las recepciones", {"", "", "", "", "a"}, {false, false, true, true, true}},
        {"todo junto", {"20240306", "20240306", "", "214001", "llegamos"}, {false, false, true, false, false}},
    };
    const std::vector<const EntradaIndice*> entradas = {&a, &sin_cs, &entra, &grupo_sale, &grupo_entra};
    // The caller supplies the names per entry. Only GSSI 214 and ISSI 5551 have one here, so the
    // name cases reach just those entries.
    auto nombre_grupo = [](const EntradaIndice& e) { return e.gssi() == 214 ? "Levanté" : ""; };
    auto nombre_unidad = [](const EntradaIndice& e) { return e.issi() == 5551 ? "María" : ""; };
    for (const Caso& c : casos) {
        ASSERT_EQ(c.pasan.size(), entradas.size());
        for (size_t i = 0; i < entradas.size(); ++i)
            EXPECT_EQ(pasa_filtro(*entradas[i], c.f, nombre_grupo(*entradas[i]), nombre_unidad(*entradas[i])),
                      c.pasan[i])
                << c.nombre << ", entrada " << i;
    }
}

TEST(IndiceFiltro, DiasEscritosAMano) {
    // Accepted forms: YYYY-MM-DD, YYYYMMDD, and DD/MM/YYYY with spaces around it. Rejected:
    // impossible dates (Feb 30, and Feb 29 of 2023), partial dates, DD-MM-YYYY with dashes, empty
    // text and letters.
    const std::vector<std::pair<const char*, std::optional<std::string>>> casos = {
        {"2024-03-05", "20240305"}, {"20240305", "20240305"}, {" 05/03/2024 ", "20240305"},
        {"2024-02-30", std::nullopt}, {"2024-03", std::nullopt},       {"", std::nullopt},
        {"05-03-2024", std::nullopt}, {"abcdefgh", std::nullopt},      {"29/02/2023", std::nullopt},
    };
    for (const auto& [texto, esperado] : casos) EXPECT_EQ(dia_de_texto(texto), esperado) << texto;
}

TEST(IndiceExporta, NombresLegiblesQueNoSalenDeLaCarpeta) {
    struct Caso {
        const char* nombre_grupo;
        std::optional<std::string> callsign;
        const char* esperado;
    };
    // Names read date_time_[group-]gssi_unit.wav. Accents fold to ASCII letters, and each run of
    // other characters becomes one '-', trimmed at both ends, so separators and dots vanish. Empty
    // or blank parts become "x", and a missing callsign gives way to the source ISSI. The group is
    // cut to 32 characters ("Un-nombre-de-grupo-larguisimo-qu") and the unit to 16.
    const std::vector<Caso> casos = {
        {"Levante", "EA2BCD", "2024-03-05_10-15-02_Levante-214_EA2BCD.wav"},
        {"", "EA2BCD", "2024-03-05_10-15-02_214_EA2BCD.wav"},
        {"Peñíscola Ñ", std::nullopt, "2024-03-05_10-15-02_Peniscola-N-214_214002.wav"},
        {"../../etc", "..\\..\\x", "2024-03-05_10-15-02_etc-214_x.wav"},
        {"a/b:c*d?e\"f<g>h|i", "CON", "2024-03-05_10-15-02_a-b-c-d-e-f-g-h-i-214_CON.wav"},
        {"📻 radio 📻", "   ", "2024-03-05_10-15-02_radio-214_x.wav"},
        {"\n\t", std::string("\0a", 2), "2024-03-05_10-15-02_x-214_a.wav"},
        {"Un nombre de grupo larguísimo que no cabe en ningún sitio", "EA5ABCDEFGHIJKLMNOPQRSTUVWXYZ",
         "2024-03-05_10-15-02_Un-nombre-de-grupo-larguisimo-qu-214_EA5ABCDEFGHIJKLM.wav"},
    };
    for (const Caso& c : casos) {
        const EntradaIndice e = rx("20240305", 214, 214002, c.callsign);
        const std::string n = nombre_exportado(e, c.nombre_grupo);
        EXPECT_EQ(n, c.esperado) << c.nombre_grupo;
        // Only ASCII letters, digits, '-', '_' and '.' may appear.
        EXPECT_EQ(n.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_."),
                  std::string::npos);
        // The name must be a bare file name, with no folder part.
        EXPECT_EQ(fs::path(n).filename().string(), n);
    }
}

TEST_F(IndiceTest, ExportaCopiaSinReemplazarNada) {
    const fs::path uno = rec / "20240305" / "101502_214_214002.wav";
    const fs::path dos = rec / "20240305" / "101600_214_214002.wav";
    test::escribe_grabacion(uno, 800);
    test::escribe_grabacion(dos, 1600);
    const fs::path destino = tmp.path() / "exportadas";
    // A file already takes the first target name, so that name must not be replaced.
    escribe(destino / "2024-03-05_10-15-02_Levante-214_EA2BCD.wav", "de antes");
    // Repeated names get _2, _3 before ".wav". The missing source, the name with a path part and
    // the name without ".wav" are failures, three in all.
    const ResultadoExporta r = exporta(
        {
            {uno, "2024-03-05_10-15-02_Levante-214_EA2BCD.wav"},
            {dos, "2024-03-05_10-15-02_Levante-214_EA2BCD.wav"},
            {rec / "20240305" / "no_esta.wav", "2024-03-05_10-16-00_Levante-214_EA2BCD.wav"},
            {uno, "../fuera.wav"},
            {uno, "sin_extension"},
        },
        destino);
    ASSERT_EQ(r.escritos.size(), 2u);
    EXPECT_EQ(r.escritos[0], destino / "2024-03-05_10-15-02_Levante-214_EA2BCD_2.wav");
    EXPECT_EQ(r.escritos[1], destino / "2024-03-05_10-15-02_Levante-214_EA2BCD_3.wav");
    EXPECT_EQ(lee(r.escritos[0]), lee(uno));
    EXPECT_EQ(lee(r.escritos[1]), lee(dos));
    EXPECT_EQ(lee(destino / "2024-03-05_10-15-02_Levante-214_EA2BCD.wav"), "de antes");
    EXPECT_EQ(r.fallos.size(), 3u);
    // The "../fuera.wav" request wrote nothing outside the destination.
    EXPECT_FALSE(fs::exists(tmp.path() / "fuera.wav"));
    size_t en_destino = 0;
    for ([[maybe_unused]] const auto& x : fs::directory_iterator(destino)) ++en_destino;
    // The file from before plus the two copies.
    EXPECT_EQ(en_destino, 3u);
}

}  // namespace
}  // namespace corvane
