// Mouth to ear: how long a speech frame takes through the whole voice path,
// with real parts and one clock. The simulator's library serves a session on
// 127.0.0.1 on a thread of its own; a real client connects to it; the sound
// devices are the fake backend, whose clock a thread here keeps on the real
// one (every 0.5 ms), so a buffer's simulated times are real times too.
//
//   Recepcion/fluctuacion_ms:J   a unit talks to the console: the simulator's
//                                sender paces N frames at 30 ms; each frame is
//                                timed from the moment it sends it to the
//                                moment the fake speaker starts playing its
//                                samples
//   Transmision/fluctuacion_ms:J the console talks: each frame is timed from
//                                the moment the fake microphone has filled its
//                                buffer (its last sample is in) to the moment
//                                the simulator reads the frame from the session
//
// J is the simulator's network jitter: every message, each way, held a random
// 0 to J ms without reordering (the simulator's --fluctuacion).
//
// Counters (milliseconds unless told):
//   p50_ms, p99_ms, max_ms   latency of the frames
//   suelo_ms                 the design's floor: one frame plus the speaker's
//                            prebuffer (reception only)
//   tardias                  frames over floor + 20 ms: for reception one
//                            frame plus the prebuffer plus 20 ms; for
//                            transmission one frame plus 20 ms from the
//                            frame's first sample, so 20 ms as timed here
//   huecos, hueco_ms         the speaker ran dry between two frames of the
//                            reception: how often, and the silence in all
//   perdidas                 frames sent and never played (reception) or
//                            captured and never read (transmission)
//   micro_perdidos           transmission: frames' worth of sound the fake
//                            microphone had no buffer for (the capture
//                            thread fell behind)
//   primera_ms, ultima_ms    reception: the latency of its first and of its
//                            last frame (a gap lengthens every frame after it)
//   cola_p50_ms              reception: from the send to the frame's hand-over
//                            to the device (network, decoding, jitter queue)
//   disp_p50_ms              reception: from the hand-over to the first sample
//                            played (the device's own queue)
//   reloj_max_ms             the longest step of the fake devices' clock: a
//                            thread of the benchmark kept waiting that long
//                            (a busy machine), which a gap may come from
// The iteration time shown is the median latency.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "core/sonido/codec.h"
#include "locucion.h"
#include "net/dispatch_client.h"
#include "platform/fake/wave_fake.h"
#include "red.h"
#include "servidor.h"
#include "servidor_en_hilo.h"

namespace {

using namespace corvane;
using namespace std::chrono;

constexpr int64_t ISSI = 214001;
constexpr int64_t GSSI = 2145;
constexpr int64_t UNIDAD = 2145101;
constexpr size_t TRAMAS = 1000;  // 30 s of speech per run
constexpr double TRAMA_MS = 30.0;
constexpr double SUELO_RX_MS = TRAMA_MS * (1 + 6);  // the speaker's prebuffer is 6 frames
constexpr double MARGEN_MS = 20.0;

double ms(steady_clock::duration d) {
    return duration<double, std::milli>(d).count();
}

// The fake devices of both directions on the real clock.
class RelojReal {
public:
    RelojReal() : t0_(steady_clock::now()) {
        hilo_ = std::thread([this] {
            microseconds aplicado{0};
            while (!fin_) {
                std::this_thread::sleep_for(microseconds(500));
                const auto e = duration_cast<microseconds>(steady_clock::now() - t0_);
                micro->avanzar(e - aplicado);
                altavoz->avanzar(e - aplicado);
                paso_max_us_ = std::max<int64_t>(paso_max_us_, (e - aplicado).count());
                aplicado = e;
            }
        });
    }
    ~RelojReal() {
        fin_ = true;
        hilo_.join();
    }
    steady_clock::time_point real(microseconds simulado) const { return t0_ + simulado; }
    // The longest step of the clock so far: how long this process's threads
    // were kept off the processor at worst (0.5 ms when never).
    double paso_max_ms() const { return static_cast<double>(paso_max_us_.load()) / 1000.0; }

    const std::shared_ptr<platform::FakeWave> micro = std::make_shared<platform::FakeWave>();
    const std::shared_ptr<platform::FakeWave> altavoz = std::make_shared<platform::FakeWave>();

private:
    const steady_clock::time_point t0_;
    std::atomic<bool> fin_{false};
    std::atomic<int64_t> paso_max_us_{0};
    std::thread hilo_;
};

// The simulator's network and port on a thread of its own. Its group relay
// grants every push-to-talk and notes when each speech frame of the console
// was read; a talk of a unit is sent to the console directly, as the relay's
// scripted talks do, with the time of each send noted.
class Simulador : public bench::ServidorEnHilo {
public:
    explicit Simulador(int fluctuacion_ms) {
        sim::Servidor::Opciones o;
        o.fluctuacion_ms = fluctuacion_ms;
        arranca(ISSI, "clave-de-banco", o, [this] { locucion_.reset(); });
    }
    ~Simulador() override { para(); }

    bool ptt_grupo(sim::Red&, int64_t, int64_t, bool on) override { return on; }
    void trama(sim::Red&, int64_t, const QByteArray&) override {
        const auto t = steady_clock::now();
        std::lock_guard l(m_);
        leidas_.push_back(t);
        cv_.notify_all();
    }
    void consola_fuera(sim::Red&, int64_t) override {}

    std::vector<steady_clock::time_point> leidas() {
        std::lock_guard l(m_);
        return leidas_;
    }
    bool espera_leidas(size_t n, milliseconds limite) {
        std::unique_lock l(m_);
        return cv_.wait_for(l, limite, [&] { return leidas_.size() >= n; });
    }

    // The unit talks to the console: "rx" on, the frames at the pace of
    // speech, "rx" off. Returns the moment each frame was sent once all are.
    std::vector<steady_clock::time_point> habla(std::vector<QByteArray> tramas) {
        auto envios = std::make_shared<std::vector<steady_clock::time_point>>();
        std::promise<void> fin;
        auto hecho = fin.get_future();
        QMetaObject::invokeMethod(
            bucle_,
            [this, envios, &fin, tramas = std::move(tramas)]() mutable {
                red_->envia(ISSI, Json{{"t", "rx"}, {"on", true}, {"gssi", GSSI}, {"source", UNIDAD}});
                locucion_ = std::make_unique<sim::Locucion>(
                    std::move(tramas), false,
                    [this, envios](const QByteArray& msg) {
                        envios->push_back(steady_clock::now());
                        red_->envia_binario(ISSI, msg);
                    },
                    [this, &fin] {
                        red_->envia(ISSI,
                                    Json{{"t", "rx"}, {"on", false}, {"gssi", GSSI}, {"source", UNIDAD}});
                        fin.set_value();
                    });
                locucion_->empieza();
            },
            Qt::QueuedConnection);
        hecho.wait();
        return *envios;
    }

private:
    std::unique_ptr<sim::Locucion> locucion_;  // lives on the simulator's thread
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<steady_clock::time_point> leidas_;
};

struct Cliente {
    Cliente(Simulador& sim, RelojReal& reloj) {
        DependenciasVoz d;
        d.wave = [mic = reloj.micro, spk = reloj.altavoz](platform::WaveDirection s) {
            return std::static_pointer_cast<platform::WaveBackend>(
                s == platform::WaveDirection::captura ? mic : spk);
        };
        d.tono = [](int, int) {};
        c.pon_audio(std::move(d));
        Perfil p;
        p.servidor = "127.0.0.1";
        p.puerto = sim.puerto();
        p.tls = false;
        p.usuario = std::to_string(ISSI);
        p.password = "clave-de-banco";
        p.gssis = std::to_string(GSSI);
        c.connect(p);
        const auto fin = steady_clock::now() + seconds(15);
        while (!c.conectado() && steady_clock::now() < fin) std::this_thread::sleep_for(milliseconds(5));
    }
    QTemporaryDir datos;
    Config cfg{datos.path().toStdString()};
    DispatchClient c{cfg};
};

// A voiced sound with a slow vowel-like swing at 8 kHz, `n` frames long.
std::vector<int16_t> habla_8k(size_t n) {
    std::vector<int16_t> x(n * FRAME_SAMPLES);
    for (size_t i = 0; i < x.size(); ++i) {
        const double t = double(i) / 8000.0;
        double s = 0;
        for (int h = 1; h < 12; ++h) s += std::sin(2 * M_PI * 120.0 * h * t) / h;
        x[i] = static_cast<int16_t>(6000 * s * (0.6 + 0.4 * std::sin(2 * M_PI * 3.0 * t)));
    }
    return x;
}

double percentil(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const auto i = static_cast<size_t>(std::ceil(p / 100.0 * double(v.size()))) - (p > 0 ? 1 : 0);
    return v[std::min(i, v.size() - 1)];
}

void informa(benchmark::State& state, const std::vector<double>& lat, double limite) {
    const double p50 = percentil(lat, 50);
    state.counters["p50_ms"] = p50;
    state.counters["p99_ms"] = percentil(lat, 99);
    state.counters["max_ms"] = lat.empty() ? 0 : *std::max_element(lat.begin(), lat.end());
    state.counters["tardias"] =
        static_cast<double>(std::count_if(lat.begin(), lat.end(), [&](double x) { return x > limite; }));
    state.SetIterationTime(p50 / 1000.0);
}

bool preparado(Simulador& sim, Cliente& cli, benchmark::State& state) {
    if (sim.puerto() == 0) {
        state.SkipWithError("el simulador no escucha");
        return false;
    }
    if (!cli.c.conectado()) {
        state.SkipWithError("sin conexión con el simulador");
        return false;
    }
    return true;
}

void Recepcion(benchmark::State& state) {
    const int fluctuacion = static_cast<int>(state.range(0));
    sim::Codificador cod;
    std::vector<QByteArray> tramas;
    if (auto e = cod.codifica(habla_8k(TRAMAS), tramas); !e.empty()) {
        state.SkipWithError(e.c_str());
        return;
    }
    RelojReal reloj;
    Simulador sim(fluctuacion);
    Cliente cli(sim, reloj);
    if (!preparado(sim, cli, state)) return;
    for (auto _ : state) {
        const size_t base = reloj.altavoz->escrituras().size();
        const auto envios = sim.habla(tramas);
        // The jitter's worst, then the prebuffer and the device's queue.
        const auto fin = steady_clock::now() + milliseconds(fluctuacion) + seconds(2);
        while (reloj.altavoz->escrituras().size() < base + envios.size() && steady_clock::now() < fin)
            std::this_thread::sleep_for(milliseconds(10));
        std::this_thread::sleep_for(milliseconds(100));
        const auto w = reloj.altavoz->escrituras();
        const size_t n = std::min(envios.size(), w.size() - base);
        std::vector<double> lat, cola, disp;
        size_t huecos = 0;
        double hueco_ms = 0;
        for (size_t k = 0; k < n; ++k) {
            const auto& e = w[base + k];
            lat.push_back(ms(reloj.real(e.inicio) - envios[k]));
            cola.push_back(ms(reloj.real(e.cuando) - envios[k]));
            disp.push_back(ms(e.inicio - e.cuando));
            if (k > 0) {
                const auto fin_anterior = w[base + k - 1].inicio + milliseconds(30);
                if (e.inicio > fin_anterior) {
                    ++huecos;
                    hueco_ms += ms(e.inicio - fin_anterior);
                }
            }
        }
        informa(state, lat, SUELO_RX_MS + MARGEN_MS);
        state.counters["suelo_ms"] = SUELO_RX_MS;
        state.counters["huecos"] = static_cast<double>(huecos);
        state.counters["hueco_ms"] = hueco_ms;
        state.counters["perdidas"] = static_cast<double>(envios.size() - n);
        state.counters["primera_ms"] = lat.empty() ? 0 : lat.front();
        state.counters["ultima_ms"] = lat.empty() ? 0 : lat.back();
        state.counters["cola_p50_ms"] = percentil(cola, 50);
        state.counters["disp_p50_ms"] = percentil(disp, 50);
        state.counters["reloj_max_ms"] = reloj.paso_max_ms();
    }
}
BENCHMARK(Recepcion)
    ->ArgName("fluctuacion_ms")
    ->Arg(0)
    ->Arg(100)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void Transmision(benchmark::State& state) {
    const int fluctuacion = static_cast<int>(state.range(0));
    RelojReal reloj;
    Simulador sim(fluctuacion);
    Cliente cli(sim, reloj);
    if (!preparado(sim, cli, state)) return;
    for (auto _ : state) {
        const size_t base_rx = sim.leidas().size();
        const size_t base = reloj.micro->capturas().size();
        if (!cli.c.start_tx(GSSI, true)) {
            state.SkipWithError("no se pudo transmitir");
            return;
        }
        while (reloj.micro->capturas().size() < base + TRAMAS) std::this_thread::sleep_for(milliseconds(10));
        // The first TRAMAS frames are timed; the push-to-talk lasts until
        // they have all been read (or can no longer be).
        sim.espera_leidas(base_rx + TRAMAS, milliseconds(fluctuacion) + seconds(2));
        cli.c.stop_tx();
        const auto capturas = reloj.micro->capturas();
        const auto leidas = sim.leidas();
        const size_t n = std::min(TRAMAS, leidas.size() - base_rx);
        std::vector<double> lat;
        for (size_t k = 0; k < n; ++k)
            lat.push_back(ms(leidas[base_rx + k] - reloj.real(capturas[base + k].cuando)));
        // Timed from the frame's last sample: one frame plus 20 ms from its first.
        informa(state, lat, MARGEN_MS);
        state.counters["perdidas"] = static_cast<double>(TRAMAS - n);
        state.counters["micro_perdidos"] = static_cast<double>(reloj.micro->perdidos());
        state.counters["reloj_max_ms"] = reloj.paso_max_ms();
    }
}
BENCHMARK(Transmision)
    ->ArgName("fluctuacion_ms")
    ->Arg(0)
    ->Arg(100)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
