/*
 * Tests the WAV writer, the WAV reader and the conversion to 48 kHz mono. The helpers build
 * RIFF/WAVE bytes by hand, little-endian, so reader tests can feed exact layouts and writer tests
 * can compare exact header bytes. The writer tests cover header sizes, the pad byte, periodic
 * header updates, a full disk, a size cap, replacing files and failed opens. The reader tests
 * cover skipped chunks, the extensible format and malformed input with its error text. amplitud
 * measures one frequency by Goertzel, so the resampler tests can check passband level and image or
 * alias rejection in dB.
 */
#include "core/sonido/wav.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <numbers>
#include <thread>

#if defined(__linux__)
#include <sys/resource.h>

#include <csignal>
#endif

#include "core/sonido/remuestreo.h"
#include "temp_dir.h"

using corvane::a_48k_mono;
using corvane::WavReader;
using corvane::WavWriter;
using corvane::test::TempDir;

namespace {

// Appends only the low 16 bits of v, low byte first.
void pon16(std::string& s, uint32_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
}

// Low half first, so 0x12345678 becomes the bytes 78 56 34 12.
void pon32(std::string& s, uint32_t v) {
    pon16(s, v & 0xFFFF);
    pon16(s, v >> 16);
}

// Reads four bytes at i as a little-endian value; i + 3 must lie inside s. The cast through
// unsigned char keeps bytes of 0x80 and above from sign-extending.
uint32_t lee32(const std::string& s, size_t i) {
    auto b = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(s[i + k])); };
    return b(0) | (b(1) << 8) | (b(2) << 16) | (b(3) << 24);
}

// The stored size is the body alone, without the pad. An odd body gets one zero byte, so "xyz"
// makes a 12-byte chunk with size 3.
std::string bloque(const char* id, const std::string& cuerpo) {
    std::string s(id, 4);
    pon32(s, static_cast<uint32_t>(cuerpo.size()));
    s += cuerpo;
    if (cuerpo.size() % 2) s += '\0';
    return s;
}

// Builds the 16-byte fmt body. Byte rate is rate·channels·bits/8 and block align is
// channels·bits/8, so 2 channels of 16 bits at 22050 give 88200 and 4.
std::string fmt(uint16_t etiqueta, uint16_t canales, uint32_t rate, uint16_t bits) {
    std::string s;
    pon16(s, etiqueta);
    pon16(s, canales);
    pon32(s, rate);
    pon32(s, rate * canales * bits / 8);
    pon16(s, canales * bits / 8);
    pon16(s, bits);
    return s;
}

std::string pcm(const std::vector<int16_t>& m) {
    std::string s;
    for (int16_t v : m) pon16(s, static_cast<uint16_t>(v));
    return s;
}

// The RIFF size counts "WAVE" plus every chunk, which is the file length minus 8.
std::string riff(const std::string& bloques) {
    std::string s = "RIFF";
    pon32(s, static_cast<uint32_t>(4 + bloques.size()));
    return s + "WAVE" + bloques;
}

// A canonical file: n samples make 44 + 2n bytes.
std::string wav(uint16_t canales, uint32_t rate, const std::vector<int16_t>& m) {
    return riff(bloque("fmt ", fmt(1, canales, rate, 16)) + bloque("data", pcm(m)));
}

// Each rounded value is pushed once per channel, so the frames are interleaved with identical
// channels.
std::vector<int16_t> tono(double hz, int rate, size_t n, double amp, int canales = 1) {
    std::vector<int16_t> m;
    for (size_t i = 0; i < n; ++i) {
        auto v = static_cast<int16_t>(std::lround(amp * std::sin(2 * std::numbers::pi * hz * i / rate)));
        for (int c = 0; c < canales; ++c) m.push_back(v);
    }
    return m;
}

// Amplitude of the component at `hz` (Goertzel over a Hann window, skipping
// `margen` samples at each end to leave the filter's edges out).
double amplitud(const std::vector<int16_t>& x, double hz, int rate, size_t margen = 2000) {
    // x.size() must exceed 2 * margen + 1, or the unsigned subtraction wraps. Each sample is
    // Hann-weighted and fed to the Goertzel recurrence s0 = h·x + 2cos(w)·s1 − s2.
    size_t n = x.size() - 2 * margen;
    double w = 2 * std::numbers::pi * hz / rate;
    double c = 2 * std::cos(w), s1 = 0, s2 = 0, ventana = 0;
    for (size_t i = 0; i < n; ++i) {
        double h = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / (n - 1));
        ventana += h;
        double s0 = h * x[margen + i] + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    // re and im are the DFT bin at hz. A sine of amplitude A gives a magnitude of about A/2 times
    // the window sum, so doubling and dividing by ventana returns about A.
    double re = s1 - s2 * std::cos(w), im = s2 * std::sin(w);
    return 2 * std::sqrt(re * re + im * im) / ventana;
}

// Ratio in decibels: −60 means a thousandth of ref, −70 about 0.0003.
double db(double a, double ref) {
    return 20 * std::log10(a / ref);
}

}  // namespace

// Two writes of 6 samples make 24 data bytes after the 44-byte header. A second close still
// returns true, but a write after close fails.
TEST(WavWriter, HeaderDescribesExactlyTheBytesWritten) {
    TempDir dir;
    WavWriter w;
    ASSERT_TRUE(w.open(dir / "a.wav", 1, 16, 8000));
    std::vector<int16_t> m = {0, 1, -1, 32767, -32768, 0x1234};
    ASSERT_TRUE(w.write(std::span<const int16_t>(m)));
    ASSERT_TRUE(w.write(std::span<const int16_t>(m)));
    EXPECT_EQ(w.data_bytes(), 24u);
    ASSERT_TRUE(w.close());
    EXPECT_TRUE(w.close());
    EXPECT_FALSE(w.write(std::span<const int16_t>(m)));

    std::string s = dir.read("a.wav");
    ASSERT_EQ(s.size(), 44u + 24u);
    EXPECT_EQ(s.substr(0, 4), "RIFF");
    // 36 is "WAVE" (4) plus the fmt chunk (8 + 16) plus the data chunk header (8).
    EXPECT_EQ(lee32(s, 4), 36u + 24u);
    EXPECT_EQ(s.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(lee32(s, 16), 16u);
    EXPECT_EQ(s.substr(20, 16), fmt(1, 1, 8000, 16));
    EXPECT_EQ(s.substr(36, 4), "data");
    EXPECT_EQ(lee32(s, 40), 24u);
    EXPECT_EQ(s.substr(44, 12), pcm(m));
    // 0x1234 is the sixth sample of the first copy, at byte 44 + 10.
    EXPECT_EQ(s.substr(54, 2), "\x34\x12");  // little-endian
}

TEST(WavWriter, UnderASecondLeftOpenReadsAsEmptyAndOddDataGetsItsPadByte) {
    TempDir dir;
    WavWriter w;
    // Two channels of 8 bits with 3 data bytes make an odd data size. The close must add a pad
    // byte, so the file is 48 bytes, data counts 3 and RIFF counts 40.
    ASSERT_TRUE(w.open(dir / "b.wav", 2, 8, 11025));
    const uint8_t tres[] = {1, 2, 3};
    ASSERT_TRUE(w.write(std::span<const uint8_t>(tres)));
    // Until the close the header holds the sizes of an empty file.
    std::string antes = dir.read("b.wav");
    ASSERT_GE(antes.size(), 44u);
    EXPECT_EQ(lee32(antes, 4), 36u);
    EXPECT_EQ(lee32(antes, 40), 0u);
    ASSERT_TRUE(w.close());
    std::string s = dir.read("b.wav");
    ASSERT_EQ(s.size(), 44u + 4u);
    EXPECT_EQ(lee32(s, 4), 36u + 4u);
    EXPECT_EQ(lee32(s, 40), 3u);
    EXPECT_EQ(s[47], '\0');
}

// A recording in progress, as a crash would leave it: what was written up to
// the last second is on disk and counted by the header.
TEST(WavWriter, WhileWritingTheSizesReachTheDiskEverySecond) {
    // 40 frames of 240 samples are 9600 samples, 1.2 s at 8000 Hz. The header must already count
    // at least the first second and never more than was written.
    TempDir dir;
    WavWriter w;
    ASSERT_TRUE(w.open(dir / "d.wav", 1, 16, 8000));
    const std::vector<int16_t> trama(240, 1000);
    for (int k = 0; k < 40; ++k) ASSERT_TRUE(w.write(std::span<const int16_t>(trama)));  // 1.2 s of sound
    WavReader r;
    ASSERT_TRUE(r.read(dir / "d.wav")) << r.error;
    EXPECT_GE(r.frames(), 8000u) << "a second of sound counts";
    EXPECT_LE(r.frames(), 9600u);
    // A second of time counts too, however little was written.
    ASSERT_TRUE(w.write(std::span<const int16_t>(trama)));
    // Waiting past a second makes the next write update the header, even though only one small
    // frame was added since the last update.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    ASSERT_TRUE(w.write(std::span<const int16_t>(trama)));
    ASSERT_TRUE(r.read(dir / "d.wav")) << r.error;
    EXPECT_EQ(r.frames(), 42u * 240);
    ASSERT_TRUE(w.close());
    ASSERT_TRUE(r.read(dir / "d.wav")) << r.error;
    EXPECT_EQ(r.frames(), 42u * 240);
}

#if defined(__linux__)
// The disk fills up (here: the process may not make a file longer than
// 5044 bytes): the writes fail, and the header counts only the sound that
// reached the file, so that the file still reads.
TEST(WavWriter, OnAFullDiskTheHeaderCountsOnlyWhatWasWritten) {
    // The file limit of 44 + 5000 bytes stands in for the full disk. SIGXFSZ is ignored so that an
    // oversize write returns an error instead of ending the process. 100 frames of 480 bytes are
    // far past the limit, and the loop stops at the first failed write.
    TempDir dir;
    WavWriter w;
    ASSERT_TRUE(w.open(dir / "e.wav", 1, 16, 8000));
    const std::vector<int16_t> trama(240, 500);
    auto senal = std::signal(SIGXFSZ, SIG_IGN);
    rlimit antes{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &antes), 0);
    rlimit limite{44 + 5000, antes.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limite), 0);
    bool escrito = true;
    for (int k = 0; k < 100 && escrito; ++k) escrito = w.write(std::span<const int16_t>(trama));
    const bool cerrado = w.close();
    // The limit and signal handler are restored before any assertion can leave the test early.
    setrlimit(RLIMIT_FSIZE, &antes);
    std::signal(SIGXFSZ, senal);
    EXPECT_FALSE(escrito);
    EXPECT_FALSE(cerrado);
    const auto tam = std::filesystem::file_size(dir / "e.wav");
    EXPECT_LE(tam, 44u + 5000);
    WavReader r;
    ASSERT_TRUE(r.read(dir / "e.wav")) << r.error;
    // (tam - 44) / 2 * 2 drops a stray odd byte, so the reader must return every whole sample that
    // reached the file.
    EXPECT_EQ(2 * r.samples.size(), (tam - 44) / 2 * 2) << "every whole sample in the file";
    EXPECT_GT(r.samples.size(), 0u);
    for (int16_t x : r.samples) ASSERT_EQ(x, 500);
}
#endif

TEST(WavWriter, RefusesDataBeyondWhatTheHeaderCanDescribe) {
    TempDir dir;
    // The constructor caps the data bytes at 10. The first 8 fit; the next 8 would make 16, so
    // that write is refused in full and leaves the count at 8.
    WavWriter w(10);
    ASSERT_TRUE(w.open(dir / "c.wav", 1, 16, 8000));
    std::vector<int16_t> cuatro = {1, 2, 3, 4};
    EXPECT_TRUE(w.write(std::span<const int16_t>(cuatro)));
    EXPECT_FALSE(w.write(std::span<const int16_t>(cuatro)));  // refused whole
    EXPECT_EQ(w.data_bytes(), 8u);
    ASSERT_TRUE(w.close());
    WavReader r;
    ASSERT_TRUE(r.read(dir / "c.wav")) << r.error;
    EXPECT_EQ(r.samples, cuatro);
}

// The old 5000-byte file must be truncated: the result is exactly 44 + 4 bytes. The u8 paths check
// folders and names outside ASCII.
TEST(WavWriter, ReplacesAnExistingFileAndWorksInNonAsciiFolders) {
    TempDir dir;
    auto carpeta = dir.path() / std::filesystem::path(u8"grabación ñú");
    std::filesystem::create_directories(carpeta);
    auto ruta = carpeta / std::filesystem::path(u8"señal.wav");
    {
        std::ofstream viejo(ruta, std::ios::binary);
        viejo << std::string(5000, 'x');
    }
    WavWriter w;
    ASSERT_TRUE(w.open(ruta, 1, 16, 8000));
    std::vector<int16_t> m = {7, -7};
    ASSERT_TRUE(w.write(std::span<const int16_t>(m)));
    ASSERT_TRUE(w.close());
    EXPECT_EQ(std::filesystem::file_size(ruta), 48u);
    WavReader r;
    ASSERT_TRUE(r.read(ruta)) << r.error;
    EXPECT_EQ(r.samples, m);
}

// Opening fails for a missing folder, zero channels and 12 bits. Afterwards write is refused, and
// close on a writer with nothing open returns true.
TEST(WavWriter, OpenFailsCleanly) {
    TempDir dir;
    WavWriter w;
    EXPECT_FALSE(w.open(dir / "no_existe" / "x.wav", 1, 16, 8000));
    EXPECT_FALSE(w.is_open());
    EXPECT_FALSE(w.open(dir / "x.wav", 0, 16, 8000));
    EXPECT_FALSE(w.open(dir / "x.wav", 1, 12, 8000));
    std::vector<int16_t> m = {1};
    EXPECT_FALSE(w.write(std::span<const int16_t>(m)));
    EXPECT_TRUE(w.close());
}

// Expects 6 interleaved samples of 2 channels to make 3 frames, with every unknown chunk and the
// pad byte of "odd " skipped.
TEST(WavReader, ReadsPcmAndSkipsUnknownChunks) {
    std::vector<int16_t> m = {100, -100, 32767, -32768, 5, 6};
    // LIST before fmt, an odd-sized chunk with its pad byte between fmt and
    // data, and a chunk after the data.
    std::string datos = riff(bloque("LIST", "INFOISFTabcde") + bloque("fmt ", fmt(1, 2, 22050, 16)) +
                             bloque("odd ", "xyz") + bloque("data", pcm(m)) + bloque("id3 ", "tags"));
    WavReader r;
    ASSERT_TRUE(r.parse(datos)) << r.error;
    EXPECT_EQ(r.channels, 2);
    EXPECT_EQ(r.rate, 22050);
    EXPECT_EQ(r.frames(), 3u);
    EXPECT_EQ(r.samples, m);
}

// The extensible tag 0xFFFE is followed by an extension size of 22, 16 valid bits, a channel mask
// of 4 and the 16-byte sub-format. The data chunk holds 7 bytes, so its final lone byte is
// ignored.
TEST(WavReader, AcceptsExtensiblePcmAndIgnoresAPartialLastFrame) {
    std::string ext = fmt(0xFFFE, 1, 16000, 16);
    pon16(ext, 22);
    pon16(ext, 16);
    pon32(ext, 4);
    pon16(ext, 1);
    ext += std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
    WavReader r;
    ASSERT_TRUE(r.parse(riff(bloque("fmt ", ext) + bloque("data", pcm({1, 2, 3}) + "\x09")))) << r.error;
    EXPECT_EQ(r.rate, 16000);
    EXPECT_EQ(r.samples, (std::vector<int16_t>{1, 2, 3}));
}

// One malformed input: a name for test output, its bytes, and a substring the error text must
// contain.
struct Malo {
    const char* nombre;
    std::string datos;
    const char* error;
};

// Lets gtest print the case name instead of dumping raw bytes.
void PrintTo(const Malo& m, std::ostream* os) {
    *os << m.nombre;
}

class WavMalformado : public ::testing::TestWithParam<Malo> {};

// The reader starts with stale state (9 channels, two samples) to check that a failed parse clears
// it.
TEST_P(WavMalformado, IsRejectedWithAClearText) {
    WavReader r;
    r.channels = 9;
    r.samples = {1, 2};
    EXPECT_FALSE(r.parse(GetParam().datos));
    EXPECT_NE(r.error.find(GetParam().error), std::string::npos) << r.error;
    EXPECT_EQ(r.channels, 0);
    EXPECT_TRUE(r.samples.empty());
}

// The data chunk claims 1000 bytes, but only 6 follow.
std::string grande() {
    std::string s = riff(bloque("fmt ", fmt(1, 1, 8000, 16)));
    s += "data";
    pon32(s, 1000);
    return s + pcm({1, 2, 3});
}

// Block align computes to 0 here, since 1·4/8 truncates.
std::string comprimido() {
    std::string f = fmt(0x11, 1, 8000, 4);  // IMA ADPCM
    return riff(bloque("fmt ", f) + bloque("data", "abcd"));
}

// "fmt_cortado" ends inside the fmt body at byte 30. "sin_data_cortado" ends at byte 40, right
// after the "data" id and before its size. "no_wave" swaps the form type of a bare 12-byte RIFF.
INSTANTIATE_TEST_SUITE_P(
    Casos, WavMalformado,
    ::testing::Values(
        Malo{"vacio", "", "truncada"}, Malo{"corto", "RIFF\x10\0\0\0WA", "truncada"},
        Malo{"no_riff", std::string("RIFX") + std::string(40, '\0'), "no es un WAV"},
        Malo{"no_wave", riff("").replace(8, 4, "AVI "), "no es un WAV"},
        Malo{"fmt_cortado", wav(1, 8000, {1, 2}).substr(0, 30), "truncada"},
        Malo{"sin_data_cortado", wav(1, 8000, {1, 2}).substr(0, 40), "truncado"},
        Malo{"sin_fmt", riff(bloque("data", pcm({1}))), "fmt"},
        Malo{"sin_data", riff(bloque("fmt ", fmt(1, 1, 8000, 16))), "bloque de datos"},
        Malo{"comprimido", comprimido(), "comprimido"},
        Malo{"8_bits", riff(bloque("fmt ", fmt(1, 1, 8000, 8)) + bloque("data", "ab")), "16 bits"},
        Malo{"sin_canales", riff(bloque("fmt ", fmt(1, 0, 8000, 16)) + bloque("data", "ab")), "canales"},
        Malo{"rate_absurdo", wav(1, 5000000, {1}), "frecuencia"},
        Malo{"data_mayor_que_archivo", grande(), "truncado"}));

// A missing file fails with "no se pudo abrir" and leaves no samples behind.
TEST(WavReader, ReadsFilesAndReportsMissingOnes) {
    TempDir dir;
    dir.write("x.wav", wav(1, 8000, {4, 5, 6}));
    WavReader r;
    ASSERT_TRUE(r.read(dir / "x.wav")) << r.error;
    EXPECT_EQ(r.samples, (std::vector<int16_t>{4, 5, 6}));
    EXPECT_FALSE(r.read(dir / "nada.wav"));
    EXPECT_NE(r.error.find("no se pudo abrir"), std::string::npos);
    EXPECT_TRUE(r.samples.empty());
}

TEST(A48kMono, StereoAt44100KeepsLengthRatioFrequencyAndAverage) {
    // Left carries a 1 kHz tone, right silence: the mix has half its amplitude.
    const size_t n = 44100;
    std::vector<int16_t> x;
    auto t = tono(1000, 44100, n, 20000);
    for (size_t i = 0; i < n; ++i) {
        x.push_back(t[i]);
        x.push_back(0);
    }
    auto y = a_48k_mono(x, 2, 44100);
    // The ratio is 48000/44100 = 160/147, rounded up: 44100·160 + 146 over 147 gives exactly
    // 48000.
    EXPECT_EQ(y.size(), (n * 160 + 146) / 147);
    EXPECT_NEAR(amplitud(y, 1000, 48000), 10000, 100);
    // Energy stays at 1 kHz: a neighbouring frequency holds nothing.
    EXPECT_LT(db(amplitud(y, 1200, 48000), 10000), -60);
}

struct Caso {
    int rate;
    double hz;     // a tone in the passband
    double falso;  // where an image or alias of it would land at 48 kHz
};

void PrintTo(const Caso& c, std::ostream* os) {
    *os << c.rate;
}

class Conversion : public ::testing::TestWithParam<Caso> {};

// One second at any input rate should give about 48000 samples. The tone must stay within 2% of
// 16000, and its image must sit at least 70 dB below it.
TEST_P(Conversion, KeepsTheToneAndRejectsImages) {
    const Caso c = GetParam();
    const size_t n = static_cast<size_t>(c.rate);  // one second
    auto y = a_48k_mono(tono(c.hz, c.rate, n, 16000), 1, c.rate);
    EXPECT_NEAR(static_cast<double>(y.size()), 48000.0, 1.0);
    double a = amplitud(y, c.hz, 48000);
    EXPECT_NEAR(a, 16000, 16000 * 0.02);
    EXPECT_LT(db(amplitud(y, c.falso, 48000), a), -70) << "at " << c.falso << " Hz";
}

// Each false frequency is rate minus tone: 16000 − 6000, 22050 − 9000 and 7999 − 3000.
INSTANTIATE_TEST_SUITE_P(Tasas, Conversion,
                         ::testing::Values(Caso{8000, 3000, 5000},  // the first image: rate − tone
                                           Caso{16000, 6000, 10000}, Caso{22050, 9000, 13050},
                                           // 44.1 kHz − 15 kHz = 29.1 kHz folds to 18.9 kHz at 48 kHz
                                           Caso{44100, 15000, 18900},
                                           // no exact polyphase table for this one
                                           Caso{7999, 3000, 4999}));

TEST(A48kMono, DownsamplingKeepsThePassbandAndRemovesWhatWouldAlias) {
    // 30 kHz at 96 kHz would fold to 18 kHz at 48 kHz.
    auto alto = tono(30000, 96000, 96000, 10000);
    auto bajo = tono(10000, 96000, 96000, 10000);
    // Each tone peaks at 10000, so the sum stays within ±20000 and fits int16.
    for (size_t i = 0; i < alto.size(); ++i) alto[i] = static_cast<int16_t>(alto[i] + bajo[i]);
    auto y = a_48k_mono(alto, 1, 96000);
    EXPECT_EQ(y.size(), 48000u);
    EXPECT_NEAR(amplitud(y, 10000, 48000), 10000, 200);
    EXPECT_LT(db(amplitud(y, 18000, 48000), 10000), -70);
}

// Same-rate mono must come back unchanged. A DC level of 1000 at 8000 Hz must hold within 1 once
// 1000 samples are left out at each end.
TEST(A48kMono, SameRateMonoIsUnchangedAndDcKeepsItsLevel) {
    auto x = tono(440, 48000, 1000, 12000);
    EXPECT_EQ(a_48k_mono(x, 1, 48000), x);
    std::vector<int16_t> dc(8000, 1000);
    auto y = a_48k_mono(dc, 1, 8000);
    ASSERT_EQ(y.size(), 48000u);
    for (size_t i = 1000; i < y.size() - 1000; ++i) ASSERT_NEAR(y[i], 1000, 1) << i;
}
