#pragma once

// Transmit conditioning: 30 ms microphone frames at 48 kHz become 30 ms
// speech-encoder frames at 8 kHz, band-limited, without rumble, tilted
// towards the highs, levelled and held below the ceiling that keeps the
// fixed-point encoder out of saturation. Beside it, the receive volume and
// the receive peak meter.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace corvane {

inline constexpr int RATE_IN = 48000;
inline constexpr int RATE_OUT = 8000;
inline constexpr int RATIO = RATE_IN / RATE_OUT;
inline constexpr int FRAME_OUT = 240;
inline constexpr int FRAME_IN = FRAME_OUT * RATIO;
inline constexpr double COMP = 10000.0;
inline constexpr double LIMIT = 15000.0;
inline constexpr int CEIL = 18000;
inline constexpr double RATIO_COMP = 3.0;
inline constexpr double AGC_LEVEL = 9000.0;
inline constexpr double AGC_MAX_GAIN = 12.0;

// Hamming-windowed sinc low-pass with unity gain at DC; `corte` in Hz.
std::vector<double> fir_lowpass(int taps, double corte, double rate);

namespace detail {

// One second-order section, transposed direct form II, a0 divided out.
struct Biquad {
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    double z1 = 0.0, z2 = 0.0;

    // Filters in place; the state carries over to the next call.
    void process(std::span<double> muestras);
};

// Audio EQ Cookbook second-order high-pass.
Biquad hpf(double corte, double rate, double q = 0.707);

}  // namespace detail

class TxChain {
public:
    static constexpr int TAPS = 63;
    static constexpr int HISTORIA = TAPS - 1;

    explicit TxChain(bool hpf = true, bool agc = true, bool limiter = true, double tilt = 0.2);

    bool usar_hpf;
    bool usar_agc;
    bool usar_lim;
    double tilt;
    // Microphone gain; the owner sets it before every frame.
    double gain = 1.0;

    // Output samples for `n` input samples: one per started group of RATIO.
    static constexpr size_t muestras_salida(size_t n) { return (n + RATIO - 1) / RATIO; }

    // Conditions `pcm48` into `salida`, which must hold muestras_salida()
    // samples, and gives the frame's peak (0 to 1). Allocates nothing for
    // inputs up to FRAME_IN samples.
    double process(std::span<const int16_t> pcm48, std::span<int16_t> salida);
    // The same, writing signed 16-bit little-endian bytes (two per sample).
    double process(std::span<const int16_t> pcm48, std::span<uint8_t> salida);

    struct Resultado {
        std::vector<uint8_t> pcm;  // little-endian 16-bit samples
        double pico = 0.0;
    };
    Resultado process(std::span<const int16_t> pcm48);

    const std::array<double, TAPS>& h() const { return _h; }
    const std::array<double, HISTORIA>& cola() const { return _cola; }
    const detail::Biquad& hp() const { return _hp; }
    double pe() const { return _pe; }
    double agc_g() const { return _agc_g; }
    double env() const { return _env; }
    double atk() const { return _atk; }
    double rel() const { return _rel; }

    // The stages after decimation, each on one frame at 8 kHz, in place. They
    // are public so that each can be driven alone.
    void _tilt(std::span<double> s);
    void _aplica_agc(std::span<double> s);
    void _limita(std::span<double> s);

private:
    // Low-pass and decimation of `x` into _trabajo; gives the output count.
    size_t _filtra(std::span<const int16_t> x);

    std::array<double, TAPS> _h{};
    std::array<double, HISTORIA> _cola{};
    detail::Biquad _hp;
    double _pe = 0.0;
    double _agc_g = 1.0;
    double _env = 0.0;
    double _atk;
    double _rel;
    // History followed by the input (split into its RATIO phases), and the
    // frame at 8 kHz: sized for FRAME_IN at construction, grown only by a
    // longer input.
    std::vector<double> _u;
    std::vector<double> _trabajo;
};

// Receive volume on a block of 16-bit little-endian samples, in place. A gain
// of exactly 1.0 leaves the block untouched; otherwise each sample is scaled
// in single precision, clipped and truncated toward zero.
void aplica_gain(std::span<uint8_t> pcm, double gain);

// Peak of a block of 16-bit little-endian samples: largest magnitude / 32767,
// not capped (-32768 gives a little over 1); 0 for an empty block.
double pico_pcm(std::span<const uint8_t> pcm);

}  // namespace corvane
