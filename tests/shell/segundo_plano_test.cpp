#include "ui_shell/segundo_plano.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include "cerrojo.h"
#include "core/comun/diagnostico.h"
#include "temp_dir.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;

// Runs the calling thread's events until `cond` holds or the time is up.
template <class F>
bool hasta(F cond, std::chrono::milliseconds limite = 5s) {
    const auto fin = std::chrono::steady_clock::now() + limite;
    while (!cond()) {
        if (std::chrono::steady_clock::now() >= fin) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

using test::Cerrojo;

// A receiver whose own member the result writes: a call after its death
// is a use after free that ASan reports.
class Receptor : public QObject {
public:
    std::string recibido;
    QThread* hilo = nullptr;
};

TEST(SegundoPlano, EntregaEnElHiloDelObjeto) {
    // One receiver on this thread and one on a thread of its own.
    QThread otro;
    otro.start();
    Receptor aqui, alli;
    alli.moveToThread(&otro);
    std::atomic<int> entregas{0};
    for (Receptor* r : {&aqui, &alli}) {
        // Started on the receiver's own thread, as the windows do.
        QMetaObject::invokeMethod(
            r,
            [r, &entregas] {
                ASSERT_TRUE(en_segundo_plano(
                    r, "prueba", [] { return std::string("hecho"); },
                    [r, &entregas](std::string s) {
                        r->recibido = std::move(s);
                        r->hilo = QThread::currentThread();
                        ++entregas;
                    }));
            },
            Qt::QueuedConnection);
    }
    ASSERT_TRUE(hasta([&] { return entregas == 2; }));
    EXPECT_EQ(aqui.recibido, "hecho");
    EXPECT_EQ(aqui.hilo, QThread::currentThread());
    EXPECT_EQ(alli.recibido, "hecho");
    EXPECT_EQ(alli.hilo, &otro);
    otro.quit();
    otro.wait();
}

// The worker's captures go when it is done, after it posted (or not).
bool trabajador_acabo(const std::shared_ptr<int>& testigo) {
    return hasta([&] { return testigo.use_count() == 1; });
}

// The same without running any event of this thread.
bool trabajador_acabo_sin_eventos(const std::shared_ptr<int>& testigo) {
    const auto fin = std::chrono::steady_clock::now() + 5s;
    while (testigo.use_count() != 1) {
        if (std::chrono::steady_clock::now() >= fin) return false;
        QThread::msleep(1);
    }
    return true;
}

TEST(SegundoPlano, ObjetoDestruidoAntesDeAcabarNoRecibeNada) {
    auto cerrojo = std::make_shared<Cerrojo>();
    auto testigo = std::make_shared<int>(0);
    bool llamado = false;
    auto* r = new Receptor;
    ASSERT_TRUE(en_segundo_plano(
        r, "prueba",
        [cerrojo, testigo] {
            cerrojo->espera();
            return 42;
        },
        [r, &llamado](int) {
            r->recibido = "tarde";
            llamado = true;
        }));
    delete r;
    cerrojo->abre();
    ASSERT_TRUE(trabajador_acabo(testigo));
    QCoreApplication::processEvents();
    EXPECT_FALSE(llamado);
}

TEST(SegundoPlano, ObjetoDestruidoConElResultadoEnColaNoRecibeNada) {
    auto testigo = std::make_shared<int>(0);
    bool llamado = false;
    auto* r = new Receptor;
    ASSERT_TRUE(en_segundo_plano(
        r, "prueba", [testigo] { return 42; },
        [r, &llamado](int) {
            r->recibido = "tarde";
            llamado = true;
        }));
    // Not a single event runs here: the result is queued, then its receiver goes.
    ASSERT_TRUE(trabajador_acabo_sin_eventos(testigo));
    delete r;
    QCoreApplication::processEvents();
    EXPECT_FALSE(llamado);
}

TEST(SegundoPlano, UnFalloDelTrabajoVaAlRegistroYNoSeEntrega) {
    test::TempDir dir;
    RegistroDiagnostico reg(dir.path());
    instala_diagnostico(&reg);
    auto testigo = std::make_shared<int>(0);
    Receptor r;
    bool llamado = false;
    ASSERT_TRUE(en_segundo_plano(
        &r, "hilo-prueba",
        [testigo]() -> int { throw std::runtime_error("sin dispositivos"); },
        [&llamado](int) { llamado = true; }));
    ASSERT_TRUE(trabajador_acabo(testigo));
    QCoreApplication::processEvents();
    instala_diagnostico(nullptr);
    ASSERT_TRUE(reg.vacia());
    EXPECT_FALSE(llamado);
    std::ifstream f(reg.archivo());
    std::string linea;
    std::getline(f, linea);
    EXPECT_NE(linea.find(" | hilo-prueba | std::runtime_error | sin dispositivos"), std::string::npos) << linea;
}

}  // namespace
}  // namespace corvane
