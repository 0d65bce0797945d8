#pragma once

// The voice path between the sound devices and the session: received speech
// frames are decoded, scaled, metered, played and recorded; the microphone is
// conditioned, coded and sent one 18-byte frame per binary message. Around it
// the group transmission control with its time-out and beeps, the microphone
// of private calls with the half-duplex floor, the mute and the receive
// recorder.
//
// Threads:
//   network thread   _abre_audio, _limpia_audio, _audio_rx, the countdown,
//                    the reception hooks and the call microphone hooks
//   user interface   start_tx, stop_tx, priv_floor, set_mute, muted
//   "mic-in"         _frame_mic, once per 30 ms frame
//   short-lived      beeps (roger, time-out warning), never waited for;
//                    the replay worker (core/voz/repeticion.h)
//
// Locks, always taken in this order:
//   transmit lock    the microphone, tx_activo, tx_gssi, tx_restante, the
//                    call's floor, the transmission's identity and the
//                    clean-up flag; held while the microphone opens and
//                    closes
//   reception lock   (Senalizacion's) the reception and the call record;
//                    the recorder is only told under it that a recording
//                    takes no more sound, which touches no disk
//   refs lock        the transmit chain, the encoder and the microphone's
//                    generation, as the capture thread picks them up and as
//                    it hands a finished frame over; held only for that, so
//                    closing the microphone (which waits for the capture
//                    thread) never waits on a frame that waits on it
//   speaker lock     the speaker pointer, for the mute from the UI thread
//                    and the replay worker
// The replay's own lock comes after the reception lock and is never held
// with the speaker lock.
// The recorder's disk lock (core/voz/grabadora.h) is held across its disk
// work and taken with none of these held: on the network thread as a
// reception starts, for each received frame and as a reception ends, and on
// the network thread's loop (or a short-lived thread) to complete a
// recording whose reception the user-interface thread ended. The
// user-interface thread never takes it.
// The capture thread never takes the transmit lock.
//
// Every microphone opening is a generation. A frame is sent, and the level
// moved, only while the generation it started in is still the open one: a
// frame slower than the stop's wait is dropped instead of following "ptt"
// off, and nothing of the client is touched once the voice path is shut.
//
// Every transmission carries an identity. Its countdown ticks on the network
// thread's loop, each tick scheduled from the countdown's start on a steady
// clock, and does its work under the transmit lock only while that same
// transmission is still the active one; a stale tick ends there.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

#include "core/ajustes/config.h"
#include "core/senalizacion/senalizacion.h"
#include "core/sonido/audio.h"
#include "core/sonido/codec.h"
#include "core/sonido/txchain.h"
#include "core/voz/grabadora.h"
#include "core/voz/repeticion.h"
#include "platform/wave.h"

namespace corvane {

// What the voice path takes from its surroundings. Every member left empty
// takes the system's own.
struct DependenciasVoz {
    // The wave backend for each direction (sound API by default).
    std::function<std::shared_ptr<platform::WaveBackend>(platform::WaveDirection)> wave;
    // A tone of (Hz, ms) that blocks for its length (beep by default). It is
    // called on beep threads that nobody waits for, so it must stay callable
    // for the life of the process.
    std::function<void(int, int)> tono;
    // The codec library (the process's, found by dll_path, by default).
    std::function<const BibliotecaCodec&()> codec;
    // Runs a task on the network thread's loop after the delay in ms; false
    // when there is no loop. Without it no countdown runs.
    std::function<bool(std::function<void()>, int)> programa;
    // Steady clock of the countdown.
    std::shared_ptr<const Reloj> reloj;
    // The file layer of the recordings (real files by default).
    Grabadora::FabricaSalida salida_wav;
};

class Voz : public std::enable_shared_from_this<Voz> {
public:
    static constexpr int ROGER_HZ = 1200;
    static constexpr int ROGER_MS = 110;
    static constexpr int AVISO_HZ = 1400;
    static constexpr int AVISO_MS = 120;
    static constexpr int AVISO_PAUSA_MS = 100;
    static constexpr int AVISO_SEGUNDOS = 10;
    // Speech frames decoded from one received message; the rest of it is
    // dropped. The network sends one or two.
    static constexpr size_t TRAMAS_POR_MENSAJE = 4;

    // Said once per client when the codec is the project's stand-in.
    static constexpr const char* AVISO_SUSTITUTO =
        "Códec sustituto de pruebas (Codec 2): su voz no es compatible con las radios TETRA";

    // `s` and `ajustes` must outlive the object. Make it with make_shared:
    // the capture thread and the countdown hold it weakly.
    Voz(Senalizacion& s, const TablaAjustes& ajustes, std::filesystem::path rec_dir,
        DependenciasVoz deps = {});
    ~Voz();
    Voz(const Voz&) = delete;
    Voz& operator=(const Voz&) = delete;

    // The hooks of Senalizacion, forwarding to this object.
    static std::unique_ptr<VozSink> sink(std::shared_ptr<Voz> voz);

    // Connection (network thread). _abre_audio throws CodecError when the
    // codec cannot be made, which fails the opening. _limpia_audio stops the
    // transmission, closes the recording and drops the speaker; Senalizacion
    // clears the reception and the call and emits their events afterwards.
    // From the start of _limpia_audio to the next _abre_audio, start_tx,
    // priv_floor and abre_micro_llamada open nothing.
    void _abre_audio();
    void _limpia_audio();
    void _audio_rx(std::string_view datos);

    // Group transmission.
    bool start_tx(int64_t gssi, bool forzar = false);
    void stop_tx();
    // Floor of a connected half-duplex call; nothing otherwise.
    void priv_floor(bool on);

    void set_mute(bool on);
    bool muted() const;

    bool _abre_micro();
    void _cierra_micro();
    void _frame_mic(const Pcm& datos);

    // Recorder. Opening and closing wait for the disk: never with the
    // reception lock held, never on the user-interface thread.
    bool _grabar_este(int64_t gssi) const;
    bool _abre_wav(const Recepcion& info);
    void _cierra_wav();
    bool grabando() const { return grabadora_.grabando(); }
    // The file being written; empty when none.
    std::filesystem::path archivo_grabacion() const;
    // A reception starts (network thread): the open recording is completed
    // and, when this group is recorded, a new one opened.
    std::optional<GrabacionAbierta> empieza_grabacion(const Recepcion& rx);
    // The reception of recording `serie` ended (any thread, any lock): it
    // takes no more sound.
    void suelta_grabacion(uint64_t serie);
    // Completes a recording let go: here, or with `aparte` on the network
    // thread's loop.
    void cierra_grabacion(bool aparte);

    // Private-call microphone: a full-duplex call became connected (opens
    // only while the call record still says so); a call ended. The end of a
    // call leaves alone a microphone that a group transmission holds.
    void abre_micro_llamada();
    void cierra_micro_llamada();

    // Instant replay of a recording through the speaker, never sent (any
    // thread). Live speech stops it: a reception that starts, or speech
    // frames that arrive. Without a connection the speaker opens for it on
    // the replay's worker and stays the voice path's speaker.
    void repite(const std::filesystem::path& archivo, double desde = 0);
    void para_repeticion();
    EstadoRepeticion repeticion() const;

    // A reception ended (reception lock held): the speaker plays out its
    // queue now.
    void fin_recepcion();

    void _roger(bool inicio);
    void _pitidos();

    // Stops the microphone and the speaker without events (the owner is
    // going away).
    void apaga();

private:
    // With the transmit lock held.
    bool abre_micro_();
    void cierra_micro_();
    void para_();
    // The microphone of generation `gen` was lost (capture thread); its
    // close runs on the network thread.
    void micro_perdido_(uint64_t gen, const std::string& texto);
    void cierra_perdido_(uint64_t gen);
    void cuenta_atras_(uint64_t id);
    void tic_(uint64_t id, double inicio, int64_t n);

    void aviso(const std::string& texto);
    // The speaker, opened first when there is none; the error text of a
    // failed opening in `fallo`.
    std::shared_ptr<SpeakerOut> altavoz_(std::string* fallo);

    Senalizacion& s_;
    const TablaAjustes& ajustes_;
    DependenciasVoz deps_;

    std::mutex tx_mutex_;
    std::unique_ptr<MicIn> mic_;
    uint64_t tx_id_ = 0;
    // From the start of the clean-up after a connection to the next opening:
    // no microphone opens.
    bool limpiando_ = false;

    std::mutex refs_mutex_;
    std::shared_ptr<TxChain> chain_;
    std::shared_ptr<TetraEncoder> encoder_;
    uint64_t mic_gen_ = 0;
    // One coding at a time, also from a capture thread that outlived its stop.
    std::mutex encode_mutex_;

    // Network thread only.
    std::unique_ptr<TetraDecoder> decoder_;
    bool avisado_sustituto_ = false;

    mutable std::mutex spk_mutex_;
    std::shared_ptr<SpeakerOut> spk_;

    // Thread-safe; its disk lock as described at the top.
    Grabadora grabadora_;

    // Made in the constructor, after what it uses; its worker reaches this
    // object only through the door, which apaga() closes.
    struct Puerta;
    std::shared_ptr<Puerta> puerta_;
    std::unique_ptr<Repeticion> repeticion_;

    // The close of a lost microphone when there is no network loop: owned
    // and joined here, so it never outlives the voice path or its owner.
    std::mutex cierre_mutex_;
    std::thread cierre_;
    bool apagado_ = false;
};

}  // namespace corvane
