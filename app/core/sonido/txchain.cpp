/*
 * Converts 48 kHz 16-bit microphone frames into 8 kHz samples. A 63-tap low-pass FIR is evaluated
 * only at every sixth input sample; then come the optional microphone gain, a 110 Hz high-pass
 * biquad with first-order pre-emphasis, a frame-level AGC, and an envelope compressor/limiter with
 * a hard clip. The result is clipped to int16 and its peak reported. FIR history, biquad state,
 * the pre-emphasis sample, AGC gain and envelope carry from one process call to the next, so one
 * TxChain must receive its frames in order. The byte and Resultado overloads wrap the int16 one;
 * aplica_gain and pico_pcm act on byte blocks without a chain.
 */
#include "core/sonido/txchain.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace corvane {

namespace {

// Sits below the 4000 Hz Nyquist limit of the 8 kHz output, leaving a transition band before the
// decimation folds anything back.
constexpr double CORTE_LP = 3400.0;
constexpr double CORTE_HP = 110.0;
constexpr double Q_HP = 0.707;
// Frames whose RMS is at or below this keep the current AGC gain, so pauses do not drive it up.
constexpr double AGC_PUERTA = 200.0;
// Each loud frame moves the gain a quarter of the way to its target.
constexpr double AGC_SUAVIZADO = 0.25;
// The constructor turns these into per-sample coefficients at 8 kHz, e.g. exp(-1 / (8000 × 0.002))
// = exp(-1/16) ≈ 0.939 for the attack.
constexpr double ATAQUE_S = 0.002;
constexpr double RELAJACION_S = 0.08;

// NaN (from a non-finite gain) becomes silence rather than an undefined
// conversion to integer.
inline double recorta(double x, double lo, double hi) {
    if (std::isnan(x)) return 0.0;
    return x < lo ? lo : (x > hi ? hi : x);
}

// Bytes 0x00, 0x80 give 0x8000, which the cast to int16_t turns into -32768.
inline int16_t lee_le(const uint8_t* p) {
    return static_cast<int16_t>(p[0] | (p[1] << 8));
}

inline void escribe_le(uint8_t* p, int16_t v) {
    auto u = static_cast<uint16_t>(v);
    p[0] = static_cast<uint8_t>(u & 0xFF);
    p[1] = static_cast<uint8_t>(u >> 8);
}

}  // namespace

// Returns an empty vector for taps ≤ 0. With 63 taps at 3400 Hz / 48000 Hz, fc ≈ 0.0708 and the
// taps are symmetric about index 31.
std::vector<double> fir_lowpass(int taps, double corte, double rate) {
    std::vector<double> h(static_cast<size_t>(std::max(taps, 0)));
    if (h.empty()) return h;
    const double fc = corte / rate;
    const double m = (taps - 1) / 2.0;
    const double pi = std::numbers::pi;
    double suma = 0.0;
    for (int i = 0; i < taps; ++i) {
        double k = i - m;
        double x = 2.0 * fc * k;
        double sinc = x == 0.0 ? 1.0 : std::sin(pi * x) / (pi * x);
        // A single tap gets window 1 so that taps - 1 is never a divisor of zero.
        double w = taps > 1 ? 0.54 - 0.46 * std::cos(2.0 * pi * i / (taps - 1)) : 1.0;
        h[static_cast<size_t>(i)] = sinc * w;
        suma += h[static_cast<size_t>(i)];
    }
    // Dividing by the sum makes the taps add to exactly 1.
    for (double& t : h) t /= suma;
    return h;
}

namespace detail {

// Each output uses the current input plus z1; both states are then rebuilt from that output, so
// the section needs only two stored values.
void Biquad::process(std::span<double> muestras) {
    for (double& s : muestras) {
        double x = s;
        double y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        s = y;
    }
}

// At 110 Hz and 8000 Hz, w0 ≈ 0.0864 rad; every coefficient is divided by a0 so that Biquad can
// assume a0 = 1.
Biquad hpf(double corte, double rate, double q) {
    const double w0 = 2.0 * std::numbers::pi * corte / rate;
    const double c = std::cos(w0);
    const double alfa = std::sin(w0) / (2.0 * q);
    const double a0 = 1.0 + alfa;
    Biquad b;
    b.b0 = (1.0 + c) / 2.0 / a0;
    b.b1 = -(1.0 + c) / a0;
    b.b2 = b.b0;
    b.a1 = -2.0 * c / a0;
    b.a2 = (1.0 - alfa) / a0;
    return b;
}

}  // namespace detail

// The high-pass runs after decimation, so it is designed at RATE_OUT, while the FIR runs before it
// at RATE_IN. _u gets 62 + 1440 + 6 = 1508 entries; a 1440-sample frame needs 6 × 251 = 1506, so
// voice frames never resize it.
TxChain::TxChain(bool hpf, bool agc, bool limiter, double tilt_)
    : usar_hpf(hpf),
      usar_agc(agc),
      usar_lim(limiter),
      tilt(tilt_),
      _hp(detail::hpf(CORTE_HP, RATE_OUT, Q_HP)),
      _atk(std::exp(-1.0 / (RATE_OUT * ATAQUE_S))),
      _rel(std::exp(-1.0 / (RATE_OUT * RELAJACION_S))),
      _u(HISTORIA + FRAME_IN + RATIO),
      _trabajo(FRAME_OUT) {
    auto h = fir_lowpass(TAPS, CORTE_LP, RATE_IN);
    std::copy(h.begin(), h.end(), _h.begin());
}

size_t TxChain::_filtra(std::span<const int16_t> x) {
    const size_t n = x.size();
    const size_t total = HISTORIA + n;
    // Each phase needs ceil(total / 6) slots: 62 + 1440 = 1502 gives 251.
    const size_t por_fase = (total + RATIO - 1) / RATIO;
    if (_u.size() < RATIO * por_fase) _u.resize(RATIO * por_fase);
    const size_t salida = muestras_salida(n);
    if (_trabajo.size() < salida) _trabajo.resize(salida);

    // u = history followed by the input, stored as its RATIO phases one after
    // the other: phase b holds u[b], u[b + 6], u[b + 12], ...
    double* u = _u.data();
    size_t b = 0, k = 0;
    auto pon = [&](double v) {
        u[b * por_fase + k] = v;
        if (++b == RATIO) {
            b = 0;
            ++k;
        }
    };
    // Earlier history goes in before the new samples, so u[62] is x[0].
    for (double v : _cola) pon(v);
    for (int16_t v : x) pon(v);

    // Only the kept outputs: output m is the filter at input sample 6m of
    // this frame, over that sample and the 62 before it: u[6m + 62 - j] for
    // tap j, which is entry m + d/6 of phase d%6, d = 62 - j. Each output
    // sums its taps in tap order, so the values equal those of filtering
    // every sample; blocks of outputs accumulate side by side in registers.
    std::array<const double*, TAPS> fase;
    for (size_t j = 0; j < TAPS; ++j) {
        const size_t d = HISTORIA - j;
        // For j = 0, d = 62 lies in phase 2 at offset 10. Output m then reads fase[j][m], which is
        // contiguous in m for every tap. The largest index read is 6m + 62 with 6m ≤ n - 1, so
        // only slots written just above are ever touched.
        fase[j] = u + (d % RATIO) * por_fase + d / RATIO;
    }
    constexpr size_t BLOQUE = 8;
    double* y = _trabajo.data();
    size_t m0 = 0;
    // Outputs are done eight at a time; the loop after this one handles the rest of the frame.
    for (; m0 + BLOQUE <= salida; m0 += BLOQUE) {
        double acc[BLOQUE] = {};
        for (size_t j = 0; j < TAPS; ++j) {
            const double hj = _h[j];
            const double* f = fase[j] + m0;
            for (size_t i = 0; i < BLOQUE; ++i) acc[i] += hj * f[i];
        }
        std::copy_n(acc, BLOQUE, y + m0);
    }
    for (; m0 < salida; ++m0) {
        double acc = 0.0;
        for (size_t j = 0; j < TAPS; ++j) acc += _h[j] * fase[j][m0];
        y[m0] = acc;
    }

    // The new history: the last 62 samples of u.
    if (n >= HISTORIA) {
        std::copy(x.end() - HISTORIA, x.end(), _cola.begin());
    } else {
        // For n = 10, _cola[10..61] move to the front and x fills the last 10 slots.
        std::copy(_cola.begin() + static_cast<std::ptrdiff_t>(n), _cola.end(), _cola.begin());
        std::copy(x.begin(), x.end(), _cola.end() - static_cast<std::ptrdiff_t>(n));
    }
    return salida;
}

// y[i] = x[i] - tilt·x[i-1]. _pe carries the last raw input into the next frame. With tilt 0.2 the
// gain is 0.8 at DC and 1.2 at 4 kHz.
void TxChain::_tilt(std::span<double> s) {
    double previo = _pe;
    for (double& v : s) {
        double actual = v;
        v = actual - tilt * previo;
        previo = actual;
    }
    _pe = previo;
}

// An empty frame gives rms 0, so the gain stays as it was. RMS 3000 targets 3 and moves the gain
// from 1 to 1.5; RMS 500 would target 18 and is capped at 12. One gain is applied to the whole
// frame, the frame it was measured on included.
void TxChain::_aplica_agc(std::span<double> s) {
    double rms = 0.0;
    if (!s.empty()) {
        double suma = 0.0;
        for (double v : s) suma += v * v;
        rms = std::sqrt(suma / static_cast<double>(s.size()));
    }
    if (rms > AGC_PUERTA) {
        double objetivo = std::min(AGC_LEVEL / rms, AGC_MAX_GAIN);
        _agc_g += (objetivo - _agc_g) * AGC_SUAVIZADO;
    }
    for (double& v : s) v *= _agc_g;
}

void TxChain::_limita(std::span<double> s) {
    double env = _env;
    for (double& v : s) {
        double a = std::fabs(v);
        // The envelope rises with the attack coefficient and falls with the release one.
        if (a > env)
            env = _atk * env + (1.0 - _atk) * a;
        else
            env = _rel * env + (1.0 - _rel) * a;
        double g;
        // Above COMP the level over 10000 is divided by 3: envelope 13000 gives gain 11000 / 13000
        // ≈ 0.846. Above LIMIT the envelope is held to 15000.
        if (env > LIMIT)
            g = LIMIT / env;
        else if (env > COMP)
            g = (COMP + (env - COMP) / RATIO_COMP) / env;
        else
            g = 1.0;
        v *= g;
    }
    _env = env;
    // The envelope lags sudden peaks, so samples are clipped to ±18000 after the gain.
    for (double& v : s) v = recorta(v, -CEIL, CEIL);
}

double TxChain::process(std::span<const int16_t> pcm48, std::span<int16_t> salida) {
    const size_t n = muestras_salida(pcm48.size());
    // Only the first muestras_salida(pcm48.size()) entries of salida are written.
    if (salida.size() < n) throw std::length_error("TxChain: salida demasiado corta");
    _filtra(pcm48);
    std::span<double> s(_trabajo.data(), n);

    if (gain != 1.0)
        for (double& v : s) v *= gain;
    if (usar_hpf) {
        _hp.process(s);
        _tilt(s);
    }
    if (usar_agc) _aplica_agc(s);
    if (usar_lim) _limita(s);

    double maximo = 0.0;
    for (size_t i = 0; i < n; ++i) {
        // Peak and output come from the clipped value; the cast then truncates toward zero.
        double v = recorta(s[i], -32768.0, 32767.0);
        maximo = std::max(maximo, std::fabs(v));
        salida[i] = static_cast<int16_t>(v);
    }
    // Capped because -32768 would give 32768 / 32767.
    return std::min(maximo / 32767.0, 1.0);
}

double TxChain::process(std::span<const int16_t> pcm48, std::span<uint8_t> salida) {
    const size_t n = muestras_salida(pcm48.size());
    if (salida.size() < 2 * n) throw std::length_error("TxChain: salida demasiado corta");
    // A voice frame fits on the stack; only a longer block allocates.
    std::array<int16_t, FRAME_OUT> local;
    std::vector<int16_t> grande;
    std::span<int16_t> muestras;
    if (n <= local.size()) {
        muestras = std::span<int16_t>(local.data(), n);
    } else {
        grande.resize(n);
        muestras = grande;
    }
    double pico = process(pcm48, muestras);
    for (size_t i = 0; i < n; ++i) escribe_le(salida.data() + 2 * i, muestras[i]);
    return pico;
}

TxChain::Resultado TxChain::process(std::span<const int16_t> pcm48) {
    Resultado r;
    r.pcm.resize(2 * muestras_salida(pcm48.size()));
    // Holds exactly two bytes per output sample, as the byte overload requires.
    r.pico = process(pcm48, std::span<uint8_t>(r.pcm));
    return r;
}

void aplica_gain(std::span<uint8_t> pcm, double gain) {
    if (gain == 1.0) return;
    const float g = static_cast<float>(gain);
    // A trailing odd byte is left as it is.
    for (size_t i = 0; i + 1 < pcm.size(); i += 2) {
        float v = static_cast<float>(lee_le(&pcm[i])) * g;
        double r = recorta(v, -32768.0, 32767.0);
        escribe_le(&pcm[i], static_cast<int16_t>(r));
    }
}

double pico_pcm(std::span<const uint8_t> pcm) {
    if (pcm.size() < 2) return 0.0;
    int32_t maximo = 0;
    // int32_t keeps the magnitude of -32768 from overflowing. A trailing odd byte is skipped.
    for (size_t i = 0; i + 1 < pcm.size(); i += 2) {
        int32_t v = lee_le(&pcm[i]);
        maximo = std::max(maximo, v < 0 ? -v : v);
    }
    return maximo / 32767.0;
}

}  // namespace corvane
