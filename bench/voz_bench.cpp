// The voice path's work per frame against its 30 ms frame time, and the delay
// from a captured frame to its message on the wire.
//
//   TransmiteTrama       one microphone frame on the capture thread: transmit
//                        chain, encoder and hand-over to an in-memory sender
//   TransmiteTramaRed    the same with the client's real hand-over (a call
//                        posted to the network thread of a connected client)
//   RecibeMensaje36      one received 36-byte message on the network thread:
//                        two decodings, the receive gain, the meter, the
//                        speaker's queue and the WAV recording
//   LatenciaCapturaRed   from the moment a frame is handed to _frame_mic until
//                        a WebSocket server on 127.0.0.1 in this process has
//                        read the binary message (same clock at both ends),
//                        one frame every 30 ms as in a transmission; the
//                        server's read makes it an upper bound of the moment
//                        the message left the sender
//
// "pct_30ms" is the share of a frame's time one call takes in CPU time.
// The codec is the stand-in beside the program.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <ctime>
#include <future>
#include <mutex>
#include <random>

#include "core/voz/voz.h"
#include "core/sonido/wave_headless.h"
#include "net/dispatch_client.h"
#include "platform/fake/wave_fake.h"
#include "red.h"
#include "servidor.h"
#include "servidor_en_hilo.h"
#include "temp_dir.h"

namespace {

using namespace corvane;
using namespace std::chrono;

class Presupuesto {
public:
    Presupuesto() : inicio_(std::clock()) {}
    void informa(benchmark::State& state) const {
        double cpu = static_cast<double>(std::clock() - inicio_) / CLOCKS_PER_SEC;
        double it = state.iterations() ? static_cast<double>(state.iterations()) : 1.0;
        state.counters["pct_30ms"] = 100.0 * cpu / it / 0.030;
    }

private:
    std::clock_t inicio_;
};

// 30 ms of a voiced sound at 48 kHz with some noise, as little-endian bytes.
Pcm trama_microfono(int n) {
    std::mt19937 g(static_cast<unsigned>(n));
    std::normal_distribution<double> ruido(0.0, 200.0);
    Pcm p(FRAME_IN * 2);
    for (int i = 0; i < FRAME_IN; ++i) {
        const double t = double(n * FRAME_IN + i) / RATE_IN;
        double s = 0;
        for (int h = 1; h < 20; ++h) s += std::sin(2 * M_PI * 130.0 * h * t) / h;
        auto u =
            static_cast<uint16_t>(static_cast<int16_t>(std::clamp(4000 * s + ruido(g), -32768.0, 32767.0)));
        p[2 * i] = static_cast<uint8_t>(u & 0xFF);
        p[2 * i + 1] = static_cast<uint8_t>(u >> 8);
    }
    return p;
}

// A second of varied microphone frames, played round.
std::vector<Pcm> tramas_microfono() {
    std::vector<Pcm> tramas;
    for (int n = 0; n < 32; ++n) tramas.push_back(trama_microfono(n));
    return tramas;
}

// The signalling core with an in-memory sender.
class SenalEnMemoria : public Senalizacion {
public:
    void _envia(Saliente item) override {
        std::lock_guard l(m_);
        if (cola_.size() > 1000) cola_.clear();
        cola_.push_back(std::move(item));
    }

private:
    std::mutex m_;
    std::vector<Saliente> cola_;
};

DependenciasVoz sin_sonido(std::shared_ptr<platform::WaveBackend> mic,
                           std::shared_ptr<platform::WaveBackend> spk) {
    DependenciasVoz d;
    d.wave = [mic, spk](platform::WaveDirection s) {
        return s == platform::WaveDirection::captura ? mic : spk;
    };
    d.tono = [](int, int) {};
    return d;
}

void TransmiteTrama(benchmark::State& state) {
    SenalEnMemoria s;
    TablaAjustes ajustes;
    test::TempDir dir;
    auto voz = std::make_shared<Voz>(
        s, ajustes, dir.path(),
        sin_sonido(std::make_shared<platform::FakeWave>(), std::make_shared<WaveNula>()));
    try {
        voz->_abre_audio();
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    if (!voz->_abre_micro()) {
        state.SkipWithError("sin micrófono");
        return;
    }
    const std::vector<Pcm> tramas = tramas_microfono();
    size_t i = 0;
    Presupuesto p;
    for (auto _ : state) voz->_frame_mic(tramas[i++ % tramas.size()]);
    p.informa(state);
    voz->_cierra_micro();
}
BENCHMARK(TransmiteTrama)->Unit(benchmark::kMicrosecond);

void RecibeMensaje36(benchmark::State& state) {
    SenalEnMemoria s;
    TablaAjustes ajustes;
    ajustes.pon(ajuste::GRABAR_MODO, "todo");
    test::TempDir dir;
    auto voz = std::make_shared<Voz>(
        s, ajustes, dir.path(),
        sin_sonido(std::make_shared<platform::FakeWave>(), std::make_shared<WaveNula>()));
    s.pon_voz(Voz::sink(voz));
    try {
        s._abre_audio();
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    // Real coded speech, two frames to a message.
    std::vector<std::string> mensajes;
    {
        TetraEncoder enc;
        TxChain chain;
        for (int n = 0; n < 64; n += 2) {
            std::string m;
            for (int k = 0; k < 2; ++k) {
                Pcm in = trama_microfono(n + k);
                std::vector<int16_t> x(FRAME_IN);
                for (int j = 0; j < FRAME_IN; ++j)
                    x[j] = static_cast<int16_t>(in[2 * j] | (in[2 * j + 1] << 8));
                std::array<uint8_t, PCM_BYTES> pcm;
                chain.process(x, std::span<uint8_t>(pcm));
                auto t = enc.encode(pcm);
                m.append(reinterpret_cast<const char*>(t.data()), t.size());
            }
            mensajes.push_back(std::move(m));
        }
    }
    const std::string rx_on = R"({"t":"rx","on":true,"gssi":2145,"source":2145101})";
    s._control(rx_on);
    size_t i = 0;
    Presupuesto p;
    for (auto _ : state) {
        s._audio_rx(mensajes[i % mensajes.size()]);
        // A reception of five minutes at most: a fresh file now and then.
        if (++i % 10000 == 0) {
            state.PauseTiming();
            s._control(rx_on);
            state.ResumeTiming();
        }
    }
    p.informa(state);
    s._control(R"({"t":"rx","on":false})");
    s._limpia_audio();
}
BENCHMARK(RecibeMensaje36)->Unit(benchmark::kMicrosecond);

// A dispatch server on 127.0.0.1 on a thread of its own, whose group relay
// notes when each speech message has been read.
class ServidorLocal : public bench::ServidorEnHilo {
public:
    static constexpr int64_t ISSI = 214001;

    ServidorLocal() {
        arranca(ISSI, "clave-de-banco", sim::Servidor::Opciones{});
    }
    ~ServidorLocal() override { para(); }

    bool ptt_grupo(sim::Red&, int64_t, int64_t, bool on) override { return on; }
    void trama(sim::Red&, int64_t, const QByteArray&) override {
        const auto t = steady_clock::now();
        std::lock_guard l(m_);
        ++leidas_;
        ultima_ = t;
        cv_.notify_all();
    }
    void consola_fuera(sim::Red&, int64_t) override {}

    uint64_t leidas() {
        std::lock_guard l(m_);
        return leidas_;
    }
    // When message number `n` (counting from 1) was read; nothing in time.
    std::optional<steady_clock::time_point> espera(uint64_t n) {
        std::unique_lock l(m_);
        if (!cv_.wait_for(l, seconds(2), [&] { return leidas_ >= n; })) return std::nullopt;
        return ultima_;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    uint64_t leidas_ = 0;
    steady_clock::time_point ultima_;
};

struct ClienteLocal {
    explicit ClienteLocal(ServidorLocal& srv) {
        c.pon_audio(sin_sonido(std::make_shared<platform::FakeWave>(), std::make_shared<WaveNula>()));
        Perfil p;
        p.servidor = "127.0.0.1";
        p.puerto = srv.puerto();
        p.tls = false;
        p.usuario = std::to_string(ServidorLocal::ISSI);
        p.password = "clave-de-banco";
        p.gssis = "2145";
        c.connect(p);
        const auto fin = steady_clock::now() + seconds(15);
        while (!c.conectado() && steady_clock::now() < fin) std::this_thread::sleep_for(milliseconds(5));
    }
    test::TempDir datos;
    Config cfg{datos.path()};
    DispatchClient c{cfg};
};

// The client's microphone opened against the local server; the benchmark is
// skipped when that fails.
bool microfono_abierto(ClienteLocal& cli, benchmark::State& state) {
    if (cli.c.conectado() && cli.c.audio()._abre_micro()) return true;
    state.SkipWithError("sin conexión con el servidor local");
    return false;
}

void TransmiteTramaRed(benchmark::State& state) {
    ServidorLocal srv;
    ClienteLocal cli(srv);
    if (!microfono_abierto(cli, state)) return;
    const std::vector<Pcm> tramas = tramas_microfono();
    size_t i = 0;
    Presupuesto p;
    for (auto _ : state) {
        cli.c.audio()._frame_mic(tramas[i++ % tramas.size()]);
        // Keep the network thread from falling behind by more than a second of speech.
        if (i % 32 == 0) {
            state.PauseTiming();
            srv.espera(i);
            state.ResumeTiming();
        }
    }
    p.informa(state);
    cli.c.audio()._cierra_micro();
}
BENCHMARK(TransmiteTramaRed)->Unit(benchmark::kMicrosecond);

void LatenciaCapturaRed(benchmark::State& state) {
    ServidorLocal srv;
    ClienteLocal cli(srv);
    if (!microfono_abierto(cli, state)) return;
    const std::vector<Pcm> tramas = tramas_microfono();
    std::vector<double> ms;
    size_t i = 0;
    for (auto _ : state) {
        const uint64_t n = srv.leidas() + 1;
        const auto t0 = steady_clock::now();
        cli.c.audio()._frame_mic(tramas[i++ % tramas.size()]);
        auto leida = srv.espera(n);
        if (!leida) {
            state.SkipWithError("un mensaje no llegó");
            break;
        }
        const double d = duration<double>(*leida - t0).count();
        state.SetIterationTime(d);
        ms.push_back(d * 1000.0);
        // The pace of a transmission.
        std::this_thread::sleep_until(t0 + milliseconds(30));
    }
    if (!ms.empty()) {
        std::sort(ms.begin(), ms.end());
        state.counters["p50_ms"] = ms[ms.size() / 2];
        state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
        state.counters["max_ms"] = ms.back();
    }
    cli.c.audio()._cierra_micro();
}
BENCHMARK(LatenciaCapturaRed)->UseManualTime()->Iterations(300)->Unit(benchmark::kMicrosecond);

}  // namespace
