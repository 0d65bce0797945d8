#include "datos.h"

#include <QDateTime>
#include <QFile>
#include <cmath>
#include <set>
#include <stdexcept>

namespace corvane::sim {

namespace {

constexpr int PUNTOS_TRAZA = 12;
constexpr int64_t PASO_TRAZA_S = 300;
constexpr double KM_POR_GRADO = 111.32;
constexpr double PI = 3.14159265358979323846;

[[noreturn]] void falla(const std::string& texto) {
    throw std::runtime_error(texto);
}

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

std::string texto_de(const Json& obj, const char* clave) {
    auto it = obj.find(clave);
    if (it == obj.end() || it->is_null()) return {};
    if (!it->is_string()) falla(std::string("el campo \"") + clave + "\" debe ser texto");
    return it->get<std::string>();
}

int64_t identidad_de(const Json& obj, const char* clave) {
    auto it = obj.find(clave);
    std::optional<int64_t> n = it == obj.end() ? std::nullopt : como_entero(*it);
    if (!n || *n <= 0) falla(std::string("el campo \"") + clave + "\" debe ser un número positivo");
    return *n;
}

double real_de(const Json& obj, const char* clave, double defecto) {
    auto it = obj.find(clave);
    if (it == obj.end() || it->is_null()) return defecto;
    if (!it->is_number()) falla(std::string("el campo \"") + clave + "\" debe ser un número");
    return it->get<double>();
}

// A plausible recent track ending at the unit's position: one report every
// five minutes along its heading, with a gentle weave so it is not a ruler line.
std::vector<PuntoGps> traza_de(double lat, double lon, double velocidad, int64_t rumbo, int64_t ahora_s) {
    std::vector<PuntoGps> puntos;
    const double paso_km = velocidad * PASO_TRAZA_S / 3600.0;
    const double h = static_cast<double>(rumbo) * PI / 180.0;
    const double cos_lat = std::cos(lat * PI / 180.0);
    for (int i = 0; i < PUNTOS_TRAZA; ++i) {
        const int atras = PUNTOS_TRAZA - 1 - i;
        const double d = -paso_km * atras;
        const double lateral = paso_km * 0.3 * std::sin(atras * 1.3);
        const double norte = d * std::cos(h) - lateral * std::sin(h);
        const double este = d * std::sin(h) + lateral * std::cos(h);
        PuntoGps p;
        p.lat = lat + norte / KM_POR_GRADO;
        p.lon = lon + este / (KM_POR_GRADO * cos_lat);
        p.speed = velocidad;
        p.direction = rumbo;
        p.created_at = iso_utc(ahora_s - atras * PASO_TRAZA_S);
        puntos.push_back(p);
    }
    return puntos;
}

}  // namespace

std::string iso_utc(int64_t segundos) {
    return QDateTime::fromSecsSinceEpoch(segundos, Qt::UTC).toString(Qt::ISODate).toStdString();
}

bool coordenada_valida(double lat, double lon) {
    return std::isfinite(lat) && std::isfinite(lon) && lat >= -90 && lat <= 90 && lon >= -180 && lon <= 180;
}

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

std::vector<Usuario> lee_usuarios(const std::string& ruta) {
    const Json j = lee_json(ruta);
    try {
        return usuarios_de_json(j);
    } catch (const std::runtime_error& e) {
        falla(ruta + ": " + e.what());
    }
}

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
        if (e.contains("lat") || e.contains("lon")) {
            const double lat = real_de(e, "lat", NAN), lon = real_de(e, "lon", NAN);
            if (!coordenada_valida(lat, lon))
                falla("posición no válida para la unidad " + std::to_string(u.issi));
            const double vel = real_de(e, "velocidad", 0);
            if (!(vel >= 0 && vel < 1000))
                falla("velocidad no válida para la unidad " + std::to_string(u.issi));
            const auto rumbo = static_cast<int64_t>(std::lround(real_de(e, "rumbo", 0))) % 360;
            u.traza = traza_de(lat, lon, vel, rumbo, ahora_s);
        }
        esc.unidades.push_back(std::move(u));
    }
    return esc;
}

Escenario lee_escenario(const std::string& ruta) {
    const Json j = lee_json(ruta);
    try {
        return escenario_de_json(j, QDateTime::currentSecsSinceEpoch());
    } catch (const std::runtime_error& e) {
        falla(ruta + ": " + e.what());
    }
}

Escenario escenario_integrado(int64_t ahora_s) {
    QFile f(QStringLiteral(":/sim/unidades.json"));
    if (!f.open(QIODevice::ReadOnly)) falla("falta el escenario integrado");
    return escenario_de_json(Json::parse(f.readAll().toStdString()), ahora_s);
}

}  // namespace corvane::sim
