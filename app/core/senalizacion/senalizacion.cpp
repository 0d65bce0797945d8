/*
 * Holds the client's signalling state, turning console commands into outgoing messages and
 * incoming messages into state changes and queued events. recepcion_mutex_ guards the reception,
 * its recording serial and start times, the heard list and the call; datos_mutex_ guards the
 * error, SDS list, unit data, name maps, monitored groups and last gps-ack. Lists and maps are
 * published as shared pointers to const copies: a reader takes the pointer under the lock and
 * reads it with no lock held, and writers replace the pointer instead of editing in place.
 * Recording and microphone work is handed to the voice sink.
 */
#include "core/senalizacion/senalizacion.h"

#include "core/comun/posicion.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <utility>

namespace corvane {

double Reloj::epoch() const {
    using namespace std::chrono;
    // Wall-clock seconds for timestamps; monotono gives steady-clock seconds, meaningful only as
    // differences, used for durations.
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

double Reloj::monotono() const {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// A null clock is replaced by the real one, and every shared list starts as an empty object, so
// readers dereference them without checks.
Senalizacion::Senalizacion(std::shared_ptr<const Reloj> reloj)
    : reloj_(reloj ? std::move(reloj) : std::make_shared<Reloj>()),
      escuchados_(std::make_shared<std::vector<Escuchado>>()),
      sds_(std::make_shared<std::vector<RegistroSds>>()),
      unidades_(std::make_shared<Json>(Json::object())),
      lista_unidades_(std::make_shared<std::vector<Unidad>>()),
      tg_servidor_(std::make_shared<std::map<int64_t, std::string>>()),
      issi_servidor_(std::make_shared<std::map<int64_t, std::string>>()),
      voz_(std::make_unique<VozSink>()) {}

Senalizacion::~Senalizacion() = default;

bool Senalizacion::conectado() const {
    // estado_ holds a pointer to a state string; states are compared by content, not by address.
    return std::strcmp(estado_.load(), CONNECTED) == 0;
}

std::optional<std::string> Senalizacion::error() const {
    std::lock_guard lock(datos_mutex_);
    return error_;
}

std::optional<Recepcion> Senalizacion::rx() const {
    std::lock_guard lock(recepcion_mutex_);
    return rx_;
}

Llamada Senalizacion::llamada() const {
    std::lock_guard lock(recepcion_mutex_);
    return llamada_;
}

std::shared_ptr<const std::vector<Escuchado>> Senalizacion::escuchados() const {
    std::lock_guard lock(recepcion_mutex_);
    // Returns the pointer itself: the caller keeps a snapshot that later updates replace rather
    // than modify.
    return escuchados_;
}

std::shared_ptr<const std::vector<RegistroSds>> Senalizacion::sds() const {
    std::lock_guard lock(datos_mutex_);
    return sds_;
}

std::shared_ptr<const Json> Senalizacion::unidades() const {
    std::lock_guard lock(datos_mutex_);
    return unidades_;
}

std::shared_ptr<const std::vector<Unidad>> Senalizacion::lista_unidades() const {
    std::lock_guard lock(datos_mutex_);
    return lista_unidades_;
}

std::optional<Json> Senalizacion::gps_ack() const {
    std::lock_guard lock(datos_mutex_);
    return gps_ack_;
}

std::shared_ptr<const std::map<int64_t, std::string>> Senalizacion::tg_servidor() const {
    std::lock_guard lock(datos_mutex_);
    return tg_servidor_;
}

std::shared_ptr<const std::map<int64_t, std::string>> Senalizacion::issi_servidor() const {
    std::lock_guard lock(datos_mutex_);
    return issi_servidor_;
}

std::vector<int64_t> Senalizacion::monitor_tgs() const {
    std::lock_guard lock(datos_mutex_);
    return monitor_tgs_;
}

void Senalizacion::set_monitor_tgs(std::vector<int64_t> tgs) {
    std::lock_guard lock(datos_mutex_);
    monitor_tgs_ = std::move(tgs);
}

void Senalizacion::agrega_tg_servidor(const std::map<int64_t, std::string>& nombres) {
    if (nombres.empty()) return;
    std::lock_guard lock(datos_mutex_);
    // Copy and merge, then swap in: a snapshot handed out earlier never changes. A name for an id
    // already known overwrites it; empty input returns before locking.
    auto nuevo = std::make_shared<std::map<int64_t, std::string>>(*tg_servidor_);
    for (const auto& [k, v] : nombres) (*nuevo)[k] = v;
    tg_servidor_ = std::move(nuevo);
}

void Senalizacion::agrega_issi_servidor(const std::map<int64_t, std::string>& nombres) {
    if (nombres.empty()) return;
    std::lock_guard lock(datos_mutex_);
    auto nuevo = std::make_shared<std::map<int64_t, std::string>>(*issi_servidor_);
    for (const auto& [k, v] : nombres) (*nuevo)[k] = v;
    issi_servidor_ = std::move(nuevo);
}

bool Senalizacion::rx_ocupado() const {
    std::lock_guard lock(recepcion_mutex_);
    // While the console itself transmits, a reception in progress does not count as busy.
    return rx_.has_value() && !tx_activo.load();
}

void Senalizacion::_ev(std::string_view tipo, DatoEvento datos) {
    eventos.poner(tipo, std::move(datos));
}

void Senalizacion::_set_estado(const char* nuevo) {
    std::lock_guard lock(estado_mutex_);
    // An equal state is ignored, so ESTADO events mark only changes; the lock keeps compare, store
    // and event together against concurrent callers.
    if (std::strcmp(estado_.load(), nuevo) == 0) return;
    estado_.store(nuevo);
    // Queued under estado_mutex_, so ESTADO events arrive in the order the stores happened.
    _ev(evento::ESTADO, std::string(nuevo));
}

void Senalizacion::_set_error(std::optional<std::string> texto) {
    std::lock_guard lock(datos_mutex_);
    error_ = std::move(texto);
}

void Senalizacion::_json(const Json& mensaje) {
    _envia(Saliente{a_cable(mensaje), false});
}

void Senalizacion::_envia(Saliente) {}

void Senalizacion::pon_voz(std::unique_ptr<VozSink> voz) {
    // A null sink becomes a default VozSink, so voz_ is never null.
    voz_ = voz ? std::move(voz) : std::make_unique<VozSink>();
}

// ---- commands

void Senalizacion::send_monitor(std::vector<int64_t> gssis) {
    // Stored before sending, so reafirma_monitor later resends this list.
    set_monitor_tgs(gssis);
    _json(mensaje::monitor(gssis));
    {
        std::lock_guard lock(recepcion_mutex_);
        // No reception, or one on a group still monitored, is left alone; one on a group just
        // dropped is ended and moved into the heard list.
        if (!rx_ || std::find(gssis.begin(), gssis.end(), rx_->gssi) != gssis.end()) return;
        termina_recepcion();
    }
    // Called by the user interface: its recording is completed elsewhere.
    voz_->cierra_grabacion(true);
}

void Senalizacion::reafirma_monitor() {
    auto tgs = monitor_tgs();
    // An empty list is not sent; also used after a call ends to restore the monitored groups.
    if (!tgs.empty()) _json(mensaje::monitor(tgs));
}

void Senalizacion::set_scan_hang(int64_t seg) {
    _json(mensaje::scan_hang(seg));
}

void Senalizacion::send_sds(int64_t dest, const std::string& texto, bool grupo) {
    _json(mensaje::sds(dest, texto, grupo));
}

void Senalizacion::send_gps(double lat, double lon, int64_t vel, int64_t rumbo) {
    // A stored position out of range (a settings file edited by hand, an
    // old answer) is not a place to publish.
    if (!posicion_valida(lat, lon)) return;
    _json(mensaje::gps(lat, lon, vel, rumbo));
}

void Senalizacion::pedir_ubicacion_ip() {
    {
        std::lock_guard lock(datos_mutex_);
        // Cleared so gps_ack() reads nothing until the answer to this request arrives.
        gps_ack_.reset();
    }
    _json(mensaje::gps_ip());
}

void Senalizacion::emergencia_on(int64_t tg, std::optional<double> lat, std::optional<double> lon) {
    // The alarm goes out in any case; a place only when it is one.
    if (lat && lon && !posicion_valida(*lat, *lon)) lat = lon = std::nullopt;
    _json(mensaje::emergencia_on(tg, lat, lon));
    // Set at once; an emergency-ack later overwrites it with the server's value.
    emergencia = true;
}

void Senalizacion::emergencia_off() {
    _json(mensaje::emergencia_off());
    emergencia = false;
}

void Senalizacion::call_start(int64_t issi_destino, bool half) {
    // Refused silently when disconnected or while a call is active: nothing is sent and no event
    // is queued.
    if (!conectado()) return;
    {
        std::lock_guard lock(recepcion_mutex_);
        if (llamada_.activa) return;
    }
    _json(mensaje::call_start(issi_destino, half));
}

void Senalizacion::call_answer() {
    _json(mensaje::call_answer());
}

void Senalizacion::call_hangup() {
    _json(mensaje::call_hangup());
    {
        std::lock_guard lock(recepcion_mutex_);
        // Cleared locally without waiting for the server's "ended"; the event carries the empty
        // record.
        llamada_ = Llamada{};
        _ev(evento::CALL, llamada_);
    }
    // Only after the record is gone: a floor taken from now on finds no call.
    voz_->cierra_micro();
    reafirma_monitor();
}

bool Senalizacion::cambia_floor(bool on) {
    std::lock_guard lock(recepcion_mutex_);
    // Floor changes only in a connected half-duplex call; otherwise false and no event.
    if (!llamada_.activa || !llamada_.conectada || !llamada_.half) return false;
    llamada_.floor = on;
    _ev(evento::CALL, llamada_);
    return true;
}

// ---- connection hooks

void Senalizacion::_abre_audio() {
    voz_->abre_audio();
}

void Senalizacion::_limpia_audio() {
    voz_->limpia_audio();
    // Unlike termina_recepcion, the reception is dropped without entering the heard list;
    // reception, recording serial, levels and call are reset under one lock.
    std::lock_guard lock(recepcion_mutex_);
    // exchange hands the serial to the sink and leaves 0, so the same serial is not passed twice.
    voz_->recepcion_termina(std::exchange(grabacion_, 0));
    rx_.reset();
    rx_nivel = 0.0;
    tx_nivel = 0.0;
    llamada_ = Llamada{};
    _ev(evento::RX);
    _ev(evento::CALL, llamada_);
}

void Senalizacion::_audio_rx(std::string_view datos) {
    voz_->audio_rx(datos);
}

// ---- reception lifecycle (reception lock held)

void Senalizacion::cierra_escuchado() {
    // Caller holds recepcion_mutex_ with rx_ set. Duration from the monotonic clock, floored, at
    // least 1: 0.4 s gives 1, 3.9 s gives 3, a negative difference gives 1.
    Escuchado e;
    static_cast<Recepcion&>(e) = *rx_;
    double dur = reloj_->monotono() - inicio_mono_;
    e.seconds = std::max<int64_t>(1, static_cast<int64_t>(std::floor(std::max(0.0, dur))));
    e.ts = inicio_epoch_;
    // New list, newest first then the old ones, capped at MAX_ESCUCHADOS: with 40 held, the oldest
    // falls off.
    auto lista = std::make_shared<std::vector<Escuchado>>();
    lista->reserve(std::min(escuchados_->size() + 1, MAX_ESCUCHADOS));
    lista->push_back(e);
    for (const auto& x : *escuchados_) {
        if (lista->size() == MAX_ESCUCHADOS) break;
        lista->push_back(x);
    }
    escuchados_ = std::move(lista);
    _ev(evento::ESCUCHADO, std::move(e));
}

void Senalizacion::termina_recepcion() {
    // Only a reception in progress enters the heard list; the reset and the RX event happen in any
    // case.
    if (rx_) cierra_escuchado();
    voz_->recepcion_termina(std::exchange(grabacion_, 0));
    rx_.reset();
    rx_nivel = 0.0;
    _ev(evento::RX);
}

void Senalizacion::pon_nivel_rx(double pico) {
    std::lock_guard lock(recepcion_mutex_);
    // A level is kept only while receiving or in a call; otherwise it reads 0.
    rx_nivel = (rx_ || llamada_.activa) ? pico : 0.0;
}

// ---- incoming messages

void Senalizacion::_control(std::string_view texto) {
    Json m = lee_json(texto);
    // Text that is not JSON is ignored; JSON that is not an object throws. A missing or non-text
    // `t`, or an unknown one, is ignored.
    if (m.is_discarded()) return;
    if (!m.is_object()) throw MensajeIlegible("mensaje ilegible: no es un objeto JSON");
    auto it = m.find("t");
    if (it == m.end() || !it->is_string()) return;
    const std::string t = it->get<std::string>();

    if (t == "hello") {
        al_hello(m);
    } else if (t == "state") {
        al_state(m);
    } else if (t == "rx") {
        al_rx(m);
    } else if (t == "tx") {
        _ev(evento::TX, lee_bool(m, "on"));
    } else if (t == "sds") {
        al_sds(m);
    } else if (t == "call") {
        al_call(m);
    } else if (t == "gps-ack") {
        {
            std::lock_guard lock(datos_mutex_);
            // Copied for gps_ack() before the message is moved into the event.
            gps_ack_ = m;
        }
        _ev(evento::GPS, std::move(m));
    } else if (t == "emergency-ack") {
        bool on = lee_bool(m, "on");
        emergencia = on;
        _ev(evento::EMERGENCIA, on);
    }
}

void Senalizacion::al_hello(Json& m) {
    int64_t n = lee_identidad(m, "issi");
    // A missing, null or 0 issi keeps the identity already known; a malformed one throws.
    if (n != 0) issi = n;
    _ev(evento::HELLO, std::move(m));
}

void Senalizacion::al_state(Json& m) {
    std::map<int64_t, std::string> nombres;
    if (auto g = m.find("groups"); g != m.end() && g->is_array()) {
        for (const auto& entrada : *g) {
            if (!entrada.is_object()) continue;
            int64_t gssi;
            try {
                // A malformed gssi skips only its group entry, whereas top-level identities throw;
                // an entry with an empty name adds nothing.
                gssi = lee_identidad(entrada, "gssi");
            } catch (const MensajeIlegible&) {
                continue;
            }
            std::string nombre = lee_texto(entrada, "name");
            if (!nombre.empty()) nombres[gssi] = std::move(nombre);
        }
    }
    // Read outside the lock: readers never wait for a long list.
    auto lista = std::make_shared<const std::vector<Unidad>>(unidades_de(m));
    // Copied for the snapshot before m is moved into the event.
    auto mensaje = std::make_shared<const Json>(m);
    {
        std::lock_guard lock(datos_mutex_);
        unidades_ = std::move(mensaje);
        lista_unidades_ = std::move(lista);
    }
    // Called after datos_mutex_ is released: agrega_tg_servidor takes that mutex itself, and
    // std::mutex is not recursive.
    agrega_tg_servidor(nombres);
    _ev(evento::UNIDADES, std::move(m));
}

void Senalizacion::al_rx(const Json& m) {
    if (lee_bool(m, "on")) {
        Recepcion r;
        r.gssi = lee_identidad(m, "gssi");
        r.source = lee_identidad(m, "source");
        r.callsign = _cs(r.source, lee_valor(m, "callsign"));
        r.name = lee_valor(m, "name");
        r.flag = lee_valor(m, "flag");
        // Both times are taken before the recorder's disk work, so the start excludes it.
        const double epoch = reloj_->epoch(), mono = reloj_->monotono();
        // The recorder's disk work (the replaced reception's file completed,
        // this one's opened) before the lock: readers never wait for a disk.
        const auto grabacion = voz_->recepcion_empieza(r);
        if (grabacion) r.archivo = grabacion->archivo;
        std::lock_guard lock(recepcion_mutex_);
        // A new reception while one is in progress closes the old into the heard list and ends its
        // recording; only the new RX event is queued, with no empty RX in between.
        if (rx_) cierra_escuchado();
        voz_->recepcion_termina(std::exchange(grabacion_, 0));
        rx_ = r;
        // 0 means this reception is not recorded.
        grabacion_ = grabacion ? grabacion->serie : 0;
        inicio_epoch_ = epoch;
        inicio_mono_ = mono;
        _ev(evento::RX, r);
        return;
    }
    auto g = m.find("gssi");
    // An end naming a group ends only a reception on that group: with rx_ on 9, an end for 7
    // returns here without touching the recording. A missing or null gssi ends any reception, and
    // with none in progress an empty RX event is still queued.
    bool trae_gssi = g != m.end() && !g->is_null();
    int64_t gssi = trae_gssi ? lee_identidad(m, "gssi") : 0;
    {
        std::lock_guard lock(recepcion_mutex_);
        if (trae_gssi && rx_ && rx_->gssi != gssi) return;
        termina_recepcion();
    }
    voz_->cierra_grabacion(false);
}

void Senalizacion::al_sds(const Json& m) {
    std::string dir = lee_texto(m, "dir");
    RegistroSds s;
    if (dir == "in") {
        s.in = true;
        s.issi = lee_identidad(m, "source");
        s.callsign = _cs(s.issi, lee_valor(m, "sourceCallsign"));
        s.ok = true;
    } else if (dir == "out") {
        s.in = false;
        s.issi = lee_identidad(m, "dest");
        Json ok = lee_valor(m, "ok");
        // A missing or null ok counts as sent; otherwise its truth value.
        s.ok = ok.is_null() ? true : es_verdadero(ok);
    } else {
        std::string error = lee_texto(m, "error");
        // Any other direction, missing included, is an error report: nothing joins the list.
        _ev(evento::SDS_ERROR, error.empty() ? std::string("Error SDS") : error);
        return;
    }
    s.text = lee_texto(m, "text");
    s.group = lee_bool(m, "group");
    s.ts = real_o(lee_valor(m, "ts"), 0.0);
    // Milliseconds (or seconds) since 1970; a time 300 000 years away, or
    // before 1970, is no time to show: the console's clock stands in.
    if (!(s.ts > 0.0 && s.ts < TS_SDS_MAX)) s.ts = std::floor(reloj_->epoch() * 1000.0);
    // Newest first, capped at MAX_SDS: the oldest falls off a full list.
    cambia_sds([&s](const std::vector<RegistroSds>& antes) {
        std::vector<RegistroSds> lista;
        lista.reserve(std::min(antes.size() + 1, MAX_SDS));
        lista.push_back(s);
        for (const auto& x : antes) {
            if (lista.size() == MAX_SDS) break;
            lista.push_back(x);
        }
        return lista;
    });
    _ev(evento::SDS, std::move(s));
}

void Senalizacion::cambia_sds(
    const std::function<std::vector<RegistroSds>(const std::vector<RegistroSds>&)>& cambio) {
    // The new list is made outside the lock, so a reader never waits for the
    // copying; when another thread replaced the list meanwhile, it is made
    // again from that one.
    for (;;) {
        std::shared_ptr<const std::vector<RegistroSds>> antes;
        {
            std::lock_guard lock(datos_mutex_);
            antes = sds_;
        }
        // The change runs with no lock and may run more than once, so it must only compute its
        // result; a pointer compare detects a replacement made meanwhile.
        auto lista = std::make_shared<const std::vector<RegistroSds>>(cambio(*antes));
        std::lock_guard lock(datos_mutex_);
        if (sds_ != antes) continue;
        sds_ = std::move(lista);
        return;
    }
}

void Senalizacion::restaura_sds(const std::vector<RegistroSds>& anteriores) {
    cambia_sds([&anteriores](const std::vector<RegistroSds>& antes) {
        // Restored records go after the current ones and stop at MAX_SDS, so current records are
        // never dropped.
        std::vector<RegistroSds> lista = antes;
        for (const auto& x : anteriores) {
            if (lista.size() >= MAX_SDS) break;
            lista.push_back(x);
        }
        return lista;
    });
}

void Senalizacion::al_call(const Json& m) {
    std::string fase = lee_texto(m, "state");
    // A new phase record replaces any earlier one, resetting conectada and floor.
    if (fase == "calling" || fase == "ringing" || fase == "incoming") {
        Llamada l;
        l.activa = true;
        l.entrante = fase == "incoming";
        l.half = lee_bool(m, "half");
        l.issi = lee_identidad(m, "issi");
        l.callsign = _cs(l.issi, lee_valor(m, "callsign"));
        l.fase = fase;
        std::lock_guard lock(recepcion_mutex_);
        llamada_ = std::move(l);
        _ev(evento::CALL, llamada_);
    } else if (fase == "connected") {
        int64_t otro = lee_identidad(m, "issi");
        Json half = lee_valor(m, "half");
        bool abre_micro;
        {
            std::lock_guard lock(recepcion_mutex_);
            // half changes only when the message carries it. A connected phase with no earlier
            // record still makes an active call, and an issi of 0 keeps the one known.
            if (!half.is_null()) llamada_.half = es_verdadero(half);
            llamada_.activa = true;
            llamada_.conectada = true;
            llamada_.fase = "connected";
            if (otro != 0) llamada_.issi = otro;
            // Full duplex opens the microphone at once; half duplex waits for the floor.
            abre_micro = !llamada_.half;
            _ev(evento::CALL, llamada_);
        }
        // Outside the reception lock: the voice path takes its transmit lock
        // before the reception lock.
        if (abre_micro) voz_->abre_micro_llamada();
    } else if (fase == "floor") {
        std::lock_guard lock(recepcion_mutex_);
        // A grant with no call in progress has nothing to change.
        if (llamada_.activa) llamada_.floor = lee_bool(m, "grant");
        _ev(evento::CALL, llamada_);
    } else if (fase == "ended" || fase == "error") {
        {
            std::lock_guard lock(recepcion_mutex_);
            if (fase == "error") {
                std::string texto = lee_texto(m, "error");
                _ev(evento::AVISO, texto.empty() ? std::string("Error de llamada") : texto);
            }
            // The warning is queued before the cleared CALL event, so it arrives first.
            llamada_ = Llamada{};
            _ev(evento::CALL, llamada_);
        }
        // Only after the record is gone: a floor taken from now on finds no call.
        voz_->cierra_micro();
        reafirma_monitor();
    } else {
        std::lock_guard lock(recepcion_mutex_);
        // An unknown phase re-sends the current record unchanged.
        _ev(evento::CALL, llamada_);
    }
}

}  // namespace corvane
