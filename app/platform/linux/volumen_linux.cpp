#include "platform/volumen.h"

#include <alsa/asoundlib.h>

#include <algorithm>

#include "platform/linux/alsa_util.h"

namespace corvane::platform {

namespace {

// A step of about 3 % of the control's range, like a desktop's volume keys.
constexpr long PASOS_POR_RANGO = 32;

class VolumenAlsa : public Volumen {
public:
    void paso(std::uintptr_t, bool subir) override {
        detail::alsa_silenciar();  // failures are ignored, and so is ALSA's chatter about them
        snd_mixer_t* mixer = nullptr;
        if (snd_mixer_open(&mixer, 0) < 0) return;
        // The mixer is opened per step: a step is rare, and a card that
        // appears or goes (USB headset) is then always the current one.
        if (snd_mixer_attach(mixer, "default") >= 0 &&
            snd_mixer_selem_register(mixer, nullptr, nullptr) >= 0 && snd_mixer_load(mixer) >= 0) {
            snd_mixer_selem_id_t* id = nullptr;
            snd_mixer_selem_id_alloca(&id);
            snd_mixer_selem_id_set_index(id, 0);
            snd_mixer_selem_id_set_name(id, "Master");
            if (snd_mixer_elem_t* e = snd_mixer_find_selem(mixer, id);
                e && snd_mixer_selem_has_playback_volume(e))
                mover(e, subir);
        }
        snd_mixer_close(mixer);
    }

private:
    static void mover(snd_mixer_elem_t* e, bool subir) {
        long min = 0, max = 0;
        if (snd_mixer_selem_get_playback_volume_range(e, &min, &max) < 0 || max <= min) return;
        long actual = min;
        for (int c = 0; c <= SND_MIXER_SCHN_LAST; ++c) {
            auto ch = static_cast<snd_mixer_selem_channel_id_t>(c);
            long v = 0;
            if (snd_mixer_selem_has_playback_channel(e, ch) &&
                snd_mixer_selem_get_playback_volume(e, ch, &v) >= 0)
                actual = std::max(actual, v);
        }
        const long paso = std::max(1L, (max - min) / PASOS_POR_RANGO);
        const long nuevo = std::clamp(subir ? actual + paso : actual - paso, min, max);
        snd_mixer_selem_set_playback_volume_all(e, nuevo);
        // Turning up also unmutes, as the Windows volume keys do.
        if (subir && snd_mixer_selem_has_playback_switch(e)) snd_mixer_selem_set_playback_switch_all(e, 1);
    }
};

}  // namespace

std::unique_ptr<Volumen> volumen_sistema() {
    return std::make_unique<VolumenAlsa>();
}

}  // namespace corvane::platform
