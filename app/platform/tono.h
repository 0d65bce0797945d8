#pragma once

// Plain tones for beeps and melodies. Windows: the system's Beep. Linux: a
// sine wave synthesised and played on ALSA's default output.

namespace corvane::platform {

// Sounds `freq` Hz for `ms` milliseconds and returns when the time is up.
// Never fails: a frequency outside 37..32767 Hz, or no usable sound device,
// gives silence for the same time.
void tono(unsigned freq, unsigned ms);

}  // namespace corvane::platform
