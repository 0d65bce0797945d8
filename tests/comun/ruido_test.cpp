/*
 * Pins down RuidoGauss, a seeded source of normally distributed doubles. Equal seeds must give
 * equal sequences and a different seed a different one, and seed 7 must give bit-identical output
 * on every build. Its samples must show the mean, spread and one- and two-sigma shares of a
 * standard normal. The file also checks log_portable against std::log.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/comun/ruido.h"

using corvane::RuidoGauss;

namespace {

// Reduces the first n samples to one 64-bit value, so that a single stored number stands for the
// whole sequence; memcpy copies the double's bytes without an aliasing cast, and they are folded
// low byte first.
uint64_t huella(uint64_t semilla, int n) {
    RuidoGauss r(semilla);
    uint64_t h = 1469598103934665603ULL;  // FNV-1a over the values' bits
    for (int i = 0; i < n; ++i) {
        const double v = r.siguiente();
        uint64_t b;
        std::memcpy(&b, &v, sizeof b);
        for (int k = 0; k < 8; ++k) {
            h ^= (b >> (8 * k)) & 0xff;
            h *= 1099511628211ULL;
        }
    }
    return h;
}

}  // namespace

TEST(Ruido, MismaSemillaMismaSecuencia) {
    RuidoGauss a(7), b(7), c(8);
    bool distinta = false;
    for (int i = 0; i < 1000; ++i) {
        const double va = a.siguiente();
        EXPECT_EQ(va, b.siguiente());
        distinta |= va != c.siguiente();
    }
    EXPECT_TRUE(distinta);
}

// The bits of the sequence are part of the artwork: the cleared zones of the
// radio front must not change between platforms or compilers. The Windows
// build runs this same check under Wine.
TEST(Ruido, SecuenciaFijaEnTodaPlataforma) {
    EXPECT_EQ(huella(7, 4096), 4242000482873241891ULL);
}

TEST(Ruido, DistribucionNormal) {
    RuidoGauss r(7);
    const int n = 200000;
    double s = 0, s2 = 0;
    int dentro1 = 0, dentro2 = 0;
    for (int i = 0; i < n; ++i) {
        const double v = r.siguiente();
        s += v;
        s2 += v * v;
        dentro1 += std::abs(v) < 1.0;
        dentro2 += std::abs(v) < 2.0;
    }
    // The standard deviation comes from the running sums as sqrt(E[v²] − mean²).
    const double media = s / n, sd = std::sqrt(s2 / n - media * media);
    EXPECT_NEAR(media, 0.0, 0.01);
    EXPECT_NEAR(sd, 1.0, 0.01);
    // 0.6827 and 0.9545 are the shares of a standard normal that fall within one and two standard
    // deviations.
    EXPECT_NEAR(dentro1 / double(n), 0.6827, 0.005);
    EXPECT_NEAR(dentro2 / double(n), 0.9545, 0.003);
    RuidoGauss g(7);
    double m7 = 0;
    // The first argument shifts the centre: the average of 200000 draws must land within 0.1 of
    // 10.
    for (int i = 0; i < n; ++i) m7 += g.siguiente(10.0, 7.0);
    EXPECT_NEAR(m7 / n, 10.0, 0.1);
}

TEST(Ruido, LogaritmoPortable) {
    using corvane::detail::log_portable;
    for (double x :
         {1e-300, 1e-10, 0.001, 0.1, 0.5, 0.70710678, 0.999999, 1.0, 1.5, 2.0, 10.0, 12345.678, 1e300})
        EXPECT_NEAR(log_portable(x), std::log(x), 4e-16 * std::max(1.0, std::abs(std::log(x)))) << x;
    EXPECT_EQ(log_portable(1.0), 0.0);
    EXPECT_TRUE(std::isinf(log_portable(0.0)));
    EXPECT_TRUE(std::isnan(log_portable(-1.0)));
}
