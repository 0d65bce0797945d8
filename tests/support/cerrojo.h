#pragma once

// A latch that threads wait on until the test opens it, so that the test
// decides when a job ends.

#include <condition_variable>
#include <mutex>

namespace corvane::test {

struct Cerrojo {
    std::mutex m;
    std::condition_variable cv;
    bool abierto = false;
    void espera() {
        std::unique_lock lk(m);
        cv.wait(lk, [&] { return abierto; });
    }
    void abre() {
        {
            std::lock_guard lk(m);
            abierto = true;
        }
        cv.notify_all();
    }
};

}  // namespace corvane::test
