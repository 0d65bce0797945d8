#pragma once

// Wave backends for machines without a sound card (the headless monitor, the
// end-to-end tests): a capture device that plays a WAV file into the
// microphone, and a playback device that throws away what it is given. Both
// keep the pace of a real device on a real-time clock, one buffer's duration
// per buffer, so MicIn's capture thread and SpeakerOut's jitter buffer run
// above them exactly as they do above a sound card: the voice path still
// decodes, meters, records and transmits in real time.
//
// They live in core, beside the WAV reader and the resampler they use; they
// touch no operating-system service.
//
// Capture from a file: the file is read when the device opens (any rate and
// channel count of 16-bit PCM; mixed down to mono and converted to the
// device's rate), so every opening starts again from the beginning. After the
// last sample the device goes on delivering silence, like a microphone in a
// quiet room; the end is reported (terminado, al_terminar) when the first
// frame that lies wholly past the end has been captured, so that the frame
// holding the file's last samples has already gone to the owner. A file that
// cannot be read, or that lasts more than ten minutes, fails the opening with
// a Spanish text naming it.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/wave.h"

namespace corvane {

// Time since an arbitrary fixed point; steady_clock by default. Tests drive
// their own.
using RelojWave = std::function<std::chrono::nanoseconds()>;

class WaveArchivo : public platform::WaveBackend {
public:
    // An empty path is silence.
    explicit WaveArchivo(std::filesystem::path archivo = {}, RelojWave reloj = {});
    ~WaveArchivo() override;

    // The file read at the next opening; empty for silence.
    void pon_archivo(std::filesystem::path archivo);
    std::filesystem::path archivo() const;

    // Called once per opening when the end of the file has been captured, on
    // the thread that polls the device (MicIn's "mic-in"): it must not stop
    // the microphone itself, only hand the news over.
    void al_terminar(std::function<void()> aviso);
    // The device opened last has delivered the whole file.
    bool terminado() const;

    std::vector<platform::WaveDeviceEntry> listar(platform::WaveDirection sentido) override;
    platform::WaveOpen abrir(platform::WaveDirection sentido, const platform::WaveFormat& formato, int indice,
                             std::size_t nbuf, std::size_t bytes) override;

    struct Estado;

private:
    std::shared_ptr<Estado> e_;
};

class WaveNula : public platform::WaveBackend {
public:
    explicit WaveNula(RelojWave reloj = {});
    ~WaveNula() override;

    // Bytes the devices of this backend have played (thrown away).
    std::uint64_t bytes_reproducidos() const;
    // From now on, a copy of every byte played is kept (tests compare what
    // reached the device with what was meant to sound).
    void conserva();
    std::vector<std::uint8_t> conservado() const;

    struct Copia;

    std::vector<platform::WaveDeviceEntry> listar(platform::WaveDirection sentido) override;
    platform::WaveOpen abrir(platform::WaveDirection sentido, const platform::WaveFormat& formato, int indice,
                             std::size_t nbuf, std::size_t bytes) override;

private:
    RelojWave reloj_;
    std::shared_ptr<std::atomic<std::uint64_t>> bytes_;
    std::shared_ptr<Copia> copia_;
};

}  // namespace corvane
