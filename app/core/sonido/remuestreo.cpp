#include "core/sonido/remuestreo.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>

namespace corvane {

namespace {

constexpr int RATE_SALIDA = 48000;

// 64 zero crossings' worth of the lower rate and β = 7.857 give a Kaiser
// design of 80 dB with a transition about 0.08 of the lower rate wide; the
// cutoff sits so that the stopband begins right at the lower Nyquist.
constexpr double CRUCES = 32.0;
constexpr double BETA = 7.857;
constexpr double CORTE = 0.46;

// Exact polyphase tables up to this many phases (all the usual rates: 44.1
// and 22.05 kHz need 160). Stranger ratios interpolate linearly between
// INTERPOLADAS phases, whose error stays far below the filter's own.
constexpr uint64_t MAX_FASES = 4096;
constexpr uint64_t INTERPOLADAS = 1024;

double bessel_i0(double x) {
    double suma = 1.0, termino = 1.0;
    for (int k = 1; k < 50; ++k) {
        termino *= (x / (2.0 * k)) * (x / (2.0 * k));
        suma += termino;
        if (termino < suma * 1e-17) break;
    }
    return suma;
}

class Kernel {
public:
    Kernel(int rate_entrada, int rate_salida) {
        double escala = std::min(1.0, static_cast<double>(rate_salida) / rate_entrada);
        fc_ = CORTE * escala;
        ancho_ = CRUCES / escala;
        medio_ = static_cast<int>(std::ceil(ancho_));
        i0_beta_ = bessel_i0(BETA);
    }

    int medio() const { return medio_; }
    int taps() const { return 2 * medio_; }

    // Taps for the input samples i - medio + 1 … i + medio around an output
    // that falls at i + frac, normalised to unit gain at DC.
    void llena(double frac, float* h) const {
        std::vector<double> tmp(static_cast<size_t>(taps()));
        double suma = 0.0;
        for (size_t j = 0; j < tmp.size(); ++j) {
            tmp[j] = valor(frac - (static_cast<double>(j) - medio_ + 1));
            suma += tmp[j];
        }
        for (size_t j = 0; j < tmp.size(); ++j) h[j] = static_cast<float>(tmp[j] / suma);
    }

private:
    double valor(double t) const {
        if (std::abs(t) >= ancho_) return 0.0;
        double x = 2.0 * fc_ * t;
        double sinc = x == 0.0 ? 1.0 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
        double r = t / ancho_;
        return 2.0 * fc_ * sinc * bessel_i0(BETA * std::sqrt(1.0 - r * r)) / i0_beta_;
    }

    double fc_;
    double ancho_;
    int medio_;
    double i0_beta_;
};

}  // namespace

std::vector<float> remuestrea(std::span<const float> x, int rate_entrada, int rate_salida) {
    if (rate_entrada <= 0 || rate_salida <= 0 || x.empty()) return {};
    if (rate_entrada == rate_salida) return {x.begin(), x.end()};

    const uint64_t g = std::gcd(static_cast<uint64_t>(rate_entrada), static_cast<uint64_t>(rate_salida));
    const uint64_t L = static_cast<uint64_t>(rate_salida) / g;
    const uint64_t M = static_cast<uint64_t>(rate_entrada) / g;
    const uint64_t n_in = x.size();
    const uint64_t n_out = (n_in * L + M - 1) / M;

    Kernel k(rate_entrada, rate_salida);
    const int taps = k.taps();
    const int64_t medio = k.medio();

    const bool exacta = L <= MAX_FASES;
    const uint64_t fases = exacta ? L : INTERPOLADAS + 1;
    std::vector<float> tabla(fases * static_cast<uint64_t>(taps));
    for (uint64_t f = 0; f < fases; ++f) {
        double frac = static_cast<double>(f) / static_cast<double>(exacta ? L : INTERPOLADAS);
        k.llena(frac, tabla.data() + f * static_cast<uint64_t>(taps));
    }
    std::vector<float> mezcla(static_cast<size_t>(taps));

    std::vector<float> y(n_out);
    for (uint64_t n = 0; n < n_out; ++n) {
        const uint64_t pos = n * M;
        const int64_t i = static_cast<int64_t>(pos / L);
        const uint64_t fase = pos % L;
        const float* h;
        if (exacta) {
            h = tabla.data() + fase * static_cast<uint64_t>(taps);
        } else {
            double donde = static_cast<double>(fase) * INTERPOLADAS / static_cast<double>(L);
            uint64_t f = std::min<uint64_t>(static_cast<uint64_t>(donde), INTERPOLADAS - 1);
            float a = static_cast<float>(donde - static_cast<double>(f));
            const float* h0 = tabla.data() + f * static_cast<uint64_t>(taps);
            const float* h1 = h0 + taps;
            for (int j = 0; j < taps; ++j) mezcla[static_cast<size_t>(j)] = h0[j] + a * (h1[j] - h0[j]);
            h = mezcla.data();
        }
        // Samples before the start and after the end count as silence.
        const int64_t primero = i - medio + 1;
        const int64_t desde = std::max<int64_t>(0, -primero);
        const int64_t hasta = std::min<int64_t>(taps, static_cast<int64_t>(n_in) - primero);
        double acc = 0.0;
        for (int64_t j = desde; j < hasta; ++j)
            acc += static_cast<double>(h[j]) * x[static_cast<size_t>(primero + j)];
        y[n] = static_cast<float>(acc);
    }
    return y;
}

std::vector<int16_t> a_48k_mono(std::span<const int16_t> intercalado, int canales, int rate) {
    if (canales <= 0 || rate <= 0) return {};
    const size_t tramas = intercalado.size() / static_cast<size_t>(canales);
    std::vector<float> mono(tramas);
    for (size_t t = 0; t < tramas; ++t) {
        int64_t suma = 0;
        for (int c = 0; c < canales; ++c)
            suma += intercalado[t * static_cast<size_t>(canales) + static_cast<size_t>(c)];
        mono[t] = static_cast<float>(static_cast<double>(suma) / canales);
    }
    std::vector<float> y = remuestrea(mono, rate, RATE_SALIDA);
    std::vector<int16_t> out(y.size());
    for (size_t i = 0; i < y.size(); ++i)
        out[i] = static_cast<int16_t>(std::clamp(std::lround(y[i]), -32768L, 32767L));
    return out;
}

}  // namespace corvane
