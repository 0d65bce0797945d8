// Costs of the radio shell's drawing: a full redraw at three widths, one step
// of a corner-grip drag (positions, cheap background, shape), the release's
// shape, the front's preparation at start and one LED. Offscreen platform.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QGraphicsScene>
#include <QTemporaryDir>
#include <cstdlib>
#include <memory>

#include "aplicacion_qt.h"
#include "platform/volumen.h"
#include "ui_shell/artwork.h"
#include "ui_shell/radio_shell.h"

using namespace corvane;

namespace {

QApplication& app() {
    return bench::aplicacion_qt();
}

// A radio front of the real size with a busy picture, so that no resampling
// step has it easy.
const std::filesystem::path& foto() {
    static QTemporaryDir dir;
    static std::filesystem::path p = [] {
        QImage img(1311, 730, QImage::Format_RGB32);
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                img.setPixel(x, y, qRgb((x * 7) & 0xff, (y * 5) & 0xff, (x ^ y) & 0xff));
        const QString f = dir.filePath("radio_frontal.png");
        img.save(f);
        return std::filesystem::path(f.toStdString());
    }();
    return p;
}

// The shell with a screen's worth of items drawn by the subclass, like the
// dispatcher's: panels, texts and LEDs.
class Shell : public RadioShell {
public:
    explicit Shell(int ancho)
        : RadioShell(ancho, Opciones{foto(), std::make_unique<platform::VolumenFake>()}) {}
    using RadioShell::_rescale;

protected:
    void dibujar_pantalla() override {
        for (Caja z : {G1, G2, G3, LOG})
            rr(X(z.x0), Y(z.y0), X(z.x1), Y(z.y1), Z(10), Estilo{GALLETA, LINEA, 1, {}});
        for (int i = 0; i < 40; ++i)
            texto(X(840), Y(240 + i * 8), QStringLiteral("12:00:%1 ISSI 2140001 TG 214").arg(i), fuente(9),
                  QString(TXT), Ancla::nw);
        for (int i = 0; i < 6; ++i) {
            QImage led = led_img(static_cast<int>(Z(14)), QColor(VERDE), i % 2 == 0);
            _imgs.push_back(QPixmap::fromImage(led));
            auto* item = lienzo()->addPixmap(_imgs.back());
            item->setOffset(-led.width() / 2.0, -led.height() / 2.0);
            item->setPos(X(300 + i * 30), Y(650));
        }
    }
};

void BM_RenderCompleto(benchmark::State& st) {
    app();
    Shell s(static_cast<int>(st.range(0)));
    s.show();
    for (auto _ : st) s.render(static_cast<double>(st.range(0)));
    st.counters["items"] = static_cast<double>(s.lienzo()->items().size());
}
BENCHMARK(BM_RenderCompleto)->Arg(620)->Arg(1000)->Arg(1500)->Unit(benchmark::kMillisecond);

// One motion of a grip: the window grows or shrinks by a few pixels.
void BM_PasoDeGrip(benchmark::State& st) {
    app();
    Shell s(static_cast<int>(st.range(0)));
    s.show();
    s.render();
    int paso = 0;
    for (auto _ : st) s._rescale(st.range(0) + ((paso++ % 2) ? 6 : 0), false);
}
BENCHMARK(BM_PasoDeGrip)->Arg(620)->Arg(1000)->Arg(1494)->Unit(benchmark::kMillisecond);

void BM_FormaDeLaVentana(benchmark::State& st) {
    app();
    Shell s(static_cast<int>(st.range(0)));
    s.show();
    s.render();
    for (auto _ : st) s.actualizar_forma();
}
BENCHMARK(BM_FormaDeLaVentana)->Arg(1000)->Arg(1500)->Unit(benchmark::kMillisecond);

void BM_BgPhoto(benchmark::State& st) {
    app();
    const Fondo f = cargar_fondo(foto());
    const double sc = 1500 / 1159.0;
    for (auto _ : st) benchmark::DoNotOptimize(_bg_photo(f, sc, st.range(0) != 0));
}
BENCHMARK(BM_BgPhoto)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_CargarFondo(benchmark::State& st) {
    app();
    for (auto _ : st) benchmark::DoNotOptimize(cargar_fondo(foto()));
}
BENCHMARK(BM_CargarFondo)->Unit(benchmark::kMillisecond);

void BM_Led(benchmark::State& st) {
    app();
    for (auto _ : st) benchmark::DoNotOptimize(led_img(static_cast<int>(st.range(0)), QColor(VERDE), true));
}
BENCHMARK(BM_Led)->Arg(14)->Arg(24)->Unit(benchmark::kMicrosecond);

}  // namespace
