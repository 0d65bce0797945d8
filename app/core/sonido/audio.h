#pragma once

// Sound capture, playback and tones.
//
// MicIn captures 16-bit mono PCM in fixed frames (48 kHz, 1440 samples = 30 ms
// by default) and hands each frame to a callback on its "mic-in" thread.
// SpeakerOut plays decoded 8 kHz frames through a small jitter buffer on its
// "spk-out" thread. Both poll a ring of device buffers (platform/wave.h); the
// device's clock paces them. beep and melodia block their caller for the
// length of the sound: run them on a worker thread.
//
// start, stop, running and sonando belong to the thread that owns the object;
// play, flush, queued and the mute may be used from any thread.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/wave.h"

namespace corvane {

using Pcm = std::vector<std::uint8_t>;  // signed 16-bit little-endian mono samples

// Capture and playback devices as (index, name), for the settings dialog.
// The first entry is the system's default device, index -1.
std::vector<platform::WaveDeviceEntry> listar_micros(
    const std::shared_ptr<platform::WaveBackend>& backend = platform::wave_backend());
std::vector<platform::WaveDeviceEntry> listar_altavoces(
    const std::shared_ptr<platform::WaveBackend>& backend = platform::wave_backend());

namespace detail {

// A background thread that a stop waits for only so long; one that overruns
// is left to finish on its own and keeps what it uses alive itself.
class HiloAcotado {
public:
    ~HiloAcotado();
    void lanzar(std::function<void()> cuerpo);
    void esperar(std::chrono::milliseconds limite);

private:
    std::thread hilo_;
    std::future<void> fin_;
};

}  // namespace detail

class MicIn {
public:
    using OnFrame = std::function<void(Pcm)>;
    // The device was lost while capturing; the text says why.
    using OnPerdido = std::function<void(const std::string& texto)>;

    explicit MicIn(OnFrame on_frame, int rate = 48000, int frame = 1440, int dev = -1, int nbuf = 8,
                   std::shared_ptr<platform::WaveBackend> backend = platform::wave_backend());
    ~MicIn();
    MicIn(const MicIn&) = delete;
    MicIn& operator=(const MicIn&) = delete;

    // Opens the device and starts capture; false with `error` set on failure.
    bool start();
    // Stops capture and closes the device.
    void stop();
    bool running() const;

    // Called once, on the capture thread, when the device is lost (a buffer
    // cannot be handed back, or the device reports that it is gone): no
    // frame is delivered after that. stop() still closes the device. Set
    // before start.
    void al_perder(OnPerdido f) { on_perdido_ = std::move(f); }
    bool perdido() const;

    const int rate;
    const int frame;  // samples per frame
    const int dev;
    const int nbuf;
    std::string error;  // the last open failure; empty until one happens

    struct Corrida;

private:
    OnFrame on_frame_;
    OnPerdido on_perdido_;
    std::shared_ptr<platform::WaveBackend> backend_;
    std::shared_ptr<Corrida> corrida_;  // the open device and the running flag, shared with the thread
    detail::HiloAcotado hilo_;
};

class SpeakerOut {
public:
    explicit SpeakerOut(int rate = 8000, int frame = 240, int dev = -1, int nbuf = 10, int prebuffer = 6,
                        int maxframes = 60,
                        std::shared_ptr<platform::WaveBackend> backend = platform::wave_backend());
    ~SpeakerOut();
    SpeakerOut(const SpeakerOut&) = delete;
    SpeakerOut& operator=(const SpeakerOut&) = delete;

    // Opens the device and starts the playback thread; false with `error` set
    // on failure.
    bool start();
    // Stops playback, closes the device and empties the queue.
    void stop();
    bool running() const;

    // Queues one frame; past `maxframes` the oldest frames are dropped.
    void play(Pcm pcm);
    // Empties the queue; what the device holds plays on.
    void flush();
    // A reception has ended: what is queued plays out now, without waiting
    // for the prebuffer, instead of in front of the next reception.
    void fin_recepcion();
    std::size_t queued() const;

    // While set, frames are played as silence of the same length.
    bool muted() const { return muted_->load(); }
    void set_muted(bool on) { muted_->store(on); }

    // True while the jitter buffer hands frames over, false while it gathers
    // `prebuffer` frames.
    bool sonando() const;

    const int rate;
    const int frame;  // samples per frame
    const int dev;
    const int nbuf;
    const int prebuffer;
    const int maxframes;
    std::string error;  // the last open failure; empty until one happens

    struct Cola;
    struct Corrida;

private:
    std::shared_ptr<platform::WaveBackend> backend_;
    std::shared_ptr<Cola> cola_;  // the frame queue and its lock, shared with the thread
    std::shared_ptr<std::atomic<bool>> muted_;
    std::shared_ptr<Corrida> corrida_;
    detail::HiloAcotado hilo_;
};

// Tone: (frequency in Hz, duration in ms); frequency 0 is a rest.
using Nota = std::pair<int, int>;
using Melodia = std::vector<Nota>;

extern const Melodia AVISO_SDS;
extern const Melodia TIMBRE;
extern const Melodia SIRENA;

// One tone; returns when it has finished. Never fails: a frequency the system
// refuses gives silence for the same time.
void beep(int freq = 1200, int ms = 120);

// Plays the tones in order with `sonar` (beep by default); rests sleep.
void melodia(const Melodia& notas, const std::function<void(int, int)>& sonar = {});

}  // namespace corvane
