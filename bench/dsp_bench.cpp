// Cost of the per-frame audio work against its 30 ms frame time. The counter
// "pct_30ms" is the share of one frame's time that one call takes, "allocs"
// the heap allocations per call.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <new>
#include <numbers>
#include <random>
#include <vector>

#include "core/sonido/codec.h"
#include "core/sonido/txchain.h"

namespace {
// Counts every call of the replaced operator new below, from any thread; relaxed order is enough
// because only the total is read.
std::atomic<long> asignaciones{0};
}

// A request of 0 bytes asks malloc for 1, so a null return can only mean failure, which throws as
// operator new must.
void* operator new(std::size_t n) {
    asignaciones.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
// GCC sees the malloc inside the replaced operator new and takes this free
// for a mismatch.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
// Sized delete frees the same way, so blocks from the counted new always go back to free.
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

using namespace corvane;

// Percent of the 30 ms frame time that one call takes, in CPU time (the
// machine may be shared; wall time is the "Time" column).
class Presupuesto {
public:
    // Snapshots CPU time and the allocation count when built, so building it after the setup
    // leaves the setup out of both counters.
    Presupuesto() : inicio_(std::clock()), asignaciones_(asignaciones.load()) {}
    void informa(benchmark::State& state) const {
        double cpu = static_cast<double>(std::clock() - inicio_) / CLOCKS_PER_SEC;
        // Guards the divisions against zero iterations.
        double it = state.iterations() ? static_cast<double>(state.iterations()) : 1.0;
        // For example, 0.3 s of CPU over 1000 iterations is 0.3 ms a call, and 100 × 0.0003 /
        // 0.030 gives 1 %.
        state.counters["pct_30ms"] = 100.0 * cpu / it / 0.030;
        // Any allocation in the process while the loop runs counts, not just those of the measured
        // call.
        state.counters["allocs"] = static_cast<double>(asignaciones.load() - asignaciones_) / it;
    }

private:
    std::clock_t inicio_;
    long asignaciones_;
};

// Seed 1 makes the signal the same each run: tones at 140 and 900 Hz swung by a 4 Hz envelope
// between 0.6 and 1.0, plus noise of standard deviation 300; peaks near 11 000 stay within int16.
std::vector<int16_t> microfono(size_t n) {
    std::mt19937 g(1);
    std::normal_distribution<double> ruido(0.0, 300.0);
    std::vector<int16_t> x(n);
    for (size_t i = 0; i < n; ++i) {
        double t = static_cast<double>(i) / RATE_IN;
        double v =
            8000 * std::sin(2 * std::numbers::pi * 140 * t) + 3000 * std::sin(2 * std::numbers::pi * 900 * t);
        x[i] = static_cast<int16_t>(v * (0.6 + 0.4 * std::sin(2 * std::numbers::pi * 4 * t)) + ruido(g));
    }
    return x;
}

// One chain carries its state across the frames in order, so each PCM frame comes out as it would
// in a run of the chain.
std::vector<uint8_t> pcm8k(size_t tramas) {
    auto x = microfono(tramas * FRAME_IN);
    TxChain c;
    std::vector<uint8_t> out(tramas * PCM_BYTES);
    for (size_t k = 0; k < tramas; ++k)
        c.process(std::span<const int16_t>(x.data() + k * FRAME_IN, FRAME_IN),
                  std::span<uint8_t>(out.data() + k * PCM_BYTES, PCM_BYTES));
    return out;
}

void BM_TxChainProcess(benchmark::State& state) {
    const size_t tramas = 64;
    auto x = microfono(tramas * FRAME_IN);
    TxChain c;
    std::array<uint8_t, PCM_BYTES> out;
    size_t k = 0;
    Presupuesto p;
    for (auto _ : state) {
        double pico =
            c.process(std::span<const int16_t>(x.data() + k * FRAME_IN, FRAME_IN), std::span<uint8_t>(out));
        benchmark::DoNotOptimize(pico);
        benchmark::DoNotOptimize(out.data());
        // Cycles over the 64 frames so the input changes and the offset stays inside x.
        k = (k + 1) % tramas;
    }
    p.informa(state);
}
BENCHMARK(BM_TxChainProcess);

void BM_TxChainProcessTodoApagado(benchmark::State& state) {
    auto x = microfono(FRAME_IN);
    // The same chain built with three false arguments, fed one frame over and over.
    TxChain c(false, false, false);
    std::array<uint8_t, PCM_BYTES> out;
    Presupuesto p;
    for (auto _ : state) {
        benchmark::DoNotOptimize(c.process(x, std::span<uint8_t>(out)));
        benchmark::DoNotOptimize(out.data());
    }
    p.informa(state);
}
BENCHMARK(BM_TxChainProcessTodoApagado);

void BM_SustitutoEncode(benchmark::State& state) {
    const size_t tramas = 64;
    auto pcm = pcm8k(tramas);
    TetraEncoder enc;
    size_t k = 0;
    Presupuesto p;
    for (auto _ : state) {
        auto t = enc.encode(std::span<const uint8_t>(pcm.data() + k * PCM_BYTES, PCM_BYTES));
        benchmark::DoNotOptimize(t);
        k = (k + 1) % tramas;
    }
    p.informa(state);
}
BENCHMARK(BM_SustitutoEncode);

void BM_SustitutoDecode(benchmark::State& state) {
    const size_t tramas = 64;
    auto pcm = pcm8k(tramas);
    TetraEncoder enc;
    // Every frame is encoded before timing starts, so the loop times decoding alone, in the
    // frames' order.
    std::vector<std::array<uint8_t, FRAME_BYTES>> codificadas;
    for (size_t k = 0; k < tramas; ++k)
        codificadas.push_back(enc.encode(std::span<const uint8_t>(pcm.data() + k * PCM_BYTES, PCM_BYTES)));
    TetraDecoder dec;
    size_t k = 0;
    Presupuesto p;
    for (auto _ : state) {
        auto s = dec.decode(codificadas[k]);
        benchmark::DoNotOptimize(s);
        k = (k + 1) % tramas;
    }
    p.informa(state);
}
BENCHMARK(BM_SustitutoDecode);

void BM_AplicaGain(benchmark::State& state) {
    auto pcm = pcm8k(1);
    // Up and down in turn, so that the samples do not all end up clipped.
    const double ganancias[2] = {1.6, 0.625};
    size_t k = 0;
    Presupuesto p;
    for (auto _ : state) {
        // k++ & 1 alternates 1.6 and 0.625, whose product is 1.0, so each pair brings the level
        // back near where it was.
        aplica_gain(pcm, ganancias[k++ & 1]);
        benchmark::DoNotOptimize(pcm.data());
    }
    p.informa(state);
}
BENCHMARK(BM_AplicaGain);

void BM_PicoPcm(benchmark::State& state) {
    auto pcm = pcm8k(1);
    Presupuesto p;
    // Measures the peak of the same frame each time.
    for (auto _ : state) benchmark::DoNotOptimize(pico_pcm(pcm));
    p.informa(state);
}
BENCHMARK(BM_PicoPcm);

}  // namespace
