#pragma once

// Helpers shared by the ALSA backends.

#include <string>

namespace corvane::platform::detail {

// ALSA prints its own complaints (a missing card, an unknown PCM) on
// standard error; the program reports failures itself, so they are muted.
void alsa_silenciar();

// How an ALSA error code is quoted in messages: "ALSA -2: No such file or directory".
std::string texto_alsa(int err);

}  // namespace corvane::platform::detail
