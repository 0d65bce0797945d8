/*
 * Times the conversion of ten seconds of noise to 48 kHz mono for four channel and rate pairs,
 * 7999 Hz among them; items processed counts the 480 000 output samples of each call.
 */
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>

#include "core/sonido/remuestreo.h"

namespace {

std::vector<int16_t> ruido(int canales, int rate, int segundos) {
    std::vector<int16_t> x(static_cast<size_t>(canales) * rate * segundos);
    uint32_t s = 12345;
    for (auto& v : x) {
        // A fixed seed, so every run converts the same samples; the top 16 bits become each
        // sample.
        s = s * 1664525u + 1013904223u;
        v = static_cast<int16_t>(s >> 16);
    }
    return x;
}

// Ten seconds of a file converted for the transmit path.
void BM_A48kMono(benchmark::State& st) {
    const int canales = static_cast<int>(st.range(0));
    const int rate = static_cast<int>(st.range(1));
    auto x = ruido(canales, rate, 10);
    for (auto _ : st) benchmark::DoNotOptimize(corvane::a_48k_mono(x, canales, rate));
    st.SetItemsProcessed(st.iterations() * 48000 * 10);
}
BENCHMARK(BM_A48kMono)
    ->Args({1, 8000})
    ->Args({2, 44100})
    ->Args({1, 96000})
    ->Args({1, 7999})
    ->Unit(benchmark::kMillisecond);

}  // namespace
