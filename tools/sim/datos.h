#pragma once

// What the simulator knows before anyone connects: the users who may log in,
// the talkgroup catalogue and the simulated units with their recent tracks.

#include <cstdint>
#include <string>
#include <vector>

#include "core/json_util.h"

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

struct UnidadSimulada {
    int64_t issi = 0;
    std::string callsign;
    std::string name;
    std::string flag;
    std::string hotspot;
    std::vector<int64_t> groups;
    std::vector<PuntoGps> traza;  // oldest first; the last point is the current position
};

struct Escenario {
    std::vector<Grupo> grupos;
    std::vector<UnidadSimulada> unidades;
};

struct Coordenada {
    double lat = 0;
    double lon = 0;
};

// Readers of the files given on the command line. They throw
// std::runtime_error with a Spanish description of what is wrong.
std::vector<Usuario> lee_usuarios(const std::string& ruta);
std::vector<Usuario> usuarios_de_json(const Json& j);
Escenario lee_escenario(const std::string& ruta);
// `ahora_s`: seconds since 1970 UTC at which the simulated tracks end.
Escenario escenario_de_json(const Json& j, int64_t ahora_s);
// The scenario built into the program (the same as tools/sim/unidades.json).
Escenario escenario_integrado(int64_t ahora_s);

std::string iso_utc(int64_t segundos);
bool coordenada_valida(double lat, double lon);

}  // namespace corvane::sim
