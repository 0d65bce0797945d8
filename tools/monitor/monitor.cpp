/*
 * Turns command lines into client actions and client events into output lines. Miembros checks a
 * parsed command object and pulls typed members out of it, throwing OrdenInvalida with a readable
 * reason. Monitor::ejecuta parses a line, looks the command up in ordenes() and writes any
 * exception as an error line. drena_eventos empties the client's event queue in order: each event
 * is noted in the daily log, then written as a JSON line. Microfono is the state shared with the
 * client's audio factory and the capture thread, under its own mutex, so callbacks reach the
 * monitor only while it exists.
 */
#include "monitor.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <mutex>

#include "core/comun/numeros.h"
#include "core/senalizacion/mensajes.h"
#include "core/senalizacion/registros.h"
#include "platform/hora.h"
#include "platform/sistema.h"

namespace corvane::monitor {

namespace {

// Shared by both refusals in habla: the one before opening and the one after a failed start_tx.
constexpr char LLAMADA_EN_CURSO[] = "hay una llamada privada en curso";

// Compact, with no indentation or newlines; invalid UTF-8 is replaced instead of throwing, so
// every record stays one printable line.
std::string linea(const Json& j) {
    return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Quotes a member name for error texts, e.g. «tg».
std::string nombre(const char* clave) {
    return std::string("«") + clave + "»";
}

std::string rango(int64_t min, int64_t max) {
    return std::to_string(min) + " y " + std::to_string(max);
}

std::optional<int64_t> entero_json(const Json& v) {
    if (v.is_number_integer()) {
        // get<int64_t> would wrap such an unsigned value to a negative number, so it is refused
        // here.
        if (v.is_number_unsigned() && v.get<uint64_t>() > uint64_t(INT64_MAX)) return std::nullopt;
        return v.get<int64_t>();
    }
    // 5.0 from a script that writes every number as a real.
    if (v.is_number_float()) {
        const double d = v.get<double>();
        if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) < 9.0e15) return static_cast<int64_t>(d);
    }
    return std::nullopt;
}

}  // namespace

// ---- members

Miembros::Miembros(const Json& orden, std::initializer_list<const char*> conocidos) : orden_(orden) {
    // Every member other than "cmd" must be in `conocidos`, so a misspelt member fails the whole
    // command instead of being silently ignored.
    for (const auto& [clave, valor] : orden.items()) {
        (void)valor;
        if (clave == "cmd") continue;
        bool conocido = false;
        for (const char* c : conocidos) conocido = conocido || clave == c;
        if (!conocido) throw OrdenInvalida("miembro desconocido " + nombre(clave.c_str()));
    }
}

// A missing member yields a static null, so every getter treats an absent member and an explicit
// null alike.
const Json& Miembros::valor(const char* clave) const {
    static const Json nulo;
    auto it = orden_.find(clave);
    return it == orden_.end() ? nulo : *it;
}

// Absent or null gives the "falta" message; a present but bad value gets entero_opcional's message
// instead.
int64_t Miembros::entero(const char* clave, int64_t min, int64_t max) const {
    auto v = entero_opcional(clave, min, max);
    if (!v) throw OrdenInvalida("falta " + nombre(clave) + ", un número entero entre " + rango(min, max));
    return *v;
}

// Only null counts as absent: a present member that is not an integer, or is outside [min, max],
// throws.
std::optional<int64_t> Miembros::entero_opcional(const char* clave, int64_t min, int64_t max) const {
    const Json& v = valor(clave);
    if (v.is_null()) return std::nullopt;
    auto n = entero_json(v);
    if (!n || *n < min || *n > max)
        throw OrdenInvalida(nombre(clave) + " debe ser un número entero entre " + rango(min, max));
    return n;
}

// Required form: null throws here, so the default passed to the other overload is never used.
bool Miembros::booleano(const char* clave) const {
    const Json& v = valor(clave);
    if (v.is_null()) throw OrdenInvalida("falta " + nombre(clave) + ", true o false");
    return booleano(clave, false);
}

bool Miembros::booleano(const char* clave, bool defecto) const {
    const Json& v = valor(clave);
    if (v.is_null()) return defecto;
    if (!v.is_boolean()) throw OrdenInvalida(nombre(clave) + " debe ser true o false");
    return v.get<bool>();
}

// Integers count as numbers too; the checks short-circuit, so get<double> is reached only for
// numbers, and NaN and infinities fail isfinite.
double Miembros::real(const char* clave, double min, double max) const {
    const Json& v = valor(clave);
    if (v.is_null()) throw OrdenInvalida("falta " + nombre(clave) + ", un número");
    if (!v.is_number() || !std::isfinite(v.get<double>()) || v.get<double>() < min || v.get<double>() > max) {
        // With a point, as the command is written, whatever the locale.
        throw OrdenInvalida(nombre(clave) + " debe ser un número entre " + escribe_real(min) + " y " +
                            escribe_real(max));
    }
    return v.get<double>();
}

std::string Miembros::texto(const char* clave) const {
    const Json& v = valor(clave);
    if (v.is_null()) throw OrdenInvalida("falta " + nombre(clave) + ", un texto");
    if (!v.is_string()) throw OrdenInvalida(nombre(clave) + " debe ser un texto");
    return v.get<std::string>();
}

// Null gives nullopt; a present non-string still throws through texto.
std::optional<std::string> Miembros::texto_opcional(const char* clave) const {
    if (valor(clave).is_null()) return std::nullopt;
    return texto(clave);
}

// One bad element rejects the whole list with a single message; an empty array yields an empty
// vector.
std::vector<int64_t> Miembros::enteros(const char* clave, int64_t min, int64_t max) const {
    const Json& v = valor(clave);
    const std::string fallo =
        nombre(clave) + " debe ser una lista de números enteros entre " + rango(min, max);
    if (v.is_null()) throw OrdenInvalida("falta " + nombre(clave) + ", una lista de números enteros");
    if (!v.is_array()) throw OrdenInvalida(fallo);
    std::vector<int64_t> r;
    for (const Json& e : v) {
        auto n = entero_json(e);
        if (!n || *n < min || *n > max) throw OrdenInvalida(fallo);
        r.push_back(*n);
    }
    return r;
}

// ---- monitor

struct Monitor::Microfono {
    // Guards every field below; it is locked by the monitor, the wave factory and the end-of-file
    // callback.
    std::mutex m;
    Monitor* monitor = nullptr;  // cleared when the monitor goes
    // True only while habla opens a transmission; the factory then hands out the file instead of
    // the system capture.
    bool usar_archivo = false;
    std::shared_ptr<WaveArchivo> archivo = std::make_shared<WaveArchivo>();
    std::shared_ptr<platform::WaveBackend> sistema;
};

// micro_ is shared so the lambdas handed to the client can outlive the monitor; the back-pointer
// is set once construction is done.
Monitor::Monitor(Config& cfg, DispatchClient& cliente, Linea salida, Linea errores)
    : cfg_(cfg),
      cli_(cliente),
      salida_(std::move(salida)),
      errores_(std::move(errores)),
      micro_(std::make_shared<Microfono>()),
      registro_(cfg.rec_dir()) {
    micro_->monitor = this;
}

// After this, a late end-of-file callback finds a null monitor and posts nothing.
Monitor::~Monitor() {
    std::lock_guard lock(micro_->m);
    micro_->monitor = nullptr;
}

// Playback always gets the output fixed here (a null one with sin_altavoz). Capture is chosen each
// time the client asks for it, so the flag set in habla decides between file and system.
void Monitor::prepara_audio(bool sin_altavoz, std::shared_ptr<platform::WaveBackend> sistema) {
    {
        std::lock_guard lock(micro_->m);
        micro_->sistema = sistema;
    }
    std::shared_ptr<platform::WaveBackend> altavoz =
        sin_altavoz ? std::shared_ptr<platform::WaveBackend>(std::make_shared<WaveNula>()) : sistema;
    DependenciasVoz d;
    d.wave = [micro = micro_,
              altavoz](platform::WaveDirection dir) -> std::shared_ptr<platform::WaveBackend> {
        if (dir == platform::WaveDirection::reproduccion) return altavoz;
        std::lock_guard lock(micro->m);
        if (micro->usar_archivo) return micro->archivo;
        return micro->sistema;
    };
    cli_.pon_audio(std::move(d));
}

// With floor, a connected half-duplex call is required. Otherwise it refuses when already
// transmitting, when a call holds the microphone, or during a reception unless forzar.
void Monitor::habla(bool floor, int64_t tg, const std::optional<std::filesystem::path>& wav, bool forzar) {
    exige_conexion();
    // A connected call holds the microphone throughout in full duplex, and
    // while the console has the floor in half duplex; start_tx then refuses
    // without saying why.
    auto llamada_con_micro = [this] {
        const Llamada l = cli_.llamada();
        return l.activa && l.conectada && (!l.half || l.floor.value_or(false));
    };
    if (floor) {
        const Llamada l = cli_.llamada();
        if (!l.conectada || !l.half) throw OrdenInvalida("no hay ninguna llamada semidúplex conectada");
    } else {
        if (cli_.tx_activo) throw OrdenInvalida("ya se está transmitiendo");
        if (llamada_con_micro()) throw OrdenInvalida(LLAMADA_EN_CURSO);
        if (!forzar && cli_.rx())
            throw OrdenInvalida(
                "hay una recepción en curso: no se transmite encima (\"forzar\": true para hacerlo)");
    }
    // Each opening gets a new serial, and calla and fin_de_archivo bump it again. Example: habla
    // takes 5, calla makes it 6, and the file's end then posts 5, which fin_de_archivo ignores.
    const uint64_t serie = ++serie_;
    {
        std::lock_guard lock(micro_->m);
        // Set before the opening so the factory, called during it, returns the file.
        micro_->usar_archivo = wav.has_value();
        if (wav) {
            micro_->archivo->pon_archivo(*wav);
            // On the capture thread: only hand the news over.
            micro_->archivo->al_terminar([micro = std::weak_ptr<Microfono>(micro_), serie, floor] {
                auto m = micro.lock();
                if (!m) return;
                std::lock_guard l(m->m);
                if (Monitor* mon = m->monitor)
                    QMetaObject::invokeMethod(
                        &mon->contexto_, [mon, serie, floor] { mon->fin_de_archivo(serie, floor); },
                        Qt::QueuedConnection);
            });
        }
    }
    // The floor path has no result to check, so it counts as opened.
    bool ok = true;
    if (floor) {
        cli_.priv_floor(true);
    } else {
        ok = cli_.start_tx(tg, forzar);
    }
    // The file was for this opening only; a call's microphone opened later
    // is the system's.
    {
        std::lock_guard lock(micro_->m);
        micro_->usar_archivo = false;
    }
    if (!ok) {
        // A call may have taken the microphone meanwhile; that gives the more precise reason.
        if (llamada_con_micro()) throw OrdenInvalida(LLAMADA_EN_CURSO);
        throw OrdenInvalida("no se pudo abrir el micrófono (véase el aviso)");
    }
}

void Monitor::calla(bool floor) {
    // Bumped before the floor check, so even a refused floor release makes a pending end of file
    // from the earlier opening do nothing.
    ++serie_;
    if (floor) {
        const Llamada l = cli_.llamada();
        if (!l.conectada || !l.half) throw OrdenInvalida("no hay ninguna llamada semidúplex conectada");
        cli_.priv_floor(false);
    } else {
        cli_.stop_tx();
    }
}

void Monitor::fin_de_archivo(uint64_t serie, bool floor) {
    // Only the latest opening's file end acts: the floor is released only if still held, and tx is
    // stopped only if still active.
    if (serie != serie_) return;
    ++serie_;
    if (floor) {
        if (cli_.llamada().floor.value_or(false)) cli_.priv_floor(false);
    } else if (cli_.tx_activo) {
        cli_.stop_tx();
    }
    // Writes out at once the events this stop produced.
    drena_eventos();
}

void Monitor::error(const std::string& texto, const std::string& orden) {
    Json j = {{"error", texto}};
    // "cmd" is added only when a command name is known.
    if (!orden.empty()) j["cmd"] = orden;
    errores_(linea(j));
}

// Checks first that a profile exists, then that it is complete; nullopt means it can connect. Used
// both at start-up and by conectar.
std::optional<std::string> falta_perfil(const Config& cfg) {
    auto perfil = cfg.actual();
    if (!perfil)
        return "No hay ningún perfil de conexión en " + platform::ruta_utf8(cfg.config_path()) +
               ". Crea uno con la consola o indica con --datos la carpeta de datos que lo tiene.";
    if (!cfg.configurado())
        return "El perfil «" + perfil->nombre + "» de " + platform::ruta_utf8(cfg.config_path()) +
               " está incompleto: hacen falta el servidor, el usuario y la clave. Complétalo con la consola.";
    return std::nullopt;
}

bool Monitor::conectar() {
    if (auto falta = falta_perfil(cfg_)) {
        error(*falta);
        return false;
    }
    auto perfil = cfg_.actual();
    // Like the console while scanning: every group of the profile.
    cli_.set_monitor_tgs(gssi_list(*perfil));
    cli_.connect(*perfil);
    return true;
}

void Monitor::desconectar() {
    cli_.disconnect();
}

void Monitor::exige_conexion() const {
    if (!cli_.conectado()) throw OrdenInvalida("Hay que estar conectado.");
}

// Returns false only when a recognised command has set fin_, which tells the caller to end. Blank
// lines, bad JSON and unknown or failing commands all return true.
bool Monitor::ejecuta(std::string_view texto) {
    if (texto.find_first_not_of(" \t\r\n") == std::string_view::npos) return true;
    // Nesting is measured before parsing to bound it. A parse without exceptions yields a
    // discarded value, which is not an object and so is reported below.
    Json orden = profundidad_json(texto) > PROFUNDIDAD_MAX
                     ? Json(nullptr)
                     : Json::parse(texto.begin(), texto.end(), nullptr, false);
    if (!orden.is_object()) {
        error("la orden no es un objeto JSON en una línea");
        return true;
    }
    auto cmd = orden.find("cmd");
    if (cmd == orden.end() || !cmd->is_string()) {
        error("falta «cmd», el nombre de la orden (véase --help)");
        return true;
    }
    const std::string nombre_orden = cmd->get<std::string>();
    // The first command whose name matches runs; its exception text becomes the error, tagged with
    // the name.
    for (const Orden& o : ordenes()) {
        if (nombre_orden != o.nombre) continue;
        try {
            o.ejecuta(*this, orden);
        } catch (const std::exception& e) {
            error(e.what(), nombre_orden);
        }
        return !fin_;
    }
    error("orden desconocida «" + nombre_orden + "» (véase --help)", nombre_orden);
    return true;
}

// For each event, in queue order, it notes the event in the daily log, prints it, then runs
// al_conectar after "connected", or prints the client's error text after "error". main calls it
// every 100 ms and at the end.
void Monitor::drena_eventos() {
    for (Evento& e : cli_.eventos.drena()) {
        // Only state events with text data are checked against these two values.
        const auto* estado = e.tipo == evento::ESTADO ? std::get_if<std::string>(&e.datos) : nullptr;
        const bool conectado = estado && *estado == CONNECTED;
        const bool fallo = estado && *estado == "error";
        anota(e.tipo, e.datos);
        Json j = Json::object();
        j["evento"] = e.tipo;
        j["dato"] = dato_completo(e.tipo, a_json(e.datos));
        salida_(linea(j));
        if (conectado) al_conectar();
        if (fallo) {
            // The console shows it in a box; here it is the reason on stderr.
            if (auto texto = cli_.error(); texto && !texto->empty()) error(*texto);
        }
    }
}

// Empty when no reception is in progress; the retention worker uses it to spare that day's folder.
std::string Monitor::dia_pendiente() const {
    std::lock_guard lock(pendiente_mutex_);
    return dia_pendiente_;
}

void Monitor::anota(std::string_view tipo, const DatoEvento& dato) {
    const double ahora =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    bool ok = true;
    // The write comes before `&& ok`, so every line is tried even after an earlier one failed.
    for (const LineaDiario& l : lineas_.evento(tipo, dato, ahora)) ok = corvane::anota(registro_, l) && ok;
    {
        std::lock_guard lock(pendiente_mutex_);
        // Recomputed after every event, so it tracks the reception currently open.
        dia_pendiente_ = lineas_.en_curso() ? RegistroDiario::dia_de_recepcion(*lineas_.en_curso()) : std::string();
    }
    if (!ok)
        error("no se pudo escribir en " + std::string(RegistroDiario::NOMBRE) + " de " +
              platform::ruta_utf8(cfg_.rec_dir()));
}

void Monitor::al_conectar() {
    // The own position goes out only with the user's consent, as in the console.
    const auto lat = cfg_.audio.lee(ajuste::GPS_LAT), lon = cfg_.audio.lee(ajuste::GPS_LON);
    if (cfg_.audio.lee(ajuste::GPS_COMPARTIR) && lat && lon)
        cli_.send_gps(*lat, *lon);
    cli_.carga_catalogos();
}

// A snapshot of client state; the lists are given as counts, not contents.
Json Monitor::estado() const {
    Json j = Json::object();
    j["estado"] = cli_.estado();
    auto err = cli_.error();
    j["error"] = err ? Json(*err) : Json(nullptr);
    j["issi"] = cli_.issi.load();
    auto rx = cli_.rx();
    j["rx"] = rx ? a_json(*rx) : Json(nullptr);
    j["tx_activo"] = cli_.tx_activo.load();
    j["tx_gssi"] = cli_.tx_gssi.load();
    j["tx_restante"] = cli_.tx_restante.load();
    j["tx_nivel"] = cli_.tx_nivel.load();
    j["rx_nivel"] = cli_.rx_nivel.load();
    j["muted"] = cli_.muted();
    j["grabando"] = cli_.grabando();
    // Passed through dato_completo so "floor" is present, as in call events.
    j["llamada"] = dato_completo(evento::CALL, a_json(cli_.llamada()));
    j["emergencia"] = cli_.emergencia.load();
    j["monitor_tgs"] = cli_.monitor_tgs();
    j["sds"] = cli_.sds()->size();
    j["escuchados"] = cli_.escuchados()->size();
    j["tg_servidor"] = cli_.tg_servidor()->size();
    j["issi_servidor"] = cli_.issi_servidor()->size();
    return j;
}

void Monitor::imprime_estado() {
    // Everything that happened before the command is printed before it.
    drena_eventos();
    salida_(linea(Json{{"estado", estado()}}));
}

// Reads the stored file itself to find passwords without the "dpapi:" prefix, matching object
// entries to in-memory profiles by position. It gives up without saving when there are more
// profile objects than profiles, or when any password fails proteger. Otherwise it saves cfg and
// returns the names found.
std::vector<std::string> protege_claves_en_claro(Config& cfg) {
    Json archivo;
    {
        // Closed before the save below: Windows refuses to replace a file
        // that is still open ("Access denied").
        std::ifstream f(cfg.config_path(), std::ios::binary);
        // A missing or unreadable file parses to a discarded value, which is not an object, so
        // nothing is done.
        archivo = Json::parse(f, nullptr, false);
    }
    if (!archivo.is_object() || !archivo.contains("perfiles") || !archivo["perfiles"].is_array()) return {};
    std::vector<std::string> en_claro;
    size_t k = 0;  // the profiles in memory are the stored objects, in order
    for (const Json& p : archivo["perfiles"]) {
        if (!p.is_object()) continue;
        // The file and memory disagree, so nothing is saved.
        if (k >= cfg.perfiles.size()) return {};
        const Perfil& leido = cfg.perfiles[k++];
        const Json clave = p.value("password", Json());
        if (!clave.is_string() || clave.get<std::string>().empty()) continue;
        // A saved blob that does not open here is written back as it is.
        if (clave.get<std::string>().rfind("dpapi:", 0) != 0) en_claro.push_back(leido.nombre);
    }
    if (en_claro.empty()) return {};
    for (const Perfil& p : cfg.perfiles)
        if (!p.password.empty() && proteger(p.password).empty()) return {};
    cfg.guardar();
    return en_claro;
}

// Gives a non-empty call object a null "floor" when it has none, so its records always carry that
// field; other types pass unchanged.
Json dato_completo(std::string_view tipo, Json dato) {
    if (tipo == evento::CALL && dato.is_object() && !dato.empty() && !dato.contains("floor"))
        dato["floor"] = nullptr;
    return dato;
}

}  // namespace corvane::monitor
