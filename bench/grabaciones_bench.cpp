// What the recordings window costs over 10 000 lines of daily log (ten days
// of 1 000, a third of them recorded receptions, a third unrecorded, a third
// SDS): reading the log alone (a worker's share), the time from opening the
// window to the first paint of the filled list, with the longest the
// user-interface thread went without turning meanwhile, and one keystroke of
// a filter over all of it. Offscreen platform, window 900 × 600.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPointer>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "aplicacion_qt.h"
#include "core/voz/indice.h"
#include "core/voz/registro_diario.h"
#include "platform/sistema.h"
#include "ui_dialogs/ventana_grabaciones.h"

using namespace corvane;
namespace fs = std::filesystem;

namespace {

constexpr int LINEAS = 10000;
constexpr int DIAS = 10;

// The log of ten days, written once per run as the recorder writes it.
const fs::path& carpeta() {
    static QTemporaryDir tmp;
    static const fs::path rec = [] {
        const fs::path r = platform::ruta_de_utf8(tmp.path().toStdString()) / "grabaciones";
        for (int d = 0; d < DIAS; ++d) {
            const std::string dia = "202403" + std::string(d + 1 < 10 ? "0" : "") + std::to_string(d + 1);
            fs::create_directories(r / dia);
            std::ofstream f(r / dia / RegistroDiario::NOMBRE, std::ios::binary);
            for (int i = 0; i < LINEAS / DIAS; ++i) {
                char hora[16];
                std::snprintf(hora, sizeof hora, "%02d:%02d:%02d", 8 + i / 120, (i / 2) % 60, (i * 7) % 60);
                Json j = Json::object();
                j["tipo"] = i % 3 == 2 ? "sds" : "rx";
                j["hora"] = hora;
                if (i % 3 == 2) {
                    j["in"] = i % 2 == 0;
                    j["issi"] = 2145000 + i % 50;
                    j["callsign"] = "EA5X" + std::to_string(i % 50);
                    j["text"] = "Mensaje de prueba número " + std::to_string(i);
                    j["group"] = false;
                    j["ts"] = 1709640000000.0 + i;
                    j["ok"] = true;
                } else {
                    j["gssi"] = 2145 + i % 4;
                    j["source"] = 2145000 + i % 50;
                    j["callsign"] = "EA5X" + std::to_string(i % 50);
                    j["name"] = nullptr;
                    j["flag"] = nullptr;
                    if (i % 3 == 0) {
                        // The reader looks for every recording on disk: they are there.
                        const std::string nombre = std::to_string(i) + "_2145_2145000.wav";
                        std::ofstream(r / dia / nombre, std::ios::binary);
                        j["archivo"] = nombre;
                    } else {
                        j["archivo"] = nullptr;
                    }
                    j["seconds"] = 1 + i % 20;
                    j["ts"] = 1709640000.0 + i;
                }
                f << j.dump() << '\n';
            }
        }
        return r;
    }();
    return rec;
}

void BM_LeeIndice(benchmark::State& state) {
    const fs::path& rec = carpeta();
    for (auto _ : state) {
        const LecturaIndice l = lee_indice(rec);
        if (l.entradas.size() != LINEAS) state.SkipWithError("faltan entradas");
        benchmark::DoNotOptimize(l.entradas.data());
    }
    state.counters["lineas"] = LINEAS;
}
BENCHMARK(BM_LeeIndice)->Unit(benchmark::kMillisecond);

// Notes the first paint of the list's rows.
class Pintura : public QObject {
public:
    Pintura(QTableView* t) : t_(t) { t->viewport()->installEventFilter(this); }
    bool pintada = false;

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint && t_->model()->rowCount() > 0) pintada = true;
        return false;
    }

private:
    QTableView* t_;
};

void BM_PrimeraPintura(benchmark::State& state) {
    QApplication& app = bench::aplicacion_qt();
    (void)app;
    const fs::path& rec = carpeta();
    double peor_bloqueo = 0;
    for (auto _ : state) {
        QElapsedTimer reloj;
        reloj.start();
        EnlaceGrabaciones e;
        e.carpeta = rec;
        e.nombre_grupo = [](int64_t g) { return g == 2145 ? std::string("Levante") : std::string(); };
        e.nombre_unidad = [](int64_t, const std::optional<std::string>&) { return std::string(); };
        QPointer<QWidget> v = ventana_grabaciones(nullptr, std::move(e));
        auto* tabla = v->findChild<QTableView*>("lista");
        Pintura p(tabla);
        // A 1 ms tick: the longest gap between two is how long the thread stood still.
        qint64 ultimo = reloj.elapsed(), bloqueo = 0;
        QTimer tic;
        QObject::connect(&tic, &QTimer::timeout, [&] {
            bloqueo = std::max(bloqueo, reloj.elapsed() - ultimo);
            ultimo = reloj.elapsed();
        });
        tic.setTimerType(Qt::PreciseTimer);
        tic.start(1);
        while (!p.pintada && reloj.elapsed() < 30000) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        const double ms = static_cast<double>(reloj.elapsed());
        state.SetIterationTime(ms / 1000.0);
        peor_bloqueo = std::max(peor_bloqueo, static_cast<double>(bloqueo));
        if (!p.pintada || tabla->model()->rowCount() != LINEAS) state.SkipWithError("la lista no se llenó");
        tic.stop();
        delete v.data();
        QCoreApplication::processEvents();
    }
    state.counters["bloqueo_max_ms"] = peor_bloqueo;
}
BENCHMARK(BM_PrimeraPintura)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_FiltroAlTeclear(benchmark::State& state) {
    bench::aplicacion_qt();
    EnlaceGrabaciones e;
    e.carpeta = carpeta();
    QPointer<QWidget> v = ventana_grabaciones(nullptr, std::move(e));
    auto* tabla = v->findChild<QTableView*>("lista");
    QElapsedTimer t;
    t.start();
    while (tabla->model()->rowCount() != LINEAS && t.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    auto* unidad = v->findChild<QLineEdit*>("unidad");
    int n = 0;
    for (auto _ : state) {
        // "EA5X1" then back: two keystrokes, each a whole filtering and the
        // list painted again.
        unidad->setText(n++ % 2 ? QString() : QStringLiteral("ea5x1"));
        benchmark::DoNotOptimize(tabla->model()->rowCount());
        tabla->viewport()->repaint();
    }
    delete v.data();
}
BENCHMARK(BM_FiltroAlTeclear)->Unit(benchmark::kMillisecond);

}  // namespace
