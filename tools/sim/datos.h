#pragma once

// What the simulator knows before anyone connects: the users who may log in,
// the talkgroup catalogue and the simulated units with their recent tracks,
// and how a unit drives on from there.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/comun/json_util.h"

namespace corvane::sim {

struct Usuario {
    std::string usuario;
    std::string password;
    int64_t issi = 0;
    std::string callsign;
    std::string name;
    std::string flag;
    bool demo = false;  // shipped demo credentials, announced at start
};

struct Grupo {
    int64_t gssi = 0;
    std::string name;
};

struct PuntoGps {
    double lat = 0;
    double lon = 0;
    double speed = 0;        // km/h
    int64_t direction = 0;   // degrees
    std::string created_at;  // ISO 8601, UTC
};

struct Coordenada {
    double lat = 0;
    double lon = 0;
};

struct UnidadSimulada {
    int64_t issi = 0;
    std::string callsign;
    std::string name;
    std::string flag;
    std::string hotspot;
    std::vector<int64_t> groups;
    std::vector<PuntoGps> traza;   // oldest first; the last point is the current position
    double velocidad = 0;          // km/h
    double rumbo = 0;              // degrees, when there is no route
    std::vector<Coordenada> ruta;  // a closed circuit it drives round; empty: straight along `rumbo`
};

struct Escenario {
    std::vector<Grupo> grupos;
    std::vector<UnidadSimulada> unidades;
};

// Where a moving unit is and where it is heading.
struct Marcha {
    Coordenada pos;
    double rumbo = 0;      // degrees
    size_t siguiente = 0;  // the route's point it drives to
};

// The script of a scenario file (guion.h plays it).
struct PasoGuion {
    enum class Tipo { Hablar, Sds, Llamada, Emergencia };
    Tipo tipo = Tipo::Hablar;
    double en = 0;         // seconds from the start of the round
    int cada = 1;          // played on rounds 1, 1 + cada, 1 + 2·cada…
    int64_t issi = 0;      // the unit that acts
    int64_t gssi = 0;      // hablar; emergencia (0: no group)
    std::string frase;     // what it says: hablar, llamada, emergencia (optional there)
    std::string texto;     // the SDS text: sds, emergencia
    bool half = false;     // llamada: half duplex
    double espera = 20;    // llamada: seconds it rings before the unit gives up
    double pausa = 1.5;    // llamada: seconds between the end of its speech and its hang-up
    double duracion = 60;  // emergencia: seconds until the unit clears the alarm
};

// The profile that --datos-demo writes for a console of this scenario.
struct PerfilDemo {
    std::string nombre;
    std::string usuario;
    std::string gssis;
    std::string callsign;
};

struct Guion {
    double ciclo = 0;              // seconds of one round; 0 without steps
    double paso_gps = 10;          // seconds between position reports of the moving units
    std::vector<PasoGuion> pasos;  // in time order
    std::vector<std::string> frases;
    std::optional<PerfilDemo> perfil;
};

// Readers of the files given on the command line. They throw
// std::runtime_error with a Spanish description of what is wrong.
std::vector<Usuario> lee_usuarios(const std::string& ruta);
std::vector<Usuario> usuarios_de_json(const Json& j);
Escenario lee_escenario(const std::string& ruta);
// A JSON file of at most 4 MiB.
Json lee_archivo_json(const std::string& ruta);
// `ahora_s`: seconds since 1970 UTC at which the simulated tracks end.
Escenario escenario_de_json(const Json& j, int64_t ahora_s);
// The script of a scenario file whose units are `esc`.
Guion guion_de_json(const Json& j, const Escenario& esc);
// The scenario built into the program (the same as tools/sim/unidades.json).
Escenario escenario_integrado(int64_t ahora_s);

// The unit's state at the end of its track: its position, and the heading or
// route point it follows from there.
Marcha marcha_inicial(const UnidadSimulada& u);
// `m` after driving `segundos` at the unit's speed: round its route, or
// straight on along its heading.
Marcha avanza(const UnidadSimulada& u, Marcha m, double segundos);
PuntoGps punto_de(const UnidadSimulada& u, const Marcha& m, int64_t segundos_utc);

std::string iso_utc(int64_t segundos);
bool coordenada_valida(double lat, double lon);

}  // namespace corvane::sim
