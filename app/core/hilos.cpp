/*
 * A small pool of detached worker threads that all share one Estado through shared_ptr, so the
 * state outlives the pool object. lanza queues a job under the mutex and then either wakes an idle
 * thread or starts a new one running bucle, up to max. bucle waits, takes jobs one at a time and
 * runs each without holding the lock. para sets parado and empties the queue, so every waiting
 * thread finds nothing to do and ends; lanza refuses jobs from then on.
 */
#include "core/hilos.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/sistema.h"

namespace corvane {

// libres counts threads blocked in wait, vivos counts threads started and not yet ended, and
// numerados only grows, so no two threads get the same name.
struct PoolHilos::Estado {
    std::mutex m;
    std::condition_variable hay;
    std::deque<std::function<void()>> cola;
    std::string prefijo;
    int max = 1;
    int vivos = 0;
    int libres = 0;
    int numerados = 0;
    bool parado = false;
};

namespace {

// libres is raised just before the wait and lowered right after it, so lanza sees exactly how many
// threads can take a job at once. The lock is released while the job runs, so other calls to lanza
// are not blocked.
void bucle(std::shared_ptr<PoolHilos::Estado> e, std::string nombre) {
    platform::nombrar_hilo(nombre);
    std::unique_lock lk(e->m);
    for (;;) {
        ++e->libres;
        e->hay.wait(lk, [&] { return e->parado || !e->cola.empty(); });
        --e->libres;
        // The queue can be empty after waking only once para has run, so this is the thread's only
        // way out.
        if (e->cola.empty()) break;
        auto trabajo = std::move(e->cola.front());
        e->cola.pop_front();
        lk.unlock();
        trabajo();
        // The job's captures go before the thread counts as gone.
        trabajo = nullptr;
        lk.lock();
    }
    --e->vivos;
}

}  // namespace

PoolHilos::PoolHilos(int max_hilos, std::string prefijo) : e_(std::make_shared<Estado>()) {
    // A limit below 1 becomes 1, so a pool made with 0 still runs its jobs on one thread.
    e_->max = max_hilos < 1 ? 1 : max_hilos;
    e_->prefijo = std::move(prefijo);
}

PoolHilos::~PoolHilos() {
    para();
}

bool PoolHilos::lanza(std::function<void()> trabajo) {
    std::string nombre;
    {
        std::lock_guard lk(e_->m);
        if (e_->parado) return false;
        e_->cola.push_back(std::move(trabajo));
        // A new thread starts only when the queue is longer than the idle threads and the limit is
        // not reached. For example, with max 2, one busy thread and libres 0, a first queued job
        // gives 1 > 0 and vivos 1 < 2, so a second thread starts.
        if (static_cast<int>(e_->cola.size()) <= e_->libres || e_->vivos >= e_->max) {
            e_->hay.notify_one();
            return true;
        }
        ++e_->vivos;
        nombre = e_->prefijo + std::to_string(++e_->numerados);
    }
    // vivos was raised under the lock, so concurrent calls cannot start more than max threads even
    // though the thread is made outside it.
    std::thread(bucle, e_, std::move(nombre)).detach();
    return true;
}

void PoolHilos::para() {
    // The cancelled jobs are destroyed when this local goes out of scope, after the lock is
    // released, so their captures are freed without holding the mutex.
    std::deque<std::function<void()>> cancelados;
    {
        std::lock_guard lk(e_->m);
        e_->parado = true;
        cancelados.swap(e_->cola);
    }
    e_->hay.notify_all();
}

bool PoolHilos::parado() const {
    std::lock_guard lk(e_->m);
    return e_->parado && e_->vivos == 0;
}

int PoolHilos::hilos() const {
    std::lock_guard lk(e_->m);
    return e_->vivos;
}

}  // namespace corvane
