#pragma once

// Network jitter for tests and benchmarks: each message of one direction of a
// session is held for a random 0 to `max_ms` ms, uniform, but never overtakes
// the one before it (one TCP stream: a message held longer holds back the
// ones behind it). With 0 everything passes at once, as without it.

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <cstdint>
#include <deque>
#include <functional>
#include <random>
#include <utility>

namespace corvane::sim {

class Fluctuacion : public QObject {
public:
    explicit Fluctuacion(int max_ms, QObject* parent = nullptr);

    // Runs `f` now, or once its delay has passed; pending calls go with this
    // object.
    void pasa(std::function<void()> f);
    size_t pendientes() const { return cola_.size(); }

private:
    void vence();

    int max_ms_;
    std::mt19937 azar_;
    QElapsedTimer reloj_;
    QTimer timer_;
    int64_t ultimo_ = 0;  // when the last call queued is due (ms on reloj_)
    std::deque<std::pair<int64_t, std::function<void()>>> cola_;
};

}  // namespace corvane::sim
