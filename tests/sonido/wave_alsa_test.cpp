// The ALSA backend against ALSA's "null" device. The test's ALSA setup makes
// "null" the default device and lists "roto", a device whose card does not
// exist.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

#include "core/sonido/audio.h"
#include "esperar.h"
#include "platform/tono.h"
#include "platform/wave.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using platform::WaveDirection;
using Reloj = std::chrono::steady_clock;
using ::testing::MatchesRegex;

using corvane::test::esperar;

double segundos(Reloj::duration d) {
    return std::chrono::duration<double>(d).count();
}

int indice(const std::vector<platform::WaveDeviceEntry>& lista, const std::string& prefijo) {
    for (auto& [i, nombre] : lista)
        if (nombre.rfind(prefijo, 0) == 0) return i;
    return -100;
}

TEST(Alsa, ListasConElPredeterminadoPrimero) {
    for (auto lista : {listar_micros(), listar_altavoces()}) {
        ASSERT_GE(lista.size(), 3u);
        EXPECT_EQ(lista[0], (platform::WaveDeviceEntry{-1, "Predeterminado del sistema"}));
        for (std::size_t k = 1; k < lista.size(); ++k) EXPECT_EQ(lista[k].first, static_cast<int>(k) - 1);
        EXPECT_GE(indice(lista, "null ("), 0);
        EXPECT_GE(indice(lista, "roto (Tarjeta ausente)"), 0);
        EXPECT_EQ(std::count_if(lista.begin(), lista.end(),
                                [](auto& e) { return e.second.rfind("default", 0) == 0; }),
                  0)
            << "the default device is the first entry only";
    }
}

class Captura : public ::testing::TestWithParam<int> {};

// Null gives silence with no clock of its own; the backend paces it, so ten
// frames of 30 ms cannot arrive in less than about 300 ms.
TEST_P(Captura, SilencioAlRitmoDelDispositivo) {
    int dev = GetParam() == 0 ? indice(listar_micros(), "null (") : GetParam();
    std::mutex m;
    std::vector<Pcm> tramas;
    MicIn mic(
        [&](Pcm p) {
            std::lock_guard l(m);
            tramas.push_back(std::move(p));
        },
        48000, 1440, dev);
    auto t0 = Reloj::now();
    ASSERT_TRUE(mic.start()) << mic.error;
    ASSERT_TRUE(esperar([&] {
        std::lock_guard l(m);
        return tramas.size() >= 10;
    }));
    double s = segundos(Reloj::now() - t0);
    mic.stop();
    EXPECT_GE(s, 0.25);
    std::lock_guard l(m);
    for (const Pcm& p : tramas) {
        ASSERT_EQ(p.size(), 2880u);
        EXPECT_TRUE(std::all_of(p.begin(), p.end(), [](auto b) { return b == 0; }));
    }
}

INSTANTIATE_TEST_SUITE_P(NullYPredeterminado, Captura, ::testing::Values(0, -1, -5));

TEST(Alsa, CapturaSeReanudaTrasStop) {
    std::atomic<int> n{0};
    MicIn mic([&](Pcm) { ++n; });
    for (int vuelta = 1; vuelta <= 3; ++vuelta) {
        ASSERT_TRUE(mic.start()) << mic.error;
        int antes = n;
        ASSERT_TRUE(esperar([&] { return n >= antes + 2; }));
        mic.stop();
        EXPECT_FALSE(mic.running());
    }
}

// Ten buffers of 30 ms written at once come back done one after another, in
// order, not before the device has had time to play them.
TEST(Alsa, ReproduccionAlNullAlRitmoDelDispositivo) {
    auto backend = platform::wave_backend();
    int dev = indice(listar_altavoces(), "null (");
    for (int d : {dev, -1, -5}) {
        auto r = backend->abrir(WaveDirection::reproduccion, {8000, 1, 16}, d, 10, 480);
        ASSERT_TRUE(r.dispositivo) << r.error.texto;
        auto& w = *r.dispositivo;
        ASSERT_EQ(w.buffers(), 10u);
        auto t0 = Reloj::now();
        for (std::size_t i = 0; i < 10; ++i) {
            std::fill(w.datos(i).begin(), w.datos(i).end(), std::uint8_t{0x11});
            ASSERT_EQ(w.escribir(i, 480), 0);
        }
        std::vector<std::size_t> orden;
        ASSERT_TRUE(esperar([&] {
            for (std::size_t i = 0; i < 10; ++i)
                if (w.hecho(i) && std::find(orden.begin(), orden.end(), i) == orden.end()) orden.push_back(i);
            return orden.size() == 10;
        }));
        EXPECT_GE(segundos(Reloj::now() - t0), 0.25);
        EXPECT_EQ(orden, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));

        // A reset hands back whatever is still queued at once.
        for (std::size_t i = 0; i < 10; ++i) ASSERT_EQ(w.escribir(i, 480), 0);
        EXPECT_FALSE(w.hecho(9));
        EXPECT_EQ(w.reiniciar(), 0);
        for (std::size_t i = 0; i < 10; ++i) EXPECT_TRUE(w.hecho(i));
        w.cerrar();
        EXPECT_NE(w.escribir(0, 480), 0) << "a closed device takes nothing";
    }
}

TEST(Alsa, SpeakerOutAlNullVaciaLaCola) {
    SpeakerOut spk(8000, 240, -5);
    ASSERT_TRUE(spk.start()) << spk.error;
    for (int n = 0; n < 14; ++n) spk.play(Pcm(480, 0x22));
    ASSERT_TRUE(esperar([&] { return spk.queued() == 0 && !spk.sonando(); }));
    spk.stop();
    EXPECT_FALSE(spk.running());
}

TEST(Alsa, AperturaFallidaConElCodigoDeAlsa) {
    int roto_mic = indice(listar_micros(), "roto");
    int roto_alt = indice(listar_altavoces(), "roto");
    ASSERT_GE(roto_mic, 0);
    ASSERT_GE(roto_alt, 0);

    MicIn fuera([](Pcm) {}, 48000, 1440, 999);
    EXPECT_FALSE(fuera.start());
    EXPECT_EQ(fuera.error, "no se pudo abrir el microfono (ALSA -19: No such device)");
    SpeakerOut fuera_spk(8000, 240, 999);
    EXPECT_FALSE(fuera_spk.start());
    EXPECT_EQ(fuera_spk.error, "no se pudo abrir la salida de audio (ALSA -19: No such device)");

    MicIn roto([](Pcm) {}, 48000, 1440, roto_mic);
    EXPECT_FALSE(roto.start());
    EXPECT_THAT(roto.error, MatchesRegex(R"(no se pudo abrir el microfono \(ALSA -[0-9]+: .+\))"));
    SpeakerOut roto_spk(8000, 240, roto_alt);
    EXPECT_FALSE(roto_spk.start());
    EXPECT_THAT(roto_spk.error, MatchesRegex(R"(no se pudo abrir la salida de audio \(ALSA -[0-9]+: .+\))"));
    EXPECT_FALSE(roto.running());
    EXPECT_FALSE(roto_spk.running());
}

// The default output is "null" here: the tone is accepted and plays for its
// length, and a frequency outside the range is silence for the same time.
TEST(Alsa, TonosDuranLoQueDicen) {
    for (auto [freq, ms] : {std::pair{1000u, 150u}, {20u, 100u}, {40000u, 100u}}) {
        auto t0 = Reloj::now();
        platform::tono(freq, ms);
        double s = segundos(Reloj::now() - t0);
        EXPECT_GE(s, ms / 1000.0 - 0.005) << freq;
        EXPECT_LT(s, 5.0) << freq;
    }
}

}  // namespace
}  // namespace corvane
