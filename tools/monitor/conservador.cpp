/*
 * Runs the retention check for recordings on a worker thread and turns its outcome into JSON
 * lines. comprueba starts a worker only when retention is active and none is running, guarded by
 * corriendo_. The worker calls aplica_conservacion with a callback that spares folders still in
 * use and a pointer to parar_, then queues the result to contexto_ so that informa runs on
 * contexto_'s thread. The destructor raises parar_ and joins the worker.
 */
#include "conservador.h"

#include <chrono>
#include <system_error>

#include "core/voz/grabadora.h"
#include "platform/hora.h"
#include "platform/sistema.h"

namespace corvane::monitor {

namespace {

// A compact dump on a single line. Invalid UTF-8 is replaced rather than throwing, so each report
// is always one line.
std::string linea(const Json& j) {
    return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Rounds to the nearest 10^6 bytes: 1,499,999 gives "1" and 1,500,000 gives "2".
std::string megas(uint64_t bytes) {
    return std::to_string((bytes + 500000) / 1000000);
}

}  // namespace

Conservador::Conservador(std::filesystem::path grabaciones, Conservacion c, const Senalizacion& cliente,
                         Linea salida, Linea errores, Reloj reloj, EnUso en_uso)
    : grabaciones_(std::move(grabaciones)),
      c_(c),
      cli_(cliente),
      salida_(std::move(salida)),
      errores_(std::move(errores)),
      reloj_(std::move(reloj)),
      en_uso_(std::move(en_uso)) {}

Conservador::~Conservador() {
    parar_ = true;
    if (hilo_.joinable()) hilo_.join();
}

std::string Conservador::dia_en_uso(const Senalizacion& cliente) {
    const auto rx = cliente.rx();
    if (!rx || !rx->archivo) return {};
    // The name of the folder holding the reception's file: ".../grabaciones/D/x.wav" gives "D".
    return platform::ruta_utf8(platform::ruta_de_utf8(*rx->archivo).parent_path().filename());
}

bool Conservador::dia_reciente(const std::string& dia, const platform::HoraLocal& ahora) {
    if (dia == Grabadora::nombre_de_dia(ahora)) return true;
    // Yesterday is considered only during hour 0, minutes 0 to 14.
    if (ahora.hora != 0 || ahora.minuto >= MINUTOS_TRAS_MEDIANOCHE) return false;
    using namespace std::chrono;
    // Going through sys_days handles month and year rollover: 1 January steps back to 31 December
    // of the previous year.
    const year_month_day ayer{
        sys_days(year_month_day{year(ahora.anio), month(static_cast<unsigned>(ahora.mes)),
                                day(static_cast<unsigned>(ahora.dia))}) -
        days(1)};
    return dia == Grabadora::nombre_de_dia(platform::HoraLocal{
                      static_cast<int>(ayer.year()), static_cast<int>(unsigned(ayer.month())),
                      static_cast<int>(unsigned(ayer.day())), 0, 0, 0});
}

void Conservador::comprueba() {
    // The earlier worker has finished its work once corriendo_ is false, but it must still be
    // joined before hilo_ is assigned, because assigning to a joinable std::thread terminates the
    // program.
    if (!c_.activa() || corriendo_) return;
    if (hilo_.joinable()) hilo_.join();
    corriendo_ = true;
    try {
        hilo_ = std::thread([this] {
            platform::nombrar_hilo("conservacion");
            // "hoy" is taken once, at the start; the recent-day test asks the clock again for
            // every folder.
            const platform::HoraLocal t = reloj_();
            const std::chrono::year_month_day hoy{std::chrono::year(t.anio),
                                                  std::chrono::month(static_cast<unsigned>(t.mes)),
                                                  std::chrono::day(static_cast<unsigned>(t.dia))};
            // Asked just before each removal: midnight may have passed, and a
            // reception may have started, since the check began.
            auto en_uso = [this](const std::string& dia) {
                return dia_reciente(dia, reloj_()) || dia == dia_en_uso(cli_) || (en_uso_ && en_uso_(dia));
            };
            ResultadoConservacion r;
            try {
                // Exceptions from the scan become error lines instead of escaping the thread.
                r = aplica_conservacion(grabaciones_, c_, hoy, en_uso, &parar_);
            } catch (const std::exception& e) {
                r.errores.push_back(std::string("no se pudieron revisar las grabaciones: ") + e.what());
            }
            // The result is copied into the queued call. corriendo_ is cleared only after it is
            // posted, so a new check cannot start before this outcome is on its way.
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
    // Removals go to the output line, with bytes_quedan written as null when unknown. Retained
    // folders, errors and the size warning go to the error line.
    if (!r.borradas.empty()) {
        Json j = Json::object();
        j["borradas"] = r.borradas;
        j["bytes_borrados"] = r.bytes_borrados;
        j["bytes_quedan"] = r.bytes_quedan ? Json(*r.bytes_quedan) : Json(nullptr);
        salida_(linea(Json{{"conservacion", j}}));
    }
    if (!r.retenidas.empty()) {
        std::string lista;
        for (const auto& d : r.retenidas) lista += (lista.empty() ? "" : ", ") + d;
        errores_(
            linea(Json{{"aviso", "No se borran por antigüedad las carpetas de grabaciones " + lista + ": " +
                                     r.motivo_retencion +
                                     ". Si el reloj va bien, bórralas a mano o revisa --conservar-dias."},
                       {"retenidas", r.retenidas}}));
    }
    for (const std::string& e : r.errores) errores_(linea(Json{{"error", e}}));
    // The warning needs both a size limit and a known remaining size.
    if (c_.bytes && r.bytes_quedan && *r.bytes_quedan > *c_.bytes)
        errores_(linea(Json{{"aviso", "Las grabaciones ocupan " + megas(*r.bytes_quedan) +
                                          " MB, más que los " + megas(*c_.bytes) +
                                          " MB de --conservar-mb: las de hoy y la que se está grabando no se "
                                          "borran."}}));
}

}  // namespace corvane::monitor
