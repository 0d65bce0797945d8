#include "core/comun/hilos.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#if defined(__linux__)
#include <sys/resource.h>
#include <unistd.h>
#endif

#include "cerrojo.h"
#include "esperar.h"

namespace corvane {
namespace {

using test::esperar;

using test::Cerrojo;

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

TEST(PoolHilos, UnTrabajoQueFallaNoParaNiElHiloNiElPool) {
    auto hechos = std::make_shared<std::atomic<int>>(0);
    PoolHilos pool(1, "prueba");
    ASSERT_TRUE(pool.lanza([] { throw std::runtime_error("la tesela no se pudo guardar"); }));
    ASSERT_TRUE(pool.lanza([] { throw 7; }));
    ASSERT_TRUE(pool.lanza([=] { ++*hechos; }));
    ASSERT_TRUE(esperar([&] { return hechos->load() == 1; }));
    EXPECT_EQ(pool.hilos(), 1);
    pool.para();
    EXPECT_TRUE(esperar([&] { return pool.parado(); }));
}

#if defined(__linux__)
// In a child process whose user may start no more threads: 0 when the pool
// refuses the job and counts no thread that never started. Root is not held
// by the limit, so the child gives up root first.
int lanza_sin_hilos() {
    if (geteuid() == 0 && setuid(65534) != 0) return 3;
    rlimit r{0, 0};
    if (setrlimit(RLIMIT_NPROC, &r) != 0) return 4;
    PoolHilos pool(2, "prueba");
    if (pool.lanza([] {})) return 1;
    return pool.hilos() == 0 ? 0 : 2;
}

TEST(PoolHilosDeathTest, SinHilosPosiblesRechazaElTrabajoYCuentaBien) {
    // Exit at once: nothing at exit may need a thread either.
    EXPECT_EXIT(_exit(lanza_sin_hilos()), ::testing::ExitedWithCode(0), "");
}
#endif

TEST(ManejoFallos, CadaHiloEntregaSusFallosAlManejoQueInstalo) {
    std::exception_ptr visto;
    EXPECT_FALSE(ManejoFallos::entrega(std::make_exception_ptr(std::runtime_error("nadie"))));
    {
        ManejoFallos fuera([&](std::exception_ptr e) { visto = e; });
        {
            int dentro = 0;
            ManejoFallos interno([&](std::exception_ptr) { ++dentro; });
            EXPECT_TRUE(ManejoFallos::entrega(std::make_exception_ptr(1)));
            EXPECT_EQ(dentro, 1);
            EXPECT_FALSE(visto);
        }
        // The inner one gone, the outer one takes them again; another
        // thread has none of this thread's handlers.
        EXPECT_TRUE(ManejoFallos::entrega(std::make_exception_ptr(std::runtime_error("red"))));
        ASSERT_TRUE(visto);
        bool en_otro = true;
        std::thread([&] { en_otro = ManejoFallos::entrega(std::make_exception_ptr(2)); }).join();
        EXPECT_FALSE(en_otro);
        // A handler that fails counts as none.
        ManejoFallos roto([](std::exception_ptr) { throw std::logic_error("roto"); });
        EXPECT_FALSE(ManejoFallos::entrega(std::make_exception_ptr(3)));
    }
    EXPECT_FALSE(ManejoFallos::entrega(std::make_exception_ptr(4)));
}

}  // namespace
}  // namespace corvane
