#pragma once

// The real console program on a private X server against corvane-sim on
// 127.0.0.1, driven as a person would with xdotool and judged from outside:
// what the Linux end-to-end test and the one of the Windows build under Wine
// share. The fixture starts the console; each test program says how.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "core/ajustes/config.h"
#include "core/sonido/wav.h"
#include "esperar.h"
#include "monitor_proceso.h"
#include "pantalla_x11.h"
#include "simulador.h"
#include "subprocess.h"
#include "temp_dir.h"
#include "xvfb.h"

namespace corvane::test {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Sanitizers, two shared processors and a loaded machine: every wait is long.
constexpr auto LIMITE = 30s;

// Points of the radio photograph (the console draws in these units).
constexpr double COLUMNA[5] = {402.4, 495.2, 588.0, 680.8, 773.6};  // Conexión, SDS, Privada, Mapa, Ajustes
constexpr double FILA_PESTANAS = 540;
constexpr double FILA_LED = 521;

// Colours the console paints.
constexpr uint32_t PESTANA_ACTIVA = 0xe7f0fb;
constexpr uint32_t AZUL = 0x1b6ec2;
constexpr uint32_t LUZ_ENTRANTE = 0xffd9a0, LUZ_CONECTADA = 0xd8f0dd;
constexpr uint32_t BARRA_HDX = 0xeef7ee, BARRA_HABLANDO = 0xfbe9e7;
// What the window paints where it is cut away.
constexpr uint32_t COLOR_CLAVE = 0xfe00fe;

struct Caja {
    double x0, y0, x1, y1;
};
// The private view's answer button, its light and its talk bar.
constexpr Caja CONTESTAR{496, 392, 608, 422};
constexpr Caja LUZ{770, 261, 796, 287};
constexpr Caja BARRA{374, 432, 730, 474};

// From a menu's top edge to the middle of its first item.
constexpr int PRIMERA_OPCION = 14;

struct Geometria {
    int x = 0, y = 0, w = 0, h = 0;
};

inline std::string xdo(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv, 20s).out;
}

// The visible windows with exactly this title.
inline std::vector<std::string> ventanas(const std::string& titulo) {
    std::istringstream s(xdo({"search", "--onlyvisible", "--name", "^" + titulo + "$"}));
    std::vector<std::string> r;
    for (std::string id; s >> id;) r.push_back(id);
    return r;
}

// The window with exactly this title, once it is shown.
inline std::optional<std::string> ventana(const std::string& titulo, std::chrono::seconds limite = 60s) {
    const auto fin = std::chrono::steady_clock::now() + limite;
    while (std::chrono::steady_clock::now() < fin) {
        if (auto v = ventanas(titulo); !v.empty()) return v.front();
        std::this_thread::sleep_for(100ms);
    }
    return std::nullopt;
}

inline Geometria geometria(const std::string& id) {
    Geometria g;
    std::istringstream s(xdo({"getwindowgeometry", "--shell", id}));
    std::string l;
    while (std::getline(s, l)) {
        const auto igual = l.find('=');
        if (igual == std::string::npos) continue;
        const std::string k = l.substr(0, igual);
        const int v = std::atoi(l.c_str() + igual + 1);
        if (k == "X") g.x = v;
        if (k == "Y") g.y = v;
        if (k == "WIDTH") g.w = v;
        if (k == "HEIGHT") g.h = v;
    }
    return g;
}

inline void clic(int x, int y, int boton = 1) {
    xdo({"mousemove", "--sync", std::to_string(x), std::to_string(y), "click", std::to_string(boton)});
}

inline void escribe(const std::string& texto) {
    xdo({"type", "--delay", "20", texto});
}

inline void tecla(const std::string& k) {
    xdo({"key", "--delay", "40", k});
}

// The next text message from the console that contains `trozo`.
inline bool recibido(Simulador& sim, const std::string& trozo, size_t desde = 0, size_t* indice = nullptr,
                     std::chrono::milliseconds limite = LIMITE) {
    return sim
        .espera(
            [&](const Json& e) {
                return e.value("evento", "") == "recibido" && e.value("issi", 0) == Simulador::ISSI &&
                       e.value("texto", "").find(trozo) != std::string::npos;
            },
            limite, desde, indice)
        .has_value();
}

// Coded speech frames the console sent from event index `desde` on.
inline int tramas_de_la_consola(Simulador& sim, size_t desde = 0) {
    int n = 0;
    const auto vistos = sim.vistos();
    for (size_t i = desde; i < vistos.size(); ++i)
        if (vistos[i].datos.value("evento", "") == "recibido_bin" &&
            vistos[i].datos.value("issi", 0) == Simulador::ISSI && vistos[i].datos.value("bytes", 0) == 18)
            ++n;
    return n;
}

inline std::string lee(const fs::path& p) {
    std::ifstream f(p);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

inline auto fase(const char* f) {
    return [f](const Json& d) { return d.value("fase", "") == f; };
}

// One real console at a time, across the test programs and the build trees
// of this machine: in whole runs a console started beside another one saw no
// login in 60 s now and then (alone each passes), and ctest's resource lock
// was seen not to hold between two programs' discovered tests. Held from
// before the simulator starts until everything of the test is gone.
class TurnoConsolaReal {
public:
    TurnoConsolaReal() {
        const auto ruta = std::filesystem::temp_directory_path() / "corvane-consola-real.lock";
        fd_ = ::open(ruta.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd_ >= 0)
            while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
    }
    ~TurnoConsolaReal() {
        if (fd_ >= 0) ::close(fd_);
    }
    TurnoConsolaReal(const TurnoConsolaReal&) = delete;
    TurnoConsolaReal& operator=(const TurnoConsolaReal&) = delete;

private:
    int fd_ = -1;
};

class ConsolaReal : public ::testing::Test {
protected:
    // `unidades`: the simulator's units file instead of its built-in set.
    explicit ConsolaReal(const Json& unidades = nullptr)
        : sim(Simulador::Opciones{}, con_unidades(d, unidades)) {}

    static std::vector<std::string> con_unidades(const TempDir& dir, const Json& unidades) {
        if (!unidades.is_object()) return {};
        dir.write("unidades.json", unidades.dump());
        return {"--unidades", (dir / "unidades.json").string()};
    }

    // The key of the stored passwords: the same for the settings written
    // here, the console and the second unit.
    void SetUp() override {
        pon_entorno("XDG_CONFIG_HOME", (d / "xdg").c_str());
        prepara();
    }
    void TearDown() override {
        recoge();
        pon_entorno("XDG_CONFIG_HOME", nullptr);
    }

    // What each test program says for its build of the console: what is made
    // ready before a test and put away after it, where the console keeps its
    // settings, how a person starts it, and what a settings file written here
    // needs before that build reads it.
    void prepara();
    void recoge();
    fs::path datos() const;
    void arranca();
    void ajusta_config_usada();

    // A profile that logs in to the simulator as `issi`.
    Perfil perfil(const std::string& nombre, int issi, const std::string& gssis,
                  const std::string& callsign) const {
        Perfil p;
        p.nombre = nombre;
        p.servidor = "127.0.0.1";
        p.puerto = sim.puerto();
        p.tls = false;
        p.usuario = std::to_string(issi);
        p.password = Simulador::CLAVE;
        p.gssis = gssis;
        p.callsign = callsign;
        return p;
    }

    // A console used before: the notice accepted, one profile for the
    // simulator, an own position (the map asks nothing), the window at the
    // screen's top-left corner. Connected and listening to its groups.
    void arranca_conectada() {
        {
            Config cfg(datos());
            cfg.audio.set("legal_ok", true);
            cfg.audio.set("gps_lat", 39.47);
            cfg.audio.set("gps_lon", -0.38);
            cfg.ventana = {{"ancho", 1000}, {"x", 0}, {"y", 0}};
            cfg.upsert(perfil("Prueba", Simulador::ISSI, "2145, 214", "EA5DEM"));
        }
        ajusta_config_usada();
        arranca();
        ASSERT_TRUE(sim.espera(
            [](const Json& e) { return e.value("evento", "") == "login" && e.value("estado", 0) == 200; },
            60s))
            << consola->drain_stderr();
        ASSERT_TRUE(recibido(sim, R"("t": "monitor", "tgs": [2145, 214])")) << consola->drain_stderr();
        ASSERT_NO_FATAL_FAILURE(busca_principal());
        // The tab row is drawn: the radio view is up.
        ASSERT_TRUE(hasta_ver([&](const Captura& c) {
            return parte(c, 0xffffff, {356, 494, 820, 575}) > 0.5;
        })) << consola->drain_stderr();
    }

    void busca_principal() {
        const auto p = ventana("Corvane");
        ASSERT_TRUE(p) << consola->drain_stderr();
        principal = *p;
        g = geometria(principal);
        ASSERT_GT(g.w, 0);
    }

    // A second unit on the simulator: corvane-monitor logged in as the
    // other user, without a sound card, recording everything it hears.
    std::unique_ptr<Monitor> otra_unidad() {
        const fs::path dir = d / "otra";
        {
            Config cfg(dir);
            cfg.audio.set("legal_ok", true);
            cfg.audio.set("grabar_modo", "todo");
            cfg.upsert(perfil("Otra", Simulador::ISSI_2, "2145", "EA2BCD"));
        }
        auto m = std::make_unique<Monitor>(dir, d / "xdg", std::vector<std::string>{"--sin-altavoz"});
        if (!m->evento("catalogos", 60s)) return nullptr;
        return m;
    }

    // The legal notice accepted with a click on its button. A click that
    // comes while the window system still lays the notice out is lost (seen
    // under Wine on a loaded machine): again until it goes.
    void acepta_aviso(std::chrono::seconds limite) {
        ASSERT_TRUE(ventana("Aviso legal", limite)) << consola->drain_stderr();
        for (int intento = 0; intento < 5 && !ventanas("Aviso legal").empty(); ++intento) {
            const auto legal = ventana("Aviso legal", 5s);
            if (!legal) break;
            const Geometria gl = geometria(*legal);
            clic(gl.x + gl.w - 46, gl.y + gl.h - 25);  // "Acepto y soy radioaficionado con licencia"
            esperar([] { return ventanas("Aviso legal").empty(); }, 10s, 200ms);
        }
        ASSERT_TRUE(ventanas("Aviso legal").empty()) << "the notice stays";
    }

    // First use, on a console just started: the legal notice accepted with a
    // click, the first-use profile typed and saved, logged in and listening
    // to both groups. `i`: the index of the monitor message.
    void primer_uso(size_t& i) {
        ASSERT_NO_FATAL_FAILURE(acepta_aviso(60s));

        const auto perfil = ventana("Conexión al servidor TETRA");
        ASSERT_TRUE(perfil) << consola->drain_stderr();
        xdo({"windowfocus", "--sync", *perfil});
        // Fields in order: profile, server, port, TLS, user, password, groups, callsign.
        tecla("ctrl+a");
        escribe("Prueba");
        tecla("Tab");
        tecla("ctrl+a");
        escribe("127.0.0.1");
        tecla("Tab");
        tecla("ctrl+a");
        escribe(std::to_string(sim.puerto()));
        tecla("Tab");
        tecla("space");  // TLS off
        tecla("Tab");
        escribe(std::to_string(Simulador::ISSI));
        tecla("Tab");
        escribe(Simulador::CLAVE);
        tecla("Tab");
        escribe("2145, 214");
        tecla("Tab");
        escribe("EA5DEM");
        tecla("Tab");  // "Probar conexión"
        tecla("Tab");  // "Guardar"
        tecla("space");

        // Connected: logged in, listening to both groups.
        ASSERT_TRUE(sim.espera(
            [](const Json& e) { return e.value("evento", "") == "login" && e.value("estado", 0) == 200; },
            60s))
            << consola->drain_stderr();
        ASSERT_TRUE(recibido(sim, R"("t": "monitor", "tgs": [2145, 214])", 0, &i)) << consola->drain_stderr();
    }

    // F9 held for a second and a half (the push-to-talk key these tests
    // choose): one over on the first group, with speech between.
    void habla_con_f9(size_t& i) {
        const size_t desde = i;
        xdo({"keydown", "F9"});
        ASSERT_TRUE(recibido(sim, R"("t": "ptt", "on": true, "tg": 2145)", i, &i)) << consola->drain_stderr();
        std::this_thread::sleep_for(1500ms);
        xdo({"keyup", "F9"});
        ASSERT_TRUE(recibido(sim, R"("t": "ptt", "on": false)", i, &i)) << consola->drain_stderr();
        EXPECT_GE(tramas_de_la_consola(sim, desde), 20) << "speech frames between ptt on and off";
    }

    // A half-duplex call from the other unit rings on the private view and is
    // answered with a click on "CONTESTAR": both sides connected.
    void contesta_llamada(Monitor& otra) {
        otra.cmd({{"cmd", "llamar"}, {"issi", Simulador::ISSI}, {"half", true}});
        ASSERT_TRUE(otra.evento("call", LIMITE, fase("ringing"))) << "the console rings";
        // The private view comes up by itself, its light blinking orange.
        ASSERT_TRUE(hasta_ver([&](const Captura& c) {
            return pestana_activa(c, 2) && parte(c, AZUL, CONTESTAR) > 0.5 &&
                   parte(c, LUZ_ENTRANTE, LUZ) > 0.3;
        })) << consola->drain_stderr();
        guarda_captura("privada_entrante");

        size_t i = sim.cuantos();
        toca(552, 407);  // "CONTESTAR"
        ASSERT_TRUE(recibido(sim, R"("t": "call-answer")", i, &i));
        ASSERT_TRUE(otra.evento("call", LIMITE, fase("connected")));
        // The console's side: the light green, the talk bar green (half duplex).
        ASSERT_TRUE(hasta_ver([&](const Captura& c) {
            return parte(c, LUZ_CONECTADA, LUZ) > 0.3 && parte(c, BARRA_HDX, BARRA) > 0.5;
        }));
    }

    // Closed from the radio's own button: the program ends by itself, and its
    // window's place is saved. `ahora`: where the window was.
    void cierra_con_el_boton(Geometria& ahora) {
        ahora = geometria(principal);
        clic(ahora.x + static_cast<int>(ahora.w - 33 * sc()), ahora.y + static_cast<int>(29 * sc()));
        const auto rc = consola->wait(2 * LIMITE);
        if (!rc) guarda_captura("cierre");
        ASSERT_TRUE(rc.has_value()) << "still running after the close button\n" << consola->drain_stderr();
        EXPECT_EQ(*rc, 0) << consola->drain_stderr();
    }

    // The window resized as a person does it: its bottom-right grip dragged
    // sideways (the height follows). Both the width and the aspect kept.
    void por_la_esquina(int w) {
        g = geometria(principal);
        const int x0 = sx(1212), y0 = sy(682), dx = w - g.w;
        std::vector<std::string> orden = {"mousemove",        "--sync",    std::to_string(x0),
                                          std::to_string(y0), "mousedown", "1"};
        for (int paso = 1; paso <= 4; ++paso)
            for (const std::string& a : {std::string("mousemove"), std::to_string(x0 + dx * paso / 4),
                                         std::to_string(y0), std::string("sleep"), std::string("0.2")})
                orden.push_back(a);
        orden.push_back("mouseup");
        orden.push_back("1");
        xdo(orden);
        EXPECT_TRUE(esperar([&] { return geometria(principal).w == w; }, LIMITE, 50ms))
            << "width " << geometria(principal).w << " instead of " << w;
        g = geometria(principal);
        EXPECT_NEAR(g.h, w / 1.783077, 1.5);
    }

    // Whether the window shows none of its key colour: its outline is cut by
    // the window system, not painted over.
    bool sin_color_clave(const Captura& c) const {
        return c.cuantos(COLOR_CLAVE, g.x, g.y, g.x + g.w, g.y + g.h) == 0;
    }

    // A unit of the first group (the simulator's "EA5SIM") talks for twenty
    // seconds, a voiced buzz: the radio view shows it received.
    void unidad_habla() {
        std::vector<int16_t> x(8000 * 20);
        for (size_t k = 0; k < x.size(); ++k)
            x[k] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 140.0 * double(k) / 8000.0));
        WavWriter w;
        ASSERT_TRUE(w.open(d / "habla.wav", 1, 16, 8000));
        ASSERT_TRUE(w.write(std::span<const int16_t>(x)));
        ASSERT_TRUE(w.close());
        const size_t i = sim.cuantos();
        sim.cmd({{"cmd", "hablar"}, {"issi", 2145101}, {"gssi", 2145}, {"wav", (d / "habla.wav").string()}});
        ASSERT_TRUE(sim.espera_evento("hablar", LIMITE, i)) << consola->drain_stderr();
        // The RX light is on.
        ASSERT_TRUE(hasta_ver([&](const Captura& c) { return parte(c, LUZ_CONECTADA, LUZ) > 0.3; }))
            << consola->drain_stderr();
    }

    // The window taken to its narrowest and a wide width by its corner grip,
    // its outline cut at each; saved as `nombre`_620 and `nombre`_1500.
    void dos_anchos(const std::string& nombre) {
        for (int w : {620, 1500}) {
            ASSERT_NO_FATAL_FAILURE(por_la_esquina(w));
            std::this_thread::sleep_for(1500ms);  // the redraw after the release
            EXPECT_TRUE(hasta_ver([&](const Captura& c) { return sin_color_clave(c); })) << w;
            guarda_captura(nombre + "_" + std::to_string(w), w + 100, static_cast<int>(w / 1.783077) + 150);
        }
        ASSERT_NO_FATAL_FAILURE(por_la_esquina(1000));
    }

    // Opens the pop-up menu of a control of the radio with a click and picks
    // its first item. The menu is a window of its own: the one that was not
    // there before the click.
    void primero_del_menu(double x, double y) {
        const auto antes = ventanas(".*");
        toca(x, y);
        std::optional<std::string> menu;
        esperar(
            [&] {
                for (const auto& id : ventanas(".*"))
                    if (std::find(antes.begin(), antes.end(), id) == antes.end()) menu = id;
                return menu.has_value();
            },
            LIMITE, 100ms);
        ASSERT_TRUE(menu) << "no menu";
        const Geometria m = geometria(*menu);
        clic(m.x + m.w / 2, m.y + PRIMERA_OPCION);
    }

    // A right-click anywhere on an SDS pop-up closes it.
    void cierra_con_el_derecho(const std::string& popup) {
        const Geometria gp = geometria(popup);
        clic(gp.x + gp.w / 2, gp.y + gp.h / 2, 3);
        EXPECT_TRUE(esperar([] { return ventanas("SDS de .*").empty(); }, LIMITE, 100ms));
    }

    // A point of the radio photograph on the screen.
    double sc() const { return g.w / 1159.0; }
    int sx(double x) const { return g.x + static_cast<int>(std::lround((x - 98) * sc())); }
    int sy(double y) const { return g.y + static_cast<int>(std::lround((y - 74) * sc())); }
    void toca(double x, double y) { clic(sx(x), sy(y)); }

    // The console's window as it shows now.
    Captura foto() const { return captura_pantalla(g.x, g.y, g.w, g.h); }
    // The share of a photograph box painted exactly `color`.
    double parte(const Captura& c, uint32_t color, Caja b) const {
        const int x0 = sx(b.x0), y0 = sy(b.y0), x1 = sx(b.x1), y1 = sy(b.y1);
        const int area = (x1 - x0) * (y1 - y0);
        return area > 0 ? static_cast<double>(c.cuantos(color, x0, y0, x1, y1)) / area : 0.0;
    }
    // Whether tab `i` is shown as the open one.
    bool pestana_activa(const Captura& c, int i) const {
        const double borde = 356 + 92.8 * i;
        return parte(c, PESTANA_ACTIVA, {borde + 3, 502, borde + 92.8 - 3, 567}) > 0.3;
    }
    // Waits until the screen shows what `cond` looks for.
    bool hasta_ver(const std::function<bool(const Captura&)>& cond, std::chrono::seconds limite = LIMITE) {
        const auto fin = std::chrono::steady_clock::now() + limite;
        for (;;) {
            if (cond(foto())) return true;
            if (std::chrono::steady_clock::now() >= fin) return false;
            std::this_thread::sleep_for(100ms);
        }
    }
    // With CORVANE_E2E_CAPTURAS set, the screen around the console is saved
    // there as `nombre`.png, to be looked at.
    void guarda_captura(const std::string& nombre, int ancho = 1100, int alto = 700) const {
        if (const char* dir = std::getenv("CORVANE_E2E_CAPTURAS"))
            captura_pantalla(g.x, g.y, ancho, alto).guarda(fs::path(dir) / (nombre + ".png"));
    }

    TurnoConsolaReal turno;  // first: taken before, given back after every other member
    TempDir d;
    Simulador sim;
    XvfbServer x{"2200x1400x24"};
    std::map<std::string, std::string> entorno_extra;  // more of the console's environment
    std::unique_ptr<Process> consola;
    std::string principal;
    Geometria g;
};

}  // namespace corvane::test
