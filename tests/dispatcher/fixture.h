#pragma once

// The console's main window on the offscreen platform, with a temporary data
// folder, a keyboard and tones of the test's own, and boxes answered by the
// test. Optionally connected to a corvane-sim on 127.0.0.1.

#include <QApplication>
#include <QAction>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGraphicsItem>
#include <QGraphicsScene>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QNetworkProxyFactory>
#include <QUrl>
#include <chrono>
#include <cmath>
#include <deque>
#include <memory>
#include <mutex>
#include <numbers>
#include <string>
#include <vector>

#include "core/ajustes/config.h"
#include "core/sonido/wav.h"
#include "core/sonido/wave_headless.h"
#include "platform/fake/ptt_fake.h"
#include "platform/sistema.h"
#include "platform/volumen.h"
#include "simulador.h"
#include "temp_dir.h"
#include "ui_main/dispatcher.h"
#include "ui_main/marco.h"
#include "ui_main/vista_privada.h"
#include "ui_main/vista_radio.h"
#include "ui_main/vista_sds.h"

namespace corvane::test {

// Runs the event loop until the condition holds.
template <class F>
bool hasta(F cond, int ms = 8000) {
    QElapsedTimer t;
    t.start();
    while (!cond() && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return cond();
}

inline void gira(int ms) {
    QElapsedTimer t;
    t.start();
    do QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    while (t.elapsed() < ms);
}

// The console's monitor list has reached the simulator: from then on its
// groups' traffic comes to it.
inline bool espera_monitor(Simulador& sim) {
    return sim
        .espera(
            [](const Json& e) {
                return e.value("evento", "") == "recibido" &&
                       e.value("texto", "").find("monitor") != std::string::npos;
            },
            std::chrono::seconds(10))
        .has_value();
}

// A voiced sound of a few seconds: a 140 Hz buzz with falling harmonics,
// enough for the codec to carry and the meter to read.
inline void escribe_zumbido(const std::filesystem::path& ruta, double segundos) {
    std::vector<int16_t> x(static_cast<size_t>(8000 * segundos));
    for (size_t i = 0; i < x.size(); ++i) {
        double v = 0;
        for (int h = 1; h < 20; ++h) v += std::sin(2 * std::numbers::pi * 140.0 * h * double(i) / 8000.0) / h;
        x[i] = static_cast<int16_t>(9000 * v);
    }
    WavWriter w;
    ASSERT_TRUE(w.open(ruta, 1, 16, 8000));
    ASSERT_TRUE(w.write(std::span<const int16_t>(x)));
    ASSERT_TRUE(w.close());
}

// Types into a widget as a keyboard would, key by key; Return at the end
// when asked.
inline void teclea(QWidget* w, const QString& texto, bool intro = false) {
    for (const QChar c : texto) {
        QKeyEvent p(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(w, &p);
        QKeyEvent r(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(w, &r);
    }
    if (intro) {
        QKeyEvent p(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
        QCoreApplication::sendEvent(w, &p);
        QKeyEvent r(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
        QCoreApplication::sendEvent(w, &r);
    }
}

// The same path whatever separators each side writes (Qt's URLs use "/"
// on Windows too).
inline bool misma_ruta(const std::string& utf8, const std::filesystem::path& p) {
    return platform::ruta_de_utf8(utf8).lexically_normal() == p.lexically_normal();
}

// Every box and question the console shows, as "titulo: texto".
// From the first console window on, the test process reaches only
// 127.0.0.1: any other address goes to a proxy on a closed local port and
// fails at once (the map's tile servers, for one). Installed once; Qt owns it.
class SoloLocal : public QNetworkProxyFactory {
public:
    static void instala() {
        static const bool hecho = [] {
            QNetworkProxyFactory::setApplicationProxyFactory(new SoloLocal);
            return true;
        }();
        (void)hecho;
    }
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery& q) override {
        const QString h = q.peerHostName();
        if (h == QLatin1String("127.0.0.1") || h == QLatin1String("localhost"))
            return {QNetworkProxy::NoProxy};
        return {QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), 9)};
    }
};

class CajasPrueba : public Cajas {
public:
    void informa(QWidget*, const QString& t, const QString& x) override { pon("info " + t + ": " + x); }
    void error(QWidget*, const QString& t, const QString& x) override { pon("error " + t + ": " + x); }
    bool pregunta(QWidget*, const QString& t, const QString& x) override {
        pon("pregunta " + t + ": " + x);
        return si;
    }
    bool aviso_legal(QWidget*, Config&) override {
        pon("legal");
        return acepta_legal;
    }
    bool dialogo_perfil(QWidget*, Config& cfg, bool primera, bool nuevo) override {
        pon(QStringLiteral("perfil %1 %2").arg(primera).arg(nuevo));
        return perfil ? perfil(cfg) : false;
    }
    std::vector<QString> saca() {
        std::lock_guard g(m);
        return std::exchange(l, {});
    }

    bool si = true;
    bool acepta_legal = true;
    std::function<bool(Config&)> perfil;

private:
    void pon(const QString& s) {
        std::lock_guard g(m);
        l.push_back(s);
    }
    std::mutex m;
    std::vector<QString> l;
};

struct Tonos {
    std::mutex m;
    std::vector<std::pair<int, int>> notas;
};

// A second party on the simulator without a window: a bare client logged in
// as the simulator's second user, with a microphone that plays `micro`'s
// file (silence by default) and a speaker that throws what it plays away.
class OtraParte {
public:
    explicit OtraParte(Simulador& sim) {
        Perfil p;
        p.nombre = "Otra";
        p.servidor = "127.0.0.1";
        p.puerto = sim.puerto();
        p.tls = false;
        p.usuario = std::to_string(Simulador::ISSI_2);
        p.password = Simulador::CLAVE;
        p.gssis = "2145";
        p.callsign = "EA2BCD";
        DependenciasVoz voz;
        voz.wave = [m = micro,
                    s = altavoz](platform::WaveDirection sentido) -> std::shared_ptr<platform::WaveBackend> {
            if (sentido == platform::WaveDirection::captura) return m;
            return s;
        };
        voz.tono = [](int, int) {};
        cli.pon_audio(voz);
        cli.connect(p);
    }
    ~OtraParte() { cli.disconnect(); }

    TempDir dir;
    Config cfg{dir.path()};
    std::shared_ptr<WaveArchivo> micro = std::make_shared<WaveArchivo>();
    std::shared_ptr<WaveNula> altavoz = std::make_shared<WaveNula>();
    DispatchClient cli{cfg};
};

class ConsolaVentana {
public:
    struct Preparacion {
        int ancho = 1000;
        Json ventana;         // the stored geometry; null: only `ancho`
        std::string carpeta;  // the data folder inside the temporary one (UTF-8); empty: that one
    };

    // `sim`: a profile for that simulator (user 214001) and the notice accepted.
    explicit ConsolaVentana(Simulador* sim = nullptr, int ancho = 1000)
        : ConsolaVentana(sim, Preparacion{ancho, nullptr, {}}) {}
    // `recursos`: where the program's own data lies; null: the program's own folder.
    // `antes`: run on the data folder before the window is made (files of an earlier run).
    ConsolaVentana(Simulador* sim, const Preparacion& prep,
                   std::function<std::optional<std::filesystem::path>()> recursos = {},
                   const std::function<void(const std::filesystem::path&)>& antes = {})
        : datos(prep.carpeta.empty() ? dir.path() : dir.path() / platform::ruta_de_utf8(prep.carpeta)) {
        const int ancho = prep.ancho;
        SoloLocal::instala();
        if (sim) {
            Perfil p;
            p.nombre = "Prueba";
            p.servidor = "127.0.0.1";
            p.puerto = sim->puerto();
            p.tls = false;
            p.usuario = std::to_string(Simulador::ISSI);
            p.password = Simulador::CLAVE;
            p.gssis = "2145, 214, 21469";
            p.callsign = "EA5DEM";
            cfg.perfiles = {p};
            cfg.seleccion = p.nombre;
        }
        cfg.audio.set("legal_ok", true);
        cfg.audio.set("ptt_vk", 120);  // F9
        cfg.ventana = prep.ventana.is_object() ? prep.ventana : Json{{"ancho", ancho}};
        cfg.guardar();
        if (antes) antes(datos);

        RadioShell::Opciones o;
        o.volumen = std::make_unique<platform::VolumenFake>();
        Dispatcher::Extras e;
        e.teclado = [t = teclado] { return t; };
        e.cajas = cajas;
        e.abre_url = [u = urls](const QUrl& url) { u->push_back(url.toLocalFile().toStdString()); };
        e.recursos = std::move(recursos);
        const auto e_tono = [n = tonos](int f, int ms) {
            std::lock_guard g(n->m);
            n->notas.emplace_back(f, ms);
        };
        e.consola.tono = e_tono;
        d = std::make_unique<Dispatcher>(cfg, std::move(o), std::move(e));
        // No sound card here: a microphone that plays a file (silence by
        // default) and a speaker that keeps a device's pace.
        DependenciasVoz voz;
        voz.wave = [m = micro,
                    s = altavoz](platform::WaveDirection sentido) -> std::shared_ptr<platform::WaveBackend> {
            if (sentido == platform::WaveDirection::captura) return m;
            return s;
        };
        voz.tono = e_tono;
        d->cli.pon_audio(voz);
        d->show();
    }
    ~ConsolaVentana() {
        d.reset();
        QCoreApplication::processEvents();
    }

    // A left click at a point of the radio photograph.
    void clic(double x, double y) {
        pulsa(x, y);
        suelta(x, y);
    }
    void pulsa(double x, double y) { envia(QEvent::MouseButtonPress, x, y, Qt::LeftButton); }
    // The context menu (the right button) at a point of the photograph, and
    // the item of the menu it opened with this text, triggered.
    void menu_contextual(double x, double y, const QString& item) {
        const QPoint local(qRound(d->X(x)), qRound(d->Y(y)));
        QContextMenuEvent e(QContextMenuEvent::Mouse, local, local + d->geometry().topLeft());
        QCoreApplication::sendEvent(d->viewport(), &e);
        ASSERT_TRUE(d->menu_) << "no menu at " << x << "," << y;
        for (QAction* a : d->menu_->actions())
            if (a->text() == item) {
                a->trigger();
                d->menu_->close();
                return;
            }
        ADD_FAILURE() << "no item " << item.toStdString();
    }
    void suelta(double x, double y) { envia(QEvent::MouseButtonRelease, x, y, Qt::NoButton); }
    // The pointer, held down, moved `dx`, `dy` screen pixels from where it
    // was last pressed (the window may have moved or changed size since).
    void arrastra(double dx, double dy) {
        const QPointF global = inicio_ + QPointF(dx, dy);
        const QPointF local = global - QPointF(d->geometry().topLeft());
        QMouseEvent e(QEvent::MouseMove, local, local, global, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(d->viewport(), &e);
    }

    // The embedded field bound to a form value of the controller.
    QLineEdit* campo(std::string Consola::*var) const {
        for (const auto& c : d->_widgets)
            if (c.var == var) return c.edit;
        return nullptr;
    }

    // The texts on the canvas right now.
    QStringList textos() const {
        QStringList r;
        for (auto* i : d->lienzo()->items())
            if (auto* t = dynamic_cast<QGraphicsSimpleTextItem*>(i)) r << t->text();
        return r;
    }

    TempDir dir;
    std::filesystem::path datos;
    Config cfg{datos};
    std::shared_ptr<platform::fake::TecladoFake> teclado = std::make_shared<platform::fake::TecladoFake>();
    std::shared_ptr<CajasPrueba> cajas = std::make_shared<CajasPrueba>();
    std::shared_ptr<Tonos> tonos = std::make_shared<Tonos>();
    // Folders handed to the desktop's file manager.
    std::shared_ptr<std::vector<std::string>> urls = std::make_shared<std::vector<std::string>>();
    std::shared_ptr<WaveArchivo> micro = std::make_shared<WaveArchivo>();
    std::shared_ptr<WaveNula> altavoz = std::make_shared<WaveNula>();
    std::unique_ptr<Dispatcher> d;

private:
    void envia(QEvent::Type tipo, double x, double y, Qt::MouseButtons botones) {
        const QPointF local(d->X(x), d->Y(y));
        const QPointF global = local + QPointF(d->geometry().topLeft());
        if (tipo == QEvent::MouseButtonPress) inicio_ = global;
        QMouseEvent e(tipo, local, local, global, Qt::LeftButton, botones, Qt::NoModifier);
        QCoreApplication::sendEvent(d->viewport(), &e);
    }
    QPointF inicio_;
};

}  // namespace corvane::test
