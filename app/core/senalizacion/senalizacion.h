#pragma once

// The client's signalling state: everything the console learns from the
// dispatch server's JSON messages and the commands that send them, without
// any transport. DispatchClient (app/net) adds the login, the WebSocket and
// the network thread on top; tests drive this class directly.
//
// Threads: `_control`, `_abre_audio`, `_limpia_audio` and `_audio_rx` run on
// the network thread; the commands on the user-interface thread (a few also
// on the network thread). Scalars are atomics; records, lists and maps are
// read through getters that copy or share an immutable snapshot, so a reader
// never sees one half changed.
//
// Locking: the reception (`rx`, `rx_nivel`, `escuchados`) and the call record
// (`llamada`) change under one lock, the reception lock, and the events of
// those changes are queued under it too, so the events appear in the order of
// the changes. The user-interface thread reads them under it every 50 and
// 200 ms, so it is never held across anything slow: nothing is sent while it
// is held, the microphone is opened and closed outside it (the voice path
// takes its transmit lock first and the reception lock second), and so is
// every disk operation of the recorder (opening, writing and completing a
// recording).

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/comun/json_util.h"
#include "core/senalizacion/eventos.h"
#include "core/senalizacion/mensajes.h"
#include "core/senalizacion/registros.h"
#include "core/senalizacion/unidades.h"

namespace corvane {

// Connection states. windows.h defines a macro ERROR; it is kept out of the
// way here, and a file that sees that macro must spell the state "error".
#pragma push_macro("ERROR")
#undef ERROR
inline constexpr char OFFLINE[] = "offline";
inline constexpr char CONNECTING[] = "connecting";
inline constexpr char CONNECTED[] = "connected";
inline constexpr char ERROR[] = "error";
#pragma pop_macro("ERROR")

// Time source: wall clock for the times that are shown and stored, a steady
// clock for durations. Tests replace it.
class Reloj {
public:
    virtual ~Reloj() = default;
    virtual double epoch() const;     // seconds since 1970-01-01 UTC, with fraction
    virtual double monotono() const;  // seconds on a clock that never jumps
};

// A recording the recorder opened for a reception: its serial number and its
// file (full path, UTF-8).
struct GrabacionAbierta {
    uint64_t serie = 0;
    std::string archivo;
};

// One outgoing WebSocket message: a serialised JSON text, or the bytes of one
// coded speech frame.
struct Saliente {
    std::string datos;
    bool binario = false;
};

// The voice path and the receive recorder as the signalling and the
// connection see them. Every hook does nothing by default, so the client runs
// without sound (no decoding, no playback, no recording). The voice path
// implements it and is installed with Senalizacion::pon_voz; it reaches the
// client back through the Senalizacion it was made with (`_json`, `_envia`,
// `_ev`, the atomics `tx_activo`, `tx_nivel`, `rx_nivel`..., `llamada`,
// `cambia_floor`, `cerrojo_recepcion`).
class VozSink {
public:
    virtual ~VozSink() = default;

    // Network thread, at every WebSocket opening, before the state becomes
    // "connected": make the codec if none exists, open the speaker. Throwing
    // fails the opening (the connection is closed and retried), with the
    // exception's text as the client's `error`.
    virtual void abre_audio() {}
    // Network thread, after every WebSocket end and before the reception and
    // the call record are cleared: stop a transmission (stop_tx), close the
    // speaker.
    virtual void limpia_audio() {}
    // Network thread, every received binary message (coded speech frames).
    virtual void audio_rx(std::string_view datos) { (void)datos; }

    // Recorder.
    // A reception starts (network thread, no lock held; its reception lock is
    // taken only afterwards): close any open recording (the reception it
    // belongs to is being replaced) and open one when this group is
    // recorded. Returns its serial number and its file (full path, UTF-8),
    // which the reception record and its heard record carry; nothing when
    // none was opened.
    virtual std::optional<GrabacionAbierta> recepcion_empieza(const Recepcion& rx) {
        (void)rx;
        return std::nullopt;
    }
    // The reception of recording `serie` (0: none) ended or was replaced, or
    // the connection ended. Called with the reception lock held, from the
    // network thread or (when the monitor list drops a reception) the
    // user-interface thread: it must neither send, nor take the transmit
    // lock, nor wait for the disk. The recording takes no more sound.
    virtual void recepcion_termina(uint64_t serie) { (void)serie; }
    // Right after a recepcion_termina, with the reception lock let go: the
    // file of that recording is completed, here (`aparte` false: the network
    // thread) or, for the user-interface thread, which never waits for the
    // disk, elsewhere (`aparte` true).
    virtual void cierra_grabacion(bool aparte) { (void)aparte; }

    // Microphone of private calls; called without the reception lock, after
    // the call record changed, so the record may have changed again since.
    // A full-duplex call became connected: open the microphone for it.
    virtual void abre_micro_llamada() {}
    // The call ended ("ended", "error" or call_hangup) and its record is
    // already empty: close the microphone.
    virtual void cierra_micro() {}
};

class Senalizacion {
public:
    explicit Senalizacion(std::shared_ptr<const Reloj> reloj = nullptr);
    virtual ~Senalizacion();
    Senalizacion(const Senalizacion&) = delete;
    Senalizacion& operator=(const Senalizacion&) = delete;

    ColaEventos eventos;

    // Connection state: OFFLINE, CONNECTING, CONNECTED or ERROR.
    const char* estado() const { return estado_.load(); }
    bool conectado() const;
    // Description of the last failure; cleared when a WebSocket opens.
    std::optional<std::string> error() const;

    std::atomic<int64_t> issi{0};     // own ISSI, from the login answer and "hello"
    std::atomic<int64_t> tx_gssi{0};  // group of the latest group transmission; 0 = none yet
    std::atomic<bool> tx_activo{false};
    std::atomic<int64_t> tx_restante{0};
    std::atomic<double> tx_nivel{0.0};
    std::atomic<double> rx_nivel{0.0};
    std::atomic<bool> emergencia{false};

    // Snapshots for the user-interface thread.
    std::optional<Recepcion> rx() const;
    Llamada llamada() const;
    std::shared_ptr<const std::vector<Escuchado>> escuchados() const;  // newest first, at most 40
    std::shared_ptr<const std::vector<RegistroSds>> sds() const;       // newest first, at most 200
    std::shared_ptr<const Json> unidades() const;                      // the last "state" message
    std::shared_ptr<const std::vector<Unidad>> lista_unidades() const;  // its units, read once
    std::optional<Json> gps_ack() const;
    std::shared_ptr<const std::map<int64_t, std::string>> tg_servidor() const;
    std::shared_ptr<const std::map<int64_t, std::string>> issi_servidor() const;
    std::vector<int64_t> monitor_tgs() const;
    // The console sets the list before connecting; send_monitor sets it too.
    void set_monitor_tgs(std::vector<int64_t> tgs);

    // Server names, added or replaced, never removed (the catalogues and the
    // "state" messages).
    void agrega_tg_servidor(const std::map<int64_t, std::string>& nombres);
    void agrega_issi_servidor(const std::map<int64_t, std::string>& nombres);

    // Messages of an earlier run (newest first), put after those that came
    // since; the list stays within MAX_SDS. No event.
    void restaura_sds(const std::vector<RegistroSds>& anteriores);

    // A reception is in progress and the console is not transmitting.
    bool rx_ocupado() const;

    // Commands. Each sends through `_json`, so nothing is sent while no
    // WebSocket is open.
    void send_monitor(std::vector<int64_t> gssis);
    void reafirma_monitor();
    void set_scan_hang(int64_t seg);
    void send_sds(int64_t dest, const std::string& texto, bool grupo);
    void send_gps(double lat, double lon, int64_t vel = 0, int64_t rumbo = 0);
    void pedir_ubicacion_ip();
    void emergencia_on(int64_t tg, std::optional<double> lat = std::nullopt,
                       std::optional<double> lon = std::nullopt);
    void emergencia_off();
    void call_start(int64_t issi, bool half);
    void call_answer();
    void call_hangup();

    // Handler of incoming text messages. Text that is not JSON (or nested
    // deeper than PROFUNDIDAD_MAX) is ignored; a message that is not an
    // object or carries an unreadable identity throws MensajeIlegible, which
    // ends the connection.
    void _control(std::string_view texto);

    // Connection hooks (network thread): open the audio at every WebSocket
    // opening; clean up the voice state after every WebSocket end (reception,
    // levels and call record cleared, events `rx` null and `call` {}); hand
    // a binary message to the voice path.
    void _abre_audio();
    void _limpia_audio();
    void _audio_rx(std::string_view datos);

    void _ev(std::string_view tipo, DatoEvento datos = {});
    // Stores the state and emits `estado` when it changes.
    void _set_estado(const char* nuevo);
    void _set_error(std::optional<std::string> texto);
    // Serialises a message in its wire form and hands it to `_envia`.
    void _json(const Json& mensaje);
    // Hands one outgoing item to the transport; without one it is dropped.
    virtual void _envia(Saliente item);

    // The voice path (see VozSink); replaces the silent default.
    void pon_voz(std::unique_ptr<VozSink> voz);
    VozSink& voz() { return *voz_; }

    // For the voice path: the half-duplex floor changes with its `call` event
    // under the reception lock. Returns false (and changes nothing) unless
    // the call is connected and half duplex.
    bool cambia_floor(bool on);
    // For the voice path: the peak of a received speech message becomes
    // `rx_nivel` under the reception lock, and only while a reception or a
    // call is in progress; frames that come after their reception ended
    // (a monitor change dropped it) leave the level at 0.
    void pon_nivel_rx(double pico);
    // The reception lock (tests hold it to see that nothing waits for it).
    std::mutex& cerrojo_recepcion() { return recepcion_mutex_; }

private:
    void al_hello(Json& m);
    void al_state(Json& m);
    void al_rx(const Json& m);
    void al_sds(const Json& m);
    void al_call(const Json& m);
    // Replaces the SDS list by what `cambio` makes of it (any thread).
    void cambia_sds(const std::function<std::vector<RegistroSds>(const std::vector<RegistroSds>&)>& cambio);

    // With the reception lock held.
    void termina_recepcion();
    void cierra_escuchado();

    std::shared_ptr<const Reloj> reloj_;

    std::atomic<const char*> estado_{OFFLINE};
    std::mutex estado_mutex_;

    mutable std::mutex recepcion_mutex_;
    std::optional<Recepcion> rx_;
    uint64_t grabacion_ = 0;  // the recording of rx_; 0 when none
    double inicio_epoch_ = 0, inicio_mono_ = 0;
    Llamada llamada_;
    std::shared_ptr<const std::vector<Escuchado>> escuchados_;

    mutable std::mutex datos_mutex_;
    std::optional<std::string> error_;
    std::shared_ptr<const std::vector<RegistroSds>> sds_;
    std::shared_ptr<const Json> unidades_;
    std::shared_ptr<const std::vector<Unidad>> lista_unidades_;
    std::optional<Json> gps_ack_;
    std::shared_ptr<const std::map<int64_t, std::string>> tg_servidor_;
    std::shared_ptr<const std::map<int64_t, std::string>> issi_servidor_;
    std::vector<int64_t> monitor_tgs_;

    std::unique_ptr<VozSink> voz_;
};

}  // namespace corvane
