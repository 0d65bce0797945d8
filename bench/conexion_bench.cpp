// How long DispatchClient takes to be connected again after corvane-sim drops
// the session (a TCP reset, like a server restart or a lost link), on
// 127.0.0.1. The time of one iteration runs from the drop to the "connected"
// event; the counters split it into noticing the drop ("deteccion_ms"), the
// back-off wait and the new login and opening after that wait
// ("tras_espera_ms").

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <chrono>
#include <memory>

#include "net/dispatch_client.h"
#include "simulador.h"

namespace {

using namespace std::chrono;
using corvane::Json;

double ms(steady_clock::duration d) { return duration<double, std::milli>(d).count(); }

// The client's event that `pred` accepts, waiting up to 30 s.
template <class P>
bool espera(corvane::DispatchClient& c, P pred) {
    const auto fin = steady_clock::now() + seconds(30);
    while (steady_clock::now() < fin) {
        auto e = c.eventos.esperar(milliseconds(100));
        if (e && pred(*e)) return true;
    }
    return false;
}

bool es_estado(const corvane::Evento& e, const char* estado) {
    const auto* s = std::get_if<std::string>(&e.datos);
    return e.tipo == corvane::evento::ESTADO && s && *s == estado;
}

void Reconexion(benchmark::State& state) {
    static int argc = 1;
    static char nombre[] = "conexion_bench";
    static char* argv[] = {nombre, nullptr};
    static QCoreApplication app(argc, argv);
    if (!corvane::test::Simulador::disponible()) {
        state.SkipWithError("corvane-sim no está construido");
        return;
    }
    corvane::test::Simulador sim;
    corvane::test::TempDir datos;
    corvane::Config cfg(datos.path());
    corvane::DispatchClient c(cfg);
    corvane::Perfil p;
    p.servidor = "127.0.0.1";
    p.puerto = sim.puerto();
    p.tls = false;
    p.usuario = std::to_string(corvane::test::Simulador::ISSI);
    p.password = corvane::test::Simulador::CLAVE;
    p.gssis = "214";
    c.connect(p);
    if (!espera(c, [](const auto& e) { return es_estado(e, corvane::CONNECTED); })) {
        state.SkipWithError("sin conexión");
        return;
    }
    double deteccion = 0, tras_espera = 0;
    for (auto _ : state) {
        const auto caida = steady_clock::now();
        sim.cmd({{"cmd", "abortar"}, {"issi", corvane::test::Simulador::ISSI}});
        if (!espera(c, [](const auto& e) { return es_estado(e, corvane::CONNECTING); })) break;
        const auto notada = steady_clock::now();
        if (!espera(c, [](const auto& e) { return es_estado(e, corvane::CONNECTED); })) break;
        const auto conectado = steady_clock::now();
        state.SetIterationTime(duration<double>(conectado - caida).count());
        deteccion += ms(notada - caida);
        tras_espera += ms(conectado - notada) - 1000.0;
    }
    state.counters["deteccion_ms"] = benchmark::Counter(deteccion, benchmark::Counter::kAvgIterations);
    state.counters["tras_espera_ms"] = benchmark::Counter(tras_espera, benchmark::Counter::kAvgIterations);
}

BENCHMARK(Reconexion)->UseManualTime()->Iterations(8)->Unit(benchmark::kMillisecond);

}  // namespace
