/*
 * Runs queued jobs on detached threads that share one Estado through shared_ptr, and keeps a chain
 * of failure handlers for each thread. lanza queues a job under the mutex and either wakes an idle
 * thread or starts a new one running bucle. para empties the queue and sets parado, which ends
 * every thread once its job is done. Each ManejoFallos object points back at the previous one
 * through anterior_.
 */
#include "core/comun/hilos.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/comun/diagnostico.h"
#include "platform/sistema.h"

namespace corvane {

// vivos counts threads from just before their creation until bucle ends, and libres counts those
// blocked in wait. serie numbers jobs so lanza can find its own again, and numerados only numbers
// thread names.
struct PoolHilos::Estado {
    std::mutex m;
    std::condition_variable hay;
    struct Trabajo {
        uint64_t n;
        std::function<void()> f;
    };
    std::deque<Trabajo> cola;
    uint64_t serie = 0;
    std::string prefijo;
    int max = 1;
    int vivos = 0;
    int libres = 0;
    int numerados = 0;
    bool parado = false;
};

namespace {

// The state is taken by value, so it outlives the pool. A thread counts as idle only while
// waiting. The queue can be empty after waking only when stopped, because para empties it and
// lanza then refuses jobs.
void bucle(std::shared_ptr<PoolHilos::Estado> e, std::string nombre) {
    platform::nombrar_hilo(nombre);
    std::unique_lock lk(e->m);
    for (;;) {
        ++e->libres;
        e->hay.wait(lk, [&] { return e->parado || !e->cola.empty(); });
        --e->libres;
        if (e->cola.empty()) break;
        auto trabajo = std::move(e->cola.front().f);
        e->cola.pop_front();
        lk.unlock();
        try {
            trabajo();
        } catch (...) {
            // A job's failure is that job's: the thread and the pool go on.
            anota_fallo(nombre);
        }
        // The job's captures go before the thread counts as gone.
        trabajo = nullptr;
        lk.lock();
    }
    --e->vivos;
}

}  // namespace

PoolHilos::PoolHilos(int max_hilos, std::string prefijo) : e_(std::make_shared<Estado>()) {
    e_->max = max_hilos < 1 ? 1 : max_hilos;
    e_->prefijo = std::move(prefijo);
}

PoolHilos::~PoolHilos() {
    para();
}

bool PoolHilos::lanza(std::function<void()> trabajo) {
    std::string nombre;
    uint64_t n;
    {
        std::lock_guard lk(e_->m);
        if (e_->parado) return false;
        n = ++e_->serie;
        e_->cola.push_back({n, std::move(trabajo)});
        // No new thread is started while the idle threads cover the queued jobs, or at the limit.
        // For example, with one idle thread, a queue of 1 gives 1 <= 1, so that thread is woken. A
        // new thread needs no notify, because it checks the queue before waiting.
        if (static_cast<int>(e_->cola.size()) <= e_->libres || e_->vivos >= e_->max) {
            e_->hay.notify_one();
            return true;
        }
        ++e_->vivos;
        nombre = e_->prefijo + std::to_string(++e_->numerados);
    }
    try {
        std::thread(bucle, e_, std::move(nombre)).detach();
    } catch (const std::system_error&) {
        // No thread: the count goes back, and the job waits for a thread
        // already running, or is refused when there is none.
        std::lock_guard lk(e_->m);
        --e_->vivos;
        if (e_->vivos > 0) return true;
        // The job is looked up by its number because jobs queued later may sit behind it. It is
        // already gone if para emptied the queue.
        auto it = std::find_if(e_->cola.begin(), e_->cola.end(), [n](const auto& t) { return t.n == n; });
        if (it != e_->cola.end()) e_->cola.erase(it);
        return false;
    }
    return true;
}

void PoolHilos::para() {
    std::deque<Estado::Trabajo> cancelados;
    {
        std::lock_guard lk(e_->m);
        e_->parado = true;
        // The cancelled jobs are destroyed on return, outside the lock.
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

namespace {
thread_local ManejoFallos* manejo_actual = nullptr;
}

ManejoFallos::ManejoFallos(Manejador m) : m_(std::move(m)), anterior_(manejo_actual) {
    manejo_actual = this;
}

ManejoFallos::~ManejoFallos() {
    manejo_actual = anterior_;
}

bool ManejoFallos::entrega(std::exception_ptr fallo) {
    if (!manejo_actual || !manejo_actual->m_) return false;
    try {
        manejo_actual->m_(std::move(fallo));
    } catch (...) {
        anota_fallo("manejo_fallos");
        return false;
    }
    return true;
}

}  // namespace corvane
