#pragma once

// Seeded Gaussian noise that gives the same numbers on every platform and
// with every standard library: the generator, the uniform-to-normal step and
// the logarithm inside it use only exact IEEE operations (+, −, ×, ÷, √).
// The shell's artwork relies on it so that the cleared zones of the radio
// front are identical at every start, on Windows and on Linux alike.

#include <cstdint>

namespace corvane {

class RuidoGauss {
public:
    explicit RuidoGauss(uint64_t semilla);

    // Next value of a normal distribution with mean 0 and standard deviation 1.
    double siguiente();
    // Next value of a normal distribution with the given spread.
    double siguiente(double media, double sigma) { return media + sigma * siguiente(); }

    // Uniform in [0, 1), 53 random bits.
    double uniforme();

private:
    uint64_t bits();

    uint64_t s_[4];
    double guardado_ = 0.0;
    bool hay_guardado_ = false;
};

namespace detail {
// Natural logarithm of x > 0 from frexp, a series and exact arithmetic only;
// within a few units of the last place of std::log.
double log_portable(double x);
}  // namespace detail

}  // namespace corvane
