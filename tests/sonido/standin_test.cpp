// The stand-in codec library built from Codec 2, loaded as the console loads
// it: found beside the program in the build's bin folder.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "core/sonido/codec.h"
#include "platform/sistema.h"

namespace corvane {
namespace {

using Trama = std::array<uint8_t, FRAME_BYTES>;

std::vector<uint8_t> le(const std::vector<int16_t>& m, size_t desde) {
    std::vector<uint8_t> b(PCM_BYTES);
    for (size_t i = 0; i < FRAME_SAMPLES; ++i) {
        auto u = static_cast<uint16_t>(m[desde + i]);
        b[2 * i] = static_cast<uint8_t>(u & 0xFF);
        b[2 * i + 1] = static_cast<uint8_t>(u >> 8);
    }
    return b;
}

void anade(std::vector<int16_t>& m, const std::array<uint8_t, PCM_BYTES>& pcm) {
    for (size_t i = 0; i < FRAME_SAMPLES; ++i)
        m.push_back(static_cast<int16_t>(pcm[2 * i] | (pcm[2 * i + 1] << 8)));
}

// Speech-like test signal at 8 kHz: voiced syllables of 180 to 320 ms with a
// gliding pitch and two formants, separated by 80 to 160 ms of silence.
std::vector<int16_t> habla(size_t tramas, unsigned semilla = 1) {
    std::mt19937 g(semilla);
    std::uniform_int_distribution<int> silaba(1440, 2560), pausa(640, 1280);
    std::vector<int16_t> x;
    const size_t n = tramas * FRAME_SAMPLES;
    double fase = 0.0;
    while (x.size() < n) {
        int largo = silaba(g);
        for (int i = 0; i < largo && x.size() < n; ++i) {
            double t = static_cast<double>(i) / largo;
            double f0 = 120.0 + 40.0 * t;
            fase += 2 * std::numbers::pi * f0 / 8000.0;
            double v = 0.0;
            for (int k = 1; k * f0 < 3500.0; ++k) {
                double f = k * f0;
                double formantes = 1.0 / (1.0 + std::pow((f - 700.0) / 150.0, 2)) +
                                   0.5 / (1.0 + std::pow((f - 1200.0) / 200.0, 2));
                v += formantes * std::sin(k * fase);
            }
            double envolvente = std::sin(std::numbers::pi * t);
            x.push_back(static_cast<int16_t>(6000.0 * envolvente * v));
        }
        int silencio = pausa(g);
        for (int i = 0; i < silencio && x.size() < n; ++i) x.push_back(0);
    }
    return x;
}

std::vector<int16_t> ida_y_vuelta(const std::vector<int16_t>& x) {
    TetraEncoder enc;
    TetraDecoder dec;
    std::vector<int16_t> y;
    for (size_t i = 0; i + FRAME_SAMPLES <= x.size(); i += FRAME_SAMPLES)
        anade(y, dec.decode(enc.encode(le(x, i))));
    return y;
}

// RMS of successive 10 ms blocks, the first starting at `desde`.
std::vector<double> envolvente(const std::vector<int16_t>& s, size_t desde, size_t bloques) {
    std::vector<double> e;
    for (size_t b = 0; b < bloques; ++b) {
        double suma = 0.0;
        for (size_t i = 0; i < 80; ++i) {
            double v = s[desde + b * 80 + i];
            suma += v * v;
        }
        e.push_back(std::sqrt(suma / 80.0));
    }
    return e;
}

double correlacion(const std::vector<double>& a, const std::vector<double>& b) {
    double ma = 0, mb = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        ma += a[i];
        mb += b[i];
    }
    ma /= a.size();
    mb /= b.size();
    double sab = 0, saa = 0, sbb = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        sab += (a[i] - ma) * (b[i] - mb);
        saa += (a[i] - ma) * (a[i] - ma);
        sbb += (b[i] - mb) * (b[i] - mb);
    }
    return sab / std::sqrt(saa * sbb);
}

double potencia_en(const std::vector<int16_t>& s, size_t desde, size_t n, double hz) {
    // Goertzel over s[desde, desde + n).
    double w = 2 * std::numbers::pi * hz / 8000.0, c = 2 * std::cos(w), s1 = 0, s2 = 0;
    for (size_t i = 0; i < n; ++i) {
        double s0 = s[desde + i] + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - c * s1 * s2;
}

double rms(const std::array<uint8_t, PCM_BYTES>& pcm) {
    double suma = 0.0;
    for (size_t i = 0; i < FRAME_SAMPLES; ++i) {
        double v = static_cast<int16_t>(pcm[2 * i] | (pcm[2 * i + 1] << 8));
        suma += v * v;
    }
    return std::sqrt(suma / FRAME_SAMPLES);
}

TEST(Sustituto, SeCargaUnaVezDesdeJuntoAlPrograma) {
    const BibliotecaCodec& lib = codec_del_proceso();
    EXPECT_EQ(lib.ruta(), platform::ruta_ejecutable().parent_path() / archivo_codec());
    EXPECT_EQ(dll_path(), lib.ruta());
    EXPECT_TRUE(lib.sustituto());
    EXPECT_EQ(lib.nombre().rfind(PREFIJO_SUSTITUTO, 0), 0u) << lib.nombre();
    TetraEncoder enc;
    TetraDecoder dec;
    EXPECT_EQ(&codec_del_proceso(), &lib);
}

TEST(Sustituto, FormatoDeLasTramas) {
    TetraEncoder enc;
    auto x = habla(8);
    for (size_t k = 0; k < 8; ++k) {
        Trama t = enc.encode(le(x, k * FRAME_SAMPLES));
        // 240 samples are one and a half Codec 2 frames: 1, 2, 1, 2, ...
        EXPECT_EQ(t[0], k % 2 ? 0xC2 : 0xC1) << k;
        uint8_t x_or = 0;
        for (size_t i = 0; i < 17; ++i) x_or ^= t[i];
        EXPECT_EQ(t[17], x_or) << k;
        if (k % 2 == 0) {
            for (size_t i = 9; i < 17; ++i) EXPECT_EQ(t[i], 0) << k;
        }
    }
}

TEST(Sustituto, IdaYVueltaConservaEnvolventeYTono) {
    auto x = habla(150);
    auto y = ida_y_vuelta(x);
    ASSERT_EQ(y.size(), x.size());

    // Codec 2 keeps no waveform phase, so the comparison is on the 10 ms
    // energy envelope, at the lag where it matches best.
    const size_t bloques = (x.size() - 800) / 80;
    double mejor = -1.0;
    size_t retardo = 0;
    for (size_t lag = 0; lag <= 640; lag += 8) {
        double c = correlacion(envolvente(x, 0, bloques), envolvente(y, lag, bloques));
        if (c > mejor) {
            mejor = c;
            retardo = lag;
        }
    }
    EXPECT_GT(mejor, 0.9);
    // 80 samples of buffering plus Codec 2's own delay.
    EXPECT_GE(retardo, 80u);
    EXPECT_LE(retardo, 400u);

    // A steady vowel keeps its harmonics: 150 Hz and its multiples stand far
    // above the frequencies between them.
    std::vector<int16_t> vocal(50 * FRAME_SAMPLES);
    for (size_t i = 0; i < vocal.size(); ++i) {
        double t = i / 8000.0, v = 0;
        for (int k = 1; k <= 6; ++k) v += std::sin(2 * std::numbers::pi * 150.0 * k * t) / k;
        vocal[i] = static_cast<int16_t>(8000 * v);
    }
    auto z = ida_y_vuelta(vocal);
    for (double armonico : {150.0, 300.0, 450.0}) {
        double p = potencia_en(z, 2000, 8000, armonico);
        EXPECT_GT(p, 20 * potencia_en(z, 2000, 8000, armonico + 75.0)) << armonico;
    }
    // Codec 2 redraws the spectral envelope, but the level stays within 6 dB.
    double ex = 0.0, ez = 0.0;
    for (size_t i = 2000; i < 10000; ++i) {
        ex += static_cast<double>(vocal[i]) * vocal[i];
        ez += static_cast<double>(z[i]) * z[i];
    }
    EXPECT_NEAR(10 * std::log10(ez / ex), 0.0, 6.0);
}

TEST(Sustituto, RetardoFijoAlEmpezar) {
    // A fresh pair: the first decoded frame starts with the 80 samples that
    // the encoder kept back.
    TetraEncoder enc;
    TetraDecoder dec;
    std::vector<int16_t> fuerte(FRAME_SAMPLES);
    for (size_t i = 0; i < fuerte.size(); ++i) fuerte[i] = static_cast<int16_t>(i % 40 < 20 ? 12000 : -12000);
    auto pcm = dec.decode(enc.encode(le(fuerte, 0)));
    for (size_t i = 0; i < 160; ++i) EXPECT_EQ(pcm[i], 0) << i;  // 80 samples, two bytes each
    EXPECT_GT(rms(dec.decode(enc.encode(le(fuerte, 0)))), 100.0);
}

TEST(Sustituto, CadaEstadoLlevaSuPropiaMemoria) {
    auto a = habla(20, 1), b = habla(20, 2);
    std::vector<Trama> solo_a, solo_b, mezcla_a, mezcla_b;
    {
        TetraEncoder e;
        for (size_t k = 0; k < 20; ++k) solo_a.push_back(e.encode(le(a, k * FRAME_SAMPLES)));
    }
    {
        TetraEncoder e;
        for (size_t k = 0; k < 20; ++k) solo_b.push_back(e.encode(le(b, k * FRAME_SAMPLES)));
    }
    TetraEncoder ea, eb;
    for (size_t k = 0; k < 20; ++k) {
        mezcla_a.push_back(ea.encode(le(a, k * FRAME_SAMPLES)));
        mezcla_b.push_back(eb.encode(le(b, k * FRAME_SAMPLES)));
    }
    EXPECT_EQ(mezcla_a, solo_a);
    EXPECT_EQ(mezcla_b, solo_b);
    EXPECT_NE(solo_a, solo_b);

    // The same frame decodes differently after different histories.
    TetraDecoder d1, d2;
    for (size_t k = 0; k < 10; ++k) d1.decode(solo_a[k]);
    EXPECT_NE(d1.decode(solo_a[10]), d2.decode(solo_a[10]));
}

TEST(Sustituto, BfiOcultaYSeApaga) {
    auto x = habla(40, 3);
    TetraEncoder enc;
    TetraDecoder dec;
    Trama ultima{};
    // Stop inside a syllable so that there is something to conceal.
    for (size_t k = 0; k < 9; ++k) {
        ultima = enc.encode(le(x, k * FRAME_SAMPLES));
        dec.decode(ultima);
    }
    std::vector<double> niveles;
    for (int k = 0; k < 7; ++k) niveles.push_back(rms(dec.decode(ultima, true)));
    EXPECT_GT(niveles[0], 200.0);
    for (int k = 1; k < 5; ++k) EXPECT_LT(niveles[k], niveles[k - 1]) << k;
    EXPECT_EQ(niveles[5], 0.0);
    EXPECT_EQ(niveles[6], 0.0);

    // Good frames bring the sound back.
    double despues = 0.0;
    for (size_t k = 9; k < 14; ++k)
        despues = std::max(despues, rms(dec.decode(enc.encode(le(x, k * FRAME_SAMPLES)))));
    EXPECT_GT(despues, 200.0);
}

TEST(Sustituto, TramaAjenaSeTrataComoMala) {
    auto x = habla(12, 4);
    TetraEncoder enc;
    std::vector<Trama> tramas;
    for (size_t k = 0; k < 12; ++k) tramas.push_back(enc.encode(le(x, k * FRAME_SAMPLES)));
    TetraDecoder d1, d2;
    for (size_t k = 0; k < 8; ++k) {
        d1.decode(tramas[k]);
        d2.decode(tramas[k]);
    }
    Trama ajena;
    std::mt19937 g(9);
    for (auto& b : ajena) b = static_cast<uint8_t>(g());
    ajena[0] = 0x17;  // not the stand-in's mark
    Trama rota = tramas[8];
    rota[5] ^= 0x40;  // check byte no longer matches
    EXPECT_EQ(d1.decode(ajena), d2.decode(tramas[8], true));
    EXPECT_EQ(d1.decode(rota), d2.decode(tramas[9], true));

    TetraDecoder nuevo;
    EXPECT_EQ(rms(nuevo.decode(ajena)), 0.0);
    EXPECT_EQ(rms(nuevo.decode(tramas[0], true)), 0.0);
}

TEST(Sustituto, SilencioDaSilencio) {
    std::vector<int16_t> cero(20 * FRAME_SAMPLES, 0);
    auto y = ida_y_vuelta(cero);
    double maximo = 0;
    for (int16_t v : y) maximo = std::max(maximo, std::fabs(static_cast<double>(v)));
    EXPECT_LT(maximo, 200.0);
}

}  // namespace
}  // namespace corvane
