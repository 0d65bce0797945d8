/*
 * Checks the voice recorder. One part decides from the settings whether a group's reception is
 * recorded, and it reads those settings again on every call. The other part writes a finished 8
 * kHz mono WAV into a folder per date, named by the start time, the group and the unit. The
 * fixture gives the recorder a clock that reads `ahora`, so each test fixes the file names and can
 * move to another second or date by assigning to it. The calls go in the order `_abre_wav`,
 * `escribe`, `_cierra_wav`: opening again, or destroying the recorder, also completes the file
 * that is open. A last test checks `hora_local` against UTC and the C library.
 */
#include "core/voz/grabadora.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>

#include "platform/sistema.h"
#include "temp_dir.h"

using corvane::Grabadora;
using corvane::Json;
using corvane::TablaAjustes;
using corvane::WavReader;
using corvane::platform::HoraLocal;
using corvane::test::TempDir;
namespace fs = std::filesystem;

namespace {

// Reads a little-endian unsigned 32-bit value at byte offset i. Each char goes through unsigned
// char first, so a byte of 0x80 or more is not sign-extended into the higher bits.
uint32_t lee32(const std::string& s, size_t i) {
    auto b = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(s[i + k])); };
    return b(0) | (b(1) << 8) | (b(2) << 16) | (b(3) << 24);
}

// 240 consecutive samples from base upward, e.g. trama(-300) holds -300 to -61. Frames with
// different bases differ, so a test can check both the content and the order of what was written.
std::vector<int16_t> trama(int16_t base) {
    std::vector<int16_t> m(240);
    for (size_t i = 0; i < m.size(); ++i) m[i] = static_cast<int16_t>(base + static_cast<int16_t>(i));
    return m;
}

// Counts regular files at any depth. A missing folder counts as 0, because the recursive iterator
// would throw on a path that does not exist.
size_t archivos(const fs::path& carpeta) {
    if (!fs::exists(carpeta)) return 0;
    size_t n = 0;
    for (const auto& e : fs::recursive_directory_iterator(carpeta))
        if (e.is_regular_file()) ++n;
    return n;
}

class GrabadoraTest : public ::testing::Test {
protected:
    fs::path rec() const { return dir.path() / "grabaciones"; }
    // The date folder for the fixture's clock, 2024-03-05, in YYYYMMDD form.
    fs::path dia() const { return rec() / "20240305"; }

    TempDir dir;
    TablaAjustes ajustes;
    // The clock starts at 2024-03-05 09:07:03. Tests assign new values to it, or change single
    // fields, to reach other names.
    HoraLocal ahora{2024, 3, 5, 9, 7, 3};
    // The lambda reads `ahora` through `this` on every call, so later assignments take effect.
    // `dir`, `ajustes` and `ahora` are declared before `g`, so they are built before the recorder
    // uses them.
    Grabadora g{ajustes, rec(), [this] { return ahora; }};
};

}  // namespace

// One table row: the three settings, the GSSI that is asked about, and whether it should be
// recorded.
struct Modo {
    const char* nombre;
    Json grabar_modo;
    Json grabar;
    Json gssis;
    Json gssi;
    bool graba;
};

// Lets gtest print a case by its name in failure messages and test names, instead of the struct's
// raw bytes.
void PrintTo(const Modo& m, std::ostream* os) {
    *os << m.nombre;
}

class GrabarEste : public GrabadoraTest, public ::testing::WithParamInterface<Modo> {};

TEST_P(GrabarEste, FollowsTheEffectiveMode) {
    const Modo& m = GetParam();
    ajustes.set("grabar_modo", m.grabar_modo);
    ajustes.set("grabar", m.grabar);
    ajustes.set("grabar_gssis", m.gssis);
    EXPECT_EQ(g._grabar_este(m.gssi), m.graba);
}

INSTANTIATE_TEST_SUITE_P(
    Casos, GrabarEste,
    ::testing::Values(Modo{"seleccion_101_en_lista", "seleccion", true, {101}, 101, true},
                      Modo{"seleccion_102_fuera", "seleccion", true, {101}, 102, false},
                      Modo{"seleccion_textos", "seleccion", true, {"214", " 101 "}, "101", true},
                      Modo{"seleccion_entrada_ilegible", "seleccion", true, {101, "abc"}, 101, false},
                      Modo{"seleccion_gssi_ilegible", "seleccion", true, {101}, "x101", false},
                      Modo{"seleccion_lista_no_array", "seleccion", true, "101", 101, false},
                      Modo{"seleccion_lista_vacia", "seleccion", true, Json::array(), 101, false},
                      Modo{"off_con_grabar", "off", true, {101}, 101, false},
                      Modo{"vacio_con_grabar", "", true, Json::array(), 555, true},
                      Modo{"null_con_grabar", nullptr, true, Json::array(), 555, true},
                      Modo{"vacio_sin_grabar", "", false, {101}, 101, false},
                      Modo{"todo_gssi_0", "todo", false, Json::array(), 0, true},
                      Modo{"modo_desconocido", "TODO", true, {101}, 101, false}));

TEST_F(GrabadoraTest, RecordsAValid8kMonoFileWhoseDataIsTheFramesWritten) {
    ajustes.set("grabar_modo", "todo");
    ASSERT_TRUE(g._grabar_este(21469));
    ASSERT_TRUE(g._abre_wav(21469, 2140042));
    EXPECT_TRUE(g.grabando());
    // The name is HHMMSS_gssi_source.wav, taken from 09:07:03, inside the date folder.
    fs::path ruta = dia() / "090703_21469_2140042.wav";
    EXPECT_EQ(g.archivo(), ruta);
    // The first frame goes in as samples. The second is turned into little-endian bytes here, to
    // show that both `escribe` forms append the same data.
    auto a = trama(-300), b = trama(1000);
    g.escribe(a);
    std::string bytes;
    for (int16_t v : b) {
        bytes += static_cast<char>(v & 0xFF);
        bytes += static_cast<char>((v >> 8) & 0xFF);
    }
    g.escribe(bytes);
    // Closing completes the file. A second close, and a write with nothing open, do nothing.
    g._cierra_wav();
    EXPECT_FALSE(g.grabando());
    EXPECT_TRUE(g.archivo().empty());
    g._cierra_wav();
    g.escribe(a);  // nothing open: ignored

    std::string s = dir.read("grabaciones/20240305/090703_21469_2140042.wav");
    // A 44-byte header, plus 2 frames × 240 samples × 2 bytes = 960 bytes of data.
    ASSERT_EQ(s.size(), 44u + 960u);
    EXPECT_EQ(s.substr(0, 4), "RIFF");
    // The RIFF size is the file size less 8: 4 bytes of "WAVE", 24 of fmt, 8 of data header, then
    // the data, so 36 + 960.
    EXPECT_EQ(lee32(s, 4), 36u + 960u);
    EXPECT_EQ(s.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(lee32(s, 16), 16u);
    EXPECT_EQ(lee32(s, 20), 1u | (1u << 16));  // PCM, 1 channel
    EXPECT_EQ(lee32(s, 24), 8000u);
    // Byte rate = 8000 samples/s × 2 bytes = 16000.
    EXPECT_EQ(lee32(s, 28), 16000u);
    EXPECT_EQ(lee32(s, 32), 2u | (16u << 16));  // block 2, 16 bits
    EXPECT_EQ(s.substr(36, 4), "data");
    EXPECT_EQ(lee32(s, 40), 960u);

    WavReader r;
    ASSERT_TRUE(r.read(ruta)) << r.error;
    EXPECT_EQ(r.channels, 1);
    EXPECT_EQ(r.rate, 8000);
    std::vector<int16_t> esperado = a;
    esperado.insert(esperado.end(), b.begin(), b.end());
    EXPECT_EQ(r.samples, esperado);
}

// Both opens fall in the same second and give the same name. The second file replaces the first
// instead of appending to it, so only trama(3) remains.
TEST_F(GrabadoraTest, SameGroupAndUnitWithinOneSecondReplacesTheFirstFile) {
    ASSERT_TRUE(g._abre_wav(101, 2001));
    g.escribe(trama(1));
    g.escribe(trama(2));
    g._cierra_wav();
    ASSERT_TRUE(g._abre_wav(101, 2001));
    g.escribe(trama(3));
    g._cierra_wav();
    EXPECT_EQ(archivos(rec()), 1u);
    WavReader r;
    ASSERT_TRUE(r.read(dia() / "090703_101_2001.wav")) << r.error;
    EXPECT_EQ(r.samples, trama(3));
}

TEST_F(GrabadoraTest, OpeningANewReceptionClosesTheOneBefore) {
    ASSERT_TRUE(g._abre_wav(101, 2001));
    g.escribe(trama(5));
    // The clock now reads 2024-03-06 00:00:01, which gives folder 20240306 and name prefix 000001.
    ahora = {2024, 3, 6, 0, 0, 1};  // past midnight: a new date folder
    // The recording at 101 was never closed by hand. Opening this one must finish it, so that it
    // reads back with trama(5).
    ASSERT_TRUE(g._abre_wav(0, 2002));
    g.escribe(trama(6));
    g._cierra_wav();

    WavReader r;
    ASSERT_TRUE(r.read(dia() / "090703_101_2001.wav")) << r.error;
    EXPECT_EQ(r.samples, trama(5));
    ASSERT_TRUE(r.read(rec() / "20240306" / "000001_0_2002.wav")) << r.error;
    EXPECT_EQ(r.samples, trama(6));
}

TEST_F(GrabadoraTest, AStartTimeGivenByTheCallerNamesTheFile) {
    // A start time passed by the caller sets both the date folder and the name prefix, instead of
    // the clock.
    ASSERT_TRUE(g._abre_wav(214, 2140001, HoraLocal{2025, 12, 31, 23, 59, 59}));
    g._cierra_wav();
    EXPECT_TRUE(fs::is_regular_file(rec() / "20251231" / "235959_214_2140001.wav"));
    EXPECT_EQ(archivos(rec()), 1u);
}

TEST_F(GrabadoraTest, ReadsTheModeAfreshAtEveryReception) {
    ajustes.set("grabar_modo", "seleccion");
    ajustes.set("grabar_gssis", {101});
    EXPECT_TRUE(g._grabar_este(101));
    ajustes.set("grabar_gssis", {102});
    EXPECT_FALSE(g._grabar_este(101));
    ajustes.set("grabar_modo", "off");
    EXPECT_FALSE(g._grabar_este(102));
}

TEST_F(GrabadoraTest, UnwritableFolderGivesNoRecordingAndNoException) {
    fs::create_directories(rec());
    // A regular file sits where the day folder should go. Opening must then return false without
    // throwing, and must leave that file in place.
    std::ofstream(dia()) << "un archivo donde iria la carpeta del dia";
    EXPECT_NO_THROW({
        EXPECT_FALSE(g._abre_wav(101, 2001));
        g.escribe(trama(1));
        g._cierra_wav();
    });
    EXPECT_FALSE(g.grabando());
    EXPECT_TRUE(fs::is_regular_file(dia()));

    // A recording open before a failed one is still closed complete.
    ahora.dia = 7;
    // Day 7 maps to another folder, so this open succeeds.
    ASSERT_TRUE(g._abre_wav(101, 2001));
    g.escribe(trama(9));
    ahora.dia = 5;
    // Back on day 5 the open fails, yet the day-7 recording that was open must be closed with its
    // frame intact.
    EXPECT_FALSE(g._abre_wav(101, 2001));
    EXPECT_FALSE(g.grabando());
    WavReader r;
    ASSERT_TRUE(r.read(rec() / "20240307" / "090703_101_2001.wav")) << r.error;
    EXPECT_EQ(r.samples, trama(9));
}

TEST_F(GrabadoraTest, RecordingsFolderWithNonAsciiNameIsMadeWithItsParents) {
    // Two parent folders with non-ASCII names that do not exist yet. The recorder must create them
    // along with the date folder.
    fs::path carpeta = dir.path() / fs::path(u8"Usuários/Ñandú") / "grabaciones";
    Grabadora otra(ajustes, carpeta, [this] { return ahora; });
    ASSERT_TRUE(otra._abre_wav(214, 5000));
    otra.escribe(trama(1));
    otra._cierra_wav();
    WavReader r;
    ASSERT_TRUE(r.read(carpeta / "20240305" / "090703_214_5000.wav")) << r.error;
    EXPECT_EQ(r.samples, trama(1));
}

TEST_F(GrabadoraTest, DestroyingTheRecorderCompletesTheOpenFile) {
    {
        // This recorder goes out of scope without `_cierra_wav`. Its destructor must finish the
        // header so that the file can be read.
        Grabadora corta(ajustes, rec(), [this] { return ahora; });
        ASSERT_TRUE(corta._abre_wav(7, 8));
        corta.escribe(trama(4));
    }
    WavReader r;
    ASSERT_TRUE(r.read(dia() / "090703_7_8.wav")) << r.error;
    EXPECT_EQ(r.samples, trama(4));
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t dias(int64_t y, int64_t m, int64_t d) {
    // January and February count as the end of the previous year, so a leap day falls last. E.g.
    // dias(1970,1,1) runs with y=1969.
    y -= m <= 2;
    // A 400-year era, with floor division for negative years. 1969 gives era 4.
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    int64_t yoe = y - era * 400;
    // Day of the year counted from March 1. January gives (153×10+2)/5 = 306, so doy = 306.
    int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    // 146097 days per 400 years, shifted so that 1970-01-01 is 0. Tracing the example: 584388 +
    // 134685 + 92 − 3 + 306 − 719468 = 0.
    return era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719468;
}

TEST(HoraLocal, IsUtcShiftedByAPlausibleZoneOffset) {
    // A summer and a winter instant, so that summer time shows where it applies.
    for (std::time_t t : {std::time_t{1720000000}, std::time_t{1700000000}}) {
        auto h = corvane::platform::hora_local(std::chrono::system_clock::from_time_t(t));
        // Wall-clock seconds as if the local time were UTC. The difference from t is then the
        // zone's offset at that instant.
        int64_t local = dias(h.anio, h.mes, h.dia) * 86400 + h.hora * 3600 + h.minuto * 60 + h.segundo;
        int64_t desfase = local - static_cast<int64_t>(t);
        // Zone offsets come in multiples of 15 minutes and lie within ±14 h.
        EXPECT_EQ(desfase % 900, 0) << t;
        EXPECT_LE(std::abs(desfase), 14 * 3600) << t;
        // The C library reads TZ in its own syntax on Windows; compare only
        // when the zone comes from the system.
        if (!corvane::platform::entorno("TZ")) {
            const std::tm* tm = std::localtime(&t);
            ASSERT_NE(tm, nullptr);
            EXPECT_EQ(h, (HoraLocal{tm->tm_year + 1900, tm->tm_mon + 1, tm->tm_mday, tm->tm_hour, tm->tm_min,
                                    tm->tm_sec}))
                << t;
        }
    }
}
