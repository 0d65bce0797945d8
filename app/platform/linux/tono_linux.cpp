#include <alsa/asoundlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>
#include <thread>
#include <vector>

#include "platform/linux/alsa_util.h"
#include "platform/tono.h"

namespace corvane::platform {

namespace {

using Reloj = std::chrono::steady_clock;

constexpr unsigned RATE = 48000;

std::vector<std::int16_t> seno(unsigned freq, unsigned ms) {
    std::size_t n = static_cast<std::size_t>(RATE) * ms / 1000;
    std::vector<std::int16_t> s(n, 0);
    if (2 * freq >= RATE) return s;  // above what the rate can carry, and above hearing anyway
    // 5 ms ramps at both ends keep the tone from clicking.
    std::size_t rampa = std::min<std::size_t>(RATE / 200, n / 2);
    double w = 2.0 * std::numbers::pi * freq / RATE;
    for (std::size_t i = 0; i < n; ++i) {
        double g = 0.4;
        std::size_t borde = std::min(i, n - 1 - i);
        if (borde < rampa) g *= static_cast<double>(borde) / static_cast<double>(rampa);
        s[i] = static_cast<std::int16_t>(std::lround(g * 32767.0 * std::sin(w * static_cast<double>(i))));
    }
    return s;
}

// Plays the tone on the default output; gives up quietly on any failure.
// Non-blocking throughout, bounded by `limite`, so a stuck device cannot hold
// the caller.
void sonar(unsigned freq, unsigned ms, Reloj::time_point limite) {
    detail::alsa_silenciar();
    snd_pcm_t* pcm = nullptr;
    if (snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) return;
    if (snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 1, RATE, 1, 100000) <
        0) {
        snd_pcm_close(pcm);
        return;
    }
    std::vector<std::int16_t> s = seno(freq, ms);
    std::size_t hecho = 0;
    while (hecho < s.size() && Reloj::now() < limite) {
        snd_pcm_sframes_t n = snd_pcm_writei(pcm, s.data() + hecho, s.size() - hecho);
        if (n == -EAGAIN) {
            snd_pcm_wait(pcm, 10);
            continue;
        }
        if (n < 0) {
            if (snd_pcm_recover(pcm, static_cast<int>(n), 1) < 0) break;
            continue;
        }
        hecho += static_cast<std::size_t>(n);
    }
    // A tone shorter than ALSA's start threshold has not started yet.
    if (snd_pcm_state(pcm) == SND_PCM_STATE_PREPARED) snd_pcm_start(pcm);
    while (Reloj::now() < limite) {
        snd_pcm_sframes_t retardo = 0;
        if (snd_pcm_delay(pcm, &retardo) < 0 || retardo <= 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    snd_pcm_drop(pcm);
    snd_pcm_close(pcm);
}

}  // namespace

void tono(unsigned freq, unsigned ms) {
    auto fin = Reloj::now() + std::chrono::milliseconds(ms);
    if (freq >= 37 && freq <= 32767 && ms > 0) sonar(freq, ms, fin + std::chrono::milliseconds(250));
    std::this_thread::sleep_until(fin);
}

}  // namespace corvane::platform
