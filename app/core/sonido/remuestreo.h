#pragma once

// Sample-rate conversion and channel downmix for sound files played into the
// transmit path, which works at 48 kHz mono.

#include <cstdint>
#include <span>
#include <vector>

namespace corvane {

// Converts `x` from `rate_entrada` to `rate_salida` samples per second with a
// Kaiser-windowed sinc (about 80 dB of image and alias rejection, flat to 42 %
// of the lower rate). The output starts at the same instant as the input and
// has ceil(size × rate_salida / rate_entrada) samples. Rates must be positive.
std::vector<float> remuestrea(std::span<const float> x, int rate_entrada, int rate_salida);

// Interleaved 16-bit frames of `canales` channels at `rate` → 16-bit mono at
// 48 kHz; the channels are averaged. A trailing partial frame is ignored.
std::vector<int16_t> a_48k_mono(std::span<const int16_t> intercalado, int canales, int rate);

}  // namespace corvane
