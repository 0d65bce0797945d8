#include "core/voz/registro_diario.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <system_error>

#include "core/comun/diagnostico.h"
#include "core/voz/conservacion.h"
#include "core/voz/grabadora.h"
#include "platform/sistema.h"

namespace corvane {

namespace fs = std::filesystem;

namespace {

platform::HoraLocal hora_de_epoch(double ts) {
    // A start the clock cannot have given reads as the epoch, never as a crash.
    if (!std::isfinite(ts) || ts < 0 || ts > 1.0e11) ts = 0;
    const auto t = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(ts)));
    return platform::hora_local(t);
}

std::string hora_texto(const platform::HoraLocal& t) {
    char texto[16];
    std::snprintf(texto, sizeof texto, "%02d:%02d:%02d", t.hora % 100, t.minuto % 100, t.segundo % 100);
    return texto;
}

// The record's members after "tipo" and "hora".
Json con_cabecera(const char* tipo, const platform::HoraLocal& hora, const Json& registro) {
    Json j = Json::object();
    j["tipo"] = tipo;
    j["hora"] = hora_texto(hora);
    for (const auto& [k, v] : registro.items()) j[k] = v;
    return j;
}

// Whether the file is missing, empty or ends with a line break. A line cut
// short by a power loss must not swallow the next one.
bool acaba_en_salto(const fs::path& ruta) {
    std::ifstream f(ruta, std::ios::binary | std::ios::ate);
    if (!f) return true;
    const auto fin = f.tellg();
    if (fin <= 0) return true;
    f.seekg(-1, std::ios::end);
    char c = 0;
    f.get(c);
    return !f || c == '\n';
}

}  // namespace

std::string RegistroDiario::dia_de_recepcion(const Escuchado& e) {
    if (e.archivo) {
        const std::string dia =
            platform::ruta_utf8(platform::ruta_de_utf8(*e.archivo).parent_path().filename());
        if (fecha_de_carpeta(dia)) return dia;
    }
    return Grabadora::nombre_de_dia(hora_de_epoch(e.ts));
}

Json RegistroDiario::linea_recepcion(const Escuchado& e, bool cortada) {
    Json j = con_cabecera("rx", hora_de_epoch(e.ts), a_json(e));
    // The recording lies beside the log: its name is enough.
    j["archivo"] =
        e.archivo ? Json(platform::ruta_utf8(platform::ruta_de_utf8(*e.archivo).filename())) : Json(nullptr);
    if (cortada) j["cortada"] = true;
    return j;
}

Json RegistroDiario::linea_sds(const RegistroSds& s, const platform::HoraLocal& llegada) {
    return con_cabecera("sds", llegada, a_json(s));
}

bool RegistroDiario::anota_recepcion(const Escuchado& e, bool cortada) {
    return escribe(dia_de_recepcion(e), linea_recepcion(e, cortada));
}

bool RegistroDiario::anota_sds(const RegistroSds& s, const platform::HoraLocal& llegada) {
    return escribe(Grabadora::nombre_de_dia(llegada), linea_sds(s, llegada));
}

bool RegistroDiario::escribe(const std::string& dia, const Json& linea) {
    try {
        const fs::path carpeta = grabaciones_ / dia;
        std::error_code ec;
        fs::create_directories(carpeta, ec);
        if (ec) return false;
        const fs::path ruta = carpeta / NOMBRE;
        std::string texto = linea.dump(-1, ' ', false, Json::error_handler_t::replace);
        if (!acaba_en_salto(ruta)) texto.insert(texto.begin(), '\n');
        texto.push_back('\n');
        std::ofstream f(ruta, std::ios::binary | std::ios::app);
        f.write(texto.data(), static_cast<std::streamsize>(texto.size()));
        f.flush();
        return f.good();
    } catch (...) {
        // A log line is never worth the station.
        anota_fallo("registro_diario");
        return false;
    }
}

}  // namespace corvane
