/*
 * Reads the daily call logs of a recordings folder back into typed entries, filters them and
 * copies chosen recordings out under readable names. `lee_indice` walks the day folders that
 * `dias_con_indice` lists, newest first. Each line goes through `lee_linea`, which checks the
 * line's date and time with `epoch_local` and joins only plain file names to the day folder.
 * `pasa_filtro` compares texts folded by `pliega`. `nombre_exportado` builds names from pieces
 * made by `pieza_segura`, and `exporta` copies files without replacing any, adding _2, _3 and so
 * on to repeated names.
 */
#include "core/voz/indice.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <fstream>
#include <set>
#include <system_error>
#include <utility>

#include "core/comun/json_util.h"
#include "core/voz/conservacion.h"
#include "core/voz/registro_diario.h"
#include "platform/hora.h"
#include "platform/sistema.h"

namespace corvane {

namespace fs = std::filesystem;

namespace {

// This rejects separators, drive colons and NUL, so a joined name stays inside its folder; both
// the day-folder join and the export use it.
bool es_nombre_simple(std::string_view n) {
    if (n.empty() || n == "." || n == "..") return false;
    for (char c : n)
        if (c == '/' || c == '\\' || c == ':' || c == '\0') return false;
    return true;
}

// This reads exactly two ASCII digits at `en`; for "10:15:02" at 3 it gives 15, and it gives
// nothing when the text is short or a character is not a digit.
std::optional<int> dos_cifras(std::string_view s, std::size_t en) {
    if (en + 2 > s.size()) return std::nullopt;
    int v = 0;
    for (std::size_t i = en; i < en + 2; ++i) {
        if (s[i] < '0' || s[i] > '9') return std::nullopt;
        v = v * 10 + (s[i] - '0');
    }
    return v;
}

}  // namespace

int64_t EntradaIndice::gssi() const {
    if (tipo == Tipo::rx) return rx.gssi;
    // For an SDS, only a group message sent (`group` and not `in`) has its `issi` taken as the
    // group.
    return sds.group && !sds.in ? sds.issi : 0;
}

int64_t EntradaIndice::issi() const {
    if (tipo == Tipo::rx) return rx.source;
    // This mirrors `gssi()`: a group message sent has no unit, and every other SDS has the other
    // party's ISSI.
    return sds.group && !sds.in ? 0 : sds.issi;
}

const std::optional<std::string>& EntradaIndice::callsign() const {
    return tipo == Tipo::rx ? rx.callsign : sds.callsign;
}

double EntradaIndice::epoch() const {
    // An unreadable day or time gives 0.
    return epoch_local(dia, hora).value_or(0);
}

std::optional<double> epoch_local(std::string_view dia, std::string_view hora) {
    const auto fecha = fecha_de_carpeta(dia);
    if (!fecha || hora.size() != 8 || hora[2] != ':' || hora[5] != ':') return std::nullopt;
    const auto h = dos_cifras(hora, 0), m = dos_cifras(hora, 3), s = dos_cifras(hora, 6);
    // The check allows a seconds value of 60, so a leap second is accepted.
    if (!h || !m || !s || *h > 23 || *m > 59 || *s > 60) return std::nullopt;
    using namespace std::chrono;
    // The moment as if local time were UTC; the zone's offset at that moment
    // (asked twice, so that a summer-time change in between is followed)
    // brings it back to UTC.
    const int64_t como_utc = duration_cast<seconds>(sys_days(*fecha).time_since_epoch()).count() +
                             *h * 3600 + *m * 60 + *s;
    // The lambda asks the platform for the local time at `t`, rebuilds that time as if it were UTC
    // and returns the difference, which is the zone's offset.
    auto desfase = [](int64_t t) {
        const auto l = platform::hora_local(system_clock::time_point(seconds(t)));
        const auto d = year_month_day(year(l.anio), month(static_cast<unsigned>(l.mes)),
                                      day(static_cast<unsigned>(l.dia)));
        const int64_t local = duration_cast<seconds>(sys_days(d).time_since_epoch()).count() +
                              l.hora * 3600 + l.minuto * 60 + l.segundo;
        return local - t;
    };
    // For UTC+1 and 10:00 local: `como_utc` is 10:00Z and the offset is 3600, so `t` is 09:00Z.
    // The second pass asks for the offset at 09:00Z, which is again 3600, so `t` stays 09:00Z.
    int64_t t = como_utc - desfase(como_utc);
    t = como_utc - desfase(t);
    return static_cast<double>(t);
}

fs::path carpeta_de_grabaciones(const fs::path& elegida) {
    std::error_code ec;
    const fs::path dentro = elegida / "grabaciones";
    // Any error in the check counts as "no such folder", so the chosen folder is used as it is.
    if (fs::is_directory(dentro, ec)) return dentro;
    return elegida;
}

std::vector<std::string> dias_con_indice(const fs::path& grabaciones) {
    std::vector<std::string> dias;
    std::error_code ec;
    // Iteration stops at the first error and keeps the days already collected.
    for (fs::directory_iterator it(grabaciones, ec), fin; !ec && it != fin; it.increment(ec)) {
        const std::string nombre = platform::ruta_utf8(it->path().filename());
        if (!fecha_de_carpeta(nombre)) continue;
        std::error_code ec2;
        if (fs::is_regular_file(it->path() / RegistroDiario::NOMBRE, ec2)) dias.push_back(nombre);
    }
    // YYYYMMDD names have a fixed width, so a reverse text sort puts the newest day first.
    std::sort(dias.rbegin(), dias.rend());
    return dias;
}

std::optional<EntradaIndice> lee_linea(std::string_view texto, const std::string& dia, const fs::path& carpeta_dia) {
    while (!texto.empty() && (texto.back() == '\r' || texto.back() == ' ')) texto.remove_suffix(1);
    if (texto.empty()) return std::nullopt;
    const Json j = lee_json(texto);
    if (!j.is_object()) return std::nullopt;
    const auto tipo = j.find("tipo");
    const auto hora = j.find("hora");
    if (tipo == j.end() || !tipo->is_string() || hora == j.end() || !hora->is_string()) return std::nullopt;
    EntradaIndice e;
    e.dia = dia;
    e.hora = hora->get<std::string>();
    // A time that does not form a valid moment with the day marks the whole line as damaged.
    if (!epoch_local(dia, e.hora)) return std::nullopt;
    try {
        if (*tipo == "rx") {
            e.tipo = EntradaIndice::Tipo::rx;
            if (!j.contains("source") || !como_entero(j["source"])) return std::nullopt;
            Json rec = j;
            // `escuchado_de` gets a copy without `archivo`, so the recording path comes only from
            // the checked join below.
            rec.erase("archivo");
            e.rx = escuchado_de(rec);
            if (const auto a = j.find("archivo"); a != j.end() && a->is_string()) {
                e.nombre_archivo = a->get<std::string>();
                // A name that is not plain stays in `nombre_archivo` but is never joined to a
                // path.
                if (es_nombre_simple(e.nombre_archivo))
                    e.rx.archivo = platform::ruta_utf8(carpeta_dia / platform::ruta_de_utf8(e.nombre_archivo));
            }
            if (const auto c = j.find("cortada"); c != j.end() && c->is_boolean()) e.cortada = c->get<bool>();
        } else if (*tipo == "sds") {
            e.tipo = EntradaIndice::Tipo::sds;
            if (!j.contains("issi") || !como_entero(j["issi"])) return std::nullopt;
            e.sds = sds_de(j);
        } else {
            return std::nullopt;
        }
    } catch (...) {
        // Any exception thrown by the record converters is treated as a damaged line.
        return std::nullopt;
    }
    return e;
}

LecturaIndice lee_indice(const fs::path& grabaciones, const std::function<bool(const LecturaIndice&)>& basta,
                         bool mira_archivos) {
    LecturaIndice r;
    for (const std::string& dia : dias_con_indice(grabaciones)) {
        const fs::path carpeta = grabaciones / dia;
        // The file is opened in binary mode, so CRs stay in the lines and are left for `lee_linea`
        // to trim.
        std::ifstream f(carpeta / RegistroDiario::NOMBRE, std::ios::binary);
        if (!f) continue;
        std::vector<EntradaIndice> del_dia;
        std::size_t n = 0;
        // `n` counts every line, the skipped ones included, so `linea` matches the position in the
        // file.
        for (std::string l; std::getline(f, l); ++n) {
            // A line far longer than any record is damage, not a message.
            if (l.size() > 1 << 20) {
                ++r.danadas;
                continue;
            }
            auto e = lee_linea(l, dia, carpeta);
            if (!e) {
                // Blank lines are skipped without being counted as damaged.
                if (l.find_first_not_of(" \r") != std::string::npos) ++r.danadas;
                continue;
            }
            e->linea = n;
            if (mira_archivos && e->rx.archivo) {
                std::error_code ec;
                e->presente = fs::is_regular_file(platform::ruta_de_utf8(*e->rx.archivo), ec);
            }
            del_dia.push_back(std::move(*e));
        }
        // Reversing each day puts its last line first; appending after the newer days read earlier
        // keeps the whole list newest first.
        r.entradas.insert(r.entradas.end(), std::make_move_iterator(del_dia.rbegin()),
                          std::make_move_iterator(del_dia.rend()));
        r.dias.push_back(dia);
        // `basta` is asked only after a whole day, so a day is never cut in half.
        if (basta && basta(r)) break;
    }
    return r;
}

// ---------------------------------------------------------------- filter

namespace {

// Two-byte UTF-8 letters of Spanish (and their neighbours) and their plain
// lower-case letter.
constexpr std::array<std::pair<const char*, char>, 28> LETRAS{{
    {"\xC3\xA1", 'a'}, {"\xC3\x81", 'a'}, {"\xC3\xA0", 'a'}, {"\xC3\x80", 'a'}, {"\xC3\xA9", 'e'},
    {"\xC3\x89", 'e'}, {"\xC3\xA8", 'e'}, {"\xC3\x88", 'e'}, {"\xC3\xAD", 'i'}, {"\xC3\x8D", 'i'},
    {"\xC3\xAF", 'i'}, {"\xC3\x8F", 'i'}, {"\xC3\xB3", 'o'}, {"\xC3\x93", 'o'}, {"\xC3\xB2", 'o'},
    {"\xC3\x92", 'o'}, {"\xC3\xBA", 'u'}, {"\xC3\x9A", 'u'}, {"\xC3\xBC", 'u'}, {"\xC3\x9C", 'u'},
    {"\xC3\xB1", 'n'}, {"\xC3\x91", 'n'}, {"\xC3\xA7", 'c'}, {"\xC3\x87", 'c'}, {"\xC3\xB9", 'u'},
    {"\xC3\x99", 'u'}, {"\xC3\xAC", 'i'}, {"\xC3\x8C", 'i'},
}};

std::optional<char> letra_plana(std::string_view s, std::size_t i) {
    // A match needs the 0xC3 lead byte and a byte after it; only that second byte is compared with
    // the table, and the caller then skips it.
    if (i + 1 >= s.size() || static_cast<unsigned char>(s[i]) != 0xC3) return std::nullopt;
    for (const auto& [u, c] : LETRAS)
        if (s[i + 1] == u[1]) return c;
    return std::nullopt;
}

std::string_view sin_blancos(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

bool contiene(std::string_view pajar, const std::string& aguja_plegada) {
    if (aguja_plegada.empty()) return true;
    // The haystack is folded on every call; the needle comes in already folded.
    return pliega(pajar).find(aguja_plegada) != std::string::npos;
}

}  // namespace

// Bytes that are neither a matched two-byte letter nor A–Z pass through unchanged, so "CASA 3"
// becomes "casa 3".
std::string pliega(std::string_view texto) {
    std::string r;
    r.reserve(texto.size());
    for (std::size_t i = 0; i < texto.size(); ++i) {
        if (auto c = letra_plana(texto, i)) {
            r.push_back(*c);
            ++i;
            continue;
        }
        const char c = texto[i];
        r.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
    return r;
}

std::optional<std::string> dia_de_texto(std::string_view texto) {
    texto = sin_blancos(texto);
    std::string d;
    if (texto.size() == 8) {
        d = std::string(texto);
    } else if (texto.size() == 10 && texto[4] == '-' && texto[7] == '-') {
        // "2024-03-05" becomes "20240305"; "05/03/2024" goes through the branch below and also
        // becomes "20240305". An eight-character text is taken as it is, and `fecha_de_carpeta`
        // then rejects anything that is not a real date.
        d = std::string(texto.substr(0, 4)) + std::string(texto.substr(5, 2)) + std::string(texto.substr(8, 2));
    } else if (texto.size() == 10 && texto[2] == '/' && texto[5] == '/') {
        d = std::string(texto.substr(6, 4)) + std::string(texto.substr(3, 2)) + std::string(texto.substr(0, 2));
    } else {
        return std::nullopt;
    }
    if (!fecha_de_carpeta(d)) return std::nullopt;
    return d;
}

bool pasa_filtro(const EntradaIndice& e, const FiltroIndice& f, std::string_view nombre_grupo,
                 std::string_view nombre_unidad) {
    // Fixed-width YYYYMMDD strings compare in date order, so both bounds are plain string
    // comparisons.
    if (!f.desde.empty() && e.dia < f.desde) return false;
    if (!f.hasta.empty() && e.dia > f.hasta) return false;
    if (const auto g = pliega(sin_blancos(f.grupo)); !g.empty()) {
        const int64_t gssi = e.gssi();
        // An entry with no group fails any group filter.
        if (gssi == 0) return false;
        // The GSSI is matched as text, so "21" matches 214.
        if (!contiene(std::to_string(gssi), g) && !contiene(nombre_grupo, g)) return false;
    }
    if (const auto u = pliega(sin_blancos(f.unidad)); !u.empty()) {
        const int64_t issi = e.issi();
        const auto& cs = e.callsign();
        const bool pasa = (issi != 0 && contiene(std::to_string(issi), u)) || (cs && contiene(*cs, u)) ||
                          contiene(nombre_unidad, u);
        if (!pasa) return false;
    }
    if (const auto t = pliega(sin_blancos(f.texto)); !t.empty()) {
        // A text filter lets only SDS entries pass, since receptions have no text.
        if (e.tipo != EntradaIndice::Tipo::sds || !contiene(e.sds.text, t)) return false;
    }
    return true;
}

// ---------------------------------------------------------------- export

std::string pieza_segura(std::string_view texto, std::size_t max) {
    std::string r;
    auto pon = [&](char c) {
        // This drops a hyphen at the start and any hyphen right after another one.
        if (c == '-' && (r.empty() || r.back() == '-')) return;
        r.push_back(c);
    };
    // The length is checked before each character, so the result never exceeds `max`.
    for (std::size_t i = 0; i < texto.size() && r.size() < max; ++i) {
        const char c = texto[i];
        if (auto p = letra_plana(texto, i)) {
            // `letra_plana` already made sure `texto[i + 1]` exists; a second byte below 0xA0 is
            // taken as a capital, and the ASCII letter is raised to match.
            const bool mayuscula = static_cast<unsigned char>(texto[i + 1]) < 0xA0;
            pon(mayuscula ? static_cast<char>(*p - 'a' + 'A') : *p);
            ++i;
        } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
            pon(c);
        } else {
            pon('-');
            // The rest of a character of several bytes is part of the same hyphen.
            while (i + 1 < texto.size() && (static_cast<unsigned char>(texto[i + 1]) & 0xC0) == 0x80) ++i;
        }
    }
    while (!r.empty() && r.back() == '-') r.pop_back();
    // Trailing hyphens have been removed; if nothing is left, the piece becomes "x", so no part of
    // a name is ever empty.
    return r.empty() ? std::string("x") : r;
}

std::string nombre_exportado(const EntradaIndice& e, std::string_view nombre_grupo) {
    // "20240305" becomes "2024-03-05", which `pieza_segura` keeps as it is, since it is 10 bytes
    // long with single hyphens.
    std::string fecha = e.dia.size() == 8 ? e.dia.substr(0, 4) + "-" + e.dia.substr(4, 2) + "-" + e.dia.substr(6, 2)
                                          : pieza_segura(e.dia);
    std::string hora = e.hora;
    // "10:15:02" becomes "10-15-02".
    std::replace(hora.begin(), hora.end(), ':', '-');
    const int64_t gssi = e.gssi();
    std::string grupo = std::to_string(gssi);
    // A group name of "Levante" gives "Levante-214"; without a name, only the GSSI is used.
    if (!sin_blancos(nombre_grupo).empty()) grupo = pieza_segura(nombre_grupo) + "-" + grupo;
    const auto& cs = e.callsign();
    // The callsign is cut to 16 bytes; when there is no callsign, the ISSI digits are used
    // instead.
    const std::string unidad = cs && !cs->empty() ? pieza_segura(*cs, 16) : std::to_string(e.issi());
    return pieza_segura(fecha, 10) + "_" + pieza_segura(hora, 8) + "_" + grupo + "_" + unidad + ".wav";
}

ResultadoExporta exporta(const std::vector<Exportable>& lista, const fs::path& destino) {
    ResultadoExporta r;
    std::set<std::string> usados;
    std::error_code ec;
    // An error here is not reported on its own; it shows up as a failure of each copy.
    fs::create_directories(destino, ec);
    for (const Exportable& x : lista) {
        // The name must end in ".wav" and have at least one character before it.
        if (!es_nombre_simple(x.nombre) || x.nombre.size() < 5 ||
            x.nombre.substr(x.nombre.size() - 4) != ".wav") {
            r.fallos.push_back(x.nombre + ": nombre no válido");
            continue;
        }
        const std::string base = x.nombre.substr(0, x.nombre.size() - 4);
        fs::path ruta;
        // n = 1 tries the name as given, and later passes try base_2.wav, base_3.wav and so on. A
        // name is taken if it was already used in this run or exists on disk; if x.wav exists, the
        // copy goes to x_2.wav.
        for (int n = 1;; ++n) {
            const std::string nombre = n == 1 ? x.nombre : base + "_" + std::to_string(n) + ".wav";
            ruta = destino / platform::ruta_de_utf8(nombre);
            std::error_code e2;
            if (!usados.count(nombre) && !fs::exists(ruta, e2)) {
                usados.insert(nombre);
                break;
            }
        }
        std::error_code e3;
        if (!fs::is_regular_file(x.origen, e3)) {
            r.fallos.push_back(x.nombre + ": la grabación ya no está");
            continue;
        }
        // `copy_options::none` makes the copy fail rather than overwrite a file that appeared
        // after the check.
        if (!fs::copy_file(x.origen, ruta, fs::copy_options::none, e3) || e3) {
            r.fallos.push_back(x.nombre + ": " + (e3 ? e3.message() : std::string("no se pudo copiar")));
            continue;
        }
        r.escritos.push_back(ruta);
    }
    return r;
}

}  // namespace corvane
