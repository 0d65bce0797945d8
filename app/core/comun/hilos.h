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
#include <exception>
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

// Where a failure that escapes an event handler of the calling thread goes.
// The application object stops every such failure; only those of the
// user-interface thread end the program, and a worker thread that runs an
// event loop installs one of these for the length of its work, so that its
// own failures reach its owner (the client turns its network thread's into
// the state "error"). A thread without one has its failures dropped.
class ManejoFallos {
public:
    using Manejador = std::function<void(std::exception_ptr)>;

    // Installs `m` for the calling thread until this object goes; the one
    // installed before comes back then.
    explicit ManejoFallos(Manejador m);
    ~ManejoFallos();
    ManejoFallos(const ManejoFallos&) = delete;
    ManejoFallos& operator=(const ManejoFallos&) = delete;

    // Hands a failure of the calling thread to its handler; false when the
    // thread has none (or the handler itself failed).
    static bool entrega(std::exception_ptr fallo);

private:
    Manejador m_;
    ManejoFallos* anterior_;
};

}  // namespace corvane
