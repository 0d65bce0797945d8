// Retention of the recordings on a made-up data folder: day folders of known
// sizes beside everything that must survive (the rest of the data folder,
// entries of the recordings folder that are not day folders, links named like
// days, what a link inside a day folder points to). The links are of both
// kinds Windows has, a junction and a folder link: there the standard
// library takes either for a plain folder.
#include "core/voz/conservacion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>

#include "enlaces.h"
#include "platform/archivos.h"
#include "platform/sistema.h"
#include "temp_dir.h"

using corvane::aplica_conservacion;
using corvane::Conservacion;
using corvane::fecha_de_carpeta;
using corvane::ResultadoConservacion;
using corvane::platform::es_enlace;
using corvane::test::Enlace;
using corvane::test::enlaza_carpeta;
using corvane::test::TempDir;
namespace fs = std::filesystem;
using namespace std::chrono;

namespace {

using Nombres = std::vector<std::string>;

void escribe(const fs::path& ruta, size_t bytes) {
    fs::create_directories(ruta.parent_path());
    std::ofstream f(ruta, std::ios::binary | std::ios::trunc);
    f << std::string(bytes, 'x');
    ASSERT_TRUE(f.good()) << ruta;
}

constexpr year_month_day HOY{year(2024), month(3), day(10)};

// Day folders and their sizes; 20240310 is today.
const std::pair<const char*, uint64_t> DIAS[] = {
    {"20240101", 1000}, {"20240104", 500}, {"20240301", 2000}, {"20240309", 3000}, {"20240310", 4000},
};

struct Caso {
    const char* nombre;
    std::optional<int64_t> dias;
    std::optional<uint64_t> bytes;
    Nombres en_uso;
    Nombres borradas;
    std::optional<uint64_t> quedan;
};

void PrintTo(const Caso& c, std::ostream* os) {
    *os << c.nombre;
}

class Arbol : public ::testing::Test {
protected:
    void SetUp() override {
        // The rest of the data folder.
        escribe(datos / "config.json", 10);
        escribe(datos / "tiles" / "osm" / "5" / "1" / "2.png", 10);
        // Day folders; one with a subfolder, one with a link out of it.
        escribe(rec / "20240101" / "090000_214_214001.wav", 600);
        escribe(rec / "20240101" / "viejo" / "registro.jsonl", 400);
        escribe(rec / "20240104" / "101010_214_214002.wav", 500);
        escribe(rec / "20240301" / "111111_214_214002.wav", 2000);
        escribe(rec / "20240309" / "registro.jsonl", 3000);
        escribe(rec / "20240310" / "080000_2145_214001.wav", 4000);
        // Not day folders, each far larger than every limit below: counting
        // one of them would remove day folders that must stay.
        for (const char* otro : {"notas", "2024031", "20240230", "202403100", "2024-03-01"})
            escribe(rec / otro / "grande.wav", 100000);
        escribe(rec / "20240102", 100000);  // a file named like a day
        escribe(rec / "leeme.txt", 10);
        escribe(ajena / "importante.wav", 100000);
        escribe(ajena / "sub" / "tambien.wav", 100000);
        // Links named like days, both kinds. Windows may refuse a kind to an
        // ordinary user; the rest still runs.
        for (auto [nombre, tipo] :
             {std::pair{"20240103", Enlace::union_}, std::pair{"20240105", Enlace::simbolico}}) {
            const auto no = enlaza_carpeta(ajena, rec / nombre, tipo);
            if (no)
                sin_enlace += std::string(nombre) + ": " + *no + "; ";
            else
                enlaces.push_back(nombre);
        }
    }

    // What the links point to is all there.
    void ajena_intacta() {
        EXPECT_TRUE(fs::exists(ajena / "importante.wav"));
        EXPECT_TRUE(fs::exists(ajena / "sub" / "tambien.wav"));
        for (const std::string& e : enlaces)
            EXPECT_TRUE(es_enlace(rec / e)) << "a link named like a day is never a day";
    }

    ResultadoConservacion aplica(const Caso& c, year_month_day hoy = HOY) {
        std::set<std::string> en_uso(c.en_uso.begin(), c.en_uso.end());
        return aplica_conservacion(rec, Conservacion{c.dias, c.bytes}, hoy,
                                   [&](const std::string& dia) { return en_uso.count(dia) > 0; });
    }

    TempDir tmp;
    fs::path datos = tmp.path() / "datos";
    fs::path rec = datos / "grabaciones";
    fs::path ajena = tmp.path() / "otro-disco";
    std::vector<std::string> enlaces;  // the links named like days that could be made
    std::string sin_enlace;            // why the others could not
};

class Conservar : public Arbol, public ::testing::WithParamInterface<Caso> {};

TEST_P(Conservar, SoloSeVanLasCarpetasDeDiaQueTocan) {
    const Caso& c = GetParam();
    ResultadoConservacion r = aplica(c);
    EXPECT_EQ(r.borradas, c.borradas);
    EXPECT_EQ(r.bytes_quedan, c.quedan);
    EXPECT_TRUE(r.errores.empty()) << r.errores.front();
    uint64_t borrados = 0;
    for (const auto& [dia, bytes] : DIAS) {
        const bool borrada = std::find(c.borradas.begin(), c.borradas.end(), dia) != c.borradas.end();
        EXPECT_EQ(fs::exists(rec / dia), !borrada) << dia;
        if (borrada) borrados += bytes;
    }
    EXPECT_EQ(r.bytes_borrados, borrados);

    for (const fs::path& p :
         {datos / "config.json", datos / "tiles" / "osm" / "5" / "1" / "2.png", rec / "notas" / "grande.wav",
          rec / "2024031" / "grande.wav", rec / "20240230" / "grande.wav", rec / "202403100" / "grande.wav",
          rec / "2024-03-01" / "grande.wav", rec / "20240102", rec / "leeme.txt"})
        EXPECT_TRUE(fs::exists(p)) << p;
    EXPECT_TRUE(fs::is_regular_file(rec / "20240102"));
    ajena_intacta();
}

INSTANTIATE_TEST_SUITE_P(
    Casos, Conservar,
    ::testing::Values(
        Caso{"dias_1", 1, std::nullopt, {}, {"20240101", "20240104", "20240301"}, std::nullopt},
        Caso{"dias_8", 8, std::nullopt, {}, {"20240101", "20240104", "20240301"}, std::nullopt},
        Caso{"dias_9_la_del_limite_queda", 9, std::nullopt, {}, {"20240101", "20240104"}, std::nullopt},
        Caso{"dias_100", 100, std::nullopt, {}, {}, std::nullopt},
        Caso{"mb_que_caben", std::nullopt, 10500, {}, {}, 10500},
        Caso{"mb_de_la_mas_vieja_en_adelante",
             std::nullopt,
             8000,
             {},
             {"20240101", "20240104", "20240301"},
             7000},
        Caso{"mb_hoy_se_queda_aunque_sobre",
             std::nullopt,
             1000,
             {},
             {"20240101", "20240104", "20240301", "20240309"},
             4000},
        Caso{"mb_la_carpeta_en_uso_se_queda",
             std::nullopt,
             1000,
             {"20240309"},
             {"20240101", "20240104", "20240301"},
             7000},
        Caso{"dias_y_mb", 9, 6000, {}, {"20240101", "20240104", "20240301", "20240309"}, 4000},
        Caso{"sin_limites", std::nullopt, std::nullopt, {}, {}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.nombre); });

// The clock is not to be trusted with every recording: after a jump
// forward (a bad time server, a dead clock battery read and then mended)
// the age rule would take them all. It takes nothing while the clock is
// behind the newest day folder, nor when it would take most of them in one
// pass (more than half of the day folders, holding more than half of the
// bytes); what it held back is said. The size rule, which needs no clock,
// still takes what it must.
struct CasoReloj {
    const char* nombre;
    year_month_day hoy;
    std::optional<int64_t> dias;
    std::optional<uint64_t> bytes;
    bool dia_adelantado;  // a folder 20240311, ahead of the clock
    Nombres borradas;
    Nombres retenidas;
    const char* motivo;  // part of the reason given; empty: none
};

void PrintTo(const CasoReloj& c, std::ostream* os) {
    *os << c.nombre;
}

class RelojDudoso : public Arbol, public ::testing::WithParamInterface<CasoReloj> {};

TEST_P(RelojDudoso, LaEdadNoBorraLoQueElRelojNoJustifica) {
    const CasoReloj& c = GetParam();
    if (c.dia_adelantado) escribe(rec / "20240311" / "registro.jsonl", 100);
    ResultadoConservacion r = aplica(Caso{c.nombre, c.dias, c.bytes, {}, {}, {}}, c.hoy);
    EXPECT_EQ(r.borradas, c.borradas);
    EXPECT_EQ(r.retenidas, c.retenidas);
    if (*c.motivo) {
        EXPECT_NE(r.motivo_retencion.find(c.motivo), std::string::npos) << r.motivo_retencion;
    } else {
        EXPECT_EQ(r.motivo_retencion, "");
    }
    for (const auto& [dia, bytes] : DIAS)
        EXPECT_EQ(fs::exists(rec / dia),
                  std::find(c.borradas.begin(), c.borradas.end(), dia) == c.borradas.end())
            << dia;
}

const year_month_day SALTO{year(2031), month(6), day(1)};

INSTANTIATE_TEST_SUITE_P(
    Casos, RelojDudoso,
    ::testing::Values(CasoReloj{"reloj_tras_la_carpeta_mas_nueva",
                                HOY,
                                1,
                                std::nullopt,
                                true,
                                {},
                                {"20240101", "20240104", "20240301"},
                                "20240311"},
                      CasoReloj{"reloj_atras_pero_el_tamano_pide",
                                HOY,
                                1,
                                8000,
                                true,
                                {"20240101", "20240104", "20240301"},
                                {},
                                ""},
                      CasoReloj{"salto_adelante_se_llevaria_todo",
                                SALTO,
                                30,
                                std::nullopt,
                                false,
                                {},
                                {"20240101", "20240104", "20240301", "20240309", "20240310"},
                                "5 de 5"},
                      CasoReloj{"salto_adelante_y_el_tamano_pide",
                                SALTO,
                                30,
                                8000,
                                false,
                                {"20240101", "20240104", "20240301"},
                                {"20240309", "20240310"},
                                "5 de 5"},
                      // Three of five folders, but a third of the bytes: an ordinary pass.
                      CasoReloj{"mas_de_la_mitad_de_carpetas_pero_no_de_bytes",
                                HOY,
                                1,
                                std::nullopt,
                                false,
                                {"20240101", "20240104", "20240301"},
                                {},
                                ""}),
    [](const auto& info) { return std::string(info.param.nombre); });

// A day folder whose removal fails part-way (a file held open elsewhere):
// what went is counted, and the size rule counts it as gone, so that it
// takes no folder more than it needs.
TEST_F(Arbol, UnBorradoAMediasCuentaSoloLoQueSeFue) {
    struct CasoFallo {
        const char* nombre;
        fs::path falla;
        Nombres borradas;
    };
    for (const CasoFallo& c : {CasoFallo{"la_carpeta_del_dia", rec / "20240101", {"20240104"}},
                               CasoFallo{"un_archivo_de_dentro",
                                         rec / "20240101" / "090000_214_214001.wav",
                                         {"20240104", "20240301"}}}) {
        SCOPED_TRACE(c.nombre);
        SetUp();
        const auto quita = [&](const fs::path& p, std::error_code& ec) {
            if (p == c.falla) {
                ec = std::make_error_code(std::errc::device_or_resource_busy);
                return;
            }
            fs::remove(p, ec);
        };
        // 10500 bytes in all; 9000 allowed.
        ResultadoConservacion r =
            aplica_conservacion(rec, Conservacion{std::nullopt, 9000}, HOY, {}, nullptr, quita);
        EXPECT_EQ(r.borradas, c.borradas);
        ASSERT_EQ(r.errores.size(), 1u);
        EXPECT_NE(r.errores[0].find("20240101"), std::string::npos) << r.errores[0];
        uint64_t quedan_0101 = 0;
        for (const auto& e : fs::recursive_directory_iterator(rec / "20240101"))
            if (e.is_regular_file()) quedan_0101 += e.file_size();
        uint64_t borrados = 1000 - quedan_0101;
        for (const auto& d : c.borradas) borrados += d == std::string("20240104") ? 500 : 2000;
        EXPECT_EQ(r.bytes_borrados, borrados);
        EXPECT_EQ(r.bytes_quedan, 10500 - borrados);
        for (const auto& [dia, bytes] : DIAS) fs::remove_all(rec / dia);
    }
}

TEST_F(Arbol, LoQueApuntaUnEnlaceDentroDeUnDiaSobrevive) {
    if (enlaces.size() < 2) GTEST_SKIP() << "enlaces que este sistema no deja crear: " << sin_enlace;
    const fs::path dentro = rec / "20240104";
    ASSERT_FALSE(enlaza_carpeta(ajena, dentro / "fuera", Enlace::simbolico));
    ASSERT_FALSE(enlaza_carpeta(ajena, dentro / "union", Enlace::union_));
    // Counted without the links: 20240104 holds 500 bytes of its own.
    ResultadoConservacion medida = aplica(Caso{"", std::nullopt, 1000000, {}, {}, std::nullopt});
    EXPECT_EQ(medida.bytes_quedan, 10500u);

    ResultadoConservacion r = aplica(Caso{"", 60, std::nullopt, {}, {}, std::nullopt});
    ajena_intacta();
    if (fs::exists(dentro)) {
        // A system that will not remove a link as a link (Wine) keeps the
        // day, says so, and still never reaches through.
        EXPECT_EQ(r.borradas, Nombres{"20240101"});
        ASSERT_EQ(r.errores.size(), 1u);
        EXPECT_NE(r.errores[0].find("20240104"), std::string::npos) << r.errores[0];
        EXPECT_TRUE(es_enlace(dentro / "fuera") || es_enlace(dentro / "union"));
    } else {
        EXPECT_EQ(r.borradas, (Nombres{"20240101", "20240104"}));
        EXPECT_TRUE(r.errores.empty()) << r.errores.front();
    }
}

TEST_F(Arbol, PararDejaTodoYSinCarpetaNoHayNadaQueHacer) {
    std::atomic<bool> parar{true};
    ResultadoConservacion r = aplica_conservacion(rec, Conservacion{1, 1}, HOY, {}, &parar);
    EXPECT_TRUE(r.borradas.empty());
    for (const auto& [dia, bytes] : DIAS) EXPECT_TRUE(fs::exists(rec / dia)) << dia;

    r = aplica_conservacion(tmp.path() / "no-existe", Conservacion{1, 1}, HOY);
    EXPECT_TRUE(r.borradas.empty());
    EXPECT_TRUE(r.errores.empty());
}

TEST(FechaDeCarpeta, SoloOchoCifrasQueSonUnaFecha) {
    const std::pair<const char*, bool> casos[] = {
        {"20240229", true},   {"20230228", true},  {"19991231", true},  {"20230229", false},
        {"20241301", false},  {"20240100", false}, {"20240431", false}, {"2024022", false},
        {"202402290", false}, {"2024-2-1", false}, {"2024022a", false}, {"", false},
        {" 2024022", false},
    };
    for (const auto& [nombre, es] : casos) EXPECT_EQ(fecha_de_carpeta(nombre).has_value(), es) << nombre;
    EXPECT_EQ(fecha_de_carpeta("20240229"), (year_month_day{year(2024), month(2), day(29)}));
}

}  // namespace
