#include "fluctuacion.h"

#include <algorithm>

namespace corvane::sim {

Fluctuacion::Fluctuacion(int max_ms, QObject* parent) : QObject(parent), max_ms_(std::max(0, max_ms)) {
    reloj_.start();
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, [this] { vence(); });
}

void Fluctuacion::pasa(std::function<void()> f) {
    if (max_ms_ == 0 && cola_.empty()) {
        f();
        return;
    }
    std::uniform_int_distribution<int> retardo(0, max_ms_);
    const int64_t debida = std::max<int64_t>(reloj_.elapsed() + retardo(azar_), ultimo_);
    ultimo_ = debida;
    cola_.emplace_back(debida, std::move(f));
    if (cola_.size() == 1) timer_.start(static_cast<int>(std::max<int64_t>(0, debida - reloj_.elapsed())));
}

// Runs every call that is due and waits for the next one. Sessions are
// deleted later, never from inside one of their calls.
void Fluctuacion::vence() {
    while (!cola_.empty() && cola_.front().first <= reloj_.elapsed()) {
        auto f = std::move(cola_.front().second);
        cola_.pop_front();
        f();
    }
    if (!cola_.empty())
        timer_.start(static_cast<int>(std::max<int64_t>(0, cola_.front().first - reloj_.elapsed())));
}

}  // namespace corvane::sim
