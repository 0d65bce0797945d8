// What the map window costs: one paint of a full view of tiles in memory with
// 200 units and a 200-point track (the canvas update alone, and with the
// frame drawn), a drag of 100 steps painted at every step, and the resident
// size with the map open after panning across 500 tiles
// served from 127.0.0.1. Offscreen platform, window 980 × 660.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QGraphicsItem>
#include <QGraphicsView>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "aplicacion_qt.h"
#include "core/ajustes/config.h"
#include "core/comun/numeros.h"
#include "core/senalizacion/senalizacion.h"
#include "net/dispatch_client.h"
#include "servidor_teselas.h"
#include "ui_map/dialogo_mapa.h"
#include "ui_map/panel_mapa.h"
#include "ui_shell/lienzo.h"

using namespace corvane;

namespace {

QApplication& app() {
    return bench::aplicacion_qt();
}

void bombea(int ms) {
    QElapsedTimer t;
    t.start();
    do QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    while (t.elapsed() < ms);
}

// A tile with some detail, so that nothing about it is cheaper than a map's.
QImage tesela(int semilla) {
    QImage img(TILE, TILE, QImage::Format_RGB888);
    for (int y = 0; y < TILE; ++y)
        for (int x = 0; x < TILE; ++x)
            img.setPixel(
                x, y,
                qRgb((x * 3 + semilla * 17) & 0xff, (y * 5 + semilla) & 0xff, ((x ^ y) + semilla) & 0xff));
    return img;
}

std::string png(const QImage& img) {
    QByteArray datos;
    QBuffer buf(&datos);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "PNG");
    return datos.toStdString();
}

// A map window with every visible tile in memory, 200 units in view and a
// 200-point track. No request leaves the machine: the tile servers are a
// closed port on 127.0.0.1.
struct Vista {
    QTemporaryDir dir;
    std::unique_ptr<Config> cfg;
    Senalizacion cli;
    QWidget* ventana = nullptr;
    Mapa* m = nullptr;

    Vista() {
        app();
        cfg = std::make_unique<Config>(std::filesystem::path(dir.path().toStdString()));
        cfg->audio.pon(ajuste::GPS_LAT, 39.47);
        cfg->audio.pon(ajuste::GPS_LON, -0.38);
        OpcionesMapa op;
        for (const Capa& c : CAPAS) op.teselas.bases[std::string(c.nombre)] = "http://127.0.0.1:9";
        ventana = dialogo_mapa(nullptr, cli, *cfg, op);
        m = ventana->findChild<Mapa*>();
        bombea(50);
        const auto c = detail::lonlat_a_pixel(m->lat, m->lon, m->z);
        const QSize t = m->tam_lienzo();
        const RangoTeselas r = teselas_visibles(c.x - t.width() / 2.0 - TILE, c.y - t.height() / 2.0 - TILE,
                                                t.width() + 2 * TILE, t.height() + 2 * TILE);
        int k = 0;
        for (long long x = r.col0; x <= r.col1; ++x)
            for (long long y = r.fila0; y <= r.fila1; ++y)
                m->tes._guarda({"Mapa", m->z, int(x), int(y)}, tesela(k++));
        for (int i = 0; i < 200; ++i) {
            const auto p =
                detail::pixel_a_lonlat(c.x + (i % 20 - 10) * 36.0, c.y + (i / 20 - 5) * 52.0, m->z);
            m->unidades.push_back({2140000 + i, p.lat, p.lon, "EA" + std::to_string(i) + "SIM", "Unidad", 40,
                                   45, "2024-03-01T12:00:00Z"});
        }
        m->traza_issi = 2140000;
        for (int i = 0; i < 200; ++i) {
            const auto p = detail::pixel_a_lonlat(c.x - 300 + i * 3.0, c.y + 150 * std::sin(i / 15.0), m->z);
            m->traza.push_back({p.lat, p.lon, 40, 45, "2024-03-01T12:00:00Z"});
        }
        m->_pinta(false);
        m->lienzo()->viewport()->repaint();
    }
    ~Vista() { delete ventana; }
};

Vista& vista() {
    static Vista v;
    return v;
}

// Counts the frames drawn on a widget.
class CuentaCuadros : public QObject {
public:
    int n = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++n;
        return false;
    }
};

CuentaCuadros& cuadros_de(QWidget* vp) {
    static CuentaCuadros* cuenta = [vp] {
        auto* c = new CuentaCuadros;
        vp->installEventFilter(c);
        return c;
    }();
    return *cuenta;
}

// What the event loop does after a paint: the scene's bookkeeping of the
// items just changed, and one frame drawn. The canvas asks for its frame
// itself when an item moved; otherwise the frame is drawn here, so that each
// call draws exactly one.
void dibuja_un_cuadro(QWidget* vp) {
    CuentaCuadros& cuenta = cuadros_de(vp);
    const int antes = cuenta.n;
    QCoreApplication::sendPostedEvents();
    if (cuenta.n == antes) vp->repaint();
}

void BM_PintaVistaCompleta(benchmark::State& st) {
    Vista& v = vista();
    CuentaCuadros& cuenta = cuadros_de(v.m->lienzo()->viewport());
    const int antes = cuenta.n;
    for (auto _ : st) {
        v.m->_pinta(false);
        // What the event loop does between two paints: the scene's own
        // bookkeeping of the items just changed (no frame is drawn).
        QCoreApplication::sendPostedEvents();
    }
    st.counters["items"] = double(v.m->lienzo()->scene()->items().size());
    st.counters["cuadros_por_pintado"] = double(cuenta.n - antes) / double(st.iterations());
}
BENCHMARK(BM_PintaVistaCompleta)->Unit(benchmark::kMillisecond);

// The same view moved by one pixel and back at each paint: every tile and
// overlay item moves.
void BM_PintaVistaDesplazada(benchmark::State& st) {
    Vista& v = vista();
    CuentaCuadros& cuenta = cuadros_de(v.m->lienzo()->viewport());
    const int antes = cuenta.n;
    const double lon0 = v.m->lon;
    const double paso = detail::pixel_a_lonlat(1, 0, v.m->z).lon - detail::pixel_a_lonlat(0, 0, v.m->z).lon;
    int i = 0;
    for (auto _ : st) {
        v.m->lon = lon0 + ((i++ & 1) ? paso : 0);
        v.m->_pinta(false);
        QCoreApplication::sendPostedEvents();
    }
    v.m->lon = lon0;
    st.counters["cuadros_por_pintado"] = double(cuenta.n - antes) / double(st.iterations());
}
BENCHMARK(BM_PintaVistaDesplazada)->Unit(benchmark::kMillisecond);

void BM_PintaYDibujaElCuadro(benchmark::State& st) {
    Vista& v = vista();
    for (auto _ : st) {
        v.m->_pinta(false);
        dibuja_un_cuadro(v.m->lienzo()->viewport());
    }
    st.counters["ancho"] = v.m->tam_lienzo().width();
    st.counters["alto"] = v.m->tam_lienzo().height();
}
BENCHMARK(BM_PintaYDibujaElCuadro)->Unit(benchmark::kMillisecond);

double cpu_hilo_ms() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Each step moves the pointer 4 pixels and is painted and drawn, as when the
// steps come 50 ms or more apart: 50 steps one way and 50 back, from the view
// the other figures measure, so every step shows the same tiles and units.
// The counters give the steps' median, 99th percentile and worst time, as
// wall time and as the thread's CPU time (on a loaded machine the wall time
// also holds the waits for a core).
void BM_Arrastre100Pasos(benchmark::State& st) {
    Vista& v = vista();
    QWidget* vp = v.m->lienzo()->viewport();
    auto raton = [&](QEvent::Type tipo, QPoint p, Qt::MouseButton b, Qt::MouseButtons bs) {
        QMouseEvent e(tipo, QPointF(p), QPointF(vp->mapToGlobal(p)), b, bs, Qt::NoModifier);
        QApplication::sendEvent(vp, &e);
    };
    const double lat0 = v.m->lat, lon0 = v.m->lon;
    std::vector<double> pared_ms, cpu_ms;
    for (auto _ : st) {
        QPoint p(300, 300);
        raton(QEvent::MouseButtonPress, p, Qt::LeftButton, Qt::LeftButton);
        for (int i = 0; i < 100; ++i) {
            const auto t0 = std::chrono::steady_clock::now();
            const double c0 = cpu_hilo_ms();
            p.rx() += i < 50 ? 4 : -4;
            raton(QEvent::MouseMove, p, Qt::NoButton, Qt::LeftButton);
            v.m->_pinta(false);
            dibuja_un_cuadro(vp);
            cpu_ms.push_back(cpu_hilo_ms() - c0);
            pared_ms.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        }
        st.PauseTiming();
        raton(QEvent::MouseButtonRelease, p, Qt::LeftButton, Qt::NoButton);
        v.m->lat = lat0;
        v.m->lon = lon0;
        st.ResumeTiming();
    }
    auto cifras = [&](std::vector<double>& x, const std::string& nombre) {
        std::sort(x.begin(), x.end());
        st.counters[nombre + "_mediana_ms"] = x[x.size() / 2];
        st.counters[nombre + "_p99_ms"] = x[x.size() * 99 / 100];
        st.counters[nombre + "_max_ms"] = x.back();
    };
    st.counters["cuadros"] = double(pared_ms.size());
    cifras(pared_ms, "pared");
    cifras(cpu_ms, "cpu");
}
BENCHMARK(BM_Arrastre100Pasos)->Iterations(10)->Unit(benchmark::kMillisecond);

double kib_de(const std::string& campo) {
    std::ifstream f("/proc/self/status");
    std::string linea;
    while (std::getline(f, linea))
        if (linea.rfind(campo + ":", 0) == 0) {
            // "VmRSS:   23456 kB": the number, whatever the locale.
            std::string resto = linea.substr(campo.size() + 1);
            if (const auto kb = resto.find("kB"); kb != std::string::npos) resto.resize(kb);
            return lee_real(resto).value_or(0);
        }
    return 0;
}

// The console's client and a map window over a root window; the map is
// dragged a tile at a time, waiting for each view's tiles, until 500
// different tiles have been fetched, decoded and shown.
void BM_MemoriaTrasRecorrer500Teselas(benchmark::State& st) {
    app();
    test::ServidorTeselas srv;
    srv.por_defecto({200, png(tesela(7))});
    QTemporaryDir dir;
    Config cfg(std::filesystem::path(dir.path().toStdString()));
    cfg.audio.pon(ajuste::GPS_LAT, 39.47);
    cfg.audio.pon(ajuste::GPS_LON, -0.38);
    const double antes_kib = kib_de("VmRSS");
    for (auto _ : st) {
        // The console's client on a root window; the radio front itself is
        // measured by shell_bench.
        QWidget raiz;
        raiz.resize(1000, 560);
        raiz.show();
        DispatchClient cli(cfg);
        bombea(200);
        OpcionesMapa op;
        for (const Capa& c : CAPAS) op.teselas.bases[std::string(c.nombre)] = srv.base();
        QWidget* v = dialogo_mapa(&raiz, cli, cfg, op);
        Mapa* m = v->findChild<Mapa*>();
        QWidget* vp = m->lienzo()->viewport();
        auto raton = [&](QEvent::Type tipo, QPoint p, Qt::MouseButton b, Qt::MouseButtons bs) {
            QMouseEvent e(tipo, QPointF(p), QPointF(vp->mapToGlobal(p)), b, bs, Qt::NoModifier);
            QApplication::sendEvent(vp, &e);
        };
        int pasos = 0;
        int direccion = 0;
        while (srv.peticiones() < 500 && pasos < 400) {
            // East along a row of tiles, then one row south, and back west.
            const QPoint a(400, 300);
            const QPoint b = (pasos % 12 == 11) ? QPoint(400, 300 - TILE)
                                                : QPoint(direccion ? 400 + TILE : 400 - TILE, 300);
            if (pasos % 12 == 11) direccion = !direccion;
            raton(QEvent::MouseButtonPress, a, Qt::LeftButton, Qt::LeftButton);
            raton(QEvent::MouseMove, (a + b) / 2, Qt::NoButton, Qt::LeftButton);
            raton(QEvent::MouseMove, b, Qt::NoButton, Qt::LeftButton);
            raton(QEvent::MouseButtonRelease, b, Qt::LeftButton, Qt::NoButton);
            ++pasos;
            for (int i = 0; i < 100; ++i) {
                bombea(20);
                if (items_con_tag(m->lienzo()->scene(), QStringLiteral("provisional")).isEmpty()) break;
            }
        }
        bombea(300);
        st.counters["teselas_bajadas"] = srv.peticiones();
        st.counters["teselas_en_memoria"] = double(m->tes.tamano_memoria());
        st.counters["pasos"] = pasos;
        st.counters["rss_mb"] = kib_de("VmRSS") / 1024.0;
        st.counters["rss_pico_mb"] = kib_de("VmHWM") / 1024.0;
        st.counters["rss_antes_mb"] = antes_kib / 1024.0;
        v->close();
        bombea(50);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}
BENCHMARK(BM_MemoriaTrasRecorrer500Teselas)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
