// Costs of the console's periodic work and drawing: one 200 ms refresh with a
// burst of events, the status repaint in its busiest state, one meter tick,
// fitting a callsign of 20 000 characters (alone and in the repaint), and a
// full redraw of the radio view at three widths. Offscreen platform,
// 100 units in the server's list and a full log.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTemporaryDir>
#include <cstdlib>
#include <memory>

#include "aplicacion_qt.h"
#include "platform/fake/ptt_fake.h"
#include "platform/volumen.h"
#include "ui_main/dispatcher.h"
#include "ui_main/pintura.h"

using namespace corvane;

namespace {

struct Mesa {
    explicit Mesa(int ancho) {
        bench::aplicacion_qt();
        Perfil p;
        p.gssis = "2145, 214, 21469";
        p.callsign = "EA5DEM";
        cfg.perfiles = {p};
        cfg.seleccion = p.nombre;
        cfg.audio.pon(ajuste::LEGAL_OK, true);
        cfg.audio.pon(ajuste::POPUP_SDS, false);
        cfg.audio.pon(ajuste::AVISO_SDS, false);
        cfg.audio.pon(ajuste::PTT_VK, 120);
        cfg.ventana = {{"ancho", ancho}};
        RadioShell::Opciones o;
        o.volumen = std::make_unique<platform::VolumenFake>();
        Dispatcher::Extras e;
        e.teclado = [] { return std::make_shared<platform::fake::TecladoFake>(false); };
        e.cajas = std::make_shared<CajasMudas>();
        e.consola.tono = [](int, int) {};
        d = std::make_unique<Dispatcher>(cfg, std::move(o), std::move(e));

        Json unidades = Json::array();
        for (int i = 0; i < 100; ++i)
            unidades.push_back({{"issi", 2145100 + i},
                                {"callsign", "EA5U" + std::to_string(i)},
                                {"name", "Unidad móvil número " + std::to_string(i)},
                                {"groups", {2145, 214, 21469, 9}},
                                {"hotspot", "pasarela"}});
        d->cli._control(Json{{"t", "state"}, {"units", unidades}, {"groups", Json::array()}}.dump());
        for (int i = 0; i < 40; ++i) d->cli.eventos.poner(evento::AVISO, "aviso de relleno " + std::to_string(i));
        d->ctl._drena_eventos();
        d->render();
    }

    QTemporaryDir dir;
    Config cfg{dir.path().toStdString()};
    std::unique_ptr<Dispatcher> d;
};

// Busy: a long name talking, a transmission in its last seconds, an alarm.
void ocupada(Dispatcher& d) {
    d.cli._control(R"({"t": "rx", "on": true, "gssi": 2145, "source": 2145101,)"
                   R"( "callsign": "Estación de emergencias provincial, puesto avanzado"})");
    d.cli.tx_activo = true;
    d.cli.tx_restante = 8;
    d.ctl._alerta_emergencia(2145999, "Accidente múltiple en la autovía, kilómetro 312");
}

void Refresco(benchmark::State& st) {
    Mesa m(1000);
    int n = 0;
    for (auto _ : st) {
        st.PauseTiming();
        for (int i = 0; i < 50; ++i) {
            switch (i % 3) {
                case 0:
                    m.d->cli.eventos.poner(evento::ESCUCHADO,
                                           Escuchado{{2145, 2145100 + i, std::nullopt, nullptr, nullptr}, 4, 1.7e9 + n});
                    break;
                case 1:
                    m.d->cli.eventos.poner(evento::AVISO, "Aviso " + std::to_string(n));
                    break;
                default:
                    m.d->cli.eventos.poner(evento::TX, false);
            }
            ++n;
        }
        st.ResumeTiming();
        m.d->ctl._refrescar();
    }
}
BENCHMARK(Refresco)->Unit(benchmark::kMicrosecond);

void RefrescoEnCalma(benchmark::State& st) {
    Mesa m(1000);
    for (auto _ : st) m.d->ctl._refrescar();
}
BENCHMARK(RefrescoEnCalma)->Unit(benchmark::kMicrosecond);

void PintaEstadoOcupada(benchmark::State& st) {
    Mesa m(1000);
    ocupada(*m.d);
    for (auto _ : st) m.d->_pinta_estado();
}
BENCHMARK(PintaEstadoOcupada)->Unit(benchmark::kMicrosecond);

void TickMedidores(benchmark::State& st) {
    Mesa m(1000);
    ocupada(*m.d);
    double v = 0;
    for (auto _ : st) {
        m.d->cli.tx_nivel = v;
        m.d->cli.rx_nivel = 1.0 - v;
        v = v > 0.9 ? 0.0 : v + 0.07;
        m.d->_tick_vu();
    }
}
BENCHMARK(TickMedidores)->Unit(benchmark::kMicrosecond);

// A callsign of 20 000 characters, as a broken or hostile network may send.
std::string indicativo_largo(char marca) {
    std::string s;
    while (s.size() < 20000) s += std::string("EA5") + marca + "-" + std::to_string(s.size()) + " ";
    s.resize(20000);
    return s;
}

// Fitting it into the name's place on the radio view (the widest font of
// the cut, at 1500 pixels).
void CabeNombreLargo(benchmark::State& st) {
    bench::aplicacion_qt();
    QFont f(QStringLiteral("Segoe UI"));
    f.setPointSize(19);
    f.setBold(true);
    const QString largo = QString::fromStdString(indicativo_largo('A'));
    for (auto _ : st) benchmark::DoNotOptimize(pintura::cabe_en(largo, f, 274));
    st.counters["letras"] = static_cast<double>(largo.size());
}
BENCHMARK(CabeNombreLargo)->Unit(benchmark::kMicrosecond);

// The status repaint while two units with such callsigns talk in turn: each
// repaint fits a new name.
void PintaEstadoNombresLargos(benchmark::State& st) {
    Mesa m(1000);
    const std::string rx[2] = {Json{{"t", "rx"},
                                    {"on", true},
                                    {"gssi", 2145},
                                    {"source", 2145801},
                                    {"callsign", indicativo_largo('A')}}
                                   .dump(),
                               Json{{"t", "rx"},
                                    {"on", true},
                                    {"gssi", 2145},
                                    {"source", 2145802},
                                    {"callsign", indicativo_largo('B')}}
                                   .dump()};
    int i = 0;
    for (auto _ : st) {
        st.PauseTiming();
        m.d->cli._control(rx[i++ % 2]);
        st.ResumeTiming();
        m.d->_pinta_estado();
    }
}
BENCHMARK(PintaEstadoNombresLargos)->Unit(benchmark::kMicrosecond);

void RenderRadio(benchmark::State& st) {
    Mesa m(static_cast<int>(st.range(0)));
    ocupada(*m.d);
    m.d->ctl.panel = Panel::unidades;
    for (auto _ : st) m.d->render(static_cast<double>(st.range(0)));
}
BENCHMARK(RenderRadio)->Arg(620)->Arg(1000)->Arg(1500)->Unit(benchmark::kMillisecond);

}  // namespace
