#pragma once

// Consola: the dispatcher's state and rules, without a window. Which
// talkgroup is in use (selection, scanning, the scanner hang), push-to-talk
// from the bar, the window's keys and the global key in both modes, the event
// pump with its log, the emergency alarm, the ring of incoming calls, names,
// the SDS and private-call forms, view and panel choices, profile and
// recorder choices, the meters, and closing. The main window (ui_main's
// Dispatcher) draws this state and binds clicks, keys and timers to it; the
// boxes, dialogs, drawing and timers it needs go through VistaConsola, so
// tests drive the rules with a clock and answers of their own.
//
// Threads: everything here runs on the user-interface thread, except the
// sound threads it starts (one per tone or melody, and the ring thread),
// which only play and share nothing with the console but the ring's flags
// and the alert sound's turn (Altavoz: one lock, held only to take or give
// back the turn, never while a tone plays; the user-interface thread never
// waits for it).
// The client's state is read through its snapshots and atomics
// (core/senalizacion/senalizacion.h); its commands are plain calls.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/ajustes/config.h"
#include "core/ptt/hotkey.h"
#include "core/senalizacion/registros.h"
#include "core/senalizacion/senalizacion.h"
#include "core/sonido/audio.h"
#include "core/voz/anotador_diario.h"
#include "core/voz/indice.h"
#include "core/voz/mandos_cliente.h"
#include "core/voz/repeticion.h"

namespace corvane {

// What the console asks of its window. Every call comes from the
// user-interface thread.
class VistaConsola {
public:
    virtual ~VistaConsola() = default;

    // Message boxes and a yes/no question (true for yes).
    virtual void informa(const std::string& titulo, const std::string& texto) = 0;
    virtual void error(const std::string& titulo, const std::string& texto) = 0;
    virtual bool pregunta(const std::string& titulo, const std::string& texto) = 0;

    // The legal notice (true when accepted) and the profile dialog (true
    // when a profile was saved); both modal.
    virtual bool aviso_legal() = 0;
    virtual bool dialogo_perfil(bool primera, bool nuevo) = 0;

    // Full redraw of the screen; status repaint; log panel repaint.
    virtual void redibuja() = 0;
    virtual void pinta_estado() = 0;
    virtual void pinta_registro() = 0;
    // The form texts (v_sds_dest, v_sds_texto, v_priv_issi) changed under
    // their fields: the fields show the new values.
    virtual void campos_cambiados() = 0;
    // A message in a pop-up. One the operator opens (automatico false)
    // stays beside the others. The announcement of arrivals (automatico
    // true) is one at a time: a new one takes the place of the one shown,
    // naming the newest message and counting the `mas` others it stands
    // for; when it closes by any other means the window calls
    // Consola::_anuncio_cerrado.
    virtual void popup_sds(const RegistroSds& m, bool automatico, int mas) = 0;

    // A text field of the program holds the keyboard focus.
    virtual bool escribiendo() const = 0;

    // Runs `tarea` on the user-interface thread after `ms`, unless the
    // window is gone by then.
    virtual void programa(int ms, std::function<void()> tarea) = 0;
    // The window is about to close: it stops its timers and puts its width
    // and position into the settings (`ventana`), which cerrar then saves.
    virtual void guarda_ventana() = 0;
    // The window goes for good (the program's end).
    virtual void destruye() = 0;
};

enum class Vista { radio, sds, privada, logo };
enum class Panel { registro, unidades };

// One line of the activity log; `tipo` is "rx", "sds" or "aviso".
struct EntradaRegistro {
    std::string tipo;
    int64_t issi = 0;
    int64_t gssi = 0;
    std::optional<std::string> callsign;
    int64_t seg = 0;
    std::string texto;
    double ts = 0;  // seconds since 1970 UTC
    // The recording of an rx entry (full path, UTF-8) as the recorder told
    // it; absent when the reception was not recorded.
    std::optional<std::string> archivo;

    static EntradaRegistro aviso(std::string texto, double ts);
    bool operator==(const EntradaRegistro&) const = default;
};

// What the screen showed before a restart: the log's receptions and incoming
// messages and the client's SDS list, both newest first and bounded as they
// are while the console runs.
struct Historial {
    std::vector<EntradaRegistro> registro;
    std::vector<RegistroSds> sds;
};

// The history in the entries of the daily log (newest first, as lee_indice
// gives them): the finished receptions and the incoming messages become log
// lines as the event pump makes them, every message a record of the list. A
// reception cut short had no log line, and has none here.
Historial historial_de(const std::vector<EntradaIndice>& entradas);

// Whether the entries read so far hold a whole history.
bool historial_completo(const std::vector<EntradaIndice>& entradas);

// The alarm shown on the radio view.
struct AlarmaEmergencia {
    int64_t issi = 0;
    std::string texto;
    double hasta = 0;  // on the steady clock (Reloj::monotono)
};

// What the screen shows, decided by the console; the views only give each
// state its items and colours.
//
// The activity line of the radio view. Precedence: the alarm over all, then
// a transmission, a reception, a private call, nothing.
enum class Actividad { reposo, privada, recibe, transmite, emergencia };
struct LineaActividad {
    Actividad estado = Actividad::reposo;
    std::optional<int64_t> issi;  // who; none: nobody to name
    std::string nombre;           // callsign or name; may be empty
    std::string texto;            // the state in words
    bool operator==(const LineaActividad&) const = default;
};

// A talk bar: what it says and in which role.
enum class RolBarra { libre, hablando, ocupada, apagada };
struct BarraHablar {
    RolBarra rol = RolBarra::apagada;
    std::string texto;
    bool operator==(const BarraHablar&) const = default;
};

// The transmission's time-out while it counts: seconds left, and whether
// they are few enough to warn.
struct AvisoTot {
    int64_t segundos = 0;
    bool aviso = false;
    bool operator==(const AvisoTot&) const = default;
};

// The private call on the private view's top box.
enum class FaseLlamada { ninguna, saliente, entrante, conectada };
struct LineaLlamada {
    FaseLlamada fase = FaseLlamada::ninguna;
    std::optional<int64_t> issi;
    std::string nombre;
    std::string texto;
    bool operator==(const LineaLlamada&) const = default;
};

inline constexpr size_t MAX_REGISTRO = 40;
inline constexpr double TIMBRE_MAX_S = 45.0;
inline constexpr double EMERGENCIA_S = 60.0;
inline constexpr int VOLVER_RADIO_MS = 2500;
inline constexpr int RECONECTA_MS = 600;
inline constexpr int DESTRUYE_MS = 150;
inline constexpr int64_t SERVICIO_SDS = 9998;

// Linear peak 0..1 on a 40 dB scale: 0 up to 0.0009, else 1 + 20·log10(v)/40,
// within 0..1.
double _db(double nivel);

// Decimal digits only, not empty, within a TETRA identity's range (24 bits);
// nothing otherwise.
std::optional<int64_t> lee_numero(const std::string& texto);
std::string recorta(const std::string& texto);  // without surrounding blanks

// Why an instant replay may not start now: it would sound next to an open
// microphone. Each fits the 26 characters a log row shows.
inline constexpr const char* REPETICION_TX = "Sin repetición: transmites";
inline constexpr const char* REPETICION_LLAMADA = "Sin repetición: en llamada";

// Display name of a unit: the user's table, then the server's directory,
// then the given callsign, else empty.
std::string nombre_unidad(const Config& cfg, const Senalizacion& cli, int64_t issi,
                          const std::optional<std::string>& callsign);

class Consola {
public:
    struct Opciones {
        std::shared_ptr<const Reloj> reloj;  // null: the system's clocks
        std::function<void(int, int)> tono;  // null: beep
        // Where the event pump keeps the daily log; null: nowhere.
        std::shared_ptr<AnotadorDiario> diario;
    };

    Consola(Config& cfg, Senalizacion& cli, MandosCliente& mandos, PttHook& hook, VistaConsola& vista,
            Opciones opciones = {});
    ~Consola();
    Consola(const Consola&) = delete;
    Consola& operator=(const Consola&) = delete;

    Config& cfg;
    Senalizacion& cli;
    MandosCliente& mandos;
    PttHook& hook;

    // Control state.
    bool scan = true;
    std::optional<int64_t> tg_sel;
    std::optional<int64_t> tg_hang;
    double tg_hang_hasta = 0;  // steady clock
    std::optional<int64_t> _rx_ultimo_tg;
    std::vector<EntradaRegistro> registro;  // newest first
    bool _ptt_pulsado = false;
    bool _tx_por_tecla = false;
    std::optional<AlarmaEmergencia> emerg;
    Vista vista = Vista::radio;
    Panel panel = Panel::registro;
    bool sds_grupo = false;
    bool priv_half = false;
    std::string v_sds_dest, v_sds_texto, v_priv_issi;
    double _vu_tx = 0, _vu_rx = 0, _pico_tx = 0, _pico_rx = 0;
    // Below this a meter shows no segment and no peak mark.
    static constexpr double VU_REPOSO = 1e-3;
    // Recordings of the log found gone (by a look at the disk off this
    // thread, or by a replay that could not read them).
    std::set<std::string> grabaciones_ausentes;

    // The history of the last run (historial_de), read off this thread:
    // its lines go after those that came since the start, within the bounds.
    void restaura(const Historial& h);
    // The daily log's writer; null when the console keeps none.
    const std::shared_ptr<AnotadorDiario>& diario() const { return diario_; }

    // Start-up and connection.
    void _arranque();
    void conectar();
    void desconectar();
    // Has the window store its geometry, saves, stops the hook, disconnects
    // and has the window destroyed 150 ms later. Never fails; only the
    // first call acts.
    void cerrar();

    // Talkgroups and the scanner hang.
    std::optional<int64_t> tg_activo() const;
    void _vigila_hang();
    bool _hang_vivo() const;
    int64_t _hang_restante() const;
    void _suelta_hang();
    void _cambia_tg(int paso);
    void _toggle_scan();
    std::vector<int64_t> gssis_perfil() const;

    // Push-to-talk.
    void _ptt_raton(bool pulsado);
    void _tecla_ptt(bool pulsada);
    // The window's own key events, with the key's virtual-key code.
    void _tk_tecla_down(int vk);
    void _tk_tecla_up(int vk);
    void _ptt_down();
    void _ptt_up();
    bool momentaneo() const;  // ptt_hold
    void _toggle_modo_ptt();
    void _toggle_mute();

    // Emergencies and the ring.
    void _emergencia();
    void _alerta_emergencia(int64_t issi, const std::string& texto);
    void _reconoce_emergencia();
    // The alarm while it lives; drops it once its end has passed.
    const std::optional<AlarmaEmergencia>& emergencia_vigente();
    void _timbre(bool encender);
    bool timbre_sonando() const;
    void _llamada_entrante(const Llamada& llamada);

    // The refresh and the event pump.
    void _refrescar();
    void _drena_eventos();
    void _reporta_gps();

    // Names.
    std::string nombre_tg(std::optional<int64_t> gssi) const;
    std::string nombre_issi(std::optional<int64_t> issi, const std::optional<std::string>& callsign) const;

    // Meters: one 50 ms tick.
    void _tick_vu();
    // Nothing to show on the meters and nothing that could move them.
    bool medidores_quietos() const;

    // SDS form and pop-ups.
    void _sds_tipo(bool grupo);
    void _sds_servicio(const std::string& plantilla);
    void _envia_sds();
    // Shows the i-th newest message of the client's list in a pop-up that
    // stays open; nothing when there is no such message.
    void _abre_mensaje(size_t i);
    // The announcement of arrivals was closed (by the operator or its
    // timer): the next arrival is announced alone.
    void _anuncio_cerrado();
    void _ver_sds();
    // The reply goes to the message's other party. A group message that
    // came in names only its sender, not the group, so its reply goes to
    // that sender individually; a sent group message is replied to its group.
    void _responder_sds(const RegistroSds& m);
    // Incoming messages among the 20 newest.
    int sds_sin_leer() const;

    // Private calls.
    void _priv_modo(bool half);
    void _priv_llamar();
    void _priv_contestar();
    void _priv_colgar();
    void _priv_floor(bool on);
    void _volver_a_radio(int espera = VOLVER_RADIO_MS);
    void _volver_a_radio_ya(const std::string& marca);

    // Views, panel, profiles and recorder.
    void _cambia_vista(Vista v);
    void _toggle_unidades();
    void _toggle_logo();
    void _elige_perfil(const std::string& nombre);
    void _borrar_perfil(const std::string& nombre);
    void editar_perfil(bool nuevo);
    void _set_grabar(const std::string& modo,
                     const std::optional<std::vector<int64_t>>& gssis = std::nullopt);

    // What the screen shows (the types above).
    LineaActividad actividad();
    BarraHablar barra_radio() const;
    std::optional<AvisoTot> tot() const;
    LineaLlamada llamada_en_pantalla() const;
    BarraHablar barra_privada() const;

    // Instant replay. The i-th newest log entry's recording: starts it, or
    // stops it when it is the one playing. The newest recording of the log
    // the same way ("repetir último": the recorder menu and the key
    // `repetir_vk`, 0 for none). A replay that could not play is told in
    // the log once, and a file it found gone is marked absent. None starts
    // while the console transmits or is in a connected call (the speaker
    // would go on air through the open microphone), and one playing stops
    // before any transmission opens the microphone.
    void _repite(size_t i);
    void _repite_ultimo();
    // A recording picked in the recordings window, from `desde` (0..1), under
    // the same rules; the reason it may not start (told in the log too), or
    // null when it started.
    const char* repite_archivo(const std::string& archivo, double desde = 0);
    void _vigila_repeticion();
    // What a look at the disk found; true when that changes what is shown.
    bool pon_presencia(const std::string& archivo, bool presente);

    double ahora() const;  // wall clock, seconds since 1970
    double monotono() const;

    struct Altavoz;

private:
    void agrega_registro(EntradaRegistro e);
    // Runs a change that saves the settings (by default just the saving); a
    // file that cannot be written is told in the log.
    void guarda_ajustes(const std::function<void()>& cambio = {});
    // The SDS tone, unless another alert tone plays now; the siren, unless
    // one plays or waits already (it waits for a tone that plays).
    void suena_aviso_sds();
    void suena_sirena();
    void primer_gssi_como_sel();
    // Stops a replay that plays (the microphone is about to open).
    void corta_repeticion();
    // Why a replay may not start now; null when it may.
    const char* sin_repeticion() const;

    VistaConsola& vista_;
    bool cerrado_ = false;
    // The announcement of arrivals on screen, and how many more messages
    // than the one it names it stands for.
    bool anuncio_abierto_ = false;
    int anuncio_mas_ = 0;
    uint64_t repeticion_vista_ = 0;  // the replay turn whose failure was told
    std::shared_ptr<const Reloj> reloj_;
    std::function<void(int, int)> tono_;
    std::shared_ptr<AnotadorDiario> diario_;
    // The alert tones share one sound, with their threads: one plays at a time.
    std::shared_ptr<Altavoz> altavoz_;

    // The ring, shared with its thread: 0 when off, else the turn of the
    // ring that is on. A new ring takes a new turn, so a thread still
    // finishing the melody of an old one stops there. `ultimo` belongs to the
    // user-interface thread.
    struct Timbre {
        std::atomic<uint64_t> turno{0};
        uint64_t ultimo = 0;
    };
    std::shared_ptr<Timbre> timbre_ = std::make_shared<Timbre>();
};

}  // namespace corvane
