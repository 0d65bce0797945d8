/*
 * Turns the server's GPS JSON bodies into unit positions and track points, and those into the text
 * the map shows. Each body goes through por_fila, which yields only the objects of an array, and
 * lugar, which drops rows without a finite, valid place. lee_posiciones caps its result by time,
 * using the ISO 8601 reader lee_iso and dias_desde_1970, while lee_historia keeps the tail. The
 * display helpers (_hora, texto_valor, decimal_fijo) are shared by the list row, both cards and
 * the links; the functions share no state.
 */
#include "core/mapa/posiciones.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>

#include "platform/hora.h"

namespace corvane {

namespace {

// The fallback for real_o; being NaN, it fails the isfinite test in grados like any other
// non-finite reading.
constexpr double NINGUNO = std::numeric_limits<double>::quiet_NaN();

Json analiza(std::string_view cuerpo) {
    // With exceptions off, a malformed body parses to a discarded value, which is not an array, so
    // por_fila yields no rows.
    return Json::parse(cuerpo.begin(), cuerpo.end(), nullptr, /*allow_exceptions=*/false);
}

Json campo(const Json& fila, const char* clave) {
    const auto it = fila.find(clave);
    // A missing key gives a null Json, which the records keep and the display helpers treat as
    // absent.
    return it == fila.end() ? Json() : *it;
}

// Degrees from a number or numeric text; NaN and infinities are not places.
std::optional<double> grados(const Json& fila, const char* clave) {
    const auto it = fila.find(clave);
    if (it == fila.end()) return std::nullopt;
    const double d = real_o(*it, NINGUNO);
    if (!std::isfinite(d)) return std::nullopt;
    return d;
}

// The row's place, when it is one.
std::optional<PuntoGeo> lugar(const Json& fila) {
    const auto lat = grados(fila, "latitude");
    const auto lon = grados(fila, "longitude");
    if (!lat || !lon || !posicion_valida(*lat, *lon)) return std::nullopt;
    return PuntoGeo{*lat, *lon};
}

// Iterates the objects of an array body; anything else gives no rows.
template <class F>
void por_fila(std::string_view cuerpo, F&& f) {
    const Json j = analiza(cuerpo);
    if (!j.is_array()) return;
    for (const Json& fila : j)
        if (fila.is_object()) f(fila);
}

// ---------------------------------------------------------------- UTF-8 by characters

bool continuacion(char c) {
    // UTF-8 continuation bytes have the form 10xxxxxx, so counting only the other bytes counts
    // characters: "Año" is 4 bytes but 3 characters.
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

size_t caracteres(std::string_view s) {
    size_t n = 0;
    for (char c : s) n += !continuacion(c);
    return n;
}

std::string primeros(std::string_view s, size_t n) {
    size_t i = 0;
    for (size_t vistos = 0; i < s.size(); ++i) {
        // Stops at the lead byte of character n + 1, so the prefix holds n characters. For "Año"
        // with n = 2, it breaks at the 'o' (i = 3) and gives "Añ". A shorter string runs to its
        // end and comes back whole.
        if (!continuacion(s[i]) && vistos++ == n) break;
    }
    return std::string(s.substr(0, i));
}

std::string ultimos(std::string_view s, size_t n) {
    const size_t total = caracteres(s);
    if (total <= n) return std::string(s);
    size_t saltar = total - n;
    size_t i = 0;
    for (; i < s.size(); ++i) {
        // Skips total − n lead bytes and stops at the first kept one. For "dd/mm/yyyy hh:mm:ss"
        // (19 characters) with n = 8, it skips 11 and gives "hh:mm:ss".
        if (!continuacion(s[i]) && saltar-- == 0) break;
    }
    return std::string(s.substr(i));
}

// ---------------------------------------------------------------- ISO 8601

struct Instante {
    int anio = 0, mes = 0, dia = 0, hora = 0, minuto = 0, segundo = 0;
    std::optional<int> desfase_s;  // seconds east of UTC; none: no zone given
};

// A cursor over the text. toma and toma_de advance only on a match. numero advances digit by
// digit, so a failed call leaves the cursor mid-number, and every caller then gives up.
class Lector {
public:
    explicit Lector(std::string_view s) : s_(s) {}
    bool fin() const { return i_ == s_.size(); }
    bool toma(char c) {
        if (fin() || s_[i_] != c) return false;
        ++i_;
        return true;
    }
    bool toma_de(std::string_view cs, char* cual = nullptr) {
        if (fin() || cs.find(s_[i_]) == std::string_view::npos) return false;
        if (cual) *cual = s_[i_];
        ++i_;
        return true;
    }
    bool digito() const { return !fin() && s_[i_] >= '0' && s_[i_] <= '9'; }
    // Exactly n digits.
    std::optional<int> numero(int n) {
        int v = 0;
        for (int k = 0; k < n; ++k) {
            if (!digito()) return std::nullopt;
            v = v * 10 + (s_[i_++] - '0');
        }
        return v;
    }
    void salta_digitos() {
        while (digito()) ++i_;
    }

private:
    std::string_view s_;
    size_t i_ = 0;
};

bool bisiesto(int a) {
    return (a % 4 == 0 && a % 100 != 0) || a % 400 == 0;
}

int dias_del_mes(int a, int m) {
    static constexpr int dias[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // m must be 1..12; lee_iso checks the month before it calls this.
    return m == 2 && bisiesto(a) ? 29 : dias[m - 1];
}

// Days from 1970-01-01 to a civil date of the proleptic Gregorian calendar.
int64_t dias_desde_1970(int64_t a, int m, int d) {
    // Years are counted from March, so that 29 February is the last day of its year.
    a -= m <= 2;
    // Floor division, so negative years fall into the right 400-year era of 146097 days.
    const int64_t era = (a >= 0 ? a : a - 399) / 400;
    const int64_t ano_era = a - era * 400;
    const int64_t dia_ano = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t dia_era = ano_era * 365 + ano_era / 4 - ano_era / 100 + dia_ano;
    // Traced for 1970-01-01: a = 1969, era = 4, ano_era = 369, dia_ano = 306, dia_era = 135080,
    // and 4 × 146097 + 135080 − 719468 = 0.
    return era * 146097 + dia_era - 719468;
}

// YYYY-MM-DD, optionally followed by T (or a blank) and hh[:mm[:ss[.fff]]],
// optionally followed by Z or an offset ±hh[[:]mm].
std::optional<Instante> lee_iso(std::string_view s) {
    Lector l(s);
    Instante r;
    auto anio = l.numero(4);
    if (!anio || !l.toma('-')) return std::nullopt;
    auto mes = l.numero(2);
    if (!mes || !l.toma('-')) return std::nullopt;
    auto dia = l.numero(2);
    if (!dia) return std::nullopt;
    r.anio = *anio;
    r.mes = *mes;
    r.dia = *dia;
    if (r.anio < 1 || r.mes < 1 || r.mes > 12 || r.dia < 1 || r.dia > dias_del_mes(r.anio, r.mes))
        return std::nullopt;
    // Date only: midnight, with no zone.
    if (l.fin()) return r;

    if (!l.toma_de("Tt ")) return std::nullopt;
    auto hora = l.numero(2);
    if (!hora) return std::nullopt;
    r.hora = *hora;
    if (l.toma(':')) {
        auto min = l.numero(2);
        if (!min) return std::nullopt;
        r.minuto = *min;
        if (l.toma(':')) {
            auto seg = l.numero(2);
            if (!seg) return std::nullopt;
            r.segundo = *seg;
            // A fraction needs at least one digit; it is read past and dropped.
            if (l.toma_de(".,")) {
                if (!l.digito()) return std::nullopt;
                l.salta_digitos();  // shown to the second
            }
        }
    }
    // Checked once every field is read, so "24:00" and a second of 60 are rejected.
    if (r.hora > 23 || r.minuto > 59 || r.segundo > 59) return std::nullopt;
    if (l.fin()) return r;

    char signo = 0;
    if (l.toma_de("Zz")) {
        r.desfase_s = 0;
    } else if (l.toma_de("+-", &signo)) {
        auto hh = l.numero(2);
        if (!hh) return std::nullopt;
        int mm = 0;
        if (!l.fin()) {
            // The colon is optional, so "+0130" and "+01:30" are both read, while "+01:" fails
            // because no digits follow.
            l.toma(':');
            auto m = l.numero(2);
            if (!m) return std::nullopt;
            mm = *m;
        }
        if (*hh > 23 || mm > 59) return std::nullopt;
        // For example, "-03:30" gives −12600 seconds east.
        r.desfase_s = (signo == '-' ? -1 : 1) * (*hh * 3600 + mm * 60);
    } else {
        return std::nullopt;
    }
    // Any trailing text makes the whole time unreadable.
    if (!l.fin()) return std::nullopt;
    return r;
}

// Seconds since 1970 of an ISO 8601 time (one without a zone read as UTC:
// only the order matters here); nothing when it cannot be read.
std::optional<int64_t> segundos_de(const Json& ts) {
    if (!ts.is_string()) return std::nullopt;
    const auto t = lee_iso(ts.get_ref<const std::string&>());
    if (!t) return std::nullopt;
    // Subtracting the offset gives UTC: "2024-01-01T10:00:00+02:00" counts as 08:00 UTC.
    return dias_desde_1970(t->anio, t->mes, t->dia) * 86400 + t->hora * 3600 + t->minuto * 60 + t->segundo -
           t->desfase_s.value_or(0);
}

std::string formato(int anio, int mes, int dia, int hora, int minuto, int segundo) {
    char b[48];
    // Day first, then month, then year.
    std::snprintf(b, sizeof b, "%02d/%02d/%04d %02d:%02d:%02d", dia, mes, anio, hora, minuto, segundo);
    return b;
}

}  // namespace

std::string ruta_historia(int64_t issi) {
    return "/api/quorlin/gps/history/" + std::to_string(issi) + "?limit=" + std::to_string(LIMITE_HISTORIA);
}

std::vector<PosicionUnidad> lee_posiciones(std::string_view cuerpo) {
    std::vector<PosicionUnidad> r;
    por_fila(cuerpo, [&](const Json& f) {
        const auto it = f.find("issi");
        // Identities are never negative: -1 stands for none.
        const int64_t issi = it == f.end() ? -1 : como_entero(*it).value_or(-1);
        const auto p = lugar(f);
        // Rows without an identity or a place are dropped before the cap.
        if (issi < 0 || !p) return;
        r.push_back({issi, p->lat, p->lon, campo(f, "callsign"), campo(f, "name"), campo(f, "speed"),
                     campo(f, "direction"), campo(f, "created_at")});
    });
    if (r.size() <= MAX_FILAS_GPS) return r;
    // The newest MAX_FILAS_GPS, in the server's order.
    std::vector<std::pair<int64_t, size_t>> edad;
    edad.reserve(r.size());
    // An unreadable time becomes INT64_MIN, so it sorts as the oldest.
    for (size_t i = 0; i < r.size(); ++i) edad.emplace_back(segundos_de(r[i].ts).value_or(INT64_MIN), i);
    // Partitions by time, newest first, so the first MAX_FILAS_GPS entries are the newest. Their
    // order among themselves is unspecified, and ties at the boundary may fall either way.
    std::nth_element(edad.begin(), edad.begin() + MAX_FILAS_GPS, edad.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<bool> queda(r.size(), false);
    // Marks rows by original index; copying them in index order below keeps the server's order.
    for (size_t k = 0; k < MAX_FILAS_GPS; ++k) queda[edad[k].second] = true;
    std::vector<PosicionUnidad> nuevas;
    nuevas.reserve(MAX_FILAS_GPS);
    for (size_t i = 0; i < r.size(); ++i)
        if (queda[i]) nuevas.push_back(std::move(r[i]));
    return nuevas;
}

std::vector<PuntoTraza> lee_historia(std::string_view cuerpo) {
    std::vector<PuntoTraza> r;
    por_fila(cuerpo, [&](const Json& f) {
        if (const auto p = lugar(f))
            r.push_back({p->lat, p->lon, campo(f, "speed"), campo(f, "direction"), campo(f, "created_at")});
    });
    // A track keeps its last MAX_FILAS_GPS rows as they came.
    if (r.size() > MAX_FILAS_GPS) r.erase(r.begin(), r.end() - static_cast<std::ptrdiff_t>(MAX_FILAS_GPS));
    return r;
}

std::optional<PuntoGeo> centro_de(const std::vector<PosicionUnidad>& unidades) {
    if (unidades.empty()) return std::nullopt;
    // Valid positions only: the sums stay within 180 × the count.
    double lat = 0, lon = 0;
    for (const auto& u : unidades) {
        lat += u.lat;
        lon += u.lon;
    }
    const double n = static_cast<double>(unidades.size());
    // A plain mean: units at (40, −3) and (42, −1) give (41, −2).
    return PuntoGeo{lat / n, lon / n};
}

std::string texto_valor(const Json& v) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_null()) return {};
    // Compact JSON without indentation; invalid UTF-8 is replaced instead of throwing.
    return v.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string _hora(const Json& ts) {
    if (ts.is_null() || (ts.is_string() && ts.get_ref<const std::string&>().empty())) return "—";
    // A time sent as a number or another non-text value is shown in its JSON form.
    if (!ts.is_string()) return texto_valor(ts);
    const std::string& s = ts.get_ref<const std::string&>();
    const auto t = lee_iso(s);
    // Text that is not ISO 8601 is shown as the server wrote it.
    if (!t) return s;
    // Without a zone, the written wall time is shown unconverted.
    if (!t->desfase_s) return formato(t->anio, t->mes, t->dia, t->hora, t->minuto, t->segundo);
    // Seconds since 1970 in UTC, turned into local calendar fields by platform::hora_local.
    const int64_t seg = dias_desde_1970(t->anio, t->mes, t->dia) * 86400 + t->hora * 3600 + t->minuto * 60 +
                        t->segundo - *t->desfase_s;
    const auto local = platform::hora_local(std::chrono::system_clock::time_point(std::chrono::seconds(seg)));
    return formato(local.anio, local.mes, local.dia, local.hora, local.minuto, local.segundo);
}

std::string decimal_fijo(double v, int decimales) {
    char b[400];
    // Fixed notation from to_chars, independent of the locale; 400 bytes hold the largest double's
    // 309 integer digits plus a sign, the point and the decimals.
    const auto r = std::to_chars(b, b + sizeof b, v, std::chars_format::fixed, decimales);
    if (r.ec != std::errc()) return "nan";
    return std::string(b, r.ptr);
}

std::string etiqueta_unidad(const PosicionUnidad& u, const std::string& nombre) {
    if (!nombre.empty()) return nombre;
    if (std::string cs = texto_valor(u.callsign); !cs.empty()) return cs;
    return std::to_string(u.issi);
}

std::string fila_lista(const PosicionUnidad& u, const std::string& nombre) {
    // Cut and padded by characters, not bytes, so accented labels line up. After the cut at most
    // 12 remain, so the pad never goes negative: "Patrulla Norte 1" becomes "Patrulla Nor".
    std::string etiqueta = primeros(etiqueta_unidad(u, nombre), 12);
    etiqueta.append(12 - caracteres(etiqueta), ' ');
    // The last 8 characters of "dd/mm/yyyy hh:mm:ss" are the clock time; a short value such as "—"
    // stays whole.
    return etiqueta + " " + ultimos(_hora(u.ts), 8);
}

namespace {

std::string posicion(double lat, double lon) {
    // Five decimals for latitude and longitude alike.
    return decimal_fijo(lat, 5) + ", " + decimal_fijo(lon, 5);
}

void filas_de_movimiento(std::vector<FilaFicha>& filas, const Json& speed, const Json& dir) {
    // Shown as the server wrote them; a speed of 0 is a speed.
    if (!speed.is_null()) filas.push_back({"Velocidad", texto_valor(speed) + " km/h"});
    // The heading is shown with a degree sign appended.
    if (!dir.is_null()) filas.push_back({"Rumbo", texto_valor(dir) + "°"});
}

std::string issi_texto(int64_t issi) {
    return "ISSI " + std::to_string(issi);
}

}  // namespace

Ficha ficha_unidad(const PosicionUnidad& u, const std::string& nombre) {
    Ficha f;
    const std::string cs = texto_valor(u.callsign);
    // The console's name first, then the callsign, then "ISSI n".
    f.titulo = !nombre.empty() ? nombre : !cs.empty() ? cs : issi_texto(u.issi);
    std::vector<std::string> partes;
    // The callsign joins the subtitle only when it is not already the title.
    if (!cs.empty() && cs != f.titulo) partes.push_back(cs);
    if (std::string n = texto_valor(u.name); !n.empty()) partes.push_back(n);
    partes.push_back(issi_texto(u.issi));
    // The parts are joined with " · ", with no separator before the first.
    for (const auto& p : partes) f.subtitulo += (f.subtitulo.empty() ? "" : " · ") + p;
    f.filas.push_back({"Posición", posicion(u.lat, u.lon)});
    filas_de_movimiento(f.filas, u.speed, u.dir);
    f.filas.push_back({"Reportado", _hora(u.ts)});
    return f;
}

Ficha ficha_punto(const PuntoTraza& p, const std::string& nombre, int64_t issi) {
    Ficha f;
    f.titulo = "Punto de la traza";
    // A track point's subtitle names its unit: the console's name, else its ISSI.
    f.subtitulo = !nombre.empty() ? nombre : issi_texto(issi);
    f.filas.push_back({"Posición", posicion(p.lat, p.lon)});
    filas_de_movimiento(f.filas, p.speed, p.dir);
    f.filas.push_back({"Momento", _hora(p.ts)});
    return f;
}

std::string url_google(double lat, double lon) {
    // Six decimals with a point, so a locale with a decimal comma cannot break the query.
    return "https://www.google.com/maps/search/?api=1&query=" + decimal_fijo(lat, 6) + "," +
           decimal_fijo(lon, 6);
}

std::string url_street(double lat, double lon) {
    return "https://www.google.com/maps/@?api=1&map_action=pano&viewpoint=" + decimal_fijo(lat, 6) + "," +
           decimal_fijo(lon, 6);
}

}  // namespace corvane
