#include "core/comun/ruido.h"

#include <cmath>

namespace corvane {

namespace {

uint64_t splitmix64(uint64_t& x) {
    uint64_t z = (x += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

uint64_t rotl(uint64_t x, int k) {
    return (x << k) | (x >> (64 - k));
}

}  // namespace

RuidoGauss::RuidoGauss(uint64_t semilla) {
    for (auto& s : s_) s = splitmix64(semilla);
}

// xoshiro256**
uint64_t RuidoGauss::bits() {
    const uint64_t r = rotl(s_[1] * 5, 7) * 9;
    const uint64_t t = s_[1] << 17;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = rotl(s_[3], 45);
    return r;
}

double RuidoGauss::uniforme() {
    return static_cast<double>(bits() >> 11) * 0x1.0p-53;
}

// Marsaglia's polar form of Box–Muller: no sine or cosine, and the one
// logarithm is our own, so no library's rounding can change a value.
double RuidoGauss::siguiente() {
    if (hay_guardado_) {
        hay_guardado_ = false;
        return guardado_;
    }
    double u, v, s;
    do {
        u = 2.0 * uniforme() - 1.0;
        v = 2.0 * uniforme() - 1.0;
        s = u * u + v * v;
    } while (s >= 1.0 || s == 0.0);
    const double f = std::sqrt(-2.0 * detail::log_portable(s) / s);
    guardado_ = v * f;
    hay_guardado_ = true;
    return u * f;
}

namespace detail {

double log_portable(double x) {
    if (!(x > 0.0)) return x == 0.0 ? -HUGE_VAL : NAN;
    if (std::isinf(x)) return x;
    int e = 0;
    double m = std::frexp(x, &e);  // exact: x = m · 2^e, m in [0.5, 1)
    if (m < 0.70710678118654752440) {
        m *= 2.0;
        e -= 1;
    }
    // ln m = 2 atanh(z), z = (m − 1)/(m + 1), |z| < 0.172.
    const double z = (m - 1.0) / (m + 1.0);
    const double z2 = z * z;
    double p = 1.0 / 25.0;
    for (int k = 11; k >= 0; --k) p = 1.0 / (2 * k + 1) + z2 * p;
    constexpr double LN2_HI = 6.93147180369123816490e-01;
    constexpr double LN2_LO = 1.90821492927058770002e-10;
    const double de = static_cast<double>(e);
    return de * LN2_HI + (2.0 * z * p + de * LN2_LO);
}

}  // namespace detail

}  // namespace corvane
