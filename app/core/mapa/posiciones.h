#pragma once

// The server's two GPS resources as the map reads them: the last position of
// every unit and one unit's track, their rows turned into records, and what
// the map's cards and side list show of them. Plain data; the requests belong
// to the network layer, the drawing to ui_map.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/comun/json_util.h"
#include "core/comun/posicion.h"
#include "core/mapa/mapa.h"

namespace corvane {

// Appended to http_base(profile). Neither needs a login.
inline constexpr std::string_view RUTA_POSICIONES = "/api/quorlin/gps/positions";
inline constexpr int LIMITE_HISTORIA = 200;
// "/api/quorlin/gps/history/<issi>?limit=200"
std::string ruta_historia(int64_t issi);

// Speed, heading, time, callsign and name are kept as the server wrote them
// (null when missing): they are only shown.
struct PosicionUnidad {
    int64_t issi = 0;
    double lat = 0;
    double lon = 0;
    Json callsign;
    Json name;
    Json speed;
    Json dir;
    Json ts;

    bool operator==(const PosicionUnidad&) const = default;
};

struct PuntoTraza {
    double lat = 0;
    double lon = 0;
    Json speed;
    Json dir;
    Json ts;

    bool operator==(const PuntoTraza&) const = default;
};

// Most rows kept of one answer; a longer answer keeps its newest rows.
inline constexpr size_t MAX_FILAS_GPS = 5000;

// Bodies of 200 answers: a JSON array of objects. A row whose issi
// (positions), latitude or longitude is missing or unreadable, or whose
// place is not one (posicion_valida), is skipped; a body that is not an array gives nothing. Of more than
// MAX_FILAS_GPS rows, the positions keep those with the newest times (rows
// without a readable time count as the oldest) in the server's order, and a
// track its last rows (the newest: a track is drawn in its order).
std::vector<PosicionUnidad> lee_posiciones(std::string_view cuerpo);
std::vector<PuntoTraza> lee_historia(std::string_view cuerpo);

// The arithmetic mean of the units' positions, where the map first centres;
// nothing for none.
std::optional<PuntoGeo> centro_de(const std::vector<PosicionUnidad>& unidades);

// A server time for display: "—" for null or empty text; an ISO 8601 date
// and time as "dd/mm/yyyy hh:mm:ss", converted to local time when it carries
// a zone ("Z" or an offset) and as written when it carries none; anything
// that cannot be read, unchanged.
std::string _hora(const Json& ts);

// A received value as text: text as itself, null as nothing, anything else
// in its JSON form.
std::string texto_valor(const Json& v);

// `v` with exactly `decimales` decimals and a point, whatever the locale.
std::string decimal_fijo(double v, int decimales);

// The unit's label on the map and in the list: the console's name for its
// ISSI (`nombre`, empty when none), else the callsign, else the ISSI.
std::string etiqueta_unidad(const PosicionUnidad& u, const std::string& nombre);

// One row of the side list: the label cut or padded to 12 characters, a
// blank, and the last 8 characters of its time.
std::string fila_lista(const PosicionUnidad& u, const std::string& nombre);

struct FilaFicha {
    std::string nombre;
    std::string valor;
    bool operator==(const FilaFicha&) const = default;
};

// What a card says, without its buttons.
struct Ficha {
    std::string titulo;
    std::string subtitulo;  // empty: none
    std::vector<FilaFicha> filas;
    bool operator==(const Ficha&) const = default;
};

Ficha ficha_unidad(const PosicionUnidad& u, const std::string& nombre);
// `nombre` is the console's name of the track's unit `issi`.
Ficha ficha_punto(const PuntoTraza& p, const std::string& nombre, int64_t issi);

// A public web map's search page and street-level page for a point.
std::string url_google(double lat, double lon);
std::string url_street(double lat, double lon);

}  // namespace corvane
