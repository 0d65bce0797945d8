// The whole voice path between two clients through corvane-sim on 127.0.0.1,
// on machines without a sound card: the sender's microphone is a WAV file of
// synthetic speech made here, both speakers are the paced null output, and
// the listener records everything. The codec is the stand-in beside the
// programs.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <regex>
#include <stdexcept>
#include <thread>

#include "core/sonido/remuestreo.h"
#include "core/sonido/wav.h"
#include "core/sonido/wave_headless.h"
#include "esperar.h"
#include "net/dispatch_client.h"
#include "platform/hora.h"
#include "platform/sistema.h"
#include "simulador.h"
#include "wave_con_ganchos.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using test::Simulador;
using Ms = std::chrono::milliseconds;
using Instante = std::chrono::steady_clock::time_point;
using Textos = std::vector<std::string>;

// The duration in seconds as a double, for timing checks.
double segundos(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

using corvane::test::esperar;

// Voiced syllables with gaps: harmonics of a gliding pitch shaped by two
// formants, under a smooth envelope. Deterministic.
std::vector<int16_t> habla_sintetica(int rate, double total_s) {
    // A linear congruential generator with a fixed seed, so every run makes the same signal. azar
    // maps the top 24 bits of the state into [a, b).
    uint32_t estado = 12345;
    auto azar = [&](double a, double b) {
        estado = estado * 1664525u + 1013904223u;
        return a + (b - a) * (estado >> 8) / double(1u << 24);
    };
    std::vector<int16_t> x(static_cast<size_t>(total_s * rate), 0);
    // The first syllable starts after 0.15 s of silence.
    size_t pos = static_cast<size_t>(0.15 * rate);
    while (pos < x.size()) {
        // Each syllable lasts 0.12 to 0.35 s.
        const size_t n = static_cast<size_t>(azar(0.12, 0.35) * rate);
        const double f0a = azar(100, 170), f0b = azar(100, 170);
        const double f1 = azar(300, 800), f2 = azar(900, 2200), nivel = azar(5000, 11000);
        double fase = 0;
        for (size_t i = 0; i < n && pos + i < x.size(); ++i) {
            const double t = double(i) / double(n);
            const double f0 = f0a + (f0b - f0a) * t;
            // The phase is accumulated sample by sample, so the gliding pitch stays continuous.
            fase += 2 * M_PI * f0 / rate;
            // A 20 ms rise and a 40 ms fall. At 16000 Hz these ramps span 320 and 640 samples.
            const double env = std::min({1.0, i / (0.02 * rate), (n - i) / (0.04 * rate)});
            double s = 0;
            // Only harmonics below 3400 Hz are summed. With f0 = 100 Hz that is h = 1 to 33.
            for (int h = 1; h * f0 < 3400; ++h) {
                const double f = h * f0;
                // Two Gaussian bumps at the formants (width 150 Hz, and 250 Hz at 0.6 weight) over
                // a floor of 0.05, falling as 1/√h.
                const double a = (std::exp(-std::pow((f - f1) / 150, 2)) +
                                  0.6 * std::exp(-std::pow((f - f2) / 250, 2)) + 0.05) /
                                 std::sqrt(double(h));
                s += a * std::sin(h * fase);
            }
            // Clamped to ±30000 so that the cast to int16_t cannot wrap.
            x[pos + i] = static_cast<int16_t>(std::clamp(nivel * env * s * 0.6, -30000.0, 30000.0));
        }
        // A gap of 0.06 to 0.25 s of silence follows each syllable.
        pos += n + static_cast<size_t>(azar(0.06, 0.25) * rate);
    }
    return x;
}

// An ASSERT here returns only from this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
// stop the test.
void escribe_wav(const std::filesystem::path& ruta, const std::vector<int16_t>& x, int rate) {
    WavWriter w;
    ASSERT_TRUE(w.open(ruta, 1, 16, rate));
    ASSERT_TRUE(w.write(std::span<const int16_t>(x)));
    ASSERT_TRUE(w.close());
}

// RMS over windows of `ventana` samples.
std::vector<double> envolvente(const std::vector<int16_t>& x, size_t ventana) {
    std::vector<double> e;
    // A last window shorter than `ventana` is dropped.
    for (size_t i = 0; i + ventana <= x.size(); i += ventana) {
        double s = 0;
        for (size_t k = 0; k < ventana; ++k) s += double(x[i + k]) * x[i + k];
        e.push_back(std::sqrt(s / double(ventana)));
    }
    return e;
}

// Pearson correlation of a with b shifted later by `retraso` windows, over n = min(|a|, |b| −
// retraso) pairs. It is 0 when fewer than 10 pairs overlap or either side is constant.
double correlacion(const std::vector<double>& a, const std::vector<double>& b, size_t retraso) {
    const size_t n = std::min(a.size(), b.size() > retraso ? b.size() - retraso : 0);
    if (n < 10) return 0;
    double ma = 0, mb = 0;
    for (size_t i = 0; i < n; ++i) ma += a[i], mb += b[i + retraso];
    ma /= double(n), mb /= double(n);
    double sab = 0, saa = 0, sbb = 0;
    for (size_t i = 0; i < n; ++i) {
        const double da = a[i] - ma, db = b[i + retraso] - mb;
        sab += da * db, saa += da * da, sbb += db * db;
    }
    return saa > 0 && sbb > 0 ? sab / std::sqrt(saa * sbb) : 0;
}

// The tone callback may run on the client's own threads, so the list is guarded. lista() returns a
// copy taken under the lock.
struct Tonos {
    std::mutex m;
    std::vector<std::pair<int, int>> sonados;
    std::vector<std::pair<int, int>> lista() {
        std::lock_guard l(m);
        return sonados;
    }
};

struct EventoVisto {
    Evento e;
    Instante cuando;
};

// One client with headless devices and its events gathered as they come.
struct Consola {
    // Capture reads the given WAV, while playback goes to this console's null output. Each tone is
    // logged as (frequency, ms). The lambdas hold their own shared_ptr copies, so the devices
    // outlive any callback the client keeps.
    Consola(const Simulador& sim, int issi, std::shared_ptr<WaveArchivo> micro, std::string gssis = "2145")
        : mic(std::move(micro)) {
        DependenciasVoz d;
        d.wave = [m = mic, s = spk](platform::WaveDirection dir) -> std::shared_ptr<platform::WaveBackend> {
            if (dir == platform::WaveDirection::captura) return m;
            return s;
        };
        d.tono = [t = tonos](int f, int ms) {
            std::lock_guard l(t->m);
            t->sonados.emplace_back(f, ms);
        };
        c.pon_audio(d);
        perfil.servidor = "127.0.0.1";
        perfil.puerto = sim.puerto();
        perfil.tls = false;
        perfil.usuario = std::to_string(issi);
        perfil.password = Simulador::CLAVE;
        perfil.gssis = std::move(gssis);
    }
    void conecta() {
        c.connect(perfil);
        ASSERT_TRUE(esperar([&] { return c.conectado(); }, 15s));
    }
    // Gathers what the client emitted so far.
    std::vector<EventoVisto>& recoge() {
        // drena takes what the client has queued so far. Each event is stamped when it is
        // collected, not when it was emitted, so timings depend on how often this is called.
        for (auto& e : c.eventos.drena()) vistos.push_back({std::move(e), std::chrono::steady_clock::now()});
        return vistos;
    }
    std::vector<EventoVisto> de(const std::string& tipo) {
        std::vector<EventoVisto> r;
        for (const auto& v : recoge())
            if (v.e.tipo == tipo) r.push_back(v);
        return r;
    }

    test::TempDir datos;
    Config cfg{datos.path()};
    std::shared_ptr<WaveArchivo> mic;
    std::shared_ptr<WaveNula> spk = std::make_shared<WaveNula>();
    std::shared_ptr<Tonos> tonos = std::make_shared<Tonos>();
    DispatchClient c{cfg};
    Perfil perfil;
    std::vector<EventoVisto> vistos;
};

// The simulator has handled a client's monitor list.
bool monitor_visto(Simulador& sim, int issi) {
    return sim
        .espera(
            [&](const Json& j) {
                // A message from that ISSI whose text names "monitor".
                return j.value("evento", "") == "recibido" && j.value("issi", 0) == issi &&
                       j.value("texto", "").find("\"monitor\"") != std::string::npos;
            },
            5s)
        .has_value();
}

// The push-to-talk messages the simulator received from event `desde` on.
Textos ptts(Simulador& sim, size_t desde) {
    Textos r;
    // `desde` is an index into the simulator's log of received messages, taken before the action.
    for (const auto& t : sim.recibidos(desde))
        if (t.find("\"ptt\"") != std::string::npos) r.push_back(t);
    return r;
}

std::vector<std::filesystem::path> wavs_en(const std::filesystem::path& carpeta) {
    std::vector<std::filesystem::path> r;
    if (!std::filesystem::exists(carpeta)) return r;
    for (const auto& e : std::filesystem::recursive_directory_iterator(carpeta))
        if (e.is_regular_file()) r.push_back(e.path());
    return r;
}

class VozE2E : public ::testing::Test {
protected:
    void SetUp() override {
        // These tests need the simulator program. Without it they are skipped rather than failed.
        if (!Simulador::disponible()) GTEST_SKIP() << "corvane-sim no está construido";
    }
};

TEST_F(VozE2E, UnaConsolaHablaYLaOtraLaOyeYLaGraba) {
    Simulador sim;
    test::TempDir d;
    // 3 s of speech at 16 kHz becomes A's microphone. The callback marks when the file has been
    // fully read.
    const std::vector<int16_t> habla = habla_sintetica(16000, 3.0);
    ASSERT_NO_FATAL_FAILURE(escribe_wav(d / "habla.wav", habla, 16000));
    auto mic_a = std::make_shared<WaveArchivo>(d / "habla.wav");
    std::atomic<bool> fin_archivo{false};
    mic_a->al_terminar([&] { fin_archivo = true; });
    Consola a(sim, Simulador::ISSI, mic_a);
    Consola b(sim, Simulador::ISSI_2, std::make_shared<WaveArchivo>());
    // B records every group and plays at gain 1.
    b.cfg.audio.set("grabar_modo", "todo");
    b.cfg.audio.set("rx_gain", 1.0);
    a.conecta();
    b.conecta();
    // Waiting for B's monitor list means B is listening on 2145 before A talks.
    ASSERT_TRUE(monitor_visto(sim, Simulador::ISSI_2));

    // The stand-in codec is announced once to each console.
    for (Consola* k : {&a, &b}) {
        auto avisos = k->de("aviso");
        ASSERT_EQ(avisos.size(), 1u);
        EXPECT_EQ(std::get<std::string>(avisos[0].e.datos), Voz::AVISO_SUSTITUTO);
    }

    // The time and the log position before talking. The file name is checked against this time.
    const platform::HoraLocal antes = platform::hora_local_ahora();
    const size_t desde = sim.cuantos();
    ASSERT_TRUE(a.c.start_tx(2145));
    ASSERT_TRUE(esperar([&] { return b.c.rx().has_value(); }, 5s));
    EXPECT_EQ(b.c.rx()->source, Simulador::ISSI);
    EXPECT_TRUE(b.c.rx_ocupado());
    double nivel_max = 0;
    // Keeps B's peak receive level while the file plays, until its end.
    ASSERT_TRUE(esperar(
        [&] {
            nivel_max = std::max(nivel_max, b.c.rx_nivel.load());
            return fin_archivo.load();
        },
        10s));
    a.c.stop_tx();
    ASSERT_TRUE(esperar([&] { return !b.c.rx().has_value(); }, 5s));
    EXPECT_FALSE(b.c.grabando());
    EXPECT_GT(nivel_max, 0.05);
    EXPECT_GT(b.spk->bytes_reproducidos(), 0u);

    size_t enviadas = 0;
    // Counts the binary frames the simulator got from A. Each must be 18 bytes.
    for (const auto& e : sim.vistos())
        if (e.datos.value("evento", "") == "recibido_bin" && e.datos.value("issi", 0) == Simulador::ISSI) {
            EXPECT_EQ(e.datos.value("bytes", 0), 18);
            ++enviadas;
        }
    ASSERT_TRUE(esperar([&] { return ptts(sim, desde).size() == 2; }, 5s));
    // Exactly one press and one release for talk group 2145, in that order.
    EXPECT_EQ(ptts(sim, desde), (Textos{R"({"t": "ptt", "on": true, "tg": 2145})",
                                        R"({"t": "ptt", "on": false, "tg": 2145})"}));

    // The recording: one file, named by the reception's start, 8 kHz mono.
    auto archivos = wavs_en(b.cfg.rec_dir());
    ASSERT_EQ(archivos.size(), 1u);
    const std::string nombre = platform::ruta_utf8(archivos[0].filename());
    std::smatch m;
    ASSERT_TRUE(std::regex_match(nombre, m, std::regex(R"((\d\d)(\d\d)(\d\d)_2145_214001\.wav)"))) << nombre;
    const int seg_archivo = std::stoi(m[1]) * 3600 + std::stoi(m[2]) * 60 + std::stoi(m[3]);
    const int seg_antes = antes.hora * 3600 + antes.minuto * 60 + antes.segundo;
    // Modulo 86400 handles midnight. E.g. before = 23:59:59 (86399) and file = 00:00:01 (1) give
    // (1 − 86399 + 86400) % 86400 = 2.
    EXPECT_LE((seg_archivo - seg_antes + 86400) % 86400, 3);
    char dia[16];
    std::snprintf(dia, sizeof dia, "%04d%02d%02d", antes.anio, antes.mes, antes.dia);
    const std::string carpeta = platform::ruta_utf8(archivos[0].parent_path().filename());
    // The folder may be the next day's only if the start fell in the last 10 s of the day.
    EXPECT_TRUE(carpeta == dia || seg_antes > 86390) << carpeta;
    EXPECT_EQ(archivos[0].parent_path().parent_path(), b.cfg.rec_dir());

    WavReader r;
    ASSERT_TRUE(r.read(archivos[0])) << r.error;
    EXPECT_EQ(r.rate, 8000);
    EXPECT_EQ(r.channels, 1);
    // Every frame sent was relayed, decoded and written, back to back.
    EXPECT_EQ(r.samples.size(), enviadas * 240);
    // The transmission covers the file and ends within two frames of the
    // frame that held its last samples (the end is noticed one frame later).
    const double dur_archivo = double(habla.size()) / 16000.0;
    const double dur_grabada = double(r.samples.size()) / 8000.0;
    EXPECT_GE(dur_grabada, dur_archivo) << enviadas;
    // The end may come up to three frames (90 ms) after the file's length.
    EXPECT_LT(dur_grabada, dur_archivo + 3 * 0.030) << enviadas;

    // The sound follows what was said: energy envelopes in 10 ms windows,
    // allowing for the codec's and the filters' delay.
    const auto env_enviada = envolvente(habla, 160);
    const auto env_grabada = envolvente(r.samples, 80);
    double mejor = -1;
    size_t retraso = 0;
    // Tries delays of 0 to 20 windows (0–200 ms) and keeps the best. It must exceed 0.85 at no
    // more than 80 ms.
    for (size_t l = 0; l <= 20; ++l) {
        const double c = correlacion(env_enviada, env_grabada, l);
        if (c > mejor) mejor = c, retraso = l;
    }
    // Stores the figures in gtest's report output for later comparison.
    RecordProperty("correlacion", std::to_string(mejor));
    RecordProperty("retraso_ms", std::to_string(retraso * 10));
    EXPECT_GT(mejor, 0.85) << "retraso " << retraso * 10 << " ms";
    EXPECT_LE(retraso, 8u);
}

TEST_F(VozE2E, DuranteUnaRecepcionSoloTransmiteForzandoYElRogerSuena) {
    Simulador sim;
    test::TempDir d;
    ASSERT_NO_FATAL_FAILURE(escribe_wav(d / "unidad.wav", habla_sintetica(8000, 2.0), 8000));
    Consola a(sim, Simulador::ISSI, std::make_shared<WaveArchivo>());
    a.cfg.audio.set("roger", true);
    a.cfg.audio.set("roger_mode", 2);
    a.conecta();
    ASSERT_TRUE(monitor_visto(sim, Simulador::ISSI));

    // The simulator plays the WAV as unit 2145101 on group 2145, so that A is receiving.
    sim.cmd({{"cmd", "hablar"}, {"issi", 2145101}, {"gssi", 2145}, {"wav", (d / "unidad.wav").string()}});
    ASSERT_TRUE(esperar([&] { return a.c.rx().has_value(); }, 5s));
    EXPECT_EQ(a.c.rx()->callsign, "EA5SIM");
    ASSERT_TRUE(esperar([&] { return a.c.rx_nivel.load() > 0; }, 5s)) << "the unit is heard";
    const size_t desde = sim.cuantos();
    // A plain start is refused during a reception. Neither a press message nor a tone follows
    // within 200 ms.
    EXPECT_FALSE(a.c.start_tx(2145));
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(ptts(sim, desde).empty());
    EXPECT_TRUE(a.tonos->lista().empty());

    // The second argument forces transmission despite the reception.
    ASSERT_TRUE(a.c.start_tx(2145, true));
    EXPECT_TRUE(a.c.tx_activo);
    ASSERT_TRUE(esperar([&] { return ptts(sim, desde).size() == 1; }, 5s));
    EXPECT_EQ(ptts(sim, desde)[0], R"({"t": "ptt", "on": true, "tg": 2145})");
    // With these settings one tone sounds at the start and another at the stop, both 1200 Hz for
    // 110 ms.
    EXPECT_TRUE(esperar([&] { return a.tonos->lista().size() == 1; }, 2s));
    a.c.stop_tx();
    EXPECT_TRUE(esperar([&] { return a.tonos->lista().size() == 2; }, 2s));
    for (auto t : a.tonos->lista()) EXPECT_EQ(t, std::make_pair(1200, 110));
    ASSERT_TRUE(esperar([&] { return ptts(sim, desde).size() == 2; }, 5s));
    EXPECT_EQ(ptts(sim, desde)[1], R"({"t": "ptt", "on": false, "tg": 2145})");
}

TEST_F(VozE2E, TiempoMaximoDeOnceSegundosEnElBucleDeRed) {
    Simulador sim;
    Consola a(sim, Simulador::ISSI, std::make_shared<WaveArchivo>());
    // An 11-second limit on transmission.
    a.cfg.audio.set("tot", 11);
    a.conecta();
    ASSERT_TRUE(monitor_visto(sim, Simulador::ISSI));
    // Drains earlier events so that the "tot" events collected later belong to this transmission.
    a.recoge();
    const size_t desde = sim.cuantos();
    const Instante t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(a.c.start_tx(214));
    ASSERT_TRUE(esperar(
        [&] {
            a.recoge();
            return !a.c.tx_activo;
        },
        20s));
    const double corte = segundos(std::chrono::steady_clock::now() - t0);
    auto tots = a.de("tot");
    std::vector<int64_t> valores;
    for (const auto& v : tots) valores.push_back(std::get<int64_t>(v.e.datos));
    // One countdown event per second, 10 down to 0. The i-th arrives about i+1 s after the start,
    // and transmission stops near 11 s.
    EXPECT_EQ(valores, (std::vector<int64_t>{10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0}));
    for (size_t i = 0; i < tots.size(); ++i)
        EXPECT_NEAR(segundos(tots[i].cuando - t0), double(i + 1), 0.25) << i;
    EXPECT_NEAR(corte, 11.0, 0.3);
    EXPECT_EQ(a.c.tx_restante.load(), 0);
    // Three tones sound by the end, all alike.
    ASSERT_TRUE(esperar([&] { return a.tonos->lista().size() == 3; }, 2s));
    for (auto t : a.tonos->lista()) EXPECT_EQ(t, std::make_pair(1400, 120));
    ASSERT_TRUE(esperar([&] { return ptts(sim, desde).size() == 2; }, 5s));
    EXPECT_EQ(ptts(sim, desde),
              (Textos{R"({"t": "ptt", "on": true, "tg": 214})", R"({"t": "ptt", "on": false, "tg": 214})"}));
    // About 11 s of frames went out, one per 30 ms.
    size_t tramas = 0;
    for (const auto& e : sim.vistos())
        if (e.datos.value("evento", "") == "recibido_bin") ++tramas;
    // 11 s / 0.030 s ≈ 367 frames, give or take 15.
    EXPECT_NEAR(double(tramas), 11.0 / 0.030, 15.0);
}

TEST_F(VozE2E, UnFalloQueEscapaDelBucleDeRedLimpiaLaVozIgualmente) {
    Simulador sim;
    test::TempDir d;
    ASSERT_NO_FATAL_FAILURE(escribe_wav(d / "unidad.wav", habla_sintetica(8000, 6.0), 8000));
    Consola a(sim, Simulador::ISSI, std::make_shared<WaveArchivo>());
    // A speaker that fails while it is let go at the end of the connection.
    auto altavoz = std::make_shared<test::WaveConGanchos>(a.spk);
    DependenciasVoz deps;
    // Replaces the console's audio before connecting. Tones are ignored here.
    deps.wave = [m = a.mic, altavoz](platform::WaveDirection dir) -> std::shared_ptr<platform::WaveBackend> {
        if (dir == platform::WaveDirection::captura) return m;
        return altavoz;
    };
    deps.tono = [](int, int) {};
    a.c.pon_audio(deps);
    a.conecta();
    ASSERT_TRUE(monitor_visto(sim, Simulador::ISSI));
    sim.cmd({{"cmd", "hablar"}, {"issi", 2145101}, {"gssi", 2145}, {"wav", (d / "unidad.wav").string()}});
    ASSERT_TRUE(esperar([&] { return a.c.rx().has_value(); }, 5s));
    a.recoge();
    // The index of the first event after the reception began.
    const size_t desde = a.vistos.size();

    // The hook clears itself before throwing, so the failure happens only once, on the restart
    // during disconnect.
    altavoz->al_reiniciar([altavoz] {
        altavoz->al_reiniciar(nullptr);
        throw std::runtime_error("el altavoz se resiste");
    });
    a.c.disconnect();
    // The network thread must still end, with reception, call and level reset and the state
    // "offline", in spite of the exception.
    ASSERT_TRUE(esperar([&] { return !a.c.hilo_activo(); }, 10s));
    EXPECT_FALSE(a.c.rx().has_value());
    EXPECT_FALSE(a.c.llamada().activa);
    EXPECT_EQ(a.c.rx_nivel.load(), 0.0);
    EXPECT_STREQ(a.c.estado(), "offline");
    ASSERT_TRUE(a.c.error().has_value());
    // The exception's text reaches the error, after a fixed prefix.
    EXPECT_EQ(*a.c.error(), "fallo inesperado de la conexión: el altavoz se resiste");
    Textos tipos;
    // recoge() runs again on every pass, so events that arrive late are also counted.
    for (size_t i = desde; i < a.recoge().size(); ++i) tipos.push_back(a.vistos[i].e.tipo);
    auto rx = std::find(tipos.begin(), tipos.end(), "rx");
    ASSERT_NE(rx, tipos.end());
    // After the "rx" event a "call" event must follow.
    EXPECT_NE(std::find(rx, tipos.end(), "call"), tipos.end());
}

}  // namespace
}  // namespace corvane
