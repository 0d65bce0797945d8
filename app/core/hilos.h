#pragma once

// A small pool of named worker threads for background jobs that the
// user-interface thread hands over and never waits for.
//
// The threads are detached and share the pool's state, so neither stopping
// nor destroying the pool blocks its caller: `para` cancels the jobs still
// queued, and a job already running ends on its own. Whatever a job uses must
// be owned by the job (shared), not borrowed from the pool's owner. Threads
// are started as jobs arrive, up to the limit, and stay for the next jobs.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace corvane {

class PoolHilos {
public:
    // Threads are named prefijo + number ("tiles1", "tiles2", ...).
    PoolHilos(int max_hilos, std::string prefijo);
    ~PoolHilos();  // para()
    PoolHilos(const PoolHilos&) = delete;
    PoolHilos& operator=(const PoolHilos&) = delete;

    // Queues a job; false once stopped.
    bool lanza(std::function<void()> trabajo);
    // Cancels the queued jobs and lets the threads end. May be repeated.
    void para();
    // Stopped and every thread gone.
    bool parado() const;
    // Threads started and not yet ended.
    int hilos() const;

    struct Estado;

private:
    std::shared_ptr<Estado> e_;
};

}  // namespace corvane
