/*
 * Turns event payloads into JSON and implements the mutex-guarded event queue. Each put wakes one
 * waiter, and all three ways out (sacar, drena, esperar) take from the front, so events leave in
 * the order they were put.
 */
#include "core/senalizacion/eventos.h"

#include <type_traits>

namespace corvane {

Json a_json(const DatoEvento& dato) {
    return std::visit(
        [](const auto& d) -> Json {
            using T = std::decay_t<decltype(d)>;
            // The four record types go through their own a_json overloads; text, booleans,
            // integers and Json convert directly.
            if constexpr (std::is_same_v<T, std::monostate>)
                return nullptr;
            else if constexpr (std::is_same_v<T, Recepcion> || std::is_same_v<T, Escuchado> ||
                               std::is_same_v<T, RegistroSds> || std::is_same_v<T, Llamada>)
                return a_json(d);
            else
                return d;
        },
        dato);
}

void ColaEventos::poner(std::string_view tipo, DatoEvento datos) {
    {
        std::lock_guard lock(mutex_);
        cola_.push_back(Evento{std::string(tipo), std::move(datos)});
    }
    // Notified after the lock is released, so the woken thread can take the mutex at once.
    hay_.notify_one();
}

std::optional<Evento> ColaEventos::sacar() {
    std::lock_guard lock(mutex_);
    if (cola_.empty()) return std::nullopt;
    Evento e = std::move(cola_.front());
    cola_.pop_front();
    return e;
}

std::vector<Evento> ColaEventos::drena() {
    std::deque<Evento> todos;
    {
        std::lock_guard lock(mutex_);
        // Swapping the whole deque holds the lock only for a constant-time exchange; the events
        // are moved into the vector after it is released.
        todos.swap(cola_);
    }
    return {std::make_move_iterator(todos.begin()), std::make_move_iterator(todos.end())};
}

std::optional<Evento> ColaEventos::esperar(std::chrono::milliseconds limite) {
    std::unique_lock lock(mutex_);
    // The predicate covers spurious wakeups; nullopt only when the limit passes with the queue
    // still empty.
    if (!hay_.wait_for(lock, limite, [this] { return !cola_.empty(); })) return std::nullopt;
    Evento e = std::move(cola_.front());
    cola_.pop_front();
    return e;
}

size_t ColaEventos::size() const {
    std::lock_guard lock(mutex_);
    return cola_.size();
}

}  // namespace corvane
