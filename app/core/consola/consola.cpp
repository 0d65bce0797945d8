/*
 * Holds the dispatcher console's rules apart from any window: it keeps the selected, scanned and
 * hung talkgroup, turns bar and key presses into transmissions or floor requests, and drains the
 * client's events into a newest-first log of at most MAX_REGISTRO lines. It also raises the
 * emergency alarm and the ring of incoming calls, and starts or refuses instant replays. The
 * window reaches it through the `_` methods and a periodic `_refrescar`, and everything it draws
 * or asks goes back through VistaConsola. Alert tones and the ring play on detached threads that
 * share only the Altavoz turn and the Timbre turn with the console, each held by shared_ptr so
 * they outlive it.
 */
#include "core/consola/consola.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <system_error>
#include <thread>

#include "core/comun/diagnostico.h"

namespace corvane {

namespace {

// A null clock means the system's own clocks, so the rest of the class never checks `reloj_` for
// null.
std::shared_ptr<const Reloj> reloj_o_sistema(std::shared_ptr<const Reloj> r) {
    return r ? std::move(r) : std::make_shared<Reloj>();
}

// The text of an event, or an empty string when the event carries anything else.
std::string texto_de(const DatoEvento& d) {
    const auto* t = std::get_if<std::string>(&d);
    return t ? *t : std::string();
}

// True only when the event carries a bool that is true; any other payload counts as false.
bool si(const DatoEvento& d) {
    const auto* b = std::get_if<bool>(&d);
    return b && *b;
}

}  // namespace

// The sound of the alert tones, shared with their threads. `sirena`: one is
// playing or waiting for its turn; `esperan`: tones waiting for the sound.
struct Consola::Altavoz {
    std::mutex m;
    std::condition_variable libre;
    // `ocupado`: a tone holds the sound now; only toma, toma_si_libre and suelta change it, always
    // under `m`.
    bool ocupado = false;
    bool sirena = false;
    int esperan = 0;

    // Takes the sound only when it is free (never waits); true when taken.
    bool toma_si_libre() {
        std::lock_guard l(m);
        if (ocupado) return false;
        ocupado = true;
        return true;
    }
    // Waits for the sound. `cede`: after every other tone that waits (the
    // ring, between its cycles, lets an alarm through).
    void toma(bool cede = false) {
        // A plain tone counts itself in `esperan` while it waits, so a yielding ring between two
        // melodies sees it and lets it play first.
        std::unique_lock l(m);
        if (!cede) ++esperan;
        // With `cede`, the ring also needs `esperan == 0`, so every waiting siren or tone goes
        // ahead of the next ring cycle.
        libre.wait(l, [&] { return !ocupado && (!cede || esperan == 0); });
        if (!cede) --esperan;
        ocupado = true;
    }
    void suelta() {
        {
            // The lock is released before notify_all, so woken waiters can take `m` at once.
            std::lock_guard l(m);
            ocupado = false;
        }
        libre.notify_all();
    }
};

EntradaRegistro EntradaRegistro::aviso(std::string texto, double ts) {
    EntradaRegistro e;
    e.tipo = "aviso";
    e.texto = std::move(texto);
    e.ts = ts;
    return e;
}

double _db(double nivel) {
    // Written as a negated comparison so NaN also gives 0. Worked values: 1.0 gives 1, 0.1 gives 1
    // + (-20)/40 = 0.5, 0.01 gives 0, and anything below that is clamped to 0.
    if (!(nivel > 0.0009)) return 0.0;
    return std::clamp(1.0 + 20.0 * std::log10(nivel) / 40.0, 0.0, 1.0);
}

std::string recorta(const std::string& texto) {
    const char* blancos = " \t\r\n\f\v";
    const auto a = texto.find_first_not_of(blancos);
    // A string made only of blanks, or an empty one, gives an empty string.
    if (a == std::string::npos) return {};
    const auto b = texto.find_last_not_of(blancos);
    return texto.substr(a, b - a + 1);
}

std::optional<int64_t> lee_numero(const std::string& texto) {
    // A TETRA identity has 24 bits: longer digit strings are no number of the
    // network (and would overflow).
    if (texto.empty() || texto.size() > 8) return std::nullopt;
    int64_t n = 0;
    for (char c : texto) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + (c - '0');
    }
    // 16777215 is 2^24 - 1: "16777216" has eight digits but is still refused.
    if (n > 16777215) return std::nullopt;
    return n;
}

std::string nombre_unidad(const Config& cfg, const Senalizacion& cli, int64_t issi,
                          const std::optional<std::string>& callsign) {
    // Identity 0 names nobody, so only the given callsign can stand for it.
    if (issi == 0) return callsign.value_or("");
    if (auto n = cfg.nombre_issi(issi); !n.empty()) return n;
    if (auto srv = cli.issi_servidor()) {
        // An entry in the server's directory with an empty name is skipped, so the callsign can
        // still show.
        if (auto it = srv->find(issi); it != srv->end() && !it->second.empty()) return it->second;
    }
    return callsign.value_or("");
}

Consola::Consola(Config& config, Senalizacion& cliente, MandosCliente& m, PttHook& h, VistaConsola& v,
                 Opciones opciones)
    : cfg(config),
      cli(cliente),
      mandos(m),
      hook(h),
      vista_(v),
      reloj_(reloj_o_sistema(std::move(opciones.reloj))),
      tono_(opciones.tono ? std::move(opciones.tono)
                          : std::function<void(int, int)>([](int f, int ms) { beep(f, ms); })),
      diario_(std::move(opciones.diario)),
      altavoz_(std::make_shared<Altavoz>()) {
    // Starts on the profile's first group, or none when the profile has no groups or there is no
    // profile.
    primer_gssi_como_sel();
}

Consola::~Consola() {
    // A ring still playing stops after its current melody.
    timbre_->turno = 0;
}

double Consola::ahora() const {
    return reloj_->epoch();
}
double Consola::monotono() const {
    return reloj_->monotono();
}

std::vector<int64_t> Consola::gssis_perfil() const {
    auto p = cfg.actual();
    // No current profile is treated as a profile without groups.
    return p ? gssi_list(*p) : std::vector<int64_t>{};
}

void Consola::primer_gssi_como_sel() {
    const auto g = gssis_perfil();
    tg_sel = g.empty() ? std::nullopt : std::optional<int64_t>(g.front());
}

void Consola::guarda_ajustes(const std::function<void()>& cambio) {
    try {
        // Without a change to run, the settings are just saved; either way, a thrown
        // std::exception becomes a log warning instead of leaving the caller.
        if (cambio)
            cambio();
        else
            cfg.guardar();
    } catch (const std::exception& e) {
        // The change holds for this run; the log says it was not stored.
        agrega_registro(EntradaRegistro::aviso(e.what(), ahora()));
        vista_.pinta_registro();
    }
}

void Consola::suena_aviso_sds() {
    // A burst of messages must not stack tones: while one sounds, the others
    // have nothing to add.
    if (!altavoz_->toma_si_libre()) return;
    try {
        // The thread gets copies of the sound, the tone function and the notes, so it does not
        // touch the console once started.
        std::thread([a = altavoz_, tono = tono_, notas = AVISO_SDS] {
            melodia(notas, tono);
            a->suelta();
        }).detach();
    } catch (const std::system_error&) {
        // Creating the thread can throw; the turn taken above must be given back, or no alert tone
        // would ever sound again.
        altavoz_->suelta();
    }
}

void Consola::suena_sirena() {
    {
        std::lock_guard l(altavoz_->m);
        // One siren at most, playing or waiting: a second alarm while one is pending adds no
        // sound.
        if (altavoz_->sirena) return;
        altavoz_->sirena = true;
    }
    // Clears the flag so a later alarm can sound again; it runs after the melody, or at once when
    // the thread could not start.
    auto fin = [a = altavoz_] {
        std::lock_guard l(a->m);
        a->sirena = false;
    };
    try {
        std::thread([a = altavoz_, tono = tono_, notas = SIRENA, fin] {
            // Unlike the SDS tone, the siren waits for the sound and is counted in `esperan`, so
            // it gets in ahead of the ring's next cycle.
            a->toma();
            melodia(notas, tono);
            a->suelta();
            fin();
        }).detach();
    } catch (const std::system_error&) {
        fin();
    }
}

// ---------------------------------------------------------------- start and connection

void Consola::_arranque() {
    // Until the legal notice has been accepted once, refusing it closes the program instead of
    // connecting.
    if (!cfg.audio.lee(ajuste::LEGAL_OK)) {
        if (!vista_.aviso_legal()) {
            cerrar();
            return;
        }
    }
    conectar();
}

void Consola::conectar() {
    // Keeps showing the profile dialog until there is a configured current profile; cancelling it
    // leaves the console disconnected.
    for (;;) {
        if (!cfg.actual() || !cfg.configurado()) {
            if (!vista_.dialogo_perfil(true, false)) return;
            continue;
        }
        break;
    }
    // A copy, so the profile stays the same while the connection is made.
    const Perfil perfil = *cfg.actual();
    const auto gssis = gssi_list(perfil);
    // A selection that is not among this profile's groups moves to the first group, or to none.
    if (!tg_sel || std::find(gssis.begin(), gssis.end(), *tg_sel) == gssis.end())
        tg_sel = gssis.empty() ? std::nullopt : std::optional<int64_t>(gssis.front());
    // Scanning monitors every group of the profile; otherwise only the selected one, or none.
    if (scan)
        cli.set_monitor_tgs(gssis);
    else
        cli.set_monitor_tgs(tg_sel ? std::vector<int64_t>{*tg_sel} : std::vector<int64_t>{});
    mandos.connect(perfil);
    vista_.pinta_estado();
}

void Consola::desconectar() {
    mandos.disconnect();
    vista_.pinta_estado();
}

void Consola::cerrar() {
    // Only the first call acts, so the window's close event and any later call cannot run the
    // shutdown twice.
    if (cerrado_) return;
    cerrado_ = true;
    // Stops a ring that is playing after its current melody.
    timbre_->turno = 0;
    // Each step has its own try, so one failure does not keep the others, or the final destroy,
    // from running.
    try {
        vista_.guarda_ventana();
    } catch (...) {
        anota_fallo("cerrar.ventana");
    }
    try {
        cfg.guardar();
    } catch (...) {
        anota_fallo("cerrar.guardar");
    }
    try {
        hook.stop();
    } catch (...) {
        anota_fallo("cerrar.ptt");
    }
    try {
        mandos.disconnect();
    } catch (...) {
        anota_fallo("cerrar.desconectar");
    }
    // The window is destroyed DESTRUYE_MS (150 ms) later, on the user-interface thread, through
    // the window's own timer.
    vista_.programa(DESTRUYE_MS, [this] { vista_.destruye(); });
}

// ---------------------------------------------------------------- talkgroups and hang

std::optional<int64_t> Consola::tg_activo() const {
    // A reception names its group; one with group 0 falls back to the selection, not to the hang.
    if (auto rx = cli.rx()) return rx->gssi != 0 ? std::optional<int64_t>(rx->gssi) : tg_sel;
    if (_hang_vivo()) return tg_hang;
    return tg_sel;
}

bool Consola::_hang_vivo() const {
    // Alive only while a hang group is set and its deadline on the steady clock is still ahead.
    return tg_hang && monotono() < tg_hang_hasta;
}

int64_t Consola::_hang_restante() const {
    if (cli.rx() || !_hang_vivo()) return 0;
    // Rounded to whole seconds, but never below 1 while alive: 0.3 s left shows as 1, not 0.
    return std::max<int64_t>(1, std::llround(tg_hang_hasta - monotono()));
}

void Consola::_suelta_hang() {
    tg_hang.reset();
    // Forgets the last received group as well, so the reception that just ended cannot start a new
    // hang.
    _rx_ultimo_tg.reset();
}

void Consola::_vigila_hang() {
    // The hang length in seconds from the settings; 0 or less turns the hang off.
    const int64_t espera = cfg.audio.lee(ajuste::SCAN_HANG);
    if (auto rx = cli.rx()) {
        // While receiving, the group is only remembered, and any hang yields to the live
        // reception.
        _rx_ultimo_tg = rx->gssi != 0 ? std::optional<int64_t>(rx->gssi) : std::nullopt;
        tg_hang.reset();
        return;
    }
    if (_rx_ultimo_tg) {
        // Takes the remembered group once, so each reception can start at most one hang.
        const int64_t g = *std::exchange(_rx_ultimo_tg, std::nullopt);
        // Hangs only when scanning and on a group other than the selection; returning to the
        // selected group needs no hang.
        if (espera > 0 && scan && std::optional<int64_t>(g) != tg_sel) {
            tg_hang = g;
            tg_hang_hasta = monotono() + static_cast<double>(espera);
        }
    }
    // Transmitting on the hung group keeps it alive: the deadline keeps moving at least 1 s ahead
    // until the transmission ends.
    if (tg_hang && cli.tx_activo.load())
        tg_hang_hasta = monotono() + static_cast<double>(std::max<int64_t>(espera, 1));
    else if (tg_hang && monotono() >= tg_hang_hasta)
        tg_hang.reset();
}

void Consola::_cambia_tg(int paso) {
    const auto gssis = gssis_perfil();
    if (gssis.empty()) return;
    const auto n = static_cast<int64_t>(gssis.size());
    int64_t pos = 0;
    // A selection missing from the list counts as position 0.
    if (tg_sel)
        if (auto it = std::find(gssis.begin(), gssis.end(), *tg_sel); it != gssis.end())
            pos = it - gssis.begin();
    // Wraps both ways. With 3 groups at position 0 and `paso` -1: (-1 % 3 + 3) % 3 = 2, the last
    // group.
    tg_sel = gssis[static_cast<size_t>(((pos + paso) % n + n) % n)];
    _suelta_hang();
    // Under scanning the monitor list already has every group, so only a single-group monitor
    // needs the new selection.
    if (cli.conectado() && !scan) cli.send_monitor({*tg_sel});
    vista_.pinta_estado();
}

void Consola::_toggle_scan() {
    scan = !scan;
    // A hang from the old mode must not outlive the switch.
    _suelta_hang();
    if (cli.conectado()) {
        if (scan)
            cli.send_monitor(gssis_perfil());
        else
            cli.send_monitor(tg_sel ? std::vector<int64_t>{*tg_sel} : std::vector<int64_t>{});
    }
    vista_.pinta_estado();
}

// ---------------------------------------------------------------- push-to-talk

bool Consola::momentaneo() const {
    // True: push-to-talk lasts while held; false: each press toggles it.
    return cfg.audio.lee(ajuste::PTT_HOLD);
}

void Consola::_ptt_down() {
    if (_ptt_pulsado) return;
    const Llamada ll = cli.llamada();
    // In a connected half-duplex private call, the bar asks for the floor instead of opening a
    // group transmission.
    if (ll.activa && ll.conectada && ll.half) {
        // A replay stops before the microphone opens, so its sound does not go on air.
        corta_repeticion();
        mandos.priv_floor(true);
        _ptt_pulsado = true;
        vista_.pinta_estado();
        return;
    }
    if (!cli.conectado()) return;
    // No transmission is started over a reception in progress.
    if (cli.rx_ocupado()) return;
    std::optional<int64_t> tg = tg_activo();
    if (!tg) {
        // With no active or selected group, the first monitored group is used.
        const auto m = cli.monitor_tgs();
        if (!m.empty()) tg = m.front();
    }
    if (!tg) {
        vista_.informa("Sin grupo", "Configura al menos un GSSI en el perfil.");
        return;
    }
    corta_repeticion();
    // Marked as engaged only when the transmission really started, so a refused start leaves
    // nothing to release.
    if (mandos.start_tx(*tg, false)) _ptt_pulsado = true;
    vista_.pinta_estado();
}

void Consola::_ptt_up() {
    // Ends only what `_ptt_down` engaged, so an emergency transmission started by `_emergencia` is
    // not stopped here.
    if (!_ptt_pulsado) return;
    _ptt_pulsado = false;
    const Llamada ll = cli.llamada();
    if (ll.activa && ll.conectada && ll.half)
        mandos.priv_floor(false);
    else
        mandos.stop_tx();
    // A hang in place lasts at least 1 s more after the release, so a reply arrives on the same
    // group.
    if (tg_hang)
        tg_hang_hasta =
            monotono() + static_cast<double>(std::max<int64_t>(cfg.audio.lee(ajuste::SCAN_HANG), 1));
    vista_.pinta_estado();
}

void Consola::_ptt_raton(bool pulsado) {
    if (momentaneo()) {
        if (pulsado)
            _ptt_down();
        else
            _ptt_up();
    } else if (pulsado) {
        // In toggle mode only presses count: each one switches push-to-talk on or off, and
        // releases are ignored.
        if (_ptt_pulsado)
            _ptt_up();
        else
            _ptt_down();
    }
}

void Consola::_tecla_ptt(bool pulsada) {
    if (!momentaneo()) {
        // In toggle mode only the key's press counts.
        if (!pulsada) return;
        if (_ptt_pulsado)
            _ptt_up();
        else
            _ptt_down();
        return;
    }
    if (pulsada) {
        _tx_por_tecla = true;
        _ptt_down();
    } else if (_tx_por_tecla) {
        _tx_por_tecla = false;
        _ptt_up();
    }
}

void Consola::_tk_tecla_down(int vk) {
    const int asignada = hook.vk;
    // Identity 0 means no key is assigned; a key typed into a text field is left to that field.
    if (asignada != 0 && vk == asignada && !vista_.escribiendo()) {
        _tecla_ptt(true);
        return;
    }
    // The replay key is only tried when the key is not the push-to-talk key.
    const int64_t repetir = cfg.audio.lee(ajuste::REPETIR_VK);
    if (repetir != 0 && vk == repetir && !vista_.escribiendo()) _repite_ultimo();
}

void Consola::_tk_tecla_up(int vk) {
    // Unknown keys come as 0: they must never match "no key assigned".
    const int asignada = hook.vk;
    if (asignada != 0 && vk == asignada) _tecla_ptt(false);
}

void Consola::_toggle_modo_ptt() {
    cfg.audio.pon(ajuste::PTT_HOLD, !momentaneo());
    guarda_ajustes();
    // Any engaged push-to-talk is released, so a toggled transmission does not stay open under the
    // new mode.
    _tx_por_tecla = false;
    _ptt_up();
    vista_.pinta_estado();
}

void Consola::_toggle_mute() {
    mandos.set_mute(!mandos.muted());
    vista_.pinta_estado();
}

// ---------------------------------------------------------------- emergencies and the ring

void Consola::_emergencia() {
    // A second use of the button, while an emergency is on, asks whether to close it and then ends
    // the transmission it opened.
    if (cli.emergencia.load()) {
        if (!vista_.pregunta("Emergencia", "¿Cerrar la alarma de emergencia?")) return;
        cli.emergencia_off();
        _ptt_pulsado = false;
        _tx_por_tecla = false;
        mandos.stop_tx();
        vista_.pinta_estado();
        return;
    }
    if (!cli.conectado()) {
        vista_.informa("Emergencia", "Hay que estar conectado.");
        return;
    }
    if (!vista_.pregunta(
            "Emergencia",
            "¿Enviar ALARMA DE EMERGENCIA al servidor?\nAvisa a todas las unidades y abre el micro."))
        return;
    // Without a selected group the alarm is sent with group 0 and no microphone opens.
    cli.emergencia_on(tg_sel.value_or(0));
    // Not marked as engaged push-to-talk: neither the bar nor the key ends it.
    if (tg_sel) {
        corta_repeticion();
        mandos.start_tx(*tg_sel, true);
    }
    vista_.pinta_estado();
}

void Consola::_alerta_emergencia(int64_t issi, const std::string& texto) {
    // The alarm expires EMERGENCIA_S (60 s) later on the steady clock, unless it is acknowledged
    // first.
    emerg = AlarmaEmergencia{issi, texto, monotono() + EMERGENCIA_S};
    // Moves to the radio view, where the alarm is drawn, and redraws only when the view really
    // changes.
    if (vista != Vista::radio) {
        vista = Vista::radio;
        vista_.redibuja();
    }
    suena_sirena();
}

void Consola::_reconoce_emergencia() {
    emerg.reset();
    vista_.pinta_estado();
}

const std::optional<AlarmaEmergencia>& Consola::emergencia_vigente() {
    // Expiry happens here, when the alarm is read, not on a timer.
    if (emerg && monotono() >= emerg->hasta) emerg.reset();
    return emerg;
}

void Consola::_timbre(bool encender) {
    if (!encender) {
        // Stopping only clears the turn; the thread sees it and ends after its current melody.
        timbre_->turno = 0;
        return;
    }
    uint64_t libre = 0;
    // A turn number never used before, so an old thread that is still finishing cannot take the
    // new ring for its own.
    const uint64_t turno = timbre_->ultimo + 1;
    // Starts only from 0; a ring already on keeps its turn and no second thread is started.
    if (!timbre_->turno.compare_exchange_strong(libre, turno)) return;  // already ringing
    // `ultimo` advances only when the turn was taken, and only on this thread.
    timbre_->ultimo = turno;
    // The melody is the thread's own copy, as for every other tone: a ring
    // still playing when the program ends must not read a global that the
    // exit has already destroyed.
    std::thread([t = timbre_, turno, reloj = reloj_, tono = tono_, notas = TIMBRE, a = altavoz_,
                 inicio = reloj_->monotono()] {
        // Each ring takes its turn with the other alert tones.
        while (t->turno.load() == turno && reloj->monotono() - inicio < TIMBRE_MAX_S) {
            // Yields to every waiting alert tone before each melody, and gives the sound back
            // between cycles.
            a->toma(true);
            // Checked again after the wait: a ring stopped while it waited plays no further
            // melody.
            if (t->turno.load() == turno) melodia(notas, tono);
            a->suelta();
        }
        // Only this ring's turn is ours to end.
        uint64_t mio = turno;
        // A stop, or a newer ring's turn, is left untouched; the turn is set back to 0 only when
        // it is still this thread's own.
        t->turno.compare_exchange_strong(mio, 0);
    }).detach();
}

bool Consola::timbre_sonando() const {
    return timbre_->turno.load() != 0;
}

void Consola::_llamada_entrante(const Llamada&) {
    // The ring depends on a setting; the private view opens either way.
    if (cfg.audio.lee(ajuste::TIMBRE_LLAMADA)) _timbre(true);
    if (vista != Vista::privada) {
        vista = Vista::privada;
        vista_.redibuja();
    }
}

// ---------------------------------------------------------------- refresh and event pump

void Consola::_refrescar() {
    // One failing step must not stop the others, nor the next refresh.
    try {
        // The global key is disabled while a text field has the focus, so typing cannot key the
        // radio.
        hook.permitido = !vista_.escribiendo();
    } catch (...) {
        anota_fallo("refresco.escribiendo");
    }
    try {
        _drena_eventos();
    } catch (...) {
        anota_fallo("refresco.eventos");
    }
    try {
        _vigila_hang();
    } catch (...) {
        anota_fallo("refresco.hang");
    }
    try {
        _vigila_repeticion();
    } catch (...) {
        anota_fallo("refresco.repeticion");
    }
    try {
        vista_.pinta_estado();
    } catch (...) {
        anota_fallo("refresco.estado");
    }
}

void Consola::agrega_registro(EntradaRegistro e) {
    // Newest first; anything beyond MAX_REGISTRO (40) drops off the old end.
    registro.insert(registro.begin(), std::move(e));
    if (registro.size() > MAX_REGISTRO) registro.resize(MAX_REGISTRO);
}

Historial historial_de(const std::vector<EntradaIndice>& entradas) {
    Historial h;
    for (const EntradaIndice& e : entradas) {
        if (e.tipo == EntradaIndice::Tipo::sds) {
            // Every message, sent or received, goes into the list up to MAX_SDS; only incoming
            // ones become log lines.
            if (h.sds.size() < MAX_SDS) h.sds.push_back(e.sds);
            if (!e.sds.in || h.registro.size() >= MAX_REGISTRO) continue;
            EntradaRegistro r;
            r.tipo = "sds";
            r.issi = e.sds.issi;
            r.texto = e.sds.text;
            r.ts = e.epoch();
            h.registro.push_back(std::move(r));
        } else if (!e.cortada && h.registro.size() < MAX_REGISTRO) {
            EntradaRegistro r;
            r.tipo = "rx";
            r.issi = e.rx.source;
            r.gssi = e.rx.gssi;
            r.callsign = e.rx.callsign;
            r.seg = e.rx.seconds;
            // A reception without its own timestamp takes the entry's time, as the live pump uses
            // the clock.
            r.ts = e.rx.ts > 0 ? e.rx.ts : e.epoch();
            r.archivo = e.rx.archivo;
            h.registro.push_back(std::move(r));
        }
    }
    return h;
}

bool historial_completo(const std::vector<EntradaIndice>& entradas) {
    size_t lineas = 0, sds = 0;
    for (const EntradaIndice& e : entradas) {
        const bool es_sds = e.tipo == EntradaIndice::Tipo::sds;
        sds += es_sds;
        // Counts lines exactly as historial_de makes them: an incoming message, or a reception not
        // cut short.
        lineas += es_sds ? e.sds.in : !e.cortada;
        // Once both bounds are reached, older entries could add nothing more, so the reading can
        // stop.
        if (lineas >= MAX_REGISTRO && sds >= MAX_SDS) return true;
    }
    return false;
}

void Consola::restaura(const Historial& h) {
    for (const auto& r : h.registro) {
        // Restored lines are older than those logged since the start, so they go after them,
        // within the same bound of 40.
        if (registro.size() >= MAX_REGISTRO) break;
        registro.push_back(r);
    }
    cli.restaura_sds(h.sds);
    vista_.pinta_registro();
}

void Consola::_drena_eventos() {
    bool nuevas = false;
    // What a burst of messages leaves: one tone and one announcement, of the
    // newest; each message still gets its log line.
    bool tono_sds = false;
    std::optional<RegistroSds> anuncio;
    // Takes every queued event in this one pass; the sound, the log repaint and the pop-up come
    // once, at the end.
    while (auto ev = cli.eventos.sacar()) {
        const std::string& tipo = ev->tipo;
        const DatoEvento& d = ev->datos;
        // Whole seconds: the daily log keeps the arrival of a message to the
        // second, and the log line restored from it must equal this one.
        const double llegada = std::floor(ahora());
        // Every event goes to the daily log first, even those that the cases below skip.
        if (diario_) {
            // Handing the line over may fail (no memory): the event still counts.
            try {
                diario_->evento(tipo, d, llegada);
            } catch (...) {
                anota_fallo("eventos.diario");
            }
        }
        if (tipo == evento::ESCUCHADO) {
            const auto* e = std::get_if<Escuchado>(&d);
            // A payload of the wrong type is skipped without a log line.
            if (!e) continue;
            EntradaRegistro r;
            r.tipo = "rx";
            r.issi = e->source;
            r.gssi = e->gssi;
            r.callsign = e->callsign;
            r.seg = e->seconds;
            // A reception without a timestamp of its own takes the present time.
            r.ts = e->ts > 0 ? e->ts : ahora();
            r.archivo = e->archivo;
            agrega_registro(std::move(r));
            nuevas = true;
        } else if (tipo == evento::SDS) {
            const auto* m = std::get_if<RegistroSds>(&d);
            // Only incoming messages are logged and announced here.
            if (!m || !m->in) continue;
            EntradaRegistro r;
            r.tipo = "sds";
            r.issi = m->issi;
            r.texto = m->text;
            r.ts = llegada;
            agrega_registro(std::move(r));
            nuevas = true;
            const int64_t emergencia_issi = cfg.audio.lee(ajuste::EMERGENCIA_ISSI);
            // A message from the configured emergency identity (0: none) raises the alarm instead
            // of the SDS tone.
            if (emergencia_issi != 0 && emergencia_issi == m->issi)
                _alerta_emergencia(m->issi, m->text);
            else if (cfg.audio.lee(ajuste::AVISO_SDS))
                tono_sds = true;
            if (cfg.audio.lee(ajuste::POPUP_SDS)) {
                // Counts the messages the announcement stands for. Three arrivals in one pass with
                // none open: 0, then 1, then 2, so the pop-up names the third and counts 2 more.
                if (anuncio || anuncio_abierto_) ++anuncio_mas_;
                anuncio = *m;
            }
        } else if (tipo == evento::SDS_ERROR) {
            // A message the server could not take: without this line the
            // operator would never hear of it.
            agrega_registro(EntradaRegistro::aviso("SDS: " + texto_de(d), ahora()));
            nuevas = true;
        } else if (tipo == evento::AVISO) {
            const std::string t = texto_de(d);
            // An empty warning is not logged.
            if (t.empty()) continue;
            agrega_registro(EntradaRegistro::aviso(t, ahora()));
            nuevas = true;
        } else if (tipo == evento::ESTADO) {
            const std::string e = texto_de(d);
            if (e == "error") {
                if (auto t = cli.error()) vista_.error("Conexión", *t);
            } else if (e == "connected") {
                _reporta_gps();
                mandos.carga_catalogos();
            }
        } else if (tipo == evento::CALL) {
            const auto* ll = std::get_if<Llamada>(&d);
            if (!ll) continue;
            // A connected call opens the microphone (a half-duplex one
            // at its first floor): no replay beside it.
            if (ll->activa && ll->conectada) corta_repeticion();
            // Only an incoming call still unanswered rings; any other call state stops the ring.
            if (ll->activa && ll->entrante && !ll->conectada) {
                _llamada_entrante(*ll);
            } else {
                _timbre(false);
                // When the call ends while the private view is shown, the console goes back to the
                // radio view after the default delay.
                if (!ll->activa && vista == Vista::privada) _volver_a_radio();
            }
        } else if (tipo == evento::EMERGENCIA) {
            if (si(d)) _alerta_emergencia(cli.issi.load(), "Emergencia activada");
        } else if (tipo == evento::TX) {
            // However it started, a transmission has the microphone open.
            if (si(d)) corta_repeticion();
        }
    }
    if (tono_sds) suena_aviso_sds();
    if (nuevas) vista_.pinta_registro();
    if (anuncio) {
        anuncio_abierto_ = true;
        vista_.popup_sds(*anuncio, true, anuncio_mas_);
    }
}

void Consola::_anuncio_cerrado() {
    anuncio_abierto_ = false;
    anuncio_mas_ = 0;
}

// ---------------------------------------------------------------- instant replay

void Consola::_repite(size_t i) {
    // An index out of range, or an entry without a recording, does nothing.
    if (i >= registro.size() || !registro[i].archivo) return;
    const std::string archivo = *registro[i].archivo;
    // A recording known to be gone is skipped without a log line.
    if (grabaciones_ausentes.count(archivo)) return;
    const EstadoRepeticion r = mandos.repeticion();
    // Asking again for the recording that is playing stops it, so the same row toggles the replay.
    if (r.activa && r.archivo == archivo) {
        mandos.para_repeticion();
    } else if (const char* motivo = sin_repeticion()) {
        agrega_registro(EntradaRegistro::aviso(motivo, ahora()));
    } else {
        mandos.repite(archivo);
    }
    vista_.pinta_registro();
}

const char* Consola::repite_archivo(const std::string& archivo, double desde) {
    if (const char* motivo = sin_repeticion()) {
        agrega_registro(EntradaRegistro::aviso(motivo, ahora()));
        vista_.pinta_registro();
        return motivo;
    }
    mandos.repite(archivo, desde);
    vista_.pinta_registro();
    return nullptr;
}

const char* Consola::sin_repeticion() const {
    // Refused while a transmission is on air or push-to-talk is engaged, and while a private call
    // is connected.
    if (cli.tx_activo.load() || _ptt_pulsado) return REPETICION_TX;
    if (cli.llamada().conectada) return REPETICION_LLAMADA;
    return nullptr;
}

void Consola::corta_repeticion() {
    if (mandos.repeticion().activa) mandos.para_repeticion();
}

void Consola::_repite_ultimo() {
    // The newest log entry whose recording is not known to be gone; with none, a warning says so.
    for (size_t i = 0; i < registro.size(); ++i) {
        if (registro[i].archivo && !grabaciones_ausentes.count(*registro[i].archivo)) {
            _repite(i);
            return;
        }
    }
    agrega_registro(EntradaRegistro::aviso("No hay ninguna grabación que repetir", ahora()));
    vista_.pinta_registro();
}

void Consola::_vigila_repeticion() {
    const EstadoRepeticion r = mandos.repeticion();
    // Each replay turn's failure is told once; a turn already told, or no failure, adds nothing.
    if (r.fallo.empty() || r.turno == repeticion_vista_) return;
    repeticion_vista_ = r.turno;
    // A file found missing is marked absent, so later replays and the replay key skip it.
    if (r.falta) grabaciones_ausentes.insert(r.archivo);
    // The row's lower line shows 26 characters: a gone file says so in them.
    agrega_registro(EntradaRegistro::aviso(
        r.falta ? std::string("Grabación no encontrada") : "Repetición: " + r.fallo, ahora()));
    vista_.pinta_registro();
}

bool Consola::pon_presencia(const std::string& archivo, bool presente) {
    // True only when the set changed: an absent file found again, or a present one found gone.
    if (presente) return grabaciones_ausentes.erase(archivo) > 0;
    return grabaciones_ausentes.insert(archivo).second;
}

void Consola::_reporta_gps() {
    if (!cfg.audio.lee(ajuste::GPS_COMPARTIR)) return;
    const auto lat = cfg.audio.lee(ajuste::GPS_LAT), lon = cfg.audio.lee(ajuste::GPS_LON);
    // Both coordinates must be set, or nothing is sent.
    if (!lat || !lon) return;
    cli.send_gps(*lat, *lon);
}

// ---------------------------------------------------------------- names

std::string Consola::nombre_tg(std::optional<int64_t> gssi) const {
    if (!gssi || *gssi == 0) return {};
    // The user's name for the group comes first, then the server's catalog, else empty.
    if (auto n = cfg.nombre_tg(*gssi); !n.empty()) return n;
    if (auto srv = cli.tg_servidor())
        if (auto it = srv->find(*gssi); it != srv->end()) return it->second;
    return {};
}

std::string Consola::nombre_issi(std::optional<int64_t> issi,
                                 const std::optional<std::string>& callsign) const {
    return nombre_unidad(cfg, cli, issi.value_or(0), callsign);
}

// ---------------------------------------------------------------- meters

void Consola::_tick_vu() {
    // A connected private call speaks through the microphone without a
    // group transmission: its level is metered too (0 while it is closed).
    const bool en_llamada = cli.llamada().conectada;
    // The microphone level counts while transmitting or in a connected call; otherwise the meter
    // falls to 0.
    const double tx = cli.tx_activo.load() || en_llamada ? _db(cli.tx_nivel.load()) : 0.0;
    double rx = 0.0;
    if (cli.rx() || en_llamada) rx = _db(cli.rx_nivel.load());
    auto sigue = [](double& v, double& pico, double objetivo) {
        // Rises at once to a higher level and falls by 0.86 each tick: 0.5 with a target of 0
        // becomes 0.43, while the peak keeps max(0.43, 0.5 · 0.97) = 0.485.
        v = objetivo >= v ? objetivo : v * 0.86;
        pico = std::max(v, pico * 0.97);
        // A decay never reaches zero by itself; far below one segment it
        // is zero, so that meters at rest can stop being ticked.
        if (v < VU_REPOSO) v = 0.0;
        if (pico < VU_REPOSO) pico = 0.0;
    };
    sigue(_vu_tx, _pico_tx, tx);
    sigue(_vu_rx, _pico_rx, rx);
    // When muted, the reception meter and its peak show 0, whatever the level.
    if (mandos.muted()) _vu_rx = _pico_rx = 0.0;
}

bool Consola::medidores_quietos() const {
    if (_vu_tx != 0.0 || _vu_rx != 0.0 || _pico_tx != 0.0 || _pico_rx != 0.0) return false;
    // All four meters at zero and no transmission, reception or connected call that could raise
    // them again.
    return !cli.tx_activo.load() && !cli.rx() && !cli.llamada().conectada;
}

}  // namespace corvane
