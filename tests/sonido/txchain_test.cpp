/*
 * Tests TxChain, which turns 1440 input samples into 240 output samples. Its 63-tap low-pass is
 * designed at 48000 Hz, and every sixth filtered sample is kept. The optional stages run on state
 * kept between calls: a 110 Hz high-pass designed at 8000 Hz, a tilt using the previous high-pass
 * output, an AGC and a limiter. The tests check filter designs and stage internals through the
 * _tilt, _aplica_agc and _limita hooks, and state continuity across any block split. They also
 * check output length, the ceiling, and the peak that process returns. aplica_gain and pico_pcm
 * are tested on little-endian byte blocks.
 */
#include "core/sonido/txchain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

namespace corvane {
namespace {

using Muestras = std::vector<int16_t>;

// Truncates amplitud·sin(2π·hz·i/rate + fase) to int16. By default the rate is the chain's input
// rate.
Muestras seno(size_t n, double hz, double amplitud, double rate = RATE_IN, double fase = 0.0) {
    Muestras s(n);
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<int16_t>(amplitud * std::sin(2 * std::numbers::pi * hz * i / rate + fase));
    return s;
}

// Uniform integers in [-amplitud, amplitud], clamped to the int16 range. The fixed seed makes
// every run identical.
Muestras ruido(size_t n, int amplitud, unsigned semilla) {
    std::mt19937 g(semilla);
    std::uniform_int_distribution<int> d(-amplitud, amplitud);
    Muestras s(n);
    for (auto& v : s) v = static_cast<int16_t>(std::max(-32768, std::min(32767, d(g))));
    return s;
}

// Sizes the output with muestras_salida and uses the int16 span overload. The returned peak is
// stored only when a pointer is given.
Muestras procesa(TxChain& c, const Muestras& x, double* pico = nullptr) {
    Muestras y(TxChain::muestras_salida(x.size()));
    double p = c.process(x, std::span<int16_t>(y));
    if (pico) *pico = p;
    return y;
}

// Frame by frame, as the voice path feeds the chain.
Muestras procesa_tramas(TxChain& c, const Muestras& x, size_t trama = FRAME_IN) {
    Muestras y;
    for (size_t i = 0; i < x.size(); i += trama) {
        Muestras t(x.begin() + static_cast<std::ptrdiff_t>(i),
                   x.begin() + static_cast<std::ptrdiff_t>(std::min(x.size(), i + trama)));
        auto s = procesa(c, t);
        y.insert(y.end(), s.begin(), s.end());
    }
    return y;
}

// The taps sum to 1, so DC passes at unit gain, and they mirror around tap 31. The chain's own
// taps are exactly these.
TEST(FirLowpass, DisenoDeLaCadena) {
    auto h = fir_lowpass(63, 3400.0, 48000);
    ASSERT_EQ(h.size(), 63u);
    double suma = 0.0;
    for (double t : h) suma += t;
    EXPECT_NEAR(suma, 1.0, 1e-12);
    for (size_t i = 0; i < 63; ++i) EXPECT_NEAR(h[i], h[62 - i], 1e-15) << i;
    EXPECT_NEAR(h[31], 0.141679, 5e-7);
    EXPECT_NEAR(h[0], 0.000774, 5e-7);
    EXPECT_NEAR(h[62], 0.000774, 5e-7);
    // The raw centre tap is sinc(0) times a window of 1, so the raw sum is
    // its reciprocal.
    EXPECT_NEAR(1.0 / h[31], 7.0582, 5e-5);
    TxChain c;
    for (size_t i = 0; i < 63; ++i) EXPECT_EQ(c.h()[i], h[i]);
}

// As for any biquad high-pass, b2 equals b0 and b1 is -2·b0 (-1.88146 = -2·0.94073). A fresh
// chain's high-pass uses these coefficients with zero state.
TEST(Biquad, CoeficientesDelPasoAlto) {
    auto b = detail::hpf(110.0, 8000, 0.707);
    EXPECT_NEAR(b.b0, 0.9407291757, 1e-10);
    EXPECT_NEAR(b.b1, -1.8814583514, 1e-10);
    EXPECT_NEAR(b.b2, 0.9407291757, 1e-10);
    EXPECT_NEAR(b.a1, -1.8779432307, 1e-10);
    EXPECT_NEAR(b.a2, 0.8849734720, 1e-10);
    TxChain c;
    EXPECT_EQ(c.hp().b0, b.b0);
    EXPECT_EQ(c.hp().a2, b.a2);
    EXPECT_EQ(c.hp().z1, 0.0);
    EXPECT_EQ(c.hp().z2, 0.0);
}

// Gain is the RMS ratio over samples 16000 to 32000, once the start-up transient has died: about
// 0.033 at 20 Hz, 0.7071 at the corner, and 1 well above it.
TEST(Biquad, RespuestaDelPasoAlto) {
    // Steady-state gain at 8 kHz, measured after the transient: the corner of
    // a Q 0.707 high-pass is 3 dB down.
    struct Caso {
        double hz, ganancia, tolerancia;
    } casos[] = {{20.0, 0.033, 0.01}, {110.0, 0.7071, 0.01}, {1000.0, 1.0, 0.01}, {3000.0, 1.0, 0.01}};
    for (const auto& caso : casos) {
        auto b = detail::hpf(110.0, 8000, 0.707);
        std::vector<double> s(32000);
        for (size_t i = 0; i < s.size(); ++i) s[i] = std::sin(2 * std::numbers::pi * caso.hz * i / 8000.0);
        auto x = s;
        b.process(s);
        double ex = 0.0, es = 0.0;
        for (size_t i = 16000; i < s.size(); ++i) {
            ex += x[i] * x[i];
            es += s[i] * s[i];
        }
        EXPECT_NEAR(std::sqrt(es / ex), caso.ganancia, caso.tolerancia) << caso.hz << " Hz";
    }
}

// Splitting the input at 333 samples gives bit-identical output, so z1 and z2 carry across process
// calls.
TEST(Biquad, EstadoContinuaEntreLlamadas) {
    auto x = ruido(1000, 10000, 1);
    std::vector<double> entero(x.begin(), x.end());
    auto a = detail::hpf(110.0, 8000);
    a.process(entero);
    auto b = detail::hpf(110.0, 8000);
    std::vector<double> p1(x.begin(), x.begin() + 333), p2(x.begin() + 333, x.end());
    b.process(p1);
    b.process(p2);
    p1.insert(p1.end(), p2.begin(), p2.end());
    EXPECT_EQ(p1, entero);
}

// The constructor's arguments are usar_hpf, usar_agc, usar_lim and tilt, in that order. A fresh
// chain has zero tilt memory, envelope and history, and an AGC gain of 1.
TEST(TxChain, ConstantesYEstadoInicial) {
    EXPECT_EQ(RATIO, 6);
    EXPECT_EQ(FRAME_IN, 1440);
    EXPECT_EQ(FRAME_OUT, 240);
    TxChain c;
    EXPECT_TRUE(c.usar_hpf && c.usar_agc && c.usar_lim);
    EXPECT_EQ(c.tilt, 0.2);
    EXPECT_EQ(c.gain, 1.0);
    EXPECT_NEAR(c.atk(), 0.9394130628, 1e-10);
    EXPECT_NEAR(c.rel(), 0.9984387201, 1e-10);
    EXPECT_EQ(c.pe(), 0.0);
    EXPECT_EQ(c.agc_g(), 1.0);
    EXPECT_EQ(c.env(), 0.0);
    for (double v : c.cola()) EXPECT_EQ(v, 0.0);
    TxChain d(false, false, true, 0.5);
    EXPECT_FALSE(d.usar_hpf);
    EXPECT_FALSE(d.usar_agc);
    EXPECT_TRUE(d.usar_lim);
    EXPECT_EQ(d.tilt, 0.5);
}

TEST(TxChain, ImpulsoMuestraFaseYTruncamiento) {
    // An impulse at the first input sample of a fresh chain (history of 62
    // zeros): output m is tap 6m times the impulse, truncated toward zero.
    for (int16_t v : {int16_t(32767), int16_t(-32767)}) {
        TxChain c(false, false, false);
        Muestras x(FRAME_IN, 0);
        x[0] = v;
        auto y = procesa(c, x);
        ASSERT_EQ(y.size(), 240u);
        for (size_t m = 0; m < y.size(); ++m) {
            // Output m sees tap 6m. From m = 11 on, 6m exceeds 62, so the impulse has left the
            // filter and the output is 0.
            double esperado = 6 * m < 63 ? c.h()[6 * m] * v : 0.0;
            EXPECT_EQ(y[m], static_cast<int16_t>(std::trunc(esperado))) << m;
        }
        // h[0] * 32767 is about 25.4: truncation gives 25 and -25, not 26.
        EXPECT_EQ(y[0], v > 0 ? 25 : -25);
    }
}

TEST(TxChain, TramasSeguidasIgualanAlFiltradoContinuo) {
    // Reference: every sample of the whole stream filtered against zeros
    // before it, then every sixth kept.
    auto x = ruido(5 * FRAME_IN, 20000, 7);
    auto h = fir_lowpass(63, 3400.0, 48000);
    Muestras ref;
    // Inputs 0, 6, 12 and so on are kept, and samples before the start count as zero. The int16
    // cast truncates toward zero, as the chain does.
    for (size_t k = 0; k < x.size(); k += RATIO) {
        double y = 0.0;
        for (size_t j = 0; j < 63; ++j) y += h[j] * (k >= j ? x[k - j] : 0.0);
        ref.push_back(static_cast<int16_t>(y));
    }
    TxChain c(false, false, false);
    EXPECT_EQ(procesa_tramas(c, x), ref);

    // Blocks shorter than the history, in multiples of 6 so that the phase
    // stays that of the stream.
    TxChain d(false, false, false);
    Muestras y;
    // The sizes sum to 4602 per cycle, and each is a multiple of 6. In the second cycle, 2886 is
    // cut to the 924 samples that remain of 7200.
    const size_t bloques[] = {6, 30, 1440, 12, 54, 60, 66, 6, 2886, 42};
    size_t i = 0;
    for (size_t k = 0; i < x.size(); ++k) {
        size_t n = std::min(bloques[k % std::size(bloques)], x.size() - i);
        auto s = procesa(d, Muestras(x.begin() + static_cast<std::ptrdiff_t>(i),
                                     x.begin() + static_cast<std::ptrdiff_t>(i + n)));
        y.insert(y.end(), s.begin(), s.end());
        i += n;
    }
    EXPECT_EQ(y, ref);
}

TEST(TxChain, DosMitadesIgualanAUnaCorriente) {
    // The AGC takes one gain per call, so it is off here; every other stage
    // carries its state sample by sample.
    auto x = seno(2 * FRAME_IN, 700, 9000);
    auto r = ruido(2 * FRAME_IN, 4000, 3);
    for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<int16_t>(x[i] + r[i]);
    TxChain partes(true, false, true), entera(true, false, true);
    // A gain of 3 on loud input makes the limiter work, so its envelope is also compared.
    partes.gain = entera.gain = 3.0;
    auto a = procesa_tramas(partes, x);
    auto b = procesa(entera, x);
    EXPECT_EQ(a, b);
    EXPECT_EQ(partes.pe(), entera.pe());
    EXPECT_EQ(partes.env(), entera.env());
    EXPECT_EQ(partes.hp().z1, entera.hp().z1);
    EXPECT_EQ(partes.cola(), entera.cola());
}

// The bytes are prefilled with 0xAA, so the test proves that all 480 were written. Silence leaves
// the AGC gain at 1.
TEST(TxChain, SilencioEnCadenaNueva) {
    TxChain c;
    Muestras x(FRAME_IN, 0);
    std::vector<uint8_t> out(480, 0xAA);
    double pico = c.process(x, std::span<uint8_t>(out));
    EXPECT_EQ(out, std::vector<uint8_t>(480, 0));
    EXPECT_EQ(pico, 0.0);
    EXPECT_EQ(c.agc_g(), 1.0);
}

// After a loud tone, a silent frame still sounds, because the filter history and states ring out.
// The first sample is larger than the last as they decay.
TEST(TxChain, ColasTrasElSonido) {
    TxChain c;
    procesa(c, seno(FRAME_IN, 300, 20000));
    double pico = 0.0;
    auto y = procesa(c, Muestras(FRAME_IN, 0), &pico);
    EXPECT_GT(pico, 0.0);
    EXPECT_NE(y[0], 0);
    EXPECT_GT(std::abs(y[0]), std::abs(y[239]));
}

// Every frame must stay within CEIL, with a peak of at most 18000/32767, whatever the input or the
// gain.
TEST(TxChain, TechoDe18000ConTodoActivo) {
    struct Caso {
        const char* nombre;
        Muestras x;
        double gain;
    };
    Muestras cuadrada(6 * FRAME_IN);
    for (size_t i = 0; i < cuadrada.size(); ++i) cuadrada[i] = (i / 24) % 2 ? 32767 : -32768;
    Muestras golpe(6 * FRAME_IN, 0);
    auto fuerte = seno(FRAME_IN, 1000, 32767);
    // The burst begins 700 samples into the fourth frame and runs into the fifth, so the onset
    // crosses a frame boundary after silence.
    std::copy(fuerte.begin(), fuerte.end(), golpe.begin() + 3 * FRAME_IN + 700);
    Caso casos[] = {
        {"seno a plena escala", seno(6 * FRAME_IN, 1000, 32767), 1.0},
        {"cuadrada a plena escala", cuadrada, 1.0},
        {"ruido con ganancia 8", ruido(6 * FRAME_IN, 32767, 11), 8.0},
        {"golpe tras silencio", golpe, 4.0},
        {"voz baja con ganancia 20", seno(6 * FRAME_IN, 250, 3000), 20.0},
    };
    for (auto& caso : casos) {
        TxChain c;
        c.gain = caso.gain;
        for (size_t i = 0; i < caso.x.size(); i += FRAME_IN) {
            Muestras t(caso.x.begin() + static_cast<std::ptrdiff_t>(i),
                       caso.x.begin() + static_cast<std::ptrdiff_t>(i + FRAME_IN));
            double pico = 0.0;
            auto y = procesa(c, t, &pico);
            for (int16_t v : y) ASSERT_LE(std::abs(v), CEIL) << caso.nombre;
            EXPECT_LE(pico, 18000.0 / 32767.0) << caso.nombre;
        }
    }
}

// Without the limiter, gain 4 drives the output to the int16 limits, and the peak is reported as
// exactly 1.0.
TEST(TxChain, SinLimitadorRecortaAPlenaEscala) {
    TxChain c(true, true, false);
    c.gain = 4.0;
    Muestras x(FRAME_IN);
    for (size_t i = 0; i < x.size(); ++i) x[i] = (i / 120) % 2 ? 30000 : -30000;
    double pico = 0.0;
    auto y = procesa(c, x, &pico);
    EXPECT_EQ(*std::max_element(y.begin(), y.end()), 32767);
    EXPECT_EQ(*std::min_element(y.begin(), y.end()), -32768);
    EXPECT_EQ(pico, 1.0);
}

// With the high-pass off, the tilt does not run either. pe and the high-pass state stay as the
// first frame left them, so turning them back on would resume from there.
TEST(TxChain, SinPasoAltoNoHayTiltYPeSeConserva) {
    TxChain c;
    procesa(c, seno(FRAME_IN, 400, 8000));
    double pe = c.pe();
    auto hp = c.hp();
    ASSERT_NE(pe, 0.0);
    c.usar_hpf = false;
    c.usar_agc = false;
    c.usar_lim = false;
    auto x = seno(FRAME_IN, 400, 8000, RATE_IN, 1.0);
    auto y = procesa(c, x);
    EXPECT_EQ(c.pe(), pe);
    EXPECT_EQ(c.hp().z1, hp.z1);
    EXPECT_EQ(c.hp().z2, hp.z2);
    // Nothing but the low-pass: the same as a chain with every stage off that
    // saw the same history.
    TxChain d(false, false, false);
    procesa(d, seno(FRAME_IN, 400, 8000));
    EXPECT_EQ(y, procesa(d, x));
}

// Each sample loses 0.2 times the previous sample before tilt, not after it: -20 - 0.2·50 uses the
// original 50. pe keeps the last value before tilt across calls, so 10 becomes 10 + 4, and an
// empty block leaves pe at 10.
TEST(TxChain, TiltUsaLaUltimaSalidaDelPasoAlto) {
    TxChain c;
    std::vector<double> s = {100.0, 50.0, -20.0};
    c._tilt(s);
    EXPECT_EQ(s, (std::vector<double>{100.0, 50.0 - 0.2 * 100.0, -20.0 - 0.2 * 50.0}));
    EXPECT_EQ(c.pe(), -20.0);
    std::vector<double> t = {10.0};
    c._tilt(t);
    EXPECT_DOUBLE_EQ(t[0], 10.0 - 0.2 * -20.0);
    std::vector<double> vacia;
    c._tilt(vacia);
    EXPECT_EQ(c.pe(), 10.0);
}

// Alternating ±a has an RMS of exactly a.
std::vector<double> alterna(size_t n, double a) {
    std::vector<double> s(n);
    for (size_t i = 0; i < n; ++i) s[i] = i % 2 ? -a : a;
    return s;
}

// An RMS of exactly 200 moves nothing, and neither does an empty block. At 200.5 the gain rises.
TEST(TxChain, AgcNoSeMueveConRmsDe200Exacto) {
    TxChain c;
    auto s = alterna(240, 200.0);
    c._aplica_agc(s);
    EXPECT_EQ(c.agc_g(), 1.0);
    EXPECT_EQ(s, alterna(240, 200.0));
    std::vector<double> vacia;
    c._aplica_agc(vacia);
    EXPECT_EQ(c.agc_g(), 1.0);
    auto t = alterna(240, 200.5);
    c._aplica_agc(t);
    EXPECT_GT(c.agc_g(), 1.0);
}

// At RMS 300 each call moves the gain a quarter of the way to 12, so g_k = 12 - 11·0.75^k. After
// 40 calls the gap is about 1.1e-4. The block is scaled by the gain after it has been updated.
TEST(TxChain, AgcConRms300SeAcercaA12) {
    TxChain c;
    double g = 1.0;
    for (int k = 1; k <= 40; ++k) {
        auto s = alterna(240, 300.0);
        c._aplica_agc(s);
        g += (12.0 - g) * 0.25;
        ASSERT_DOUBLE_EQ(c.agc_g(), g) << k;
        ASSERT_DOUBLE_EQ(s[0], 300.0 * g);
        ASSERT_DOUBLE_EQ(s[1], -300.0 * g);
        EXPECT_NEAR(c.agc_g(), 12.0 - 11.0 * std::pow(0.75, k), 1e-9);
    }
    EXPECT_NEAR(c.agc_g(), 12.0, 1e-3);
    EXPECT_LT(c.agc_g(), 12.0);
}

// At RMS 18000 the target is 0.5, so one call gives 1 - 0.5·0.25 = 0.875, and the samples are
// scaled by that.
TEST(TxChain, AgcBajaDeUnoConTramaFuerte) {
    TxChain c;
    auto s = alterna(240, 18000.0);
    c._aplica_agc(s);
    EXPECT_DOUBLE_EQ(c.agc_g(), 1.0 + (0.5 - 1.0) * 0.25);
    EXPECT_DOUBLE_EQ(s[0], 18000.0 * 0.875);
}

// A quiet 500 Hz tone at amplitude 600 raises the gain above 5 over 20 frames, but never past
// AGC_MAX_GAIN.
TEST(TxChain, AgcEnLaCadenaSubeLaVozBaja) {
    TxChain c;
    auto x = seno(20 * FRAME_IN, 500, 600);
    procesa_tramas(c, x);
    EXPECT_GT(c.agc_g(), 5.0);
    EXPECT_LE(c.agc_g(), AGC_MAX_GAIN);
}

TEST(TxChain, CurvaEstaticaDelLimitador) {
    // Envelope settled on a constant magnitude: below COMP untouched, between
    // COMP and LIMIT compressed 3:1, above LIMIT held at LIMIT.
    struct Caso {
        double entrada, salida;
    } casos[] = {{5000.0, 5000.0},
                 {12000.0, 10000.0 + 2000.0 / 3.0},
                 {14900.0, 10000.0 + 4900.0 / 3.0},
                 {15100.0, 15000.0},
                 {30000.0, 15000.0}};
    // Forty 240-sample calls let the envelope settle. The last sample is -entrada, so it is
    // compared with -salida: 12000 becomes 10666.67.
    for (const auto& caso : casos) {
        TxChain c;
        std::vector<double> s;
        for (int k = 0; k < 40; ++k) {
            s = alterna(240, caso.entrada);
            c._limita(s);
        }
        EXPECT_NEAR(c.env(), caso.entrada, caso.entrada * 1e-6) << caso.entrada;
        EXPECT_NEAR(s.back(), -caso.salida, 0.01) << caso.entrada;
    }
}

// A two-sample spike is clamped to ±18000 at once, although the envelope, starting from zero, has
// barely risen.
TEST(TxChain, LimitadorSujetaPicosQueLaEnvolventeNoAlcanza) {
    TxChain c;
    std::vector<double> s(240, 0.0);
    s[10] = 30000.0;
    s[11] = -32000.0;
    c._limita(s);
    EXPECT_EQ(s[10], 18000.0);
    EXPECT_EQ(s[11], -18000.0);
    EXPECT_GT(c.env(), 0.0);
}

// The output count is the input count divided by 6, rounded up: 7 gives 2 and 1439 gives 240. The
// byte overload returns 2 bytes per sample, and empty input gives a peak of 0.
TEST(TxChain, LongitudDeSalida) {
    struct Caso {
        size_t entrada, salida;
    } casos[] = {{0, 0}, {1, 1}, {6, 1}, {7, 2}, {1439, 240}, {1440, 240}, {2880, 480}};
    for (const auto& caso : casos) {
        TxChain c;
        auto r = c.process(ruido(caso.entrada, 1000, 5));
        EXPECT_EQ(r.pcm.size(), 2 * caso.salida) << caso.entrada;
        if (caso.entrada == 0) {
            EXPECT_EQ(r.pico, 0.0);
        }
    }
}

// The byte overload returns the same peak and the same samples as the int16 overload, low byte
// first.
TEST(TxChain, BytesLittleEndianIgualQueMuestras) {
    auto x = ruido(FRAME_IN, 30000, 9);
    TxChain a, b;
    a.gain = b.gain = 2.5;
    Muestras m(FRAME_OUT);
    double pa = a.process(x, std::span<int16_t>(m));
    auto r = b.process(x);
    EXPECT_EQ(pa, r.pico);
    ASSERT_EQ(r.pcm.size(), 480u);
    for (size_t i = 0; i < m.size(); ++i)
        EXPECT_EQ(static_cast<int16_t>(r.pcm[2 * i] | (r.pcm[2 * i + 1] << 8)), m[i]) << i;
}

// With every stage off, the peak is the largest h[6m]·32767 before truncation, divided by 32767.
// The largest output is that value truncated.
TEST(TxChain, PicoEsElMayorValorSobre32767) {
    TxChain c(false, false, false);
    Muestras x(FRAME_IN, 0);
    x[0] = 32767;
    double pico = 0.0;
    auto y = procesa(c, x, &pico);
    // The peak is taken before truncation, over the taps that the kept
    // phase (inputs 0, 6, 12, ...) sees.
    double mayor = 0.0;
    for (size_t m = 0; 6 * m < 63; ++m) mayor = std::max(mayor, c.h()[6 * m] * 32767.0);
    EXPECT_DOUBLE_EQ(pico, mayor / 32767.0);
    EXPECT_EQ(*std::max_element(y.begin(), y.end()), static_cast<int16_t>(mayor));
}

// The same little-endian encoding as above, taking a brace list.
std::vector<uint8_t> le(std::initializer_list<int> v) {
    std::vector<uint8_t> b;
    for (int s : v) {
        auto u = static_cast<uint16_t>(static_cast<int16_t>(s));
        b.push_back(static_cast<uint8_t>(u & 0xFF));
        b.push_back(static_cast<uint8_t>(u >> 8));
    }
    return b;
}

// A gain of 1 leaves the block in place, with the same buffer and the same bytes. A trailing odd
// byte is never touched.
TEST(AplicaGain, UnoDejaElBloqueIntacto) {
    auto b = le({1, -1, 32767, -32768, 12345});
    b.push_back(0x7F);  // half a sample: not touched either
    auto copia = b;
    const uint8_t* datos = b.data();
    aplica_gain(b, 1.0);
    EXPECT_EQ(b, copia);
    EXPECT_EQ(b.data(), datos);
}

// Products are clipped to int16 and truncated toward zero: 1.5 gives 1, -1.6016e3 gives -1601,
// 16383.5 gives 16383, and 40000 gives 32767.
TEST(AplicaGain, EscalaRecortaYTrunca) {
    struct Caso {
        double gain;
        std::vector<uint8_t> entrada, salida;
    } casos[] = {
        {2.0, le({20000, -20000, 100, -3, 0}), le({32767, -32768, 200, -6, 0})},
        {0.5, le({3, -3, 32767, -32768}), le({1, -1, 16383, -16384})},
        {1.6, le({1000, -1001, 25000}), le({1600, -1601, 32767})},
        {0.0, le({1234, -1234}), le({0, 0})},
    };
    for (auto& caso : casos) {
        aplica_gain(caso.entrada, caso.gain);
        EXPECT_EQ(caso.entrada, caso.salida) << caso.gain;
    }
}

// The largest magnitude divided by 32767. Empty input gives 0, and -32768 gives a value just above
// 1.
TEST(PicoPcm, Casos) {
    EXPECT_EQ(pico_pcm({}), 0.0);
    EXPECT_EQ(pico_pcm(le({0, 0})), 0.0);
    EXPECT_DOUBLE_EQ(pico_pcm(le({0, 100, -200, 50})), 200.0 / 32767.0);
    EXPECT_DOUBLE_EQ(pico_pcm(le({32767})), 1.0);
    EXPECT_DOUBLE_EQ(pico_pcm(le({5, -32768})), 32768.0 / 32767.0);
    EXPECT_GT(pico_pcm(le({-32768})), 1.0);
}

}  // namespace
}  // namespace corvane
