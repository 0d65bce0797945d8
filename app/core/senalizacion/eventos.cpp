#include "core/senalizacion/eventos.h"

namespace corvane {

void ColaEventos::poner(std::string tipo, Json datos) {
    {
        std::lock_guard lock(mutex_);
        cola_.push_back(Evento{std::move(tipo), std::move(datos)});
    }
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
        todos.swap(cola_);
    }
    return {std::make_move_iterator(todos.begin()), std::make_move_iterator(todos.end())};
}

std::optional<Evento> ColaEventos::esperar(std::chrono::milliseconds limite) {
    std::unique_lock lock(mutex_);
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
