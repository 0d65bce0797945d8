// The winmm backend under Wine, in two setups. Plain: Wine finds no sound
// device, and every open, the default device's included, answers
// MMSYSERR_BADDEVICEID (2). With CORVANE_WAVE_NULL set (and ALSA's "null"
// device made the default by the test's ALSA setup), Wine's own ALSA driver
// gives one capture and one playback device. Null has no clock, so nothing
// here is timed.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "core/sonido/audio.h"
#include "esperar.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using Reloj = std::chrono::steady_clock;

// Only whether the variable is set matters, not its value.
bool con_null() {
    return std::getenv("CORVANE_WAVE_NULL") != nullptr;
}

using corvane::test::esperar;

// Covers the plain setup and skips itself when the null device is in use.
class Winmm : public ::testing::Test {
protected:
    void SetUp() override {
        if (con_null()) GTEST_SKIP() << "describes Wine without sound devices";
    }
};

// With no device, each list holds only the default entry -1.
TEST_F(Winmm, ListasSoloConElPredeterminado) {
    std::vector<platform::WaveDeviceEntry> solo{{-1, "Predeterminado de Windows"}};
    EXPECT_EQ(listar_micros(), solo);
    EXPECT_EQ(listar_altavoces(), solo);
}

TEST_F(Winmm, AperturaFallidaConElCodigoDeWinmm) {
    // The default -1, another negative value and two indices all fail. The message carries winmm's
    // code 2 for both directions.
    for (int dev : {-1, -5, 0, 3}) {
        MicIn mic([](Pcm) {}, 48000, 1440, dev);
        EXPECT_FALSE(mic.start()) << dev;
        EXPECT_EQ(mic.error, "no se pudo abrir el microfono (winmm 2)") << dev;
        EXPECT_FALSE(mic.running());
        // stop is called even after a failed start.
        mic.stop();

        SpeakerOut spk(8000, 240, dev);
        EXPECT_FALSE(spk.start()) << dev;
        EXPECT_EQ(spk.error, "no se pudo abrir la salida de audio (winmm 2)") << dev;
        EXPECT_FALSE(spk.running());
        spk.stop();
    }
}

// Skips unless the null setup is in use, so only one of the two fixtures runs in any run.
class WinmmNull : public ::testing::Test {
protected:
    void SetUp() override {
        if (!con_null()) GTEST_SKIP() << "needs Wine over ALSA's null device";
    }
};

TEST_F(WinmmNull, UnDispositivoEnCadaLista) {
    // The default entry is followed by the one device Wine's ALSA driver gives at index 0.
    EXPECT_EQ(listar_micros(), (std::vector<platform::WaveDeviceEntry>{{-1, "Predeterminado de Windows"},
                                                                       {0, "In: default"}}));
    EXPECT_EQ(listar_altavoces(), (std::vector<platform::WaveDeviceEntry>{{-1, "Predeterminado de Windows"},
                                                                          {0, "Out: default"}}));
}

// The same MicIn starts and stops twice for each device. Frames add up across rounds, so at least
// 12 are wanted after the first and 24 after the second.
TEST_F(WinmmNull, CapturaEnTramasEnterasYRepetible) {
    for (int dev : {-1, -5, 0}) {
        std::mutex m;
        std::vector<Pcm> tramas;
        MicIn mic(
            [&](Pcm p) {
                std::lock_guard l(m);
                tramas.push_back(std::move(p));
            },
            48000, 1440, dev);
        for (int vuelta = 1; vuelta <= 2; ++vuelta) {
            ASSERT_TRUE(mic.start()) << mic.error;
            ASSERT_TRUE(esperar([&] {
                std::lock_guard l(m);
                return tramas.size() >= 12u * vuelta;
            })) << dev;
            mic.stop();
            EXPECT_FALSE(mic.running());
        }
        std::lock_guard l(m);
        for (const Pcm& p : tramas) {
            // 1440 samples × 2 bytes gives 2880 bytes. The null device only gives zeros.
            ASSERT_EQ(p.size(), 2880u);
            EXPECT_TRUE(std::all_of(p.begin(), p.end(), [](auto b) { return b == 0; }));
        }
    }
}

TEST_F(WinmmNull, ReproduccionVaciaLaCola) {
    for (int dev : {-1, -5, 0}) {
        SpeakerOut spk(8000, 240, dev);
        for (int vuelta = 1; vuelta <= 2; ++vuelta) {
            ASSERT_TRUE(spk.start()) << spk.error;
            // Every third buffer (n = 0, 3, …, 24, nine of them) is 960 bytes and the other
            // sixteen are 480, so buffers of one and two frames mix.
            for (int n = 0; n < 25; ++n) spk.play(Pcm(n % 3 ? 480 : 960, 0x22));
            // An empty queue alone is not enough: sonando must also be false before stop.
            ASSERT_TRUE(esperar([&] { return spk.queued() == 0 && !spk.sonando(); })) << dev;
            spk.stop();
            EXPECT_FALSE(spk.running());
        }
    }
}

// Index 1 lies past the one real device, and winmm answers code 2 as if there were no device.
TEST_F(WinmmNull, IndiceFueraDeLaLista) {
    MicIn mic([](Pcm) {}, 48000, 1440, 1);
    EXPECT_FALSE(mic.start());
    EXPECT_EQ(mic.error, "no se pudo abrir el microfono (winmm 2)");
    SpeakerOut spk(8000, 240, 1);
    EXPECT_FALSE(spk.start());
    EXPECT_EQ(spk.error, "no se pudo abrir la salida de audio (winmm 2)");
}

}  // namespace
}  // namespace corvane
