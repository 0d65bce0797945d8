// What the map's repaint costs in the tile store: a memory hit, a
// placeholder made from a parent in memory, and decoding a stored tile.
#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QImage>

#include "core/mapa/mapa.h"
#include "ui_map/teselas.h"

namespace {

using corvane::TILE;
using corvane::detail::Teselas;

QImage rampa() {
    QImage img(TILE, TILE, QImage::Format_RGB888);
    for (int y = 0; y < TILE; ++y)
        for (int x = 0; x < TILE; ++x) img.setPixelColor(x, y, QColor(x, y, (x + y) / 2));
    return img;
}

void BM_AciertoEnMemoria(benchmark::State& st) {
    // Fills 100 tiles at zoom 12, x 0 to 99 and y 7, before timing, and cycles get over them.
    Teselas t({std::filesystem::temp_directory_path() / "corvane-bench-mapa", {}, 12000});
    const QImage img = rampa();
    for (int i = 0; i < 100; ++i) t._guarda({"Mapa", 12, i, 7}, img);
    int x = 0;
    for (auto _ : st) {
        benchmark::DoNotOptimize(t.get(12, x, 7));
        x = (x + 1) % 100;
    }
    // Closes the store after the loop, outside the timing.
    t.cerrar();
}
BENCHMARK(BM_AciertoEnMemoria);

void BM_Placeholder(benchmark::State& st) {
    const QImage padre = rampa();
    int x = 0;
    for (auto _ : st) {
        // x runs 0 to 3 and x / 2 gives 0, 0, 1, 1, so the calls go through (0,0), (1,0), (2,1),
        // (3,1).
        benchmark::DoNotOptimize(corvane::detail::cuarto_ampliado(padre, x, x / 2));
        x = (x + 1) % 4;
    }
}
BENCHMARK(BM_Placeholder);

void BM_DecodificaPng(benchmark::State& st) {
    QByteArray png;
    QBuffer buf(&png);
    buf.open(QIODevice::WriteOnly);
    rampa().save(&buf, "PNG");
    // The PNG is encoded once before the loop; only decoding is timed, and the bytes counter gives
    // its size.
    for (auto _ : st) benchmark::DoNotOptimize(corvane::detail::decodifica(png));
    st.counters["bytes"] = static_cast<double>(png.size());
}
BENCHMARK(BM_DecodificaPng);

}  // namespace
