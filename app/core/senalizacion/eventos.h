#pragma once

// The client's event queue: everything the console must react to, as a kind
// and a payload, in the order it happened. Unbounded; any thread puts, the
// user-interface thread drains on every refresh.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/comun/json_util.h"
#include "core/senalizacion/registros.h"

namespace corvane {

// The kinds of event, and what each carries.
namespace evento {
inline constexpr std::string_view ESTADO = "estado";          // text: the new connection state
inline constexpr std::string_view AVISO = "aviso";            // text: a warning for the call log
inline constexpr std::string_view RX = "rx";                  // Recepcion; nothing when the reception ends
inline constexpr std::string_view ESCUCHADO = "escuchado";    // Escuchado
inline constexpr std::string_view TX = "tx";                  // bool
inline constexpr std::string_view TOT = "tot";                // integer: seconds left
inline constexpr std::string_view CALL = "call";              // Llamada, empty when there is no call
inline constexpr std::string_view SDS = "sds";                // RegistroSds
inline constexpr std::string_view SDS_ERROR = "sds-error";    // text
inline constexpr std::string_view HELLO = "hello";            // JSON: the whole "hello" message
inline constexpr std::string_view UNIDADES = "unidades";      // JSON: the whole "state" message
inline constexpr std::string_view GPS = "gps";                // JSON: the whole "gps-ack" message
inline constexpr std::string_view EMERGENCIA = "emergencia";  // bool
inline constexpr std::string_view CATALOGOS = "catalogos";    // JSON: [group names known, unit names known]
}  // namespace evento

// An event's payload; std::monostate is no payload.
using DatoEvento =
    std::variant<std::monostate, std::string, bool, int64_t, Recepcion, Escuchado, RegistroSds, Llamada, Json>;

// A payload in JSON: records with their field names (a_json), no payload as
// null, the rest as themselves.
Json a_json(const DatoEvento& dato);

struct Evento {
    std::string tipo;  // one of evento::
    DatoEvento datos;
};

class ColaEventos {
public:
    void poner(std::string_view tipo, DatoEvento datos = {});

    // Next event, or nothing when the queue is empty.
    std::optional<Evento> sacar();
    // Every queued event, oldest first.
    std::vector<Evento> drena();
    // Next event, waiting up to `limite` for one.
    std::optional<Evento> esperar(std::chrono::milliseconds limite);

    size_t size() const;
    bool empty() const { return size() == 0; }

private:
    mutable std::mutex mutex_;
    std::condition_variable hay_;
    std::deque<Evento> cola_;
};

}  // namespace corvane
