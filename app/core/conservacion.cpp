#include "core/conservacion.h"

#include <algorithm>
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
                                          const std::atomic<bool>* parar) {
    ResultadoConservacion r;
    if (!c.activa()) return r;
    std::vector<Dia> dias = dias_de(grabaciones, r);
    const sys_days hoy_d(hoy);
    auto parado = [&] { return parar && parar->load(); };

    // Removes one day folder; false when it stays.
    auto borra = [&](Dia& d) {
        if (d.fecha == hoy_d || (en_uso && en_uso(d.nombre))) return false;
        const uint64_t bytes = bytes_de(d, r);
        std::error_code ec;
        platform::borra_sin_seguir(d.ruta, ec);
        if (ec) {
            // Part of it may be gone: counted afresh when asked again.
            d.bytes.reset();
            r.errores.push_back(fallo("borrar", d.nombre, ec));
            return false;
        }
        r.borradas.push_back(d.nombre);
        r.bytes_borrados += bytes;
        return true;
    };

    std::vector<Dia> quedan;
    for (Dia& d : dias) {
        if (parado()) return r;
        const bool vieja = c.dias && d.fecha < hoy_d - std::chrono::days(*c.dias);
        if (!vieja || !borra(d)) quedan.push_back(std::move(d));
    }

    if (!c.bytes) return r;
    uint64_t total = 0;
    for (Dia& d : quedan) {
        if (parado()) return r;
        total += bytes_de(d, r);
    }
    for (Dia& d : quedan) {
        if (total <= *c.bytes || parado()) break;
        const uint64_t bytes = *d.bytes;
        if (borra(d)) total -= bytes;
    }
    r.bytes_quedan = total;
    return r;
}

}  // namespace corvane
