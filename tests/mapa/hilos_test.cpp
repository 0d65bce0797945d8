#include "core/hilos.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "esperar.h"

namespace corvane {
namespace {

using test::esperar;

// A latch the jobs wait on, so the test decides when they end.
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

TEST(PoolHilos, NoPasaDelMaximoYCancelaLaCola) {
    auto cerrojo = std::make_shared<Cerrojo>();
    auto dentro = std::make_shared<std::atomic<int>>(0);
    auto hechos = std::make_shared<std::atomic<int>>(0);
    PoolHilos pool(3, "prueba");
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(pool.lanza([=] {
            ++*dentro;
            cerrojo->espera();
            ++*hechos;
        }));
    ASSERT_TRUE(esperar([&] { return dentro->load() == 3; }));
    EXPECT_EQ(pool.hilos(), 3);
    pool.para();
    EXPECT_FALSE(pool.lanza([] {}));
    EXPECT_FALSE(pool.parado());  // three jobs still running
    cerrojo->abre();
    ASSERT_TRUE(esperar([&] { return pool.parado(); }));
    // The running jobs ended on their own; the seven queued ones never ran.
    EXPECT_EQ(hechos->load(), 3);
    pool.para();
}

}  // namespace
}  // namespace corvane
