#pragma once

// The client's event queue: everything the console must react to, as a kind
// and a payload, in the order it happened. Unbounded; any thread puts, the
// user-interface thread drains on every refresh.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/comun/json_util.h"

namespace corvane {

// Payloads are JSON values: records as objects with their field names (an
// absent field or an absent record is null), texts, booleans and numbers as
// themselves. The kinds and their payloads:
//   estado      text, the new connection state
//   aviso       text, a warning for the call log
//   rx          reception record, or null when the reception ends
//   escuchado   heard record
//   tx          boolean
//   tot         integer, seconds left
//   call        call record; {} when there is no call
//   sds         SDS record
//   sds-error   text
//   hello       the whole "hello" message
//   unidades    the whole "state" message
//   gps         the whole "gps-ack" message
//   emergencia  boolean
//   catalogos   [group names known, unit names known]
struct Evento {
    std::string tipo;
    Json datos;
};

class ColaEventos {
public:
    void poner(std::string tipo, Json datos = nullptr);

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
