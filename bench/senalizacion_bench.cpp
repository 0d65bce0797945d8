// How many incoming signalling messages per second the handler `_control`
// gets through, by message kind, on the network thread's path (parse, state
// change, events). The events are drained every 256 messages, as the
// console's refresh would.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/senalizacion/senalizacion.h"

namespace {

using corvane::Senalizacion;

// Runs the given messages through one Senalizacion kept for the whole run, so state set by one
// message is still there for the next, as on the network thread.
void corre(benchmark::State& state, const std::vector<std::string>& mensajes) {
    Senalizacion s;
    size_t n = 0;
    for (auto _ : state) {
        for (const auto& m : mensajes) s._control(m);
        n += mensajes.size();
        // Drains about once per 256 messages while mensajes holds at most 256. With 3 messages, n
        // goes from 255 to 258, and 258 % 256 = 2 < 3 drains once.
        if (n % 256 < mensajes.size()) benchmark::DoNotOptimize(s.eventos.drena());
    }
    // Counts messages, not loop passes: Llamada reports four items per pass.
    state.SetItemsProcessed(int64_t(n));
}

void Recepcion(benchmark::State& state) {
    corre(state, {R"({"t": "rx", "on": true, "gssi": 214, "source": 214001, "callsign": "EA1ABC", "name": "Ana", "flag": "es"})",
                  R"({"t": "rx", "on": false, "gssi": 214})"});
}

void SdsEntrante(benchmark::State& state) {
    corre(state, {R"({"t": "sds", "dir": "in", "source": 214002, "sourceCallsign": "EA2X", "text": "Prueba de mensaje corto", "group": false, "ts": 1700000000000})"});
}

void Llamada(benchmark::State& state) {
    corre(state, {R"({"t": "call", "state": "ringing", "issi": 214003, "callsign": "EA3Z", "half": true})",
                  R"({"t": "call", "state": "connected"})", R"({"t": "call", "state": "floor", "grant": true})",
                  R"({"t": "call", "state": "ended"})"});
}

void Tx(benchmark::State& state) { corre(state, {R"({"t": "tx", "on": true})", R"({"t": "tx", "on": false})"}); }

// Input that is not valid JSON, so each call times how _control handles a parse that fails.
void JsonRoto(benchmark::State& state) { corre(state, {R"({"t": "rx", "on": tru)"}); }

// A "state" message listing `range(0)` units.
void Estado(benchmark::State& state) {
    std::string m = R"({"t": "state", "groups": [{"gssi": 214, "name": "Nacional"}, {"gssi": 21469, "name": "Zona"}], "units": [)";
    for (int k = 0; k < state.range(0); ++k) {
        // No comma before the first unit, which keeps the array valid JSON.
        if (k) m += ", ";
        m += R"({"issi": )" + std::to_string(214000 + k) + R"(, "callsign": "EA)" + std::to_string(k) +
             R"(", "name": "Unidad", "flag": "es", "hotspot": "pasarela", "groups": [214, 21469]})";
    }
    m += "]}";
    corre(state, {m});
    // The vector holds just this one message, so bytes are iterations times its length.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(m.size()));
}

BENCHMARK(Recepcion);
BENCHMARK(SdsEntrante);
BENCHMARK(Llamada);
BENCHMARK(Tx);
BENCHMARK(JsonRoto);
// The message grows with the unit count, showing how cost scales with size.
BENCHMARK(Estado)->Arg(10)->Arg(100)->Arg(1000);

}  // namespace
