#include <windows.h>

#include <chrono>
#include <thread>

#include "platform/tono.h"

namespace corvane::platform {

void tono(unsigned freq, unsigned ms) {
    auto fin = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // Beep refuses frequencies outside 37..32767 Hz, and without a sound
    // device (or under Wine) it returns at once: callers time melodies by
    // this call, so the rest of the time is waited out here.
    Beep(freq, ms);
    std::this_thread::sleep_until(fin);
}

}  // namespace corvane::platform
