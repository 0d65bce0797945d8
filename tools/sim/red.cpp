/*
 * Holds the state of the simulated dispatch network and answers the consoles' JSON messages.
 * Channels report opening, text, binary data and closing through abre, texto, binario and cierra.
 * Each session is kept both by ISSI and by channel, and maneja dispatches on the "t" field.
 * Scenario units enter the same handlers through de_simulada and voz_simulada, and every reply
 * leaves through envia, to a console channel or to receptor_. A private call is one Llamada shared
 * by both parties, group floor and voice go to relay_, and positions and emergencies are kept per
 * ISSI.
 */
#include "red.h"

#include <QDateTime>
#include <algorithm>
#include <cmath>

namespace corvane::sim {

namespace {

// The history kept per ISSI. guarda_posicion drops the oldest point beyond this.
constexpr size_t MAX_PUNTOS = 500;

std::string serializa(const Json& m) {
    return m.dump(-1, ' ', false, Json::error_handler_t::replace);
}

int64_t ahora_ms() {
    return QDateTime::currentMSecsSinceEpoch();
}

// A missing key, or a value como_entero cannot read, gives 0. The handlers treat 0 as no
// destination or no group.
int64_t entero(const Json& m, const char* clave) {
    auto it = m.find(clave);
    if (it == m.end()) return 0;
    return como_entero(*it).value_or(0);
}

bool booleano(const Json& m, const char* clave) {
    auto it = m.find(clave);
    return it != m.end() && es_verdadero(*it);
}

// Accepts a number or a string. Text that real_o cannot read gives NaN, which becomes nullopt.
std::optional<double> real(const Json& m, const char* clave) {
    auto it = m.find(clave);
    if (it == m.end() || (!it->is_number() && !it->is_string())) return std::nullopt;
    const double d = real_o(*it, NAN);
    if (std::isnan(d)) return std::nullopt;
    return d;
}

std::string texto_de(const Json& m, const char* clave) {
    auto it = m.find(clave);
    return it == m.end() ? std::string() : texto_o(*it);
}

}  // namespace

Red::Red(std::vector<Usuario> usuarios, Escenario escenario, std::optional<Coordenada> posicion_ip)
    : usuarios_(std::move(usuarios)), escenario_(std::move(escenario)), posicion_ip_(posicion_ip) {
    // Scenario units start with their traces as history, so they have positions before any report
    // arrives.
    for (const UnidadSimulada& u : escenario_.unidades)
        if (!u.traza.empty()) posiciones_[u.issi].assign(u.traza.begin(), u.traza.end());
}

const Usuario* Red::usuario(const std::string& nombre) const {
    for (const Usuario& u : usuarios_)
        if (u.usuario == nombre) return &u;
    return nullptr;
}

void Red::abre(Canal& canal, int64_t issi, const std::string& origen) {
    // A second connection for the same ISSI replaces the first. The old session is removed before
    // its channel is closed, so when that close comes back through cierra it finds no entry and
    // the new session is untouched.
    if (auto viejo = consolas_.find(issi); viejo != consolas_.end()) {
        Canal* c = viejo->second.canal;
        quita(issi);
        c->cierra("Sesión sustituida por otra conexión");
    }
    Consola con;
    con.canal = &canal;
    // usuario stays null for an ISSI that no user has. With duplicates, the last match wins.
    for (const Usuario& u : usuarios_)
        if (u.issi == issi) con.usuario = &u;
    con.origen = origen;
    consolas_[issi] = std::move(con);
    por_canal_[&canal] = issi;

    // hello goes only to the new console. The new state then goes to every console, the new one
    // included.
    envia(issi, Json{{"t", "hello"}, {"issi", issi}});
    difunde_estado();
}

void Red::cierra(Canal& canal) {
    auto it = por_canal_.find(&canal);
    // A channel that was replaced or never opened is ignored.
    if (it == por_canal_.end()) return;
    quita(it->second);
    difunde_estado();
}

// Forgets a console and settles what it was part of; its own channel gets nothing more.
void Red::quita(int64_t issi) {
    auto it = consolas_.find(issi);
    if (it == consolas_.end()) return;
    // The maps are cleared before the hang-up, so cuelga's messages reach only the other party. An
    // open emergency is dropped without a clearing notice.
    por_canal_.erase(it->second.canal);
    consolas_.erase(it);
    emergencias_.erase(issi);
    cuelga(issi);
    if (relay_) relay_->consola_fuera(*this, issi);
}

void Red::texto(Canal& canal, const std::string& texto) {
    auto it = por_canal_.find(&canal);
    if (it == por_canal_.end()) return;
    // Parses without exceptions. Bad JSON or a non-object is dropped silently.
    Json m = Json::parse(texto, nullptr, false);
    if (m.is_discarded() || !m.is_object()) return;
    maneja(it->second, m);
}

bool Red::de_simulada(int64_t issi, const Json& m) {
    // Refuses when the ISSI is no scenario unit, is connected as a console, or m is not an object.
    // Returning true means the message was taken, even when its type is then ignored.
    if (!es_simulada(issi) || consolas_.count(issi) || !m.is_object()) return false;
    const std::string t = texto_de(m, "t");
    // Its floor only: a scripted unit talks on a group through the relay.
    if (t == "ptt" && m.contains("tg")) return true;
    // Only these types reach maneja, so a scenario unit never reaches monitor or scan-hang. Those
    // use consolas_[yo], which would add an entry.
    if (t == "sds" || t == "call-start" || t == "call-hangup" || t == "ptt" || t == "emergency")
        maneja(issi, m);
    return true;
}

void Red::voz_simulada(int64_t issi, const QByteArray& datos) {
    // A scenario unit's voice is used here only inside a private call.
    if (es_simulada(issi) && !consolas_.count(issi) && llamadas_.count(issi)) binario_de(issi, datos);
}

void Red::maneja(int64_t yo, const Json& m) {
    // Unknown or missing "t" values match no branch and are ignored.
    const std::string t = texto_de(m, "t");

    if (t == "monitor") {
        monitor(yo, m);
    } else if (t == "scan-hang") {
        // Seconds, kept within 0..3600.
        consolas_[yo].scan_hang = std::clamp<int64_t>(entero(m, "seconds"), 0, 3600);
    } else if (t == "sds") {
        sds(yo, m);
    } else if (t == "ptt") {
        ptt(yo, m);
    } else if (t == "emergency") {
        emergencia(yo, m);
    } else if (t == "gps") {
        gps(yo, m);
    } else if (t == "call-start") {
        llama(yo, m);
    } else if (t == "call-answer") {
        contesta(yo);
    } else if (t == "call-hangup") {
        cuelga(yo);
    }
}

void Red::binario(Canal& canal, const QByteArray& datos) {
    auto it = por_canal_.find(&canal);
    if (it == por_canal_.end()) return;
    binario_de(it->second, datos);
}

void Red::binario_de(int64_t yo, const QByteArray& datos) {
    if (auto l = llamadas_.find(yo); l != llamadas_.end()) {
        const Llamada& ll = *l->second;
        // Inside a call, audio reaches the other party only once the call is connected, and in
        // half duplex only from the floor holder. Otherwise it is dropped and never reaches the
        // relay.
        if (ll.conectada && (!ll.half || ll.turno == yo)) envia_binario(ll.otro(yo), datos);
        return;
    }
    if (relay_) relay_->trama(*this, yo, datos);
}

Canal* Red::canal_de(int64_t issi) const {
    auto it = consolas_.find(issi);
    return it == consolas_.end() ? nullptr : it->second.canal;
}

std::vector<int64_t> Red::issis() const {
    std::vector<int64_t> r;
    for (const auto& [issi, c] : consolas_) r.push_back(issi);
    return r;
}

std::vector<int64_t> Red::oyentes(int64_t gssi, int64_t excepto) const {
    // Consoles monitoring gssi, except `excepto`. Scenario units are never listeners here.
    std::vector<int64_t> r;
    for (const auto& [issi, c] : consolas_)
        if (issi != excepto && std::find(c.monitor.begin(), c.monitor.end(), gssi) != c.monitor.end())
            r.push_back(issi);
    return r;
}

void Red::envia(int64_t issi, const Json& mensaje) {
    // A connected console comes first. A scenario unit without one goes to receptor_ when it is
    // set, and any other ISSI is dropped.
    if (Canal* c = canal_de(issi)) {
        c->envia_texto(serializa(mensaje));
    } else if (receptor_ && es_simulada(issi)) {
        receptor_(issi, mensaje);
    }
}

void Red::envia_binario(int64_t issi, const QByteArray& datos) {
    if (Canal* c = canal_de(issi)) c->envia_binario(datos);
}

// Users are searched before scenario units, so a user's value wins on a shared ISSI. An unknown
// ISSI gives empty, and nombre and flag search the same way.
std::string Red::callsign(int64_t issi) const {
    for (const Usuario& u : usuarios_)
        if (u.issi == issi) return u.callsign;
    for (const UnidadSimulada& u : escenario_.unidades)
        if (u.issi == issi) return u.callsign;
    return {};
}

std::string Red::nombre(int64_t issi) const {
    for (const Usuario& u : usuarios_)
        if (u.issi == issi) return u.name;
    for (const UnidadSimulada& u : escenario_.unidades)
        if (u.issi == issi) return u.name;
    return {};
}

std::string Red::flag(int64_t issi) const {
    for (const Usuario& u : usuarios_)
        if (u.issi == issi) return u.flag;
    for (const UnidadSimulada& u : escenario_.unidades)
        if (u.issi == issi) return u.flag;
    return {};
}

bool Red::es_simulada(int64_t issi) const {
    return std::any_of(escenario_.unidades.begin(), escenario_.unidades.end(),
                       [&](const UnidadSimulada& u) { return u.issi == issi; });
}

Json Red::estado() const {
    Json grupos = Json::array();
    for (const Grupo& g : escenario_.grupos) grupos.push_back({{"gssi", g.gssi}, {"name", g.name}});
    Json unidades = Json::array();
    // Connected consoles come first, with their user's data and monitored groups. Scenario units
    // not connected as consoles follow, with their fixed groups.
    for (const auto& [issi, c] : consolas_) {
        unidades.push_back({{"issi", issi},
                            {"callsign", c.usuario ? c.usuario->callsign : ""},
                            {"name", c.usuario ? c.usuario->name : ""},
                            {"flag", c.usuario ? c.usuario->flag : ""},
                            {"hotspot", c.origen},
                            {"groups", c.monitor}});
    }
    for (const UnidadSimulada& u : escenario_.unidades) {
        if (consolas_.count(u.issi)) continue;
        unidades.push_back({{"issi", u.issi},
                            {"callsign", u.callsign},
                            {"name", u.name},
                            {"flag", u.flag},
                            {"hotspot", u.hotspot},
                            {"groups", u.groups}});
    }
    return Json{{"t", "state"}, {"groups", std::move(grupos)}, {"units", std::move(unidades)}};
}

void Red::difunde_estado() {
    // Serialised once and sent to every console. Scenario units get no state.
    const std::string texto = serializa(estado());
    for (const auto& [issi, c] : consolas_) c.canal->envia_texto(texto);
}

void Red::monitor(int64_t yo, const Json& m) {
    auto it = m.find("tgs");
    if (it == m.end() || !it->is_array()) return;
    std::vector<int64_t> tgs;
    for (const Json& g : *it) {
        // Keeps positive integers, drops repeats and keeps their order, so [3,1,3,0] becomes
        // [3,1].
        auto n = como_entero(g);
        if (n && *n > 0 && std::find(tgs.begin(), tgs.end(), *n) == tgs.end()) tgs.push_back(*n);
    }
    Consola& c = consolas_[yo];
    // Order counts: [1,2] after [2,1] is a change and broadcasts.
    if (tgs == c.monitor) return;
    c.monitor = std::move(tgs);
    // The units list shows what each console listens to.
    difunde_estado();
}

void Red::sds(int64_t yo, const Json& m) {
    const int64_t dest = entero(m, "dest");
    const std::string txt = texto_de(m, "text");
    const bool grupo = booleano(m, "group");
    Json eco{{"t", "sds"}, {"dir", "out"}, {"dest", dest}, {"text", txt}, {"group", grupo}};
    // A missing, zero or non-numeric destination is only reported back in the echo.
    if (dest <= 0) {
        eco["ok"] = false;
        eco["error"] = "Destino no válido";
        envia(yo, eco);
        return;
    }
    const Json entrante{{"t", "sds"},   {"dir", "in"}, {"source", yo},   {"sourceCallsign", callsign(yo)},
                        {"dest", dest}, {"text", txt}, {"group", grupo}, {"ts", ahora_ms()}};
    // A group message goes to the listeners of dest and counts as delivered even when nobody
    // listens.
    if (grupo) {
        for (int64_t o : oyentes(dest, yo)) envia(o, entrante);
        eco["ok"] = true;
    } else if (consolas_.count(dest)) {
        envia(dest, entrante);
        eco["ok"] = true;
    } else if (es_simulada(dest)) {
        // Simulated units are on the air; they take the message and never answer.
        eco["ok"] = true;
    } else {
        eco["ok"] = false;
        eco["error"] = "La unidad " + std::to_string(dest) + " no está conectada";
    }
    // The echo reaches the sender last, after any delivery.
    envia(yo, eco);
}

void Red::ptt(int64_t yo, const Json& m) {
    const bool on = booleano(m, "on");
    if (m.contains("tg")) {
        const int64_t tg = entero(m, "tg");
        // The relay grants the group floor. Without a relay, the request is granted as asked.
        const bool concedido = relay_ ? relay_->ptt_grupo(*this, yo, tg, on) : on;
        envia(yo, Json{{"t", "tx"}, {"on", concedido}, {"tg", tg}});
        return;
    }
    // The floor of a half-duplex private call. The listener is told who talks
    // with an "rx" of group 0, the form a reception has in a private call.
    auto l = llamadas_.find(yo);
    if (l == llamadas_.end()) return;
    Llamada& ll = *l->second;
    if (!ll.conectada || !ll.half) return;
    const int64_t otro = ll.otro(yo);
    if (on) {
        // For example, while A holds the floor, B pressing is refused. A pressing again is granted
        // again, but B gets no second rx.
        if (ll.turno == otro) {
            envia(yo, Json{{"t", "call"}, {"state", "floor"}, {"grant", false}, {"issi", otro}});
            return;
        }
        const bool nuevo = ll.turno != yo;
        ll.turno = yo;
        envia(yo, Json{{"t", "call"}, {"state", "floor"}, {"grant", true}, {"issi", otro}});
        if (nuevo) {
            envia(otro, Json{{"t", "rx"},
                             {"on", true},
                             {"gssi", 0},
                             {"source", yo},
                             {"callsign", callsign(yo)},
                             {"name", nombre(yo)},
                             {"flag", flag(yo)}});
        }
    } else if (ll.turno == yo) {
        // Only the holder's release frees the floor. A release from the other side changes
        // nothing.
        ll.turno = 0;
        envia(yo, Json{{"t", "call"}, {"state", "floor"}, {"grant", false}, {"issi", otro}});
        envia(otro, Json{{"t", "rx"}, {"on", false}, {"gssi", 0}, {"source", yo}});
    }
}

void Red::emergencia(int64_t yo, const Json& m) {
    const bool on = booleano(m, "on");
    // The clearing message names no group: it goes where the alarm went.
    const int64_t tg = on ? entero(m, "tg") : emergencias_[yo];
    if (on)
        emergencias_[yo] = tg;
    else
        emergencias_.erase(yo);
    envia(yo, Json{{"t", "emergency-ack"}, {"on", on}});

    if (on) {
        auto lat = real(m, "lat"), lon = real(m, "lon");
        // A valid position sent with the alarm is stored like a report, with zero speed and
        // heading.
        if (lat && lon && coordenada_valida(*lat, *lon))
            guarda_posicion(yo, PuntoGps{*lat, *lon, 0, 0, iso_utc(ahora_ms() / 1000)});
    }
    Json aviso{{"t", "emergency"}, {"on", on}, {"issi", yo}, {"callsign", callsign(yo)}, {"tg", tg}};
    // A group above 0 means its listeners; group 0 means every connected console. The sender is
    // left out of the notice and alone gets the ack.
    std::vector<int64_t> destino = tg > 0 ? oyentes(tg, yo) : issis();
    for (int64_t o : destino)
        if (o != yo) envia(o, aviso);
}

void Red::gps(int64_t yo, const Json& m) {
    // An IP fallback stores the configured position. Without one, it always fails.
    if (booleano(m, "ipFallback")) {
        if (!posicion_ip_) {
            envia(yo,
                  Json{{"t", "gps-ack"}, {"ok", false}, {"error", "No se ha podido ubicar la dirección IP"}});
            return;
        }
        guarda_posicion(yo, PuntoGps{posicion_ip_->lat, posicion_ip_->lon, 0, 0, iso_utc(ahora_ms() / 1000)});
        envia(yo,
              Json{{"t", "gps-ack"}, {"ok", true}, {"lat", posicion_ip_->lat}, {"lon", posicion_ip_->lon}});
        return;
    }
    auto lat = real(m, "lat"), lon = real(m, "lon");
    // Refused when lat or lon is missing or out of range, or when hasFix is present and false. A
    // missing hasFix counts as a fix.
    if (!lat || !lon || !coordenada_valida(*lat, *lon) || (m.contains("hasFix") && !booleano(m, "hasFix"))) {
        envia(yo, Json{{"t", "gps-ack"}, {"ok", false}, {"error", "Posición no válida"}});
        return;
    }
    PuntoGps p;
    p.lat = *lat;
    p.lon = *lon;
    // Negative speeds become 0. Heading is read as an integer and is 0 when absent.
    p.speed = std::max(0.0, real(m, "speed").value_or(0));
    p.direction = entero(m, "heading");
    p.created_at = iso_utc(ahora_ms() / 1000);
    guarda_posicion(yo, p);
    envia(yo, Json{{"t", "gps-ack"}, {"ok", true}, {"lat", p.lat}, {"lon", p.lon}});
}

void Red::guarda_posicion(int64_t issi, const PuntoGps& p) {
    auto& puntos = posiciones_[issi];
    // Keeps the newest MAX_PUNTOS, so the 501st point pushes out the oldest.
    puntos.push_back(p);
    while (puntos.size() > MAX_PUNTOS) puntos.pop_front();
}

void Red::error_llamada(int64_t yo, int64_t otro, const std::string& texto) {
    envia(yo, Json{{"t", "call"}, {"state", "error"}, {"issi", otro}, {"error", texto}});
}

void Red::llama(int64_t yo, const Json& m) {
    const int64_t dest = entero(m, "issi");
    const bool half = booleano(m, "half");
    if (llamadas_.count(yo)) {
        // The console believes it has no call: settle both sides rather than
        // leave a call the caller can no longer see.
        cuelga(yo);
        error_llamada(yo, dest, "Ya había una llamada en curso; se ha terminado");
        return;
    }
    // Checks run in order: a bad ISSI, the caller itself, a target not connected (scenario units
    // are told they take no private calls), then a busy target.
    if (dest <= 0) return error_llamada(yo, dest, "Destino de llamada no válido");
    if (dest == yo) return error_llamada(yo, dest, "No puedes llamarte a ti mismo");
    if (!consolas_.count(dest)) {
        if (es_simulada(dest))
            return error_llamada(yo, dest,
                                 "La unidad " + std::to_string(dest) + " no acepta llamadas privadas");
        return error_llamada(yo, dest, "La unidad " + std::to_string(dest) + " no está conectada");
    }
    if (llamadas_.count(dest))
        return error_llamada(yo, dest, "La unidad " + std::to_string(dest) + " está ocupada");

    // One shared Llamada is stored under both ISSIs, so either side finds it.
    auto ll = std::make_shared<Llamada>();
    ll->llamante = yo;
    ll->llamado = dest;
    ll->half = half;
    llamadas_[yo] = ll;
    llamadas_[dest] = ll;
    // The caller gets calling and then ringing, and the callee's incoming goes out between them.
    envia(yo, Json{{"t", "call"},
                   {"state", "calling"},
                   {"issi", dest},
                   {"callsign", callsign(dest)},
                   {"half", half}});
    envia(
        dest,
        Json{{"t", "call"}, {"state", "incoming"}, {"issi", yo}, {"callsign", callsign(yo)}, {"half", half}});
    envia(yo, Json{{"t", "call"},
                   {"state", "ringing"},
                   {"issi", dest},
                   {"callsign", callsign(dest)},
                   {"half", half}});
}

void Red::contesta(int64_t yo) {
    // An answer without a call offered to this console is ignored: the
    // console sends it without checking, and an error would end its own call.
    auto l = llamadas_.find(yo);
    if (l == llamadas_.end()) return;
    Llamada& ll = *l->second;
    // Only the callee can answer, and only once. The caller's own answer or a repeated one does
    // nothing.
    if (ll.conectada || ll.llamado != yo) return;
    ll.conectada = true;
    const int64_t otro = ll.llamante;
    envia(yo, Json{{"t", "call"},
                   {"state", "connected"},
                   {"issi", otro},
                   {"callsign", callsign(otro)},
                   {"half", ll.half}});
    envia(otro, Json{{"t", "call"},
                     {"state", "connected"},
                     {"issi", yo},
                     {"callsign", callsign(yo)},
                     {"half", ll.half}});
}

void Red::cuelga(int64_t yo) {
    auto l = llamadas_.find(yo);
    if (l == llamadas_.end()) return;
    // The copy keeps the call alive after both map entries are erased.
    const std::shared_ptr<Llamada> ll = l->second;
    const int64_t otro = ll->otro(yo);
    llamadas_.erase(yo);
    llamadas_.erase(otro);
    // Works before or after connection and from either side. If the one hanging up held the floor,
    // the other side is first told reception stopped. The one who hung up gets no message.
    if (ll->turno == yo) envia(otro, Json{{"t", "rx"}, {"on", false}, {"gssi", 0}, {"source", yo}});
    envia(otro, Json{{"t", "call"}, {"state", "ended"}, {"issi", yo}});
}

Json Red::catalogo(size_t limite) const {
    Json entradas = Json::array();
    for (const Grupo& g : escenario_.grupos) {
        // At most `limite` groups, in scenario order. 0 gives an empty list.
        if (entradas.size() >= limite) break;
        entradas.push_back({{"id", g.gssi}, {"name", g.name}});
    }
    return Json{{"entries", std::move(entradas)}};
}

Json Red::directorio() const {
    Json r = Json::array();
    // Users first, then scenario units; a shared ISSI appears twice.
    for (const Usuario& u : usuarios_)
        r.push_back({{"issi", u.issi}, {"callsign", u.callsign}, {"name", u.name}});
    for (const UnidadSimulada& u : escenario_.unidades)
        r.push_back({{"issi", u.issi}, {"callsign", u.callsign}, {"name", u.name}});
    return r;
}

Json Red::posiciones() const {
    Json r = Json::array();
    for (const auto& [issi, puntos] : posiciones_) {
        // Each ISSI with history gives its newest point, in map order.
        if (puntos.empty()) continue;
        const PuntoGps& p = puntos.back();
        r.push_back({{"issi", issi},
                     {"latitude", p.lat},
                     {"longitude", p.lon},
                     {"callsign", callsign(issi)},
                     {"name", nombre(issi)},
                     {"speed", p.speed},
                     {"direction", p.direction},
                     {"created_at", p.created_at}});
    }
    return r;
}

Json Red::historial(int64_t issi, size_t limite) const {
    auto it = posiciones_.find(issi);
    if (it == posiciones_.end()) {
        const bool conocida =
            es_simulada(issi) ||
            std::any_of(usuarios_.begin(), usuarios_.end(), [&](const Usuario& u) { return u.issi == issi; });
        // For an ISSI with no history, known users and units get an empty array and unknown ones
        // get null.
        return conocida ? Json::array() : Json();
    }
    const auto& puntos = it->second;
    // The last `limite` points, oldest first. 500 points with a limite of 100 gives indices 400 to
    // 499.
    const size_t desde = puntos.size() > limite ? puntos.size() - limite : 0;
    Json r = Json::array();
    for (size_t i = desde; i < puntos.size(); ++i) {
        const PuntoGps& p = puntos[i];
        r.push_back({{"latitude", p.lat},
                     {"longitude", p.lon},
                     {"speed", p.speed},
                     {"direction", p.direction},
                     {"created_at", p.created_at}});
    }
    return r;
}

}  // namespace corvane::sim
