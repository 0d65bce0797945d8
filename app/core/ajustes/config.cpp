/*
 * Reads and writes config.json in the data folder: the connection profiles, the selected profile's
 * name, the settings table under "audio", the talkgroup and unit name maps and the window
 * geometry. `cargar` replaces every member from the file, and anything missing or of the wrong
 * type takes its default, so a missing or damaged file leads to a default configuration. Passwords
 * live in clear text in `Perfil` and pass through `proteger` and `desproteger` on the way to and
 * from the file. `TablaAjustes` wraps the settings JSON behind a mutex, and its typed readers and
 * writers take the keys of claves.h. `upsert`, `borrar` and `seleccionar` each save at once
 * through `guardar`.
 */
#include "core/ajustes/config.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <tuple>
#include <type_traits>
#include <unordered_set>

#include "core/comun/base64.h"
#include "platform/archivos.h"
#include "platform/proteccion.h"
#include "platform/sistema.h"

namespace corvane {

namespace {

// Marks a protected password. `desproteger` takes a stored value without this prefix as clear
// text, and `proteger` returns text that already bears it unchanged.
constexpr std::string_view kPrefijo = "dpapi:";

// The eight members `Perfil` holds itself. `perfil_a_json` skips any member of `extra` with one of
// these names, so `extra` can never overwrite them.
const char* const kCamposPerfil[] = {"nombre",  "servidor", "puerto", "tls",
                                     "usuario", "password", "gssis",  "callsign"};

bool es_campo_perfil(const std::string& k) {
    return std::find(std::begin(kCamposPerfil), std::end(kCamposPerfil), k) != std::end(kCamposPerfil);
}

// A stored text field: text as is, a number as its decimal text, null as
// empty; any other type keeps the default.
std::string campo_texto(const Json& v, const std::string& defecto) {
    // Null gives empty text even when the default is not empty: a stored "nombre": null reads as
    // "" rather than "Principal".
    if (v.is_null()) return "";
    return texto_o(v, defecto);
}

// A missing or unreadable file gives empty text; `cargar` then replaces whatever that parses to
// with an empty object, so a first start ends with the defaults.
std::string lee_archivo(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    if (!f) return {};
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// The name maps are JSON objects keyed by text, so a whole number is turned into its decimal text:
// the ids 214 and "214" both look up the key "214".
std::string clave_identidad(const Json& id) {
    if (auto n = como_entero(id)) return std::to_string(*n);
    return texto_o(id);
}

// Empty text when the map is not an object or has no entry for the id.
std::string nombre_en(const Json& tabla, const Json& id) {
    if (!tabla.is_object()) return "";
    auto it = tabla.find(clave_identidad(id));
    if (it == tabla.end()) return "";
    return texto_o(*it);
}

}  // namespace

// A function-local static: built on the first call and shared by every later one.
const Perfil& PERFIL_DEF() {
    static const Perfil def{};
    return def;
}

namespace {

// One overload per default type in claves.h, chosen by the type of `defecto` when `AUDIO_DEF` is
// built and by `pon` for `ClaveReal`.
Json como_json(double v) {
    return v;
}
Json como_json(bool v) {
    return v;
}
Json como_json(int64_t v) {
    return v;
}
Json como_json(std::string_view v) {
    return std::string(v);
}
Json como_json(std::optional<double> v) {
    // An empty optional becomes null, which `lee(ClaveReal)` reads back as no value.
    return v ? Json(*v) : Json();
}

}  // namespace

// Built once by folding over every key of `ajuste::TABLA`; the keys in `ajuste::OPCIONALES` are
// not added, so they appear only once they are stored.
const Json& AUDIO_DEF() {
    static const Json def = [] {
        Json t = Json::object();
        std::apply(
            [&t](const auto&... clave) {
                auto pon = [&t](const auto& k) {
                    // A list key has no `defecto` member, so it gets the empty array instead of a
                    // `como_json` conversion.
                    if constexpr (std::is_same_v<std::decay_t<decltype(k)>, ClaveLista>)
                        t[std::string(k.nombre)] = Json::array();
                    else
                        t[std::string(k.nombre)] = como_json(k.defecto);
                };
                (pon(clave), ...);
            },
            ajuste::TABLA);
        return t;
    }();
    return def;
}

// ---------------------------------------------------------------- TablaAjustes

TablaAjustes::TablaAjustes() : tabla_(AUDIO_DEF()) {}

// Returns a copy, so the caller holds no reference into the table once the lock is released.
Json TablaAjustes::get(std::string_view clave) const {
    std::lock_guard<std::mutex> l(mutex_);
    auto it = tabla_.find(std::string(clave));
    return it == tabla_.end() ? Json() : *it;
}

void TablaAjustes::set(std::string_view clave, Json valor) {
    std::lock_guard<std::mutex> l(mutex_);
    tabla_[std::string(clave)] = std::move(valor);
}

bool TablaAjustes::contiene(std::string_view clave) const {
    std::lock_guard<std::mutex> l(mutex_);
    return tabla_.contains(std::string(clave));
}

Json TablaAjustes::copia() const {
    std::lock_guard<std::mutex> l(mutex_);
    return tabla_;
}

void TablaAjustes::reemplazar(Json tabla) {
    std::lock_guard<std::mutex> l(mutex_);
    tabla_ = std::move(tabla);
}

// A stored value of any type is taken by its truth value; only a missing key gives the default.
bool TablaAjustes::lee(const Clave<bool>& clave) const {
    std::lock_guard<std::mutex> l(mutex_);
    auto it = tabla_.find(std::string(clave.nombre));
    return it == tabla_.end() ? clave.defecto : es_verdadero(*it);
}

// Takes the lock itself rather than calling `get`, so the value is converted without copying it
// out first.
int64_t TablaAjustes::lee(const Clave<int64_t>& clave) const {
    std::lock_guard<std::mutex> l(mutex_);
    auto it = tabla_.find(std::string(clave.nombre));
    if (it == tabla_.end()) return clave.defecto;
    // With `vacio_es_cero`, a stored null reads as 0: for TOT that is "no limit" rather than the
    // default 180. Without it, as for ROGER_MODE, a null gives the default 1.
    if (clave.vacio_es_cero) return entero_o(*it, clave.defecto);
    return como_entero(*it).value_or(clave.defecto);
}

// Goes through `get`: the value is copied under the lock and converted outside it.
double TablaAjustes::lee(const Clave<double>& clave) const {
    return real_o(get(clave.nombre), clave.defecto);
}

std::string TablaAjustes::lee(const ClaveTexto& clave) const {
    return texto_o(get(clave.nombre), std::string(clave.defecto));
}

std::optional<double> TablaAjustes::lee(const ClaveReal& clave) const {
    const Json v = get(clave.nombre);
    // Null, text or a boolean all read as the default, which for both position keys is no value.
    if (!v.is_number()) return clave.defecto;
    return v.get<double>();
}

std::optional<std::vector<int64_t>> TablaAjustes::lee(const ClaveLista& clave) const {
    const Json v = get(clave.nombre);
    // A missing key also arrives here as null, since `get` returns null for it, and reads as the
    // empty list.
    if (v.is_null()) return std::vector<int64_t>{};
    if (!v.is_array()) return std::nullopt;
    std::vector<int64_t> lista;
    for (const auto& e : v) {
        auto n = como_entero(e);
        // One bad element discards the whole list: [214, "x"] reads as no list, not as [214].
        if (!n) return std::nullopt;
        lista.push_back(*n);
    }
    return lista;
}

void TablaAjustes::pon(const Clave<bool>& clave, bool valor) {
    set(clave.nombre, valor);
}

void TablaAjustes::pon(const Clave<int64_t>& clave, int64_t valor) {
    set(clave.nombre, valor);
}

void TablaAjustes::pon(const Clave<double>& clave, double valor) {
    set(clave.nombre, valor);
}

void TablaAjustes::pon(const ClaveTexto& clave, std::string_view valor) {
    set(clave.nombre, std::string(valor));
}

void TablaAjustes::pon(const ClaveReal& clave, std::optional<double> valor) {
    set(clave.nombre, como_json(valor));
}

// Stored as a JSON array of numbers, the form `lee(ClaveLista)` accepts back.
void TablaAjustes::pon(const ClaveLista& clave, const std::vector<int64_t>& valor) {
    set(clave.nombre, Json(valor));
}

std::string TablaAjustes::modo_grabacion() const {
    Json modo = get(ajuste::GRABAR_MODO.nombre);
    // A grabar_modo that is not text, such as null or a number, falls back to the old grabar
    // switch just as empty text does.
    if (modo.is_string() && !modo.get_ref<const std::string&>().empty()) return modo.get<std::string>();
    return lee(ajuste::GRABAR) ? "todo" : "off";
}

// ---------------------------------------------------------------- profiles

Perfil normaliza_perfil(const Json& stored) {
    // Starts from the profile defaults and overwrites only the members present, so a stored
    // profile missing "tls" keeps tls true. Input that is not an object gives the plain defaults.
    Perfil p = PERFIL_DEF();
    if (!stored.is_object()) return p;
    for (const auto& [k, v] : stored.items()) {
        if (k == "nombre") {
            p.nombre = campo_texto(v, p.nombre);
        } else if (k == "servidor") {
            p.servidor = campo_texto(v, p.servidor);
        } else if (k == "puerto") {
            // A port that is not a whole number becomes 3003, whatever the profile held before.
            p.puerto = como_entero(v).value_or(3003);
        } else if (k == "tls") {
            p.tls = es_verdadero(v);
        } else if (k == "usuario") {
            p.usuario = campo_texto(v, "");
        } else if (k == "password") {
            p.password = campo_texto(v, "");
        } else if (k == "gssis") {
            // A list of groups is joined into the text form `gssi_list` parses: [214, 21469]
            // becomes "214, 21469".
            if (v.is_array()) {
                std::string t;
                for (const auto& e : v) {
                    if (!t.empty()) t += ", ";
                    t += texto_o(e);
                }
                p.gssis = t;
            } else {
                p.gssis = campo_texto(v, "");
            }
        } else if (k == "callsign") {
            p.callsign = campo_texto(v, "");
        } else {
            // An unknown member is kept in `extra` so that saving the profile writes it back
            // unchanged.
            p.extra[k] = v;
        }
    }
    return p;
}

// The named members are written first and then `extra`. The password goes out as it is in memory;
// `guardar` replaces it with the protected form.
Json perfil_a_json(const Perfil& p) {
    Json j = Json::object();
    j["nombre"] = p.nombre;
    j["servidor"] = p.servidor;
    j["puerto"] = p.puerto;
    j["tls"] = p.tls;
    j["usuario"] = p.usuario;
    j["password"] = p.password;
    j["gssis"] = p.gssis;
    j["callsign"] = p.callsign;
    if (p.extra.is_object())
        for (const auto& [k, v] : p.extra.items())
            if (!es_campo_perfil(k)) j[k] = v;
    return j;
}

// ---------------------------------------------------------------- Config

Config::Config() : Config(APPDIR()) {}

Config::Config(std::filesystem::path carpeta) : carpeta_(std::move(carpeta)) {
    cargar();
}

// Every member is rebuilt from the file, so calling this again discards unsaved changes made in
// memory.
void Config::cargar() {
    // A file nested too deep counts as damaged, like one that is not JSON.
    Json doc = lee_json(lee_archivo(config_path()));
    if (!doc.is_object()) doc = Json::object();

    perfiles.clear();
    if (auto it = doc.find("perfiles"); it != doc.end() && it->is_array()) {
        for (const auto& e : *it) {
            // An entry that is not an object carries no profile: skip it.
            if (!e.is_object()) continue;
            Perfil p = normaliza_perfil(e);
            // The stored form is kept apart: when it bears the prefix but opens to nothing here,
            // it is held in `clave_guardada` so that `guardar` can write it back unchanged.
            const std::string guardada = std::move(p.password);
            p.password = desproteger(guardada);
            if (p.password.empty() && guardada.starts_with(kPrefijo)) p.clave_guardada = guardada;
            perfiles.push_back(std::move(p));
        }
    }

    seleccion.clear();
    if (auto it = doc.find("seleccion"); it != doc.end() && it->is_string())
        seleccion = it->get<std::string>();
    // With no stored selection, the first profile is selected.
    if (seleccion.empty() && !perfiles.empty()) seleccion = perfiles.front().nombre;

    // Stored keys are laid over the defaults, so a key missing from the file reads its default and
    // a stored key unknown to the table is kept.
    Json tabla = AUDIO_DEF();
    if (auto it = doc.find("audio"); it != doc.end() && it->is_object())
        for (const auto& [k, v] : it->items()) tabla[k] = v;
    audio.reemplazar(std::move(tabla));

    // Copies an object member, or gives an empty object when it is missing or is not an object.
    auto objeto = [&](const char* clave) {
        auto it = doc.find(clave);
        return (it != doc.end() && it->is_object()) ? *it : Json::object();
    };
    tg_names = objeto("tg_names");
    issi_names = objeto("issi_names");
    ventana = objeto("ventana");
}

void Config::guardar() {
    Json doc = Json::object();
    Json lista = Json::array();
    for (const auto& p : perfiles) {
        Json j = perfil_a_json(p);
        // A password that cannot be opened here still opens where it was
        // saved: it goes back as it came until a new one is typed.
        j["password"] =
            p.password.empty() && !p.clave_guardada.empty() ? p.clave_guardada : proteger(p.password);
        lista.push_back(std::move(j));
    }
    doc["perfiles"] = std::move(lista);
    doc["seleccion"] = seleccion;
    doc["audio"] = audio.copia();
    // Name maps or window data replaced by callers with something other than an object are saved
    // as empty objects.
    doc["tg_names"] = tg_names.is_object() ? tg_names : Json::object();
    doc["issi_names"] = issi_names.is_object() ? issi_names : Json::object();
    doc["ventana"] = ventana.is_object() ? ventana : Json::object();

    try {
        // Creates the data folder on the first save; any failure here or in the write is rethrown
        // as a `runtime_error` that carries the Spanish text.
        std::filesystem::create_directories(carpeta_);
        auto tmp = config_path();
        // The document is written to config.json.tmp first and then moved over config.json.
        tmp += ".tmp";
        platform::escribe_y_reemplaza(tmp, config_path(), a_archivo(doc) + "\n");
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("no se pudo guardar la configuración: ") + e.what());
    }
}

// Returns a copy. When no profile has the selected name, the first profile is used.
std::optional<Perfil> Config::actual() const {
    if (perfiles.empty()) return std::nullopt;
    for (const auto& p : perfiles)
        if (p.nombre == seleccion) return p;
    return perfiles.front();
}

bool Config::configurado() const {
    auto p = actual();
    // A profile counts as set up only when it has a server, a user and a password that could be
    // opened here.
    return p && !p->servidor.empty() && !p->usuario.empty() && !p->password.empty();
}

void Config::upsert(const Perfil& perfil, const std::string& nombre_viejo) {
    // The round trip through JSON applies the same normalising as loading. `clave_guardada` is not
    // in the JSON, so it is copied back when no password was typed.
    Perfil p = normaliza_perfil(perfil_a_json(perfil));
    if (p.password.empty()) p.clave_guardada = perfil.clave_guardada;
    // A non-empty old name renames: the entry with the old name is replaced in place and keeps its
    // position; without a match the profile is appended.
    const std::string& clave = nombre_viejo.empty() ? p.nombre : nombre_viejo;
    auto it =
        std::find_if(perfiles.begin(), perfiles.end(), [&](const Perfil& x) { return x.nombre == clave; });
    if (it != perfiles.end())
        *it = p;
    else
        perfiles.push_back(p);
    // The edited profile becomes the selected one, and the save may throw as `guardar` does.
    seleccion = p.nombre;
    guardar();
}

void Config::borrar(const std::string& nombre) {
    // Removes every profile with that name; if it was selected, the selection moves to the first
    // remaining profile, or to empty text.
    std::erase_if(perfiles, [&](const Perfil& p) { return p.nombre == nombre; });
    if (seleccion == nombre) seleccion = perfiles.empty() ? "" : perfiles.front().nombre;
    guardar();
}

void Config::seleccionar(const std::string& nombre) {
    // Any name is accepted; `actual` falls back to the first profile when none matches it.
    seleccion = nombre;
    guardar();
}

std::string Config::nombre_tg(const Json& gssi) const {
    return nombre_en(tg_names, gssi);
}

std::string Config::nombre_issi(const Json& issi) const {
    return nombre_en(issi_names, issi);
}

// ---------------------------------------------------------------- free operations

std::string proteger(const std::string& texto) {
    if (texto.empty()) return "";
    // Already-protected text is returned as it is, so saving twice never protects it twice.
    if (texto.starts_with(kPrefijo)) return texto;
    auto blob = platform::proteger_datos(texto);
    // Nothing of the password is written when the service fails.
    if (!blob) return "";
    return std::string(kPrefijo) + base64_codifica(*blob);
}

std::string desproteger(const std::string& valor) {
    if (valor.empty()) return "";
    // Text without the prefix is a clear-text password, as in a hand-edited file.
    if (!valor.starts_with(kPrefijo)) return valor;
    auto blob = base64_decodifica(std::string_view(valor).substr(kPrefijo.size()));
    if (!blob) return "";
    auto claro = platform::desproteger_datos(*blob);
    // Bad base64, a blob the platform cannot open and an empty result all read as no password.
    if (!claro || claro->empty()) return "";
    return utf8_saneado(*claro);
}

// Splits the group text on commas or semicolons, trims blanks, and keeps each positive decimal
// number once, in first-seen order: "214; 21469, 214, abc, -5, 0" gives [214, 21469].
std::vector<int64_t> gssi_list(const Perfil& perfil) {
    std::string t = perfil.gssis;
    std::replace(t.begin(), t.end(), ';', ',');
    std::vector<int64_t> out;
    std::unordered_set<int64_t> vistos;
    std::stringstream s(t);
    std::string trozo;
    while (std::getline(s, trozo, ',')) {
        auto a = trozo.find_first_not_of(" \t\r\n");
        if (a == std::string::npos) continue;
        auto b = trozo.find_last_not_of(" \t\r\n");
        std::string_view pieza = std::string_view(trozo).substr(a, b - a + 1);
        // Only digits pass, so a sign, a space inside a piece or a letter drops that piece.
        if (!std::all_of(pieza.begin(), pieza.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
        auto n = como_entero(Json(std::string(pieza)));
        // A piece `como_entero` cannot read is skipped, as is 0.
        if (!n || *n == 0) continue;
        if (vistos.insert(*n).second) out.push_back(*n);
    }
    return out;
}

std::string http_base(const Perfil& perfil) {
    return std::string(perfil.tls ? "https" : "http") + "://" + perfil.servidor + ":" +
           std::to_string(perfil.puerto);
}

std::string ws_base(const Perfil& perfil) {
    return std::string(perfil.tls ? "wss" : "ws") + "://" + perfil.servidor + ":" +
           std::to_string(perfil.puerto);
}

// ---------------------------------------------------------------- data folder

std::filesystem::path calcula_appdir(const std::filesystem::path& ejecutable,
                                     const std::optional<std::string>& appdata,
                                     const std::filesystem::path& datos_usuario) {
    auto carpeta_exe = ejecutable.parent_path();
    std::string nombre = platform::ruta_utf8(ejecutable.filename());
    // ASCII only: tolower follows the locale, and the name is UTF-8.
    std::transform(nombre.begin(), nombre.end(), nombre.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    std::error_code ec;
    // Portable mode applies when the executable's name contains "portable" in any ASCII case, or
    // when portable.txt sits beside it; a folder that cannot be checked counts as having no such
    // file.
    if (nombre.find("portable") != std::string::npos ||
        std::filesystem::exists(carpeta_exe / "portable.txt", ec))
        return carpeta_exe / "datos";
    // A set but empty APPDATA counts as unset.
    if (appdata && !appdata->empty()) return platform::ruta_de_utf8(*appdata) / "Corvane";
    return datos_usuario / "Corvane";
}

const std::filesystem::path& APPDIR() {
    // Computed on the first call and fixed for the rest of the process.
    static const std::filesystem::path dir = calcula_appdir(
        platform::ruta_ejecutable(), platform::entorno("APPDATA"), platform::carpeta_datos_usuario());
    return dir;
}

std::filesystem::path CONFIG_PATH() {
    // Always under APPDIR; `Config::config_path` uses the folder the object was built with
    // instead.
    return APPDIR() / "config.json";
}

std::filesystem::path REC_DIR() {
    return APPDIR() / "grabaciones";
}

}  // namespace corvane
