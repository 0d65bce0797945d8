#include "core/voz/conservacion.h"

#include <algorithm>
#include <cstdio>
#include <system_error>

#include "platform/archivos.h"
#include "platform/sistema.h"

namespace corvane {

namespace fs = std::filesystem;
using std::chrono::sys_days;

namespace {

struct Dia {
    std::string nombre;
    sys_days fecha;
    fs::path ruta;
    std::optional<uint64_t> bytes;  // counted when needed
};

// The sizes of the regular files under `dir`; links are neither followed nor
// counted. A part that cannot be read is left out and reported in `ec`.
uint64_t tamano(const fs::path& dir, std::error_code& ec) {
    uint64_t total = 0;
    fs::recursive_directory_iterator it(dir, fs::directory_options::none, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // Asked of the platform: on Windows the iterator takes a junction
        // for a folder and would walk into it.
        if (platform::es_enlace(it->path())) {
            it.disable_recursion_pending();
            continue;
        }
        std::error_code e;
        if (!fs::is_regular_file(it->symlink_status(e)) || e) continue;
        const uintmax_t n = it->file_size(e);
        if (!e) total += n;
    }
    return total;
}

// Removes `dir` and what it holds through `quita`, the contents first; links
// are removed as links. Stops at the first failure, reported in `ec`.
// Returns the bytes of the files that went, also when it stopped part-way.
uint64_t quita_carpeta(const fs::path& dir, const QuitaEntrada& quita, std::error_code& ec) {
    std::vector<fs::path> dentro;
    fs::recursive_directory_iterator it(dir, fs::directory_options::none, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        dentro.push_back(it->path());
        // A link is removed as a link, never walked into (on Windows the
        // iterator takes a junction for a folder).
        if (platform::es_enlace(it->path())) it.disable_recursion_pending();
    }
    if (ec) return 0;
    uint64_t fuera = 0;
    // A folder comes before what it holds: backwards, it comes after.
    for (auto p = dentro.rbegin(); p != dentro.rend(); ++p) {
        std::error_code e;
        const bool archivo = fs::is_regular_file(fs::symlink_status(*p, e)) && !e;
        const uintmax_t tam = archivo ? fs::file_size(*p, e) : 0;
        quita(*p, ec);
        if (ec) return fuera;
        if (archivo && !e) fuera += tam;
    }
    quita(dir, ec);
    return fuera;
}

// YYYYMMDD, as a day folder is named.
std::string nombre_de(std::chrono::year_month_day f) {
    char t[16];
    std::snprintf(t, sizeof t, "%04d%02u%02u", static_cast<int>(f.year()) % 10000, unsigned(f.month()) % 100,
                  unsigned(f.day()) % 100);
    return t;
}

std::string fallo(const char* que, const std::string& dia, const std::error_code& ec) {
    return std::string("no se pudo ") + que + " la carpeta de grabaciones " + dia + ": " + ec.message();
}

// The day folders, oldest first.
std::vector<Dia> dias_de(const fs::path& grabaciones, ResultadoConservacion& r) {
    std::vector<Dia> dias;
    std::error_code ec;
    if (!fs::is_directory(grabaciones, ec)) return dias;
    fs::directory_iterator it(grabaciones, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string nombre = platform::ruta_utf8(it->path().filename());
        auto fecha = fecha_de_carpeta(nombre);
        if (!fecha) continue;
        // A link named like a day (a junction on Windows too) is never a day folder.
        if (platform::es_enlace(it->path())) continue;
        std::error_code e;
        if (!fs::is_directory(it->symlink_status(e)) || e) continue;
        dias.push_back(Dia{nombre, sys_days(*fecha), it->path(), std::nullopt});
    }
    if (ec) r.errores.push_back("no se pudo leer la carpeta de grabaciones: " + ec.message());
    std::sort(dias.begin(), dias.end(), [](const Dia& a, const Dia& b) { return a.fecha < b.fecha; });
    return dias;
}

uint64_t bytes_de(Dia& d, ResultadoConservacion& r) {
    if (!d.bytes) {
        std::error_code ec;
        d.bytes = tamano(d.ruta, ec);
        if (ec) r.errores.push_back(fallo("medir", d.nombre, ec));
    }
    return *d.bytes;
}

}  // namespace

std::optional<std::chrono::year_month_day> fecha_de_carpeta(std::string_view nombre) {
    if (nombre.size() != 8) return std::nullopt;
    for (char c : nombre)
        if (c < '0' || c > '9') return std::nullopt;
    auto num = [&](size_t desde, size_t n) {
        int v = 0;
        for (size_t i = desde; i < desde + n; ++i) v = v * 10 + (nombre[i] - '0');
        return v;
    };
    const std::chrono::year_month_day f{std::chrono::year(num(0, 4)),
                                        std::chrono::month(static_cast<unsigned>(num(4, 2))),
                                        std::chrono::day(static_cast<unsigned>(num(6, 2)))};
    if (!f.ok()) return std::nullopt;
    return f;
}

ResultadoConservacion aplica_conservacion(const fs::path& grabaciones, const Conservacion& c,
                                          std::chrono::year_month_day hoy,
                                          const std::function<bool(const std::string&)>& en_uso,
                                          const std::atomic<bool>* parar, const QuitaEntrada& quita_dada) {
    const QuitaEntrada quita =
        quita_dada ? quita_dada : [](const fs::path& p, std::error_code& e) { platform::borra_sin_seguir(p, e); };
    ResultadoConservacion r;
    if (!c.activa()) return r;
    std::vector<Dia> dias = dias_de(grabaciones, r);
    const sys_days hoy_d(hoy);
    auto parado = [&] { return parar && parar->load(); };

    // Removes one day folder; false when it stays. What went of a folder
    // that could not be removed whole is counted, and no longer counted as
    // held by it.
    auto borra = [&](Dia& d) {
        if (d.fecha == hoy_d || (en_uso && en_uso(d.nombre))) return false;
        const uint64_t bytes = bytes_de(d, r);
        std::error_code ec;
        const uint64_t fuera = std::min(quita_carpeta(d.ruta, quita, ec), bytes);
        r.bytes_borrados += ec ? fuera : bytes;
        if (ec) {
            d.bytes = bytes - fuera;
            r.errores.push_back(fallo("borrar", d.nombre, ec));
            return false;
        }
        r.borradas.push_back(d.nombre);
        return true;
    };

    // The age rule, unless the clock gives cause to doubt it.
    std::vector<Dia*> viejas;
    if (c.dias)
        for (Dia& d : dias)
            if (d.fecha < hoy_d - std::chrono::days(*c.dias)) viejas.push_back(&d);
    if (!viejas.empty()) {
        const Dia& nueva = dias.back();
        if (nueva.fecha > hoy_d) {
            r.motivo_retencion = "el reloj (" + nombre_de(hoy) +
                                 ") va por detrás de la carpeta más reciente (" + nueva.nombre + ")";
        } else if (2 * viejas.size() > dias.size()) {
            uint64_t todo = 0, de_viejas = 0;
            for (Dia& d : dias) todo += bytes_de(d, r);
            for (Dia* d : viejas) de_viejas += *d->bytes;
            if (2 * de_viejas > todo)
                r.motivo_retencion = "se llevaría de una vez " + std::to_string(viejas.size()) + " de " +
                                     std::to_string(dias.size()) + " carpetas, con el " +
                                     std::to_string(todo ? de_viejas * 100 / todo : 100) + " % de lo grabado";
        }
    }
    std::vector<Dia*> quedan;
    for (Dia& d : dias) {
        if (parado()) return r;
        const bool vieja = std::find(viejas.begin(), viejas.end(), &d) != viejas.end();
        if (vieja && !r.motivo_retencion.empty()) {
            r.retenidas.push_back(d.nombre);
        } else if (vieja && borra(d)) {
            continue;
        }
        quedan.push_back(&d);
    }

    // The size rule needs no clock: it takes what it must, held back or not.
    if (c.bytes) {
        uint64_t total = 0;
        for (Dia* d : quedan) {
            if (parado()) return r;
            total += bytes_de(*d, r);
        }
        for (Dia* d : quedan) {
            if (total <= *c.bytes || parado()) break;
            const uint64_t bytes = *d->bytes;
            if (borra(*d)) {
                total -= bytes;
                std::erase(r.retenidas, d->nombre);
            } else {
                // Part of it may have gone.
                total -= bytes - bytes_de(*d, r);
            }
        }
        r.bytes_quedan = total;
    }
    if (r.retenidas.empty()) r.motivo_retencion.clear();
    return r;
}

}  // namespace corvane
