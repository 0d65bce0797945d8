/*
 * Installs a do-nothing ALSA error handler at most once per process, and formats an ALSA error
 * code with its number and snd_strerror text.
 */
#include "platform/linux/alsa_util.h"

#include <alsa/asoundlib.h>

#include <mutex>

namespace corvane::platform::detail {

namespace {
void callar(const char*, int, const char*, int, const char*, ...) {}
}  // namespace

void alsa_silenciar() {
    // call_once keeps backends that start at the same time from installing the handler twice.
    static std::once_flag una;
    std::call_once(una, [] { snd_lib_error_set_handler(callar); });
}

std::string texto_alsa(int err) {
    return "ALSA " + std::to_string(err) + ": " + snd_strerror(err);
}

}  // namespace corvane::platform::detail
