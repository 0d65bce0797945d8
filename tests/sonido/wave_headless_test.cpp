// The backends for machines without a sound card, under MicIn and SpeakerOut,
// on a clock the test moves by hand: a WAV file as the microphone and the
// paced null output.

#include "core/sonido/wave_headless.h"
#include "esperar.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "core/sonido/audio.h"
#include "core/sonido/remuestreo.h"
#include "core/sonido/wav.h"
#include "temp_dir.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;

using corvane::test::esperar;

// A clock that moves only when avanza is called, starting at one second (1000000000 ns). The
// counter sits behind a shared_ptr so that every clock handed out by reloj() reads the same value,
// and it is atomic because the backend's thread reads it while the test advances it.
struct RelojDeMano {
    std::shared_ptr<std::atomic<int64_t>> ns = std::make_shared<std::atomic<int64_t>>(1000000000);
    // The lambda copies the shared pointer and not the value, so later calls to avanza show
    // through a clock already given to WaveArchivo or WaveNula.
    RelojWave reloj() const {
        return [n = ns] { return std::chrono::nanoseconds(n->load()); };
    }
    void avanza(std::chrono::microseconds d) {
        *ns += std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
    }
};

// Collects each frame MicIn delivers. The callback runs on the capture thread while the test
// reads, so every access takes the mutex.
struct Capturas {
    std::mutex m;
    std::vector<std::vector<int16_t>> tramas;
    MicIn::OnFrame on_frame() {
        return [this](Pcm p) {
            std::vector<int16_t> s(p.size() / 2);
            // Little-endian 16-bit samples, low byte first: the bytes 0x34, 0x12 give 0x1234.
            for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<int16_t>(p[2 * i] | (p[2 * i + 1] << 8));
            std::lock_guard l(m);
            tramas.push_back(std::move(s));
        };
    }
    size_t n() {
        std::lock_guard l(m);
        return tramas.size();
    }
    std::vector<int16_t> trama(size_t i) {
        std::lock_guard l(m);
        return tramas.at(i);
    }
};

class WaveArchivoTest : public ::testing::Test {
protected:
    // 1600 stereo frames at 16 kHz, which is 0.1 s. a_48k_mono turns them into 1600 × 3 = 4800
    // mono samples at 48 kHz, which the assertion checks.
    void SetUp() override {
        // 0.1 s of stereo at 16 kHz: 4800 samples at 48 kHz, three and a third frames.
        for (int i = 0; i < 1600; ++i) {
            // The left channel runs over -10000..9999 and the right over 0..7999, so a mix-up of
            // the channels shows in the expected data.
            estereo.push_back(static_cast<int16_t>((i * 37) % 20000 - 10000));
            estereo.push_back(static_cast<int16_t>((i * 11) % 8000));
        }
        WavWriter w;
        ASSERT_TRUE(w.open(dir / "voz.wav", 2, 16, 16000));
        ASSERT_TRUE(w.write(std::span<const int16_t>(estereo)));
        ASSERT_TRUE(w.close());
        esperado = a_48k_mono(estereo, 2, 16000);
        ASSERT_EQ(esperado.size(), 4800u);
    }

    // Moves the clock one frame on and waits for that frame.
    void una_trama(MicIn&) {
        const size_t antes = cap.n();
        // At 48 kHz, 30 ms is exactly one 1440-sample frame, so each call expects exactly one more
        // capture.
        reloj.avanza(30ms);
        ASSERT_TRUE(esperar([&] { return cap.n() == antes + 1; }));
    }

    test::TempDir dir;
    std::vector<int16_t> estereo, esperado;
    RelojDeMano reloj;
    Capturas cap;
};

TEST_F(WaveArchivoTest, EntregaElArchivoA48kAlRitmoDelRelojYLuegoSilencio) {
    auto w = std::make_shared<WaveArchivo>(dir / "voz.wav", reloj.reloj());
    std::atomic<int> fines{0};
    w->al_terminar([&] { ++fines; });
    // With 1440 samples at 48000 Hz, each frame falls due every 30 ms of the hand clock.
    MicIn mic(cap.on_frame(), 48000, 1440, -1, 8, w);
    ASSERT_TRUE(mic.start()) << mic.error;

    // 29 ms is one millisecond short of a frame. The real 60 ms sleep shows that wall time alone
    // brings no frame.
    reloj.avanza(29ms);
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(cap.n(), 0u) << "nothing before a whole frame's time";
    reloj.avanza(1ms);
    ASSERT_TRUE(esperar([&] { return cap.n() == 1; }));
    for (int k = 1; k < 4; ++k) una_trama(mic);
    // Frames 0..3 hold the file, the last one padded with silence.
    for (size_t k = 0; k < 4; ++k) {
        auto t = cap.trama(k);
        ASSERT_EQ(t.size(), 1440u);
        for (size_t i = 0; i < 1440; ++i) {
            // 4800 samples fill frames 0–2 (4320 samples). Frame 3 takes the last 480 samples and
            // then 960 zeros.
            const size_t n = k * 1440 + i;
            ASSERT_EQ(t[i], n < esperado.size() ? esperado[n] : 0) << k << " " << i;
        }
    }
    EXPECT_FALSE(w->terminado()) << "the frame with the last samples is not the end yet";
    EXPECT_EQ(fines.load(), 0);

    // The fifth frame lies wholly past the file. Only then does terminado turn true and the end
    // callback run, once.
    una_trama(mic);
    EXPECT_TRUE(w->terminado());
    EXPECT_EQ(fines.load(), 1);
    auto silencio = cap.trama(4);
    EXPECT_TRUE(std::all_of(silencio.begin(), silencio.end(), [](int16_t x) { return x == 0; }));
    // Frames 5–7. fines staying at 1 shows that the end callback does not run again on later
    // silent frames.
    for (int k = 0; k < 3; ++k) una_trama(mic);
    EXPECT_EQ(fines.load(), 1);

    // Several frames falling due at once come out together, in order.
    reloj.avanza(90ms);
    // Eight frames came before (0–7). 90 ms is three frames' time, so the count reaches 11.
    ASSERT_TRUE(esperar([&] { return cap.n() == 11; }));

    // Every opening starts the file again.
    mic.stop();
    // After stop and start, terminado is false again and the next frame, index 11, is the file's
    // first 1440 samples.
    ASSERT_TRUE(mic.start());
    EXPECT_FALSE(w->terminado());
    una_trama(mic);
    EXPECT_EQ(cap.trama(11), std::vector<int16_t>(esperado.begin(), esperado.begin() + 1440));
    mic.stop();
}

TEST_F(WaveArchivoTest, OtraFrecuenciaDelDispositivoSeConvierte) {
    auto w = std::make_shared<WaveArchivo>(dir / "voz.wav", reloj.reloj());
    // A device rate of 8000 Hz with 240-sample frames, which is again 30 ms per frame.
    MicIn mic(cap.on_frame(), 8000, 240, -1, 4, w);
    ASSERT_TRUE(mic.start()) << mic.error;
    una_trama(mic);
    std::vector<float> x(esperado.begin(), esperado.end());
    // The first 240 samples of the 48 kHz data resampled to 8 kHz, allowed to differ by one step
    // of rounding.
    auto y = remuestrea(x, 48000, 8000);
    auto t = cap.trama(0);
    ASSERT_EQ(t.size(), 240u);
    for (size_t i = 0; i < 240; ++i) EXPECT_NEAR(t[i], y[i], 1.0) << i;
}

TEST_F(WaveArchivoTest, ArchivoIlegibleOLargoFallaConSuNombre) {
    dir.write("basura.wav", "esto no es un wav");
    {
        WavWriter w;
        ASSERT_TRUE(w.open(dir / "largo.wav", 1, 16, 8000));
        // 8000 × 601 samples of mono at 8 kHz last 601 s, one second over the ten-minute limit
        // named in the expected error.
        ASSERT_TRUE(w.write(std::span<const int16_t>(std::vector<int16_t>(8000 * 601))));
        ASSERT_TRUE(w.close());
    }
    struct Caso {
        std::string archivo, error;
    };
    for (const Caso& c :
         {Caso{"no_existe.wav",
               "no se pudo abrir el microfono (no_existe.wav: no se pudo abrir el archivo WAV)"},
          Caso{"basura.wav",
               "no se pudo abrir el microfono (basura.wav: el archivo no es un WAV (RIFF WAVE))"},
          Caso{"largo.wav", "no se pudo abrir el microfono (largo.wav: dura más de 10 minutos)"}}) {
        auto w = std::make_shared<WaveArchivo>(dir / c.archivo, reloj.reloj());
        MicIn mic(cap.on_frame(), 48000, 1440, -1, 8, w);
        // The file is read when start is called, so each bad file shows up as a failed start
        // carrying the file name and the reason.
        EXPECT_FALSE(mic.start());
        EXPECT_EQ(mic.error, c.error);
        EXPECT_FALSE(mic.running());
    }
}

TEST_F(WaveArchivoTest, SinArchivoEsSilencioQueNoTermina) {
    std::atomic<int> fines{0};
    // An empty path gives endless silence, which never counts as finished.
    auto w = std::make_shared<WaveArchivo>(std::filesystem::path{}, reloj.reloj());
    w->al_terminar([&] { ++fines; });
    MicIn mic(cap.on_frame(), 48000, 1440, -1, 8, w);
    ASSERT_TRUE(mic.start());
    for (int k = 0; k < 5; ++k) una_trama(mic);
    for (size_t k = 0; k < 5; ++k) {
        auto t = cap.trama(k);
        EXPECT_TRUE(std::all_of(t.begin(), t.end(), [](int16_t x) { return x == 0; }));
    }
    EXPECT_FALSE(w->terminado());
    EXPECT_EQ(fines.load(), 0);
    // The next opening reads the file set meanwhile.
    mic.stop();
    // The new path is read at the next start, not while capture runs.
    w->pon_archivo(dir / "voz.wav");
    ASSERT_TRUE(mic.start());
    una_trama(mic);
    EXPECT_EQ(cap.trama(5), std::vector<int16_t>(esperado.begin(), esperado.begin() + 1440));
}

TEST_F(WaveArchivoTest, SoloCaptura) {
    WaveArchivo w(dir / "voz.wav", reloj.reloj());
    // WaveArchivo serves only capture, so opening for playback gives no device and a non-empty
    // error text.
    auto r = w.abrir(platform::WaveDirection::reproduccion, {8000, 1, 16}, -1, 10, 480);
    EXPECT_FALSE(r.dispositivo);
    EXPECT_FALSE(r.error.texto.empty());
    // The capture list starts with the entry -1.
    EXPECT_EQ(w.listar(platform::WaveDirection::captura).front().first, -1);
}

TEST(WaveNula, ConsumeAlRitmoDeUnDispositivo) {
    RelojDeMano reloj;
    auto nula = std::make_shared<WaveNula>(reloj.reloj());
    // Each 240-sample frame at 8 kHz is 480 bytes of 16-bit mono and lasts 30 ms.
    SpeakerOut spk(8000, 240, -1, 10, 6, 60, nula);
    ASSERT_TRUE(spk.start()) << spk.error;
    // 16 buffers of one frame each, filled with k so they differ.
    for (int k = 0; k < 16; ++k) spk.play(Pcm(480, static_cast<uint8_t>(k)));
    // Ten buffers take ten frames at once; the rest wait for the clock.
    ASSERT_TRUE(esperar([&] { return nula->bytes_reproducidos() == 10u * 480; }));
    // The real-time sleep shows no more is consumed without the clock; 16 − 10 leaves 6 queued.
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(nula->bytes_reproducidos(), 10u * 480);
    EXPECT_EQ(spk.queued(), 6u);
    // One frame's time frees room for exactly one more buffer.
    reloj.avanza(30ms);
    ASSERT_TRUE(esperar([&] { return nula->bytes_reproducidos() == 11u * 480; }));
    // 30 + 59 = 89 ms since the first step: the frame at 60 ms falls due, the one at 90 ms does
    // not, so the count stops at 12.
    reloj.avanza(59ms);
    ASSERT_TRUE(esperar([&] { return nula->bytes_reproducidos() == 12u * 480; }));
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(nula->bytes_reproducidos(), 12u * 480);
    // A whole second is more than the four remaining frames' time, so the queue empties and all 16
    // buffers are counted.
    reloj.avanza(1s);
    ASSERT_TRUE(esperar([&] { return spk.queued() == 0; }));
    EXPECT_EQ(nula->bytes_reproducidos(), 16u * 480);
    spk.stop();

    // WaveNula is playback only, so a capture open gives no device.
    auto r = nula->abrir(platform::WaveDirection::captura, {48000, 1, 16}, -1, 8, 2880);
    EXPECT_FALSE(r.dispositivo);
}

}  // namespace
}  // namespace corvane
