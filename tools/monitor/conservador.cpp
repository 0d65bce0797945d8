#include "conservador.h"

#include <chrono>
#include <system_error>

#include "core/voz/grabadora.h"
#include "platform/hora.h"
#include "platform/sistema.h"

namespace corvane::monitor {

namespace {

std::string linea(const Json& j) {
    return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string megas(uint64_t bytes) {
    return std::to_string((bytes + 500000) / 1000000);
}

}  // namespace

Conservador::Conservador(std::filesystem::path grabaciones, Conservacion c, const Senalizacion& cliente,
                         Linea salida, Linea errores)
    : grabaciones_(std::move(grabaciones)),
      c_(c),
      cli_(cliente),
      salida_(std::move(salida)),
      errores_(std::move(errores)) {}

Conservador::~Conservador() {
    parar_ = true;
    if (hilo_.joinable()) hilo_.join();
}

std::string Conservador::dia_en_uso(const Senalizacion& cliente) {
    const auto rx = cliente.rx();
    if (!rx || !rx->archivo) return {};
    return platform::ruta_utf8(platform::ruta_de_utf8(*rx->archivo).parent_path().filename());
}

void Conservador::comprueba() {
    if (!c_.activa() || corriendo_) return;
    if (hilo_.joinable()) hilo_.join();
    corriendo_ = true;
    try {
        hilo_ = std::thread([this] {
            platform::nombrar_hilo("conservacion");
            const platform::HoraLocal t = platform::hora_local_ahora();
            const std::chrono::year_month_day hoy{std::chrono::year(t.anio),
                                                  std::chrono::month(static_cast<unsigned>(t.mes)),
                                                  std::chrono::day(static_cast<unsigned>(t.dia))};
            // Asked just before each removal: midnight may have passed, and a
            // reception may have started, since the check began.
            auto en_uso = [this](const std::string& dia) {
                return dia == Grabadora::nombre_de_dia(platform::hora_local_ahora()) ||
                       dia == dia_en_uso(cli_);
            };
            ResultadoConservacion r;
            try {
                r = aplica_conservacion(grabaciones_, c_, hoy, en_uso, &parar_);
            } catch (const std::exception& e) {
                r.errores.push_back(std::string("no se pudieron revisar las grabaciones: ") + e.what());
            }
            QMetaObject::invokeMethod(
                &contexto_, [this, r] { informa(r); }, Qt::QueuedConnection);
            corriendo_ = false;
        });
    } catch (const std::system_error& e) {
        corriendo_ = false;
        errores_(linea(Json{{"error", std::string("no se pudieron revisar las grabaciones: ") + e.what()}}));
    }
}

void Conservador::informa(const ResultadoConservacion& r) {
    if (!r.borradas.empty()) {
        Json j = Json::object();
        j["borradas"] = r.borradas;
        j["bytes_borrados"] = r.bytes_borrados;
        j["bytes_quedan"] = r.bytes_quedan ? Json(*r.bytes_quedan) : Json(nullptr);
        salida_(linea(Json{{"conservacion", j}}));
    }
    for (const std::string& e : r.errores) errores_(linea(Json{{"error", e}}));
    if (c_.bytes && r.bytes_quedan && *r.bytes_quedan > *c_.bytes)
        errores_(linea(Json{{"aviso", "Las grabaciones ocupan " + megas(*r.bytes_quedan) +
                                          " MB, más que los " + megas(*c_.bytes) +
                                          " MB de --conservar-mb: las de hoy y la que se está grabando no se "
                                          "borran."}}));
}

}  // namespace corvane::monitor
