// MicIn and SpeakerOut on the simulated wave device, and the tones. The
// device's clock moves only when a test advances it; the capture and playback
// threads run in real time and are waited for.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "core/sonido/audio.h"
#include "esperar.h"
#include "platform/fake/wave_fake.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using platform::FakeWave;
using platform::WaveDirection;
using Reloj = std::chrono::steady_clock;

using corvane::test::esperar;

// Time for the threads to do something they must not do.
void pausa() {
    // A real-time sleep. The fake device's clock does not move during it, so whatever the threads
    // do in these 80 ms happens at the same device time.
    std::this_thread::sleep_for(80ms);
}

// Builds a frame of `bytes` bytes where byte i is (n*7 + i) % 251. For n = 1 it starts 7, 8, 9 and
// so on, so frames with different n compare unequal. For n ≥ 1 no frame of two or more bytes is
// all zeros, which the muted test relies on.
Pcm trama(int n, std::size_t bytes = 480) {
    Pcm p(bytes);
    for (std::size_t i = 0; i < bytes; ++i) p[i] = static_cast<std::uint8_t>((n * 7 + i) % 251);
    return p;
}

// Counts exact matches of s among the call names the fake has recorded, such as "anadir 0" or
// "cerrar".
std::size_t cuenta(const std::vector<std::string>& v, const std::string& s) {
    return static_cast<std::size_t>(std::count(v.begin(), v.end(), s));
}

// Converts a steady_clock span to seconds as a double, for the wall-time bounds in the stop and
// tone tests.
double segundos(Reloj::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Each test gets a fresh fake device and speaker, so write lists and the device clock start from
// zero.
class Altavoz : public ::testing::Test {
protected:
    std::shared_ptr<FakeWave> fake = std::make_shared<FakeWave>();
    // The tests bear out this reading: 8000 Hz, 240 samples per frame, default device, 10 device
    // buffers, a prebuffer of 6 frames and at most 60 queued. 240 / 8000 = 30 ms per frame, and at
    // 16 bits that is 480 bytes.
    SpeakerOut spk{8000, 240, -1, 10, 6, 60, fake};

    // Every write the speaker thread hands to the fake, in order, with its data, buffer index,
    // hand-over time and start time.
    std::size_t escritas() { return fake->escrituras().size(); }

    // Plays frames first..last and waits until they are all with the device
    // and the jitter buffer is gathering again.
    void lote(int primera, int ultima) {
        // Counting from the writes already made lets lote follow earlier batches in the same test.
        std::size_t antes = escritas();
        for (int n = primera; n <= ultima; ++n) spk.play(trama(n));
        // The !sonando() check means the player went back to gathering a prebuffer after the
        // batch. As a fatal assertion in a helper, a timeout ends only lote, not the calling test.
        ASSERT_TRUE(esperar([&] { return escritas() == antes + (ultima - primera + 1) && !spk.sonando(); }));
    }
};

// Prebuffer of six: five frames stay queued with nothing written, and the sixth releases all six
// at once.
TEST_F(Altavoz, CincoTramasCallanYLaSextaEntregaLasSeisJuntas) {
    ASSERT_TRUE(spk.start());
    for (int n = 1; n <= 5; ++n) spk.play(trama(n));
    pausa();
    EXPECT_EQ(escritas(), 0u);
    EXPECT_EQ(spk.queued(), 5u);
    EXPECT_FALSE(spk.sonando());

    spk.play(trama(6));
    ASSERT_TRUE(esperar([&] { return escritas() == 6; }));
    auto w = fake->escrituras();
    for (std::size_t k = 0; k < 6; ++k) {
        EXPECT_EQ(w[k].datos, trama(static_cast<int>(k) + 1)) << k;
        EXPECT_EQ(w[k].buffer, k) << "lowest free buffer first";
        // The device clock has not moved, so equal times show all six went out in one hand-over.
        EXPECT_EQ(w[k].cuando, w[0].cuando) << "handed over together, without waiting for the device";
    }
}

TEST_F(Altavoz, SobrantesEsperanALaSiguienteRecepcion) {
    ASSERT_TRUE(spk.start());
    lote(1, 6);
    // 180 ms is six frames of 30 ms, so the device plays the whole batch and runs dry. Frames 7 to
    // 9 then gather a fresh prebuffer instead of going straight out.
    fake->avanzar(180ms);

    for (int n = 7; n <= 9; ++n) spk.play(trama(n));
    pausa();
    EXPECT_EQ(escritas(), 6u);
    EXPECT_EQ(spk.queued(), 3u);

    for (int n = 10; n <= 12; ++n) spk.play(trama(n));
    ASSERT_TRUE(esperar([&] { return escritas() == 12; }));
    auto w = fake->escrituras();
    for (std::size_t k = 6; k < 12; ++k) {
        EXPECT_EQ(w[k].datos, trama(static_cast<int>(k) + 1));
        // All six buffers finished by 180 ms, so the second batch takes buffers 0 to 5 again.
        EXPECT_EQ(w[k].buffer, k - 6) << "buffers freed by the device are reused from the lowest";
    }
}

// A frame that comes while the device still plays its last few buffers
// follows them at once: gathering a whole prebuffer again would leave the
// device silent meanwhile.
TEST_F(Altavoz, MientrasElDispositivoTocaSusUltimosBuffersLaTramaSigueSinHueco) {
    ASSERT_TRUE(spk.start());
    lote(1, 6);
    // 60 ms is two 30 ms frames played out of six.
    fake->avanzar(60ms);  // four buffers left
    spk.play(trama(7));
    ASSERT_TRUE(esperar([&] { return escritas() == 7; }));
    auto w = fake->escrituras();
    EXPECT_EQ(w[6].datos, trama(7));
    // The sixth frame starts at 150 ms and ends at 180 ms, so frame 7 is scheduled at 6 × 30 ms
    // with no gap.
    EXPECT_EQ(w[6].inicio, 180ms) << "right after the sixth";
    EXPECT_EQ(spk.queued(), 0u);

    // Once the device has run dry, the prebuffer is gathered again.
    fake->avanzar(150ms);
    for (int n = 8; n <= 10; ++n) spk.play(trama(n));
    pausa();
    EXPECT_EQ(escritas(), 7u);
    EXPECT_EQ(spk.queued(), 3u);
}

TEST_F(Altavoz, FlushYStopVacianLaCola) {
    ASSERT_TRUE(spk.start());
    lote(1, 6);
    for (int n = 7; n <= 9; ++n) spk.play(trama(n));
    // After lote the player is gathering, so frames 7 to 9 are only queued. Flush drops them
    // before they reach the prebuffer of six.
    spk.flush();
    EXPECT_EQ(spk.queued(), 0u);

    for (int n = 10; n <= 12; ++n) spk.play(trama(n));
    spk.stop();
    EXPECT_EQ(spk.queued(), 0u);
    // Neither the flushed nor the stopped frames were ever written.
    EXPECT_EQ(escritas(), 6u);
}

TEST_F(Altavoz, ElDispositivoGuardaDiezTramasYMarcaElRitmo) {
    // Queued before the start: a player that ran dry between two plays would
    // gather its prebuffer again and hold the rest back.
    for (int n = 1; n <= 12; ++n) spk.play(trama(n));
    // With all twelve queued, start fills the ten device buffers at once and keeps two back.
    ASSERT_TRUE(spk.start());
    ASSERT_TRUE(esperar([&] { return escritas() == 10; }));
    pausa();
    EXPECT_EQ(escritas(), 10u);
    EXPECT_EQ(spk.queued(), 2u);

    // Each 30 ms frees the oldest buffer. Frame 11 goes into buffer 0 at 30 ms, and frame 12 into
    // buffer 1 at 60 ms.
    fake->avanzar(30ms);
    ASSERT_TRUE(esperar([&] { return escritas() == 11; }));
    fake->avanzar(30ms);
    ASSERT_TRUE(esperar([&] { return escritas() == 12; }));
    auto w = fake->escrituras();
    EXPECT_EQ(w[10].buffer, 0u);
    EXPECT_EQ(w[11].buffer, 1u);
    EXPECT_EQ(w[10].cuando, 30ms);
    EXPECT_EQ(w[11].cuando, 60ms);
    // Each starts where the one before it ends, however early it came.
    for (std::size_t k = 0; k < 12; ++k) EXPECT_EQ(w[k].inicio, 30ms * k) << k;
}

TEST_F(Altavoz, SesentaTramasComoMaximoTiraLaMasVieja) {
    // Frame 61 exceeds the cap of 60 and pushes out frame 1. Frame 62 then pushes out frame 2, so
    // the queue holds 3 to 62.
    for (int n = 1; n <= 61; ++n) spk.play(trama(n));
    EXPECT_EQ(spk.queued(), 60u);
    spk.play(trama(62));
    EXPECT_EQ(spk.queued(), 60u);

    ASSERT_TRUE(spk.start());
    ASSERT_TRUE(esperar([&] { return escritas() == 10; }));
    auto w = fake->escrituras();
    // Ten device buffers take the head of the queue, frames 3 to 12.
    EXPECT_EQ(w[0].datos, trama(3));
    EXPECT_EQ(w[9].datos, trama(12));
}

TEST_F(Altavoz, LongitudDeLasTramas) {
    struct Caso {
        std::size_t bytes;
        std::size_t escritos;
    };
    // Each pair is the bytes played and the bytes expected at the device. Frames over 480 bytes
    // are cut to 480, and shorter ones, down to an empty frame, are written as they are.
    const Caso casos[] = {{960, 480}, {480, 480}, {481, 480}, {100, 100}, {2, 2}, {0, 0}};
    ASSERT_TRUE(spk.start());
    // Six frames exactly fill the prebuffer, so all six cases are written together.
    for (int n = 0; n < 6; ++n) spk.play(trama(n, casos[n].bytes));
    ASSERT_TRUE(esperar([&] { return escritas() == 6; }));
    auto w = fake->escrituras();
    for (int n = 0; n < 6; ++n) {
        Pcm esperado = trama(n, casos[n].bytes);
        esperado.resize(casos[n].escritos);
        EXPECT_EQ(w[n].datos, esperado) << casos[n].bytes << " bytes";
    }
}

TEST_F(Altavoz, SilenciadoEscribeCerosAlMismoRitmo) {
    // Each run builds its own fake and speaker, so both runs start from device time zero and their
    // timings can be compared.
    auto ejecutar = [](bool silencio) {
        auto fake = std::make_shared<FakeWave>();
        SpeakerOut spk(8000, 240, -1, 10, 6, 60, fake);
        spk.set_muted(silencio);
        EXPECT_TRUE(spk.start());
        std::size_t total = 0;
        // Bursts of 6, 8 and 13 frames, 27 in all. The last burst is larger than the ten device
        // buffers.
        for (int rafaga : {6, 8, 13}) {
            // Sizes alternate between 320 and 480 bytes, so muting must keep each frame's length
            // and not only its timing.
            for (int n = 0; n < rafaga; ++n) spk.play(trama(n + 1, n % 2 ? 480 : 320));
            total += static_cast<std::size_t>(rafaga);
            // The device's time moves only once the thread has handed over
            // all it can: no frame in flight, and the queue empty or every
            // device buffer taken.
            for (;;) {
                EXPECT_TRUE(esperar([&] {
                    std::size_t q = spk.queued();
                    // Either every played frame has been written, or the frames still queued are
                    // blocked because all ten device buffers are busy.
                    return fake->escrituras().size() + q == total && (q == 0 || fake->en_cola() == 10);
                }));
                if (fake->escrituras().size() >= total) break;
                // One frame time of device play frees a buffer for the next queued frame.
                fake->avanzar(30ms);
            }
            // A long gap lets the device run dry, so the next burst gathers its prebuffer again.
            fake->avanzar(500ms);
        }
        return fake->escrituras();
    };
    auto sonido = ejecutar(false);
    auto silencio = ejecutar(true);
    ASSERT_EQ(sonido.size(), 27u);
    ASSERT_EQ(silencio.size(), sonido.size());
    // Writes 14 to 23 fill the ten buffers from the third burst, so write 24 must wait for the
    // device to free one.
    EXPECT_NE(sonido[24].cuando, sonido[23].cuando) << "the last burst had to wait for the device";
    for (std::size_t k = 0; k < sonido.size(); ++k) {
        EXPECT_EQ(silencio[k].cuando, sonido[k].cuando) << k;
        EXPECT_EQ(silencio[k].datos.size(), sonido[k].datos.size()) << k;
        EXPECT_TRUE(
            std::all_of(silencio[k].datos.begin(), silencio[k].datos.end(), [](auto b) { return b == 0; }));
        EXPECT_FALSE(
            std::all_of(sonido[k].datos.begin(), sonido[k].datos.end(), [](auto b) { return b == 0; }));
    }
}

TEST_F(Altavoz, EscrituraFallidaPierdeLaTramaYLiberaElBuffer) {
    // The fake is set so that a write fails. Below, the first frame is lost and never recorded.
    fake->fallar_escrituras(1, 11);
    ASSERT_TRUE(spk.start());
    for (int n = 1; n <= 6; ++n) spk.play(trama(n));
    ASSERT_TRUE(esperar([&] { return escritas() == 5 && spk.queued() == 0; }));
    auto w = fake->escrituras();
    for (std::size_t k = 0; k < 5; ++k) {
        EXPECT_EQ(w[k].datos, trama(static_cast<int>(k) + 2));
        // Frames 2 to 6 land in buffers 0 to 4, so the buffer whose write failed was taken back as
        // free.
        EXPECT_EQ(w[k].buffer, k) << "the failed buffer is free again";
    }
}

TEST_F(Altavoz, StartYStopSeRepitenYElHiloAcabaAntesDelReset) {
    for (int vuelta = 0; vuelta < 3; ++vuelta) {
        ASSERT_TRUE(spk.start());
        // A second start while running succeeds without opening again; only three openings are
        // counted over three rounds.
        ASSERT_TRUE(spk.start());
        EXPECT_TRUE(spk.running());
        lote(1, 6);
        spk.stop();
        // A second stop is harmless. Each round still shows exactly one reset and one close.
        spk.stop();
        EXPECT_FALSE(spk.running());
        EXPECT_FALSE(fake->abierto());
    }
    EXPECT_EQ(fake->aperturas().size(), 3u);
    auto llamadas = fake->llamadas();
    EXPECT_EQ(cuenta(llamadas, "reiniciar"), 3u);
    EXPECT_EQ(cuenta(llamadas, "cerrar"), 3u);
    // Every reset is directly followed by a close.
    for (std::size_t k = 0; k + 1 < llamadas.size(); ++k) {
        if (llamadas[k] != "reiniciar") continue;
        EXPECT_EQ(llamadas[k + 1], "cerrar");
    }
}

TEST_F(Altavoz, PlayAntesDeStartQuedaEnCola) {
    // Frames queue without a running thread, and start then finds the full prebuffer and writes
    // all six.
    for (int n = 1; n <= 6; ++n) spk.play(trama(n));
    pausa();
    EXPECT_EQ(spk.queued(), 6u);
    ASSERT_TRUE(spk.start());
    ASSERT_TRUE(esperar([&] { return escritas() == 6; }));
}

// The callback runs on the capture thread, so the list of frames is guarded by the mutex and read
// only through n() and copia().
class Micro : public ::testing::Test {
protected:
    std::shared_ptr<FakeWave> fake = std::make_shared<FakeWave>();
    std::mutex m;
    std::vector<Pcm> recibidas;

    MicIn::OnFrame recoger() {
        return [this](Pcm p) {
            std::lock_guard l(m);
            recibidas.push_back(std::move(p));
        };
    }
    std::size_t n() {
        std::lock_guard l(m);
        return recibidas.size();
    }
    std::vector<Pcm> copia() {
        std::lock_guard l(m);
        return recibidas;
    }
};

TEST_F(Micro, TramasDeTreintaMilisegundosEnOrden) {
    // These arguments read as 48000 Hz, 1440 samples per frame, default device and 8 capture
    // buffers. 1440 / 48000 = 30 ms, and 1440 × 2 bytes = 2880 bytes per buffer.
    MicIn mic(recoger(), 48000, 1440, -1, 8, fake);
    ASSERT_TRUE(mic.start());
    auto a = fake->aperturas();
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].sentido, WaveDirection::captura);
    EXPECT_EQ(a[0].formato.rate, 48000u);
    EXPECT_EQ(a[0].formato.canales, 1u);
    EXPECT_EQ(a[0].formato.bits, 16u);
    EXPECT_EQ(a[0].nbuf, 8u);
    EXPECT_EQ(a[0].bytes, 2880u);
    auto ll = fake->llamadas();
    ASSERT_GE(ll.size(), 10u);
    // After the opening call, all eight buffers are queued to the device in index order before
    // capture starts.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(ll[1 + i], "anadir " + std::to_string(i));
    EXPECT_EQ(ll[9], "iniciar");

    // Twelve frames: the ring of eight goes round, each buffer queued again.
    for (int k = 0; k < 12; ++k) {
        fake->avanzar(30ms);
        ASSERT_TRUE(esperar([&] { return n() == static_cast<std::size_t>(k) + 1; }));
    }
    auto r = copia();
    for (std::size_t k = 0; k < r.size(); ++k) {
        ASSERT_EQ(r[k].size(), 2880u);
        // The fake writes the capture index into the first byte of each buffer.
        EXPECT_EQ(r[k][0], k) << "frames arrive in capture order";
    }
    EXPECT_EQ(fake->perdidos(), 0u);
    // Buffer 7 is queued once at start and once more after its delivery, so every delivered buffer
    // is handed back.
    EXPECT_EQ(cuenta(fake->llamadas(), "anadir 7"), 2u);
    auto c = fake->capturas();
    ASSERT_EQ(c.size(), 12u);
    for (std::size_t k = 0; k < c.size(); ++k) {
        EXPECT_EQ(c[k].n, k);
        EXPECT_EQ(c[k].cuando, 30ms * (k + 1)) << "full when its last sample is in";
    }
}

TEST_F(Micro, UnBufferPosteriorEsperaSuTurno) {
    MicIn mic(recoger(), 48000, 1440, -1, 8, fake);
    ASSERT_TRUE(mic.start());
    // Buffer 1 is complete before buffer 0. Delivery follows ring order, so nothing comes out
    // until buffer 0 is done.
    fake->completar(1, 2880);
    pausa();
    EXPECT_EQ(n(), 0u);
    fake->completar(0, 2880);
    ASSERT_TRUE(esperar([&] { return n() == 2; }));
    auto r = copia();
    EXPECT_EQ(r[0][0], 1) << "buffer 0, filled second, comes first";
    EXPECT_EQ(r[1][0], 0);
}

TEST_F(Micro, BytesGrabados) {
    // Recorded byte counts for the first three captures. A count of 0 is delivered as the full
    // 2880 bytes.
    fake->grabados({0, 1000, 2880});
    MicIn mic(recoger(), 48000, 1440, -1, 8, fake);
    ASSERT_TRUE(mic.start());
    // 90 ms is three 30 ms captures.
    fake->avanzar(90ms);
    ASSERT_TRUE(esperar([&] { return n() == 3; }));
    auto r = copia();
    EXPECT_EQ(r[0].size(), 2880u) << "nothing recorded means the whole buffer";
    EXPECT_EQ(r[1].size(), 1000u);
    EXPECT_EQ(r[2].size(), 2880u);
}

TEST_F(Micro, LoQueLanzaElCallbackSeDescarta) {
    std::atomic<int> llamadas{0};
    MicIn mic(
        [&](Pcm) {
            // Only the first call throws. The second shows the capture loop survives it.
            if (llamadas++ == 0) throw std::runtime_error("fallo del codificador");
        },
        48000, 1440, -1, 8, fake);
    ASSERT_TRUE(mic.start());
    fake->avanzar(30ms);
    // Buffer 0 was handed back despite the exception, so its "anadir 0" appears twice.
    ASSERT_TRUE(esperar([&] { return cuenta(fake->llamadas(), "anadir 0") == 2; }));
    fake->avanzar(30ms);
    ASSERT_TRUE(esperar([&] { return llamadas == 2; }));
    EXPECT_TRUE(mic.running());
}

// A buffer that cannot be handed back stays done: delivering it again would
// repeat it without pause. Delivery stops and the loss is reported once.
TEST_F(Micro, UnBufferQueNoSePuedeDevolverParaLaEntregaYAvisa) {
    std::mutex mt;
    std::vector<std::string> avisos;
    MicIn mic(recoger(), 48000, 1440, -1, 8, fake);
    mic.al_perder([&](const std::string& t) {
        std::lock_guard l(mt);
        avisos.push_back(t);
    });
    ASSERT_TRUE(mic.start());
    // From here the fake refuses to take buffers back. The refusal's code, 6, appears in the loss
    // text.
    fake->rechazar_anadidos(6);
    fake->avanzar(30ms);
    ASSERT_TRUE(esperar([&] { return mic.perdido(); }));
    pausa();
    // The first buffer is delivered, its return fails, and nothing more comes after.
    EXPECT_EQ(n(), 1u) << "one buffer of sound, one frame";
    {
        std::lock_guard l(mt);
        EXPECT_EQ(avisos, (std::vector<std::string>{"se perdió el micrófono (fake 6)"}));
    }
    mic.stop();
    // A lost capture still closes the device exactly once on stop.
    EXPECT_EQ(cuenta(fake->llamadas(), "cerrar"), 1u);
}

// A device that reports itself gone while the loop waits for a buffer.
TEST_F(Micro, UnDispositivoQueDesapareceAvisa) {
    std::string aviso;
    MicIn mic(recoger(), 48000, 1440, -1, 8, fake);
    mic.al_perder([&](const std::string& t) { aviso = t; });
    ASSERT_TRUE(mic.start());
    fake->avanzar(30ms);
    ASSERT_TRUE(esperar([&] { return n() == 1; }));
    // The fake reports the device gone with the code -19, which the loss text carries.
    fake->perder(-19);
    ASSERT_TRUE(esperar([&] { return mic.perdido(); }));
    mic.stop();
    EXPECT_EQ(aviso, "se perdió el micrófono (fake -19)");
    // No frame is delivered after the loss.
    EXPECT_EQ(n(), 1u);
}

// The end of a reception plays out what the prebuffer still gathers; after
// that the next frames wait for the prebuffer again.
TEST_F(Altavoz, ElFinDeRecepcionTocaLoQueQueda) {
    ASSERT_TRUE(spk.start());
    // Three frames stay below the prebuffer of six, so nothing is written until fin_recepcion.
    for (int n = 1; n <= 3; ++n) spk.play(trama(n));
    pausa();
    EXPECT_EQ(escritas(), 0u);
    spk.fin_recepcion();
    ASSERT_TRUE(esperar([&] { return escritas() == 3 && !spk.sonando(); }));
    // 90 ms plays the three frames out, so the device is dry and frames 4 and 5 gather again.
    fake->avanzar(90ms);
    for (int n = 4; n <= 5; ++n) spk.play(trama(n));
    pausa();
    EXPECT_EQ(escritas(), 3u);
    // With nothing queued it changes nothing.
    spk.flush();
    spk.fin_recepcion();
    spk.play(trama(6));
    pausa();
    // After a flush, fin_recepcion with an empty queue releases nothing, so a single new frame
    // just gathers.
    EXPECT_EQ(escritas(), 3u);
}

TEST_F(Micro, StopDetieneYReiniciaAntesDeEsperarAlHilo) {
    // The callback holds the thread far longer than a stop waits.
    auto soltar = std::make_shared<std::atomic<bool>>(false);
    auto dentro = std::make_shared<std::atomic<bool>>(false);
    auto fuera = std::make_shared<std::atomic<bool>>(false);
    MicIn mic(
        [=](Pcm) {
            *dentro = true;
            while (!*soltar) std::this_thread::sleep_for(1ms);
            *fuera = true;
        },
        48000, 1440, -1, 8, fake);
    ASSERT_TRUE(mic.start());
    fake->avanzar(30ms);
    ASSERT_TRUE(esperar([&] { return dentro->load(); }));

    auto t0 = Reloj::now();
    mic.stop();
    double s = segundos(Reloj::now() - t0);
    // Stop waits at least half a second for the blocked thread, but it returns without waiting for
    // the callback to finish.
    EXPECT_GE(s, 0.5);
    EXPECT_LT(s, 3.0) << "a stop waits for its thread only so long";
    EXPECT_FALSE(mic.running());
    auto ll = fake->llamadas();
    ASSERT_GE(ll.size(), 3u);
    // The last device calls are stop, reset and close, in that order, made while the callback is
    // still inside.
    EXPECT_EQ(std::vector<std::string>(ll.end() - 3, ll.end()),
              (std::vector<std::string>{"detener", "reiniciar", "cerrar"}));

    *soltar = true;
    ASSERT_TRUE(esperar([&] { return fuera->load(); }));
    pausa();
    // After release the thread does not hand buffer 0 back, so "anadir 0" stays at its single
    // start-time call.
    EXPECT_EQ(cuenta(fake->llamadas(), "anadir 0"), 1u) << "a stopped capture queues nothing again";
}

TEST_F(Micro, StartYStopSeRepiten) {
    MicIn mic(recoger(), 48000, 1440, -1, 8, fake);
    for (int vuelta = 1; vuelta <= 3; ++vuelta) {
        ASSERT_TRUE(mic.start());
        ASSERT_TRUE(mic.start());
        fake->avanzar(30ms);
        // recibidas is not cleared between rounds, so after round k there are k frames in all.
        ASSERT_TRUE(esperar([&] { return n() == static_cast<std::size_t>(vuelta); }));
        mic.stop();
        mic.stop();
        EXPECT_FALSE(mic.running());
        EXPECT_FALSE(fake->abierto());
    }
    EXPECT_EQ(fake->aperturas().size(), 3u);
    EXPECT_EQ(cuenta(fake->llamadas(), "cerrar"), 3u);
}

TEST(Dispositivos, IndiceNegativoEsElPredeterminado) {
    auto fake = std::make_shared<FakeWave>();
    // -1 and -5 both open the default device, while 0 opens device 0.
    for (int dev : {-1, -5, 0}) {
        MicIn mic([](Pcm) {}, 48000, 1440, dev, 8, fake);
        SpeakerOut spk(8000, 240, dev, 10, 6, 60, fake);
        ASSERT_TRUE(mic.start()) << dev;
        ASSERT_TRUE(spk.start()) << dev;
    }
    auto a = fake->aperturas();
    ASSERT_EQ(a.size(), 6u);
    // Each loop opens the mic then the speaker, so openings 0 and 1 are for -1, 2 and 3 for -5,
    // and 4 and 5 for device 0.
    EXPECT_TRUE(a[0].predeterminado && a[1].predeterminado);
    EXPECT_TRUE(a[2].predeterminado && a[3].predeterminado);
    EXPECT_FALSE(a[4].predeterminado || a[5].predeterminado);
    EXPECT_EQ(a[1].sentido, WaveDirection::reproduccion);
    EXPECT_EQ(a[1].formato.rate, 8000u);
    EXPECT_EQ(a[1].nbuf, 10u);
    // 480 bytes per speaker buffer is 240 samples of 16 bits.
    EXPECT_EQ(a[1].bytes, 480u);
}

TEST(Dispositivos, AperturaFallidaDejaElTexto) {
    struct Caso {
        int fallo;
        int dev;
        std::string mic, spk;
    };
    // The code the fake reports appears in each text. With fallo 0 and device 7, the fake reports
    // 2.
    const Caso casos[] = {
        {4, -1, "no se pudo abrir el microfono (fake 4)", "no se pudo abrir la salida de audio (fake 4)"},
        {0, 7, "no se pudo abrir el microfono (fake 2)", "no se pudo abrir la salida de audio (fake 2)"},
    };
    for (const Caso& c : casos) {
        auto fake = std::make_shared<FakeWave>();
        fake->fallar_apertura(c.fallo);
        MicIn mic([](Pcm) {}, 48000, 1440, c.dev, 8, fake);
        SpeakerOut spk(8000, 240, c.dev, 10, 6, 60, fake);
        // error is empty until a start fails.
        EXPECT_TRUE(mic.error.empty());
        EXPECT_FALSE(mic.start());
        EXPECT_FALSE(spk.start());
        EXPECT_EQ(mic.error, c.mic);
        EXPECT_EQ(spk.error, c.spk);
        EXPECT_FALSE(mic.running());
        EXPECT_FALSE(spk.running());
        mic.stop();
        spk.stop();
        // A failed opening records no calls, and stop after it calls nothing on the device.
        EXPECT_EQ(fake->llamadas(), std::vector<std::string>{}) << "nothing opened, nothing to close";
    }
}

TEST(Dispositivos, ListasDelBackend) {
    auto fake = std::make_shared<FakeWave>();
    fake->poner_lista(WaveDirection::captura, {{-1, "Predeterminado"}, {0, "USB"}, {2, "Línea"}});
    // The capture list comes back as the fake holds it, including the -1 default entry.
    EXPECT_EQ(listar_micros(fake),
              (std::vector<platform::WaveDeviceEntry>{{-1, "Predeterminado"}, {0, "USB"}, {2, "Línea"}}));
    // No playback list was set here, and the result is the fake's own default playback list.
    EXPECT_EQ(listar_altavoces(fake),
              (std::vector<platform::WaveDeviceEntry>{{-1, "Predeterminado"}, {0, "Altavoz de prueba"}}));
}

TEST(Tonos, MelodiasFijas) {
    // Adds up the milliseconds of every note, rests included.
    auto duracion = [](const Melodia& m) {
        int t = 0;
        for (auto [f, ms] : m) t += ms;
        return t;
    };
    // A note is a frequency and a length in ms, and frequency 0 is a rest.
    EXPECT_EQ(AVISO_SDS, (Melodia{{1100, 90}, {0, 60}, {1500, 120}}));
    EXPECT_EQ(TIMBRE, (Melodia{{1200, 380}, {0, 120}, {1000, 380}, {0, 900}}));
    ASSERT_EQ(SIRENA.size(), 8u);
    // SIRENA alternates 950 Hz on even steps and 1400 Hz on odd ones, 180 ms each.
    for (std::size_t k = 0; k < 8; ++k) EXPECT_EQ(SIRENA[k], (Nota{k % 2 ? 1400 : 950, 180}));
    // 90 + 60 + 120 = 270, 380 + 120 + 380 + 900 = 1780, and 8 × 180 = 1440.
    EXPECT_EQ(duracion(AVISO_SDS), 270);
    EXPECT_EQ(duracion(TIMBRE), 1780);
    EXPECT_EQ(duracion(SIRENA), 1440);
}

TEST(Tonos, MelodiaTocaLasNotasYDuermeLosSilencios) {
    std::vector<Nota> tocadas;
    auto t0 = Reloj::now();
    // Only notes with a frequency reach the player, and rests are slept instead.
    melodia(TIMBRE, [&](int f, int ms) { tocadas.emplace_back(f, ms); });
    EXPECT_EQ(tocadas, (std::vector<Nota>{{1200, 380}, {1000, 380}}));
    // 120 + 900 ms of rests; the player itself returns at once.
    EXPECT_GE(segundos(Reloj::now() - t0), 1.0) << "the rests, 1.02 s, are slept";
}

TEST(Tonos, BeepFueraDeRangoCallaDuranteSuDuracion) {
    auto t0 = Reloj::now();
    // 20 Hz is treated as out of range: no tone, but the call still takes its 100 ms. The 95 ms
    // lower bound leaves room for timer slack.
    beep(20, 100);
    double s = segundos(Reloj::now() - t0);
    EXPECT_GE(s, 0.095);
    EXPECT_LT(s, 5.0);
}

TEST(Tonos, SirenaDuraLoQueSuman) {
    auto t0 = Reloj::now();
    // Called without a player, melodia plays the 1440 ms of tones itself. The lower bound allows
    // 40 ms of slack.
    melodia(SIRENA);
    double s = segundos(Reloj::now() - t0);
    EXPECT_GE(s, 1.40);
    EXPECT_LT(s, 10.0);
}

}  // namespace
}  // namespace corvane
