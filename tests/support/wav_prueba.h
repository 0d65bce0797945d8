#pragma once

// Recordings made up for tests: samples that each tell their own place, so
// that any sample that goes missing, is repeated or moves shows.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "core/sonido/wav.h"

namespace corvane::test {

// Writes `n` such samples as an 8 kHz mono WAV (its folders made); returns them.
inline std::vector<int16_t> escribe_grabacion(const std::filesystem::path& ruta, size_t n) {
    std::vector<int16_t> x(n);
    for (size_t i = 0; i < n; ++i) x[i] = static_cast<int16_t>(static_cast<int>(i * 37 % 60000) - 30000);
    std::filesystem::create_directories(ruta.parent_path());
    WavWriter w;
    EXPECT_TRUE(w.open(ruta, 1, 16, 8000));
    EXPECT_TRUE(w.write(std::span<const int16_t>(x)));
    EXPECT_TRUE(w.close());
    return x;
}

}  // namespace corvane::test
