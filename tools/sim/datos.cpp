/*
 * Builds the simulator's inputs from JSON: the users, the scenario of groups and simulated units,
 * and the script with its phrases, demo profile and timed steps. Every field is checked, and a bad
 * one fails with std::runtime_error whose Spanish text names it; the file readers prefix the path.
 * It also moves units on a local flat map. A unit with a route drives round it as a closed loop at
 * its speed; one without drives straight along its heading. Marcha holds a position, heading and
 * next route point; marcha_inicial starts it, avanza moves it and punto_de turns it into a GPS
 * report.
 */
#include "datos.h"

#include <QDateTime>
#include <QFile>
#include <algorithm>
#include <cmath>
#include <set>
#include <stdexcept>

namespace corvane::sim {

namespace {

// Twelve track points, 300 s apart, span 55 minutes up to now. KM_POR_GRADO is the kilometres per
// degree of latitude used for every distance.
constexpr int PUNTOS_TRAZA = 12;
constexpr int64_t PASO_TRAZA_S = 300;
constexpr double KM_POR_GRADO = 111.32;
constexpr double PI = 3.14159265358979323846;

[[noreturn]] void falla(const std::string& texto) {
    throw std::runtime_error(texto);
}

// Reads at most 4 MiB plus one byte, so an oversized file is detected without reading it all;
// exactly 4 MiB is accepted. Parse errors come back as runtime_error naming the path.
Json lee_json(const std::string& ruta) {
    QFile f(QString::fromStdString(ruta));
    if (!f.open(QIODevice::ReadOnly))
        falla("no se puede abrir " + ruta + ": " + f.errorString().toStdString());
    const QByteArray datos = f.read(4 * 1024 * 1024 + 1);
    if (datos.size() > 4 * 1024 * 1024) falla(ruta + ": archivo demasiado grande");
    try {
        return Json::parse(datos.toStdString());
    } catch (const Json::exception& e) {
        falla(ruta + ": JSON no válido (" + e.what() + ")");
    }
}

// A missing field or null gives an empty string, so callers that test empty treat "" and absent
// alike.
std::string texto_de(const Json& obj, const char* clave) {
    auto it = obj.find(clave);
    if (it == obj.end() || it->is_null()) return {};
    if (!it->is_string()) falla(std::string("el campo \"") + clave + "\" debe ser texto");
    return it->get<std::string>();
}

// Missing, non-numeric, zero or negative values fail.
int64_t identidad_de(const Json& obj, const char* clave) {
    auto it = obj.find(clave);
    std::optional<int64_t> n = it == obj.end() ? std::nullopt : como_entero(*it);
    if (!n || *n <= 0) falla(std::string("el campo \"") + clave + "\" debe ser un número positivo");
    return *n;
}

// A missing field or null gives `defecto`. Callers that pass NAN make the field required, because
// their range checks reject NaN.
double real_de(const Json& obj, const char* clave, double defecto) {
    auto it = obj.find(clave);
    if (it == obj.end() || it->is_null()) return defecto;
    if (!it->is_number()) falla(std::string("el campo \"") + clave + "\" debe ser un número");
    return it->get<double>();
}

double coseno_lat(double lat) {
    return std::cos(lat * PI / 180.0);
}

// Distances and headings on a local flat map: a few hundred kilometres at most.
double km_entre(const Coordenada& a, const Coordenada& b) {
    // Longitude is shrunk by the cosine of the mean latitude. From (40, 0) to (40.01, 0.01): north
    // is 1.1132 km, east is 1.1132 × 0.766 = 0.853 km, and the distance is about 1.402 km.
    const double norte = (b.lat - a.lat) * KM_POR_GRADO;
    const double este = (b.lon - a.lon) * KM_POR_GRADO * coseno_lat((a.lat + b.lat) / 2);
    return std::hypot(norte, este);
}

// Degrees clockwise from north, from 0 to under 360: due east gives 90, and due west gives -90,
// which becomes 270.
double rumbo_entre(const Coordenada& a, const Coordenada& b) {
    const double norte = b.lat - a.lat;
    const double este = (b.lon - a.lon) * coseno_lat((a.lat + b.lat) / 2);
    const double r = std::atan2(este, norte) * 180.0 / PI;
    return r < 0 ? r + 360.0 : r;
}

// `norte_km` is along the heading and `este_km` to its right. For heading 90 and norte_km 1, the
// rotation gives 0 north and 1 east. Longitude is scaled by the starting latitude.
Coordenada desplaza(const Coordenada& p, double rumbo, double norte_km, double este_km) {
    const double h = rumbo * PI / 180.0;
    const double norte = norte_km * std::cos(h) - este_km * std::sin(h);
    const double este = norte_km * std::sin(h) + este_km * std::cos(h);
    return {p.lat + norte / KM_POR_GRADO, p.lon + este / (KM_POR_GRADO * coseno_lat(p.lat))};
}

// The route is a closed loop: the last leg returns to the first point.
double vuelta_km(const std::vector<Coordenada>& ruta) {
    double total = 0;
    for (size_t i = 0; i < ruta.size(); ++i) total += km_entre(ruta[i], ruta[(i + 1) % ruta.size()]);
    return total;
}

// A plausible recent track ending at the unit's position: one report every
// five minutes along its heading, with a gentle weave so it is not a ruler line.
std::vector<PuntoGps> traza_recta(const UnidadSimulada& u, Coordenada fin, int64_t ahora_s) {
    std::vector<PuntoGps> puntos;
    // velocidad is taken in km/h, so 60 gives 5 km per 300 s step. Point i lies `atras` steps
    // back, 11 for the first and 0 for the last. The last point is exactly `fin`, since sin(0) is
    // 0. The sideways weave is 0.3 of a step times sin(atras × 1.3). A unit with speed 0 gets
    // twelve points at `fin`.
    const double paso_km = u.velocidad * PASO_TRAZA_S / 3600.0;
    for (int i = 0; i < PUNTOS_TRAZA; ++i) {
        const int atras = PUNTOS_TRAZA - 1 - i;
        const Coordenada c = desplaza(fin, u.rumbo, -paso_km * atras, paso_km * 0.3 * std::sin(atras * 1.3));
        Marcha m;
        m.pos = c;
        m.rumbo = u.rumbo;
        puntos.push_back(punto_de(u, m, ahora_s - atras * PASO_TRAZA_S));
    }
    return puntos;
}

// On a route the track is the last hour of driving round it from its first point.
std::vector<PuntoGps> traza_ruta(const UnidadSimulada& u, int64_t ahora_s) {
    // Needs at least two route points, which ruta_de ensures. The first point is ruta[0], stamped
    // 55 minutes ago. Each later point is 300 s more driving, so the last one is stamped
    // `ahora_s`.
    std::vector<PuntoGps> puntos;
    Marcha m;
    m.pos = u.ruta[0];
    m.siguiente = 1;
    m.rumbo = rumbo_entre(u.ruta[0], u.ruta[1]);
    for (int i = 0; i < PUNTOS_TRAZA; ++i) {
        if (i > 0) m = avanza(u, m, PASO_TRAZA_S);
        puntos.push_back(punto_de(u, m, ahora_s - (PUNTOS_TRAZA - 1 - i) * PASO_TRAZA_S));
    }
    return puntos;
}

std::vector<Coordenada> ruta_de(const Json& e, int64_t issi) {
    // A missing "ruta" is an empty route, meaning none. Each point is [lat, lon] and must be
    // valid. A non-empty route needs two points and a loop of at least 0.001 km, so a list of
    // identical points is refused.
    const Json r = e.value("ruta", Json::array());
    auto mala = [&] {
        falla("\"ruta\" de la unidad " + std::to_string(issi) +
              " debe ser una lista de al menos dos puntos [lat, lon] distintos");
    };
    if (!r.is_array()) mala();
    std::vector<Coordenada> ruta;
    for (const Json& p : r) {
        if (!p.is_array() || p.size() != 2 || !p[0].is_number() || !p[1].is_number()) mala();
        const Coordenada c{p[0].get<double>(), p[1].get<double>()};
        if (!coordenada_valida(c.lat, c.lon)) mala();
        ruta.push_back(c);
    }
    if (!ruta.empty() && (ruta.size() < 2 || vuelta_km(ruta) < 0.001)) mala();
    return ruta;
}

}  // namespace

// Without a route, the march starts at the last track point, when there is one, on the unit's
// heading.
Marcha marcha_inicial(const UnidadSimulada& u) {
    Marcha m;
    if (!u.traza.empty()) m.pos = {u.traza.back().lat, u.traza.back().lon};
    m.rumbo = u.rumbo;
    if (u.ruta.empty()) return m;
    // Where the track left it: the same drive again.
    m.pos = u.ruta[0];
    m.siguiente = 1;
    m.rumbo = rumbo_entre(u.ruta[0], u.ruta[1]);
    return avanza(u, m, (PUNTOS_TRAZA - 1) * PASO_TRAZA_S);
}

Marcha avanza(const UnidadSimulada& u, Marcha m, double segundos) {
    // Negative time counts as zero. Zero speed, zero time or a NaN result returns the march
    // unchanged.
    double km = u.velocidad * std::max(0.0, segundos) / 3600.0;
    if (!(km > 0)) return m;
    // With fewer than two route points, the unit goes straight along its heading.
    if (u.ruta.size() < 2) {
        m.pos = desplaza(m.pos, m.rumbo, km, 0);
        return m;
    }
    const size_t n = u.ruta.size();
    // Whole laps bring it back where it was.
    km = std::fmod(km, vuelta_km(u.ruta));
    for (size_t tramo = 0; tramo <= n && km > 0; ++tramo) {
        const Coordenada& destino = u.ruta[m.siguiente % n];
        const double d = km_entre(m.pos, destino);
        // The remaining distance ends inside this leg: the position is interpolated in degrees by
        // the fraction f, and the heading points at the destination.
        if (d > km) {
            const double f = km / d;
            m.rumbo = rumbo_entre(m.pos, destino);
            m.pos = {m.pos.lat + (destino.lat - m.pos.lat) * f, m.pos.lon + (destino.lon - m.pos.lon) * f};
            return m;
        }
        // The leg is used up: the unit stands on its destination, the next index wraps round the
        // loop, and the heading aims at the point after.
        km -= d;
        m.pos = destino;
        m.siguiente = (m.siguiente + 1) % n;
        m.rumbo = rumbo_entre(m.pos, u.ruta[m.siguiente]);
    }
    return m;
}

PuntoGps punto_de(const UnidadSimulada& u, const Marcha& m, int64_t segundos_utc) {
    PuntoGps p;
    p.lat = m.pos.lat;
    p.lon = m.pos.lon;
    p.speed = u.velocidad;
    // The heading is rounded to whole degrees and wrapped, so 359.6 reports 0.
    p.direction = std::lround(m.rumbo) % 360;
    p.created_at = iso_utc(segundos_utc);
    return p;
}

std::string iso_utc(int64_t segundos) {
    // Seconds since the epoch as ISO 8601 in UTC.
    return QDateTime::fromSecsSinceEpoch(segundos, Qt::UTC).toString(Qt::ISODate).toStdString();
}

bool coordenada_valida(double lat, double lon) {
    return std::isfinite(lat) && std::isfinite(lon) && lat >= -90 && lat <= 90 && lon >= -180 && lon <= 180;
}

// Each user needs a non-empty "usuario" and "password" and a positive "issi". Names and ISSIs must
// be unique, and an empty list fails. "demo" defaults to false.
std::vector<Usuario> usuarios_de_json(const Json& j) {
    if (!j.is_array()) falla("la lista de usuarios debe ser un array JSON");
    std::vector<Usuario> r;
    std::set<std::string> nombres;
    std::set<int64_t> issis;
    for (const Json& e : j) {
        if (!e.is_object()) falla("cada usuario debe ser un objeto JSON");
        Usuario u;
        u.usuario = texto_de(e, "usuario");
        u.password = texto_de(e, "password");
        u.issi = identidad_de(e, "issi");
        u.callsign = texto_de(e, "callsign");
        u.name = texto_de(e, "name");
        u.flag = texto_de(e, "flag");
        u.demo = e.value("demo", false) == true;
        if (u.usuario.empty()) falla("usuario sin nombre (campo \"usuario\")");
        if (u.password.empty()) falla("el usuario " + u.usuario + " no tiene contraseña");
        if (!nombres.insert(u.usuario).second) falla("usuario repetido: " + u.usuario);
        if (!issis.insert(u.issi).second) falla("ISSI repetido: " + std::to_string(u.issi));
        r.push_back(std::move(u));
    }
    if (r.empty()) falla("la lista de usuarios está vacía");
    return r;
}

// Content errors get the path prefixed. lee_json's own errors are thrown outside the try, so they
// are not prefixed twice.
std::vector<Usuario> lee_usuarios(const std::string& ruta) {
    const Json j = lee_json(ruta);
    try {
        return usuarios_de_json(j);
    } catch (const std::runtime_error& e) {
        falla(ruta + ": " + e.what());
    }
}

// "grupos" and "unidades" default to empty arrays; group GSSIs must be positive and unit ISSIs
// unique.
Escenario escenario_de_json(const Json& j, int64_t ahora_s) {
    if (!j.is_object()) falla("el escenario debe ser un objeto JSON con \"grupos\" y \"unidades\"");
    Escenario esc;
    const Json grupos = j.value("grupos", Json::array());
    const Json unidades = j.value("unidades", Json::array());
    if (!grupos.is_array() || !unidades.is_array()) falla("\"grupos\" y \"unidades\" deben ser arrays");
    for (const Json& g : grupos) {
        if (!g.is_object()) falla("cada grupo debe ser un objeto JSON");
        esc.grupos.push_back({identidad_de(g, "gssi"), texto_de(g, "name")});
    }
    std::set<int64_t> issis;
    for (const Json& e : unidades) {
        if (!e.is_object()) falla("cada unidad debe ser un objeto JSON");
        UnidadSimulada u;
        u.issi = identidad_de(e, "issi");
        if (!issis.insert(u.issi).second) falla("ISSI repetido: " + std::to_string(u.issi));
        u.callsign = texto_de(e, "callsign");
        u.name = texto_de(e, "name");
        u.flag = texto_de(e, "flag");
        u.hotspot = texto_de(e, "hotspot");
        const Json gs = e.value("groups", Json::array());
        if (!gs.is_array()) falla("\"groups\" debe ser un array de GSSI");
        for (const Json& g : gs) {
            auto n = como_entero(g);
            if (!n || *n <= 0) falla("\"groups\" debe ser un array de GSSI");
            u.groups.push_back(*n);
        }
        u.ruta = ruta_de(e, u.issi);
        // Movement fields are read only for units with a position or a route. "velocidad" must be
        // from 0 to below 1000 and defaults to 0; "rumbo" is rounded to whole degrees and defaults
        // to 0.
        if (e.contains("lat") || e.contains("lon") || !u.ruta.empty()) {
            u.velocidad = real_de(e, "velocidad", 0);
            if (!(u.velocidad >= 0 && u.velocidad < 1000))
                falla("velocidad no válida para la unidad " + std::to_string(u.issi));
            u.rumbo = static_cast<double>(std::lround(real_de(e, "rumbo", 0)) % 360);
        }
        // A route takes precedence over "lat"/"lon". A unit with neither gets no track.
        if (!u.ruta.empty()) {
            // The route gives the position.
            u.traza = traza_ruta(u, ahora_s);
        } else if (e.contains("lat") || e.contains("lon")) {
            // The NAN defaults make a unit that has only "lat", or only "lon", fail as an invalid
            // position.
            const double lat = real_de(e, "lat", NAN), lon = real_de(e, "lon", NAN);
            if (!coordenada_valida(lat, lon))
                falla("posición no válida para la unidad " + std::to_string(u.issi));
            u.traza = traza_recta(u, Coordenada{lat, lon}, ahora_s);
        }
        esc.unidades.push_back(std::move(u));
    }
    return esc;
}

Json lee_archivo_json(const std::string& ruta) {
    return lee_json(ruta);
}

namespace {

// One day: the upper limit of every seconds field in the script.
constexpr double MAX_SEGUNDOS_GUION = 86400;

// Returns null when the member is missing and fails when it is present but not an object. The
// pointer refers into `obj`.
const Json* objeto_de(const Json& obj, const char* clave) {
    auto it = obj.find(clave);
    if (it == obj.end()) return nullptr;
    if (!it->is_object()) falla(std::string("\"") + clave + "\" debe ser un objeto JSON");
    return &*it;
}

// With a NAN default, a missing field fails the range check, so it is required. `minimo` decides
// whether 0 is allowed: 0 allows it, 0.001 does not.
double segundos_de(const Json& obj, const char* clave, double defecto, double minimo) {
    const double s = real_de(obj, clave, defecto);
    if (!(s >= minimo && s <= MAX_SEGUNDOS_GUION))
        falla(std::string("\"") + clave + "\" fuera de rango (segundos, hasta " +
              std::to_string(static_cast<int>(MAX_SEGUNDOS_GUION)) + ")");
    return s;
}

bool booleano_de(const Json& obj, const char* clave) {
    auto it = obj.find(clave);
    if (it == obj.end() || it->is_null()) return false;
    if (!it->is_boolean()) falla(std::string("el campo \"") + clave + "\" debe ser true o false");
    return it->get<bool>();
}

// The phrase must be one of the ids from "frases". When it is absent, it is an error only if
// `obligatoria`; otherwise it comes back empty.
std::string frase_de(const Json& obj, const std::vector<std::string>& frases, bool obligatoria) {
    const std::string f = texto_de(obj, "frase");
    if (f.empty()) {
        if (obligatoria) falla("falta \"frase\"");
        return f;
    }
    if (std::find(frases.begin(), frases.end(), f) == frases.end()) falla("la frase \"" + f + "\" no existe");
    return f;
}

PasoGuion paso_de(const Json& e, const Escenario& esc, const std::vector<std::string>& frases) {
    if (!e.is_object()) falla("debe ser un objeto JSON");
    PasoGuion p;
    // "en" is required, from 0 to 86400. "cada" defaults to 1 and must be a whole number from 1 to
    // 1000, so 2.5 fails.
    p.en = segundos_de(e, "en", NAN, 0);
    const double cada = real_de(e, "cada", 1);
    if (!(cada >= 1 && cada <= 1000 && cada == std::floor(cada)))
        falla("\"cada\" debe ser un entero de 1 a 1000");
    p.cada = static_cast<int>(cada);

    const std::pair<const char*, PasoGuion::Tipo> tipos[] = {{"hablar", PasoGuion::Tipo::Hablar},
                                                             {"sds", PasoGuion::Tipo::Sds},
                                                             {"llamada", PasoGuion::Tipo::Llamada},
                                                             {"emergencia", PasoGuion::Tipo::Emergencia}};
    const Json* d = nullptr;
    // Exactly one of the four kinds: a second one present fails, and none at all fails after the
    // loop.
    for (const auto& [nombre, tipo] : tipos) {
        const Json* o = objeto_de(e, nombre);
        if (!o) continue;
        if (d) falla("cada paso hace una sola cosa (hablar, sds, llamada o emergencia)");
        d = o;
        p.tipo = tipo;
    }
    if (!d) falla("falta lo que hace: \"hablar\", \"sds\", \"llamada\" o \"emergencia\"");

    // The acting unit must be one of the scenario's simulated units.
    p.issi = identidad_de(*d, "issi");
    if (std::none_of(esc.unidades.begin(), esc.unidades.end(),
                     [&](const UnidadSimulada& u) { return u.issi == p.issi; }))
        falla("la unidad " + std::to_string(p.issi) + " no está entre las unidades del escenario");
    switch (p.tipo) {
        case PasoGuion::Tipo::Hablar:
            p.gssi = identidad_de(*d, "gssi");
            p.frase = frase_de(*d, frases, true);
            break;
        case PasoGuion::Tipo::Sds:
            p.texto = texto_de(*d, "texto");
            if (p.texto.empty()) falla("falta \"texto\"");
            break;
        case PasoGuion::Tipo::Llamada:
            p.frase = frase_de(*d, frases, true);
            p.half = booleano_de(*d, "half");
            // When absent, "espera" and "pausa" keep PasoGuion's defaults. "espera" must be at
            // least 0.001 s; "pausa" may be 0.
            p.espera = segundos_de(*d, "espera", p.espera, 0.001);
            p.pausa = segundos_de(*d, "pausa", p.pausa, 0);
            break;
        case PasoGuion::Tipo::Emergencia:
            // "gssi" is optional for an emergency, but saying a phrase needs one, tested here as a
            // non-zero gssi.
            if (d->contains("gssi")) p.gssi = identidad_de(*d, "gssi");
            p.texto = texto_de(*d, "texto");
            p.frase = frase_de(*d, frases, false);
            if (!p.frase.empty() && p.gssi == 0) falla("para decir una frase hace falta \"gssi\"");
            p.duracion = segundos_de(*d, "duracion", p.duracion, 0.001);
            break;
    }
    return p;
}

}  // namespace

Guion guion_de_json(const Json& j, const Escenario& esc) {
    if (!j.is_object()) falla("el escenario debe ser un objeto JSON");
    Guion g;
    if (const Json* frases = objeto_de(j, "frases")) {
        // Phrase ids must be non-empty and have no slash, backslash or dot. Each phrase needs a
        // non-empty "texto". "voz" is only checked to be text when present.
        for (const auto& [id, f] : frases->items()) {
            if (id.empty() || id.find_first_of("/\\.") != std::string::npos)
                falla("nombre de frase no válido: \"" + id + "\" (sin barras ni puntos)");
            if (!f.is_object() || texto_de(f, "texto").empty())
                falla("la frase \"" + id + "\" debe ser un objeto con \"texto\"");
            texto_de(f, "voz");
            g.frases.push_back(id);
        }
    }
    // "nombre" defaults to "Demostración" and "usuario" is required. "gssis" defaults to every
    // scenario group joined by ", ", for example "214, 2145".
    if (const Json* perfil = objeto_de(j, "perfil_demo")) {
        PerfilDemo p;
        p.nombre = texto_de(*perfil, "nombre");
        if (p.nombre.empty()) p.nombre = "Demostración";
        p.usuario = texto_de(*perfil, "usuario");
        if (p.usuario.empty()) falla("falta \"usuario\" en \"perfil_demo\"");
        p.gssis = texto_de(*perfil, "gssis");
        if (p.gssis.empty())
            for (const Grupo& gr : esc.grupos)
                p.gssis += (p.gssis.empty() ? "" : ", ") + std::to_string(gr.gssi);
        p.callsign = texto_de(*perfil, "callsign");
        g.perfil = p;
    }
    // Without "guion", the script keeps its defaults and has no steps.
    const Json* guion = objeto_de(j, "guion");
    if (!guion) return g;
    g.paso_gps = segundos_de(*guion, "paso_gps", g.paso_gps, 0.001);
    auto it = guion->find("pasos");
    if (it != guion->end() && !it->is_array()) falla("\"pasos\" debe ser un array");
    // "ciclo" is required only when there are steps, and every "en" must be below it. Each error,
    // including that one, is rethrown with the step's 1-based number.
    if (it != guion->end() && !it->empty()) {
        g.ciclo = segundos_de(*guion, "ciclo", NAN, 0.001);
        for (size_t i = 0; i < it->size(); ++i) {
            try {
                PasoGuion p = paso_de((*it)[i], esc, g.frases);
                if (p.en >= g.ciclo) falla("\"en\" debe ser menor que \"ciclo\"");
                g.pasos.push_back(std::move(p));
            } catch (const std::runtime_error& e) {
                falla("paso " + std::to_string(i + 1) + " del guion: " + e.what());
            }
        }
    }
    // The stable sort keeps file order among steps with the same "en".
    std::stable_sort(g.pasos.begin(), g.pasos.end(),
                     [](const PasoGuion& a, const PasoGuion& b) { return a.en < b.en; });
    return g;
}

Escenario lee_escenario(const std::string& ruta) {
    const Json j = lee_json(ruta);
    try {
        // The current time anchors the end of every unit's track.
        return escenario_de_json(j, QDateTime::currentSecsSinceEpoch());
    } catch (const std::runtime_error& e) {
        falla(ruta + ": " + e.what());
    }
}

Escenario escenario_integrado(int64_t ahora_s) {
    // Read from the Qt resource compiled into the program. A parse failure here is not rewrapped.
    QFile f(QStringLiteral(":/sim/unidades.json"));
    if (!f.open(QIODevice::ReadOnly)) falla("falta el escenario integrado");
    return escenario_de_json(Json::parse(f.readAll().toStdString()), ahora_s);
}

}  // namespace corvane::sim
