// WAV files read to be played into the transmit path.

#include <cstdint>
#include <string_view>

#include "core/sonido/wav.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* datos, size_t n) {
    corvane::WavReader r;
    const bool ok = r.parse(std::string_view(reinterpret_cast<const char*>(datos), n));
    // Whole frames of a valid format, or nothing and a reason.
    if (ok && (r.channels < 1 || r.rate < 1000 || r.samples.size() % static_cast<size_t>(r.channels) != 0))
        __builtin_trap();
    if (!ok && (r.error.empty() || !r.samples.empty())) __builtin_trap();
    return 0;
}
