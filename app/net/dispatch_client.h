#pragma once

// DispatchClient: the console's link to the dispatch server. It logs in over
// HTTP(S), opens the session WebSocket with the token and keeps it open,
// reconnecting with a back-off of 1, 2, 4, 6, 6 ... seconds; text messages
// go to the signalling handler (Senalizacion::_control), binary ones to the
// voice path. The network work runs on a thread of its own, "dispatch-net",
// with a Qt event loop; the console calls the public operations from the
// user-interface thread, drains `eventos` and reads the state snapshots.
//
// Received messages are handled on the network thread strictly one at a
// time, inside the WebSocket's own signal, so no parsed message ever waits in
// a queue. Unparsed bytes wait in the socket's read buffer, which is bounded
// (LECTURA_MAX): when it is full the socket stops reading and TCP flow
// control holds the server back until the handler catches up. A single
// message must fit in that buffer; a longer one ends the connection (and the
// client reconnects).
//
// Keep-alive: a ping every 20 s; when PINGS_SIN_RESPUESTA pings in a row are
// still unanswered when the next one is due, the connection counts as lost
// (40 s after the first unanswered ping) and is aborted.

#include <QList>
#include <QSslCertificate>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "core/ajustes/config.h"
#include "core/senalizacion/senalizacion.h"
#include "core/voz/mandos_cliente.h"
#include "core/voz/voz.h"
#include "platform/sistema.h"

class QThread;

namespace corvane {

namespace detail {
class Red;
struct ColaSalida;
class Cargas;
}  // namespace detail

class DispatchClient : public Senalizacion, public MandosCliente {
public:
    // Bytes of received data that may wait unread; also the largest message.
    static constexpr qint64 LECTURA_MAX = 4 * 1024 * 1024;
    static constexpr int PINGS_SIN_RESPUESTA = 2;

    // Time limits, in milliseconds. Tests shorten them.
    struct Tiempos {
        int login_ms = 12000;     // connecting and each wait for data of the login
        int apertura_ms = 15000;  // the WebSocket's opening handshake
        int ping_ms = 20000;      // keep-alive interval
        int catalogo_ms = 15000;  // connecting and each wait for data of a catalogue
    };

    // Reads the settings (verificar_tls, scan_hang) from `cfg` live; no
    // thread starts yet.
    explicit DispatchClient(Config& cfg, std::shared_ptr<const Reloj> reloj = nullptr);
    // Ends the connection and waits for the network thread.
    ~DispatchClient() override;

    // Wants a connection with this profile. A running network thread takes
    // the profile at its next attempt and leaves an open connection alone.
    void connect(const Perfil& perfil) override;
    // No connection is wanted: the state is "offline" at once; the WebSocket
    // is closed on the network thread.
    void disconnect() override;

    // Hands one outgoing item to the network thread, from any thread. Items
    // keep their order across threads; without a running network thread, or
    // while no WebSocket is open, the item is lost.
    void _envia(Saliente item) override;

    // Runs `tarea` on the network thread's event loop, after `retraso_ms`
    // when given (the voice path's time-out countdown lives there). False,
    // and nothing runs, without a running network thread; a task still
    // pending when the thread ends is dropped.
    bool en_red(std::function<void()> tarea, int retraso_ms = 0);

    // Starts one background load of the server's name catalogues with the
    // profile of the last `connect` and returns at once; without a `connect`
    // yet it does nothing. See net/catalogos_http.h.
    void carga_catalogos() override;

    // Certificate authorities trusted beside the system's when the server's
    // certificate is verified (a private network's own authority); the login,
    // the WebSocket and the catalogues alike.
    void pon_autoridades(QList<QSslCertificate> autoridades);
    void pon_tiempos(Tiempos t);

    // The network thread is running.
    bool hilo_activo() const;

    // The voice path (core/voz/voz.h), made with the system's sound devices,
    // tones and codec, its countdown on the network thread's loop.
    bool start_tx(int64_t gssi, bool forzar = false) override { return voz_->start_tx(gssi, forzar); }
    void stop_tx() override { voz_->stop_tx(); }
    void priv_floor(bool on) override { voz_->priv_floor(on); }
    void set_mute(bool on) override { voz_->set_mute(on); }
    bool muted() const override { return voz_->muted(); }
    bool grabando() const override { return voz_->grabando(); }
    void repite(const std::string& archivo, double desde = 0) override {
        voz_->repite(platform::ruta_de_utf8(archivo), desde);
    }
    void para_repeticion() override { voz_->para_repeticion(); }
    EstadoRepeticion repeticion() const override { return voz_->repeticion(); }
    Voz& audio() { return *voz_; }
    // Replaces the voice path with one on other devices, tones or codec (the
    // headless monitor, tests); members left empty take the system's, and
    // the countdown always runs on the network thread. Only while the
    // network thread is not running: otherwise throws std::logic_error.
    void pon_audio(DependenciasVoz deps);

private:
    friend class detail::Red;

    void _hilo();
    Perfil perfil_actual() const;
    // State changes of the network thread that must not undo a disconnect.
    void estado_si_quiere(const char* estado);
    void estado_si_no_quiere(const char* estado);
    // Rejected login, or a failure that escaped the connection loop.
    void abandona(const std::string& texto);

    Config& cfg_;

    // Guards the wish, the profile, the thread and the hand-over point. The
    // wish test in connect and the thread's final test are made under it.
    mutable std::mutex hilo_mutex_;
    std::atomic<bool> quiere_{false};
    std::atomic<int> intento_{0};
    Perfil perfil_;
    bool con_perfil_ = false;
    bool corriendo_ = false;
    std::unique_ptr<QThread> hilo_;
    detail::Red* red_ = nullptr;
    Tiempos tiempos_;
    QList<QSslCertificate> autoridades_;

    // Handing over and replacing the outgoing queue happen under this lock,
    // so that nothing overtakes the opening's monitor and scan-hang. It is
    // recursive because the opening sends them through `_envia` while it
    // holds it.
    std::recursive_mutex envia_mutex_;
    std::shared_ptr<detail::ColaSalida> outq_;

    // Shared with the catalogue threads, which may outlive this object.
    std::shared_ptr<detail::Cargas> cargas_;

    std::shared_ptr<Voz> voz_;
};

}  // namespace corvane
