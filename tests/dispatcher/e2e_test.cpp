// The real console program on a private X server against corvane-sim on
// 127.0.0.1, driven as a person would with xdotool: accept the legal notice,
// fill the first-use profile, see it connect, talk with the global key,
// receive an SDS and a call from a second unit, close it and find its window
// geometry saved.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/config.h"
#include "net/dispatch_client.h"
#include "simulador.h"
#include "subprocess.h"
#include "temp_dir.h"
#include "xvfb.h"

namespace corvane::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct Geometria {
    int x = 0, y = 0, w = 0, h = 0;
};

std::string xdo(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv, 20s).out;
}

// The window with exactly this title, once it is shown.
std::optional<std::string> ventana(const std::string& titulo, std::chrono::seconds limite = 60s) {
    const auto fin = std::chrono::steady_clock::now() + limite;
    while (std::chrono::steady_clock::now() < fin) {
        std::istringstream ids(xdo({"search", "--onlyvisible", "--name", "^" + titulo + "$"}));
        std::string id;
        if (ids >> id) return id;
        std::this_thread::sleep_for(100ms);
    }
    return std::nullopt;
}

Geometria geometria(const std::string& id) {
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

void clic(int x, int y) {
    xdo({"mousemove", "--sync", std::to_string(x), std::to_string(y), "click", "1"});
}

void escribe(const std::string& texto) {
    xdo({"type", "--delay", "20", texto});
}

void tecla(const std::string& k) {
    xdo({"key", "--delay", "40", k});
}

// The next text message from the console that contains `trozo`.
bool recibido(Simulador& sim, const std::string& trozo, size_t desde = 0, size_t* indice = nullptr,
              std::chrono::milliseconds limite = 20s) {
    return sim
        .espera(
            [&](const Json& e) {
                return e.value("evento", "") == "recibido" && e.value("issi", 0) == Simulador::ISSI &&
                       e.value("texto", "").find(trozo) != std::string::npos;
            },
            limite, desde, indice)
        .has_value();
}

std::string lee(const fs::path& p) {
    std::ifstream f(p);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// A second unit in this process: a plain client logged in as the other user.
struct OtraUnidad {
    explicit OtraUnidad(const Simulador& sim) : cfg(dir.path()), cli(cfg) {
        Perfil p;
        p.servidor = "127.0.0.1";
        p.puerto = sim.puerto();
        p.tls = false;
        p.usuario = std::to_string(Simulador::ISSI_2);
        p.password = Simulador::CLAVE;
        p.gssis = "2145";
        cli.connect(p);
    }
    // The next event of this kind whose payload satisfies `pred`.
    std::optional<Json> evento(const std::string& tipo, const std::function<bool(const Json&)>& pred,
                               std::chrono::milliseconds limite = 20s) {
        const auto fin = std::chrono::steady_clock::now() + limite;
        while (std::chrono::steady_clock::now() < fin) {
            if (auto e = cli.eventos.esperar(100ms); e && e->tipo == tipo && pred(e->datos)) return e->datos;
        }
        return std::nullopt;
    }
    TempDir dir;
    Config cfg;
    DispatchClient cli;
};

TEST(ConsolaReal, DelAvisoLegalAlCierreConTeclaGlobalSdsYLlamada) {
    Simulador sim;
    TempDir d;
    XvfbServer x("1600x1000x24");

    // A fresh user with only the push-to-talk key chosen (F9): the notice and
    // the first-use profile still come first.
    fs::create_directories(d / "datos" / "Corvane");
    std::ofstream(d / "datos" / "Corvane" / "config.json") << R"({"audio": {"ptt_vk": 120}})";
    Process::Options o;
    o.env["APPDATA"] = (d / "datos").string();
    o.env["XDG_CONFIG_HOME"] = (d / "xdg").string();
    o.env["QT_QPA_PLATFORM"] = "xcb";
    o.env["ALSA_CONFIG_PATH"] = CORVANE_ALSA_NULL;
    o.env["LSAN_OPTIONS"] = "suppressions=" CORVANE_LSAN_SUPP;
    o.pipe_stdin = false;
    Process consola({CORVANE_BIN}, o);

    const auto legal = ventana("Aviso legal");
    ASSERT_TRUE(legal) << consola.drain_stderr();
    const Geometria gl = geometria(*legal);
    clic(gl.x + gl.w - 46, gl.y + gl.h - 25);  // "Acepto y soy radioaficionado con licencia"

    const auto perfil = ventana("Conexión al servidor TETRA");
    ASSERT_TRUE(perfil) << consola.drain_stderr();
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
        [](const Json& e) { return e.value("evento", "") == "login" && e.value("estado", 0) == 200; }, 30s))
        << consola.drain_stderr();
    size_t i = 0;
    ASSERT_TRUE(recibido(sim, R"("t": "monitor", "tgs": [2145, 214])", 0, &i)) << consola.drain_stderr();

    // The global key, wherever the focus is: one over on the first group.
    const auto principal = ventana("Corvane");
    ASSERT_TRUE(principal);
    xdo({"keydown", "F9"});
    ASSERT_TRUE(recibido(sim, R"("t": "ptt", "on": true, "tg": 2145)", i, &i)) << consola.drain_stderr();
    std::this_thread::sleep_for(1500ms);
    xdo({"keyup", "F9"});
    size_t fin_ptt = 0;
    ASSERT_TRUE(recibido(sim, R"("t": "ptt", "on": false)", i, &fin_ptt)) << consola.drain_stderr();
    int tramas = 0;
    for (const auto& e : sim.vistos())
        if (e.datos.value("evento", "") == "recibido_bin" && e.datos.value("issi", 0) == Simulador::ISSI &&
            e.datos.value("bytes", 0) == 18)
            ++tramas;
    EXPECT_GE(tramas, 20) << "speech frames between ptt on and off";

    // A second unit writes and calls: the server delivers both to the console.
    OtraUnidad otra(sim);
    ASSERT_TRUE(otra.evento("estado", [](const Json& j) { return j == "connected"; }));
    otra.cli.send_sds(Simulador::ISSI, "prueba de enlace", false);
    EXPECT_TRUE(
        otra.evento("sds", [](const Json& j) { return !j.value("in", true) && j.value("ok", false); }));
    otra.cli.call_start(Simulador::ISSI, false);
    EXPECT_TRUE(otra.evento("call", [](const Json& j) { return j.value("fase", "") == "ringing"; }));
    otra.cli.call_hangup();

    // Closing from the radio's own button saves the window's place.
    const Geometria g = geometria(*principal);
    const double sc = g.w / 1159.0;
    clic(g.x + static_cast<int>(g.w - 46 * sc + 13 * sc), g.y + static_cast<int>(29 * sc));
    const auto rc = consola.wait(20s);
    ASSERT_TRUE(rc.has_value()) << "still running after the close button";
    EXPECT_EQ(*rc, 0) << consola.drain_stderr();
    const Json cfg = Json::parse(lee(d / "datos" / "Corvane" / "config.json"));
    EXPECT_EQ(cfg["ventana"]["ancho"], 1000);
    EXPECT_EQ(cfg["ventana"]["x"], g.x);
    EXPECT_EQ(cfg["ventana"]["y"], g.y);
    EXPECT_EQ(cfg["perfiles"][0]["gssis"], "2145, 214");
    EXPECT_EQ(cfg["audio"]["legal_ok"], true);
}

}  // namespace
}  // namespace corvane::test
