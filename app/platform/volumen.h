#pragma once

// The system's master volume, stepped up or down from the radio's knob.
// Windows: WM_APPCOMMAND (APPCOMMAND_VOLUME_UP / _DOWN) sent to the asking
// window, whose default handling passes it to the shell, which moves the
// volume by its own step and shows its own indicator. Linux: one step of the
// ALSA "Master" playback control of the default card. The console never
// reads the volume; every failure is ignored.

#include <cstdint>
#include <memory>

namespace corvane::platform {

class Volumen {
public:
    virtual ~Volumen() = default;
    // `ventana` is the native handle of the window that asks (HWND on
    // Windows, unused on Linux).
    virtual void paso(std::uintptr_t ventana, bool subir) = 0;
};

std::unique_ptr<Volumen> volumen_sistema();

// Records the steps instead of touching the system (tests).
class VolumenFake : public Volumen {
public:
    void paso(std::uintptr_t ventana, bool subir) override;

    int subidas = 0;
    int bajadas = 0;
    std::uintptr_t ultima_ventana = 0;
};

}  // namespace corvane::platform
