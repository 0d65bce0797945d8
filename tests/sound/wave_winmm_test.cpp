// The winmm backend as Wine runs it on a machine without sound devices:
// no capture or playback device, and every open, the default device's
// included, answers MMSYSERR_BADDEVICEID (2).

#include <gtest/gtest.h>

#include "core/audio.h"

namespace corvane {
namespace {

bool sin_dispositivos() {
    return listar_micros().size() == 1 && listar_altavoces().size() == 1;
}

TEST(Winmm, ListasSoloConElPredeterminado) {
    std::vector<platform::WaveDeviceEntry> solo{{-1, "Predeterminado de Windows"}};
    EXPECT_EQ(listar_micros(), solo);
    EXPECT_EQ(listar_altavoces(), solo);
}

TEST(Winmm, AperturaFallidaConElCodigoDeWinmm) {
    if (!sin_dispositivos()) GTEST_SKIP() << "this machine has sound devices";
    for (int dev : {-1, -5, 0, 3}) {
        MicIn mic([](Pcm) {}, 48000, 1440, dev);
        EXPECT_FALSE(mic.start()) << dev;
        EXPECT_EQ(mic.error, "no se pudo abrir el microfono (winmm 2)") << dev;
        EXPECT_FALSE(mic.running());
        mic.stop();

        SpeakerOut spk(8000, 240, dev);
        EXPECT_FALSE(spk.start()) << dev;
        EXPECT_EQ(spk.error, "no se pudo abrir la salida de audio (winmm 2)") << dev;
        EXPECT_FALSE(spk.running());
        spk.stop();
    }
}

}  // namespace
}  // namespace corvane
