// The real console program on a private X server against corvane-sim on
// 127.0.0.1, driven as a person would with xdotool, and judged from outside
// only: the simulator's log, the events of a second unit (corvane-monitor,
// logged in as the simulator's second user), the X window list and the
// pixels on the screen.
//
// First use: accept the legal notice, fill the first-use profile, see it
// connect, talk with the global key, receive an SDS and a call, close it and
// find its window geometry saved. Then, on a console used before: SDS both
// ways on the radio's screen, a private call answered and talked on the
// private view, and the tabs and the connection menu.
#include <gtest/gtest.h>

#include <unistd.h>
#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <thread>

#include "consola_real.h"
#include "core/sonido/wav.h"
#include "portal_prueba.h"

namespace corvane::test {

// The Linux build on the X server, its settings in a folder of the test's own.
void ConsolaReal::prepara() {}
void ConsolaReal::recoge() {}
void ConsolaReal::ajusta_config_usada() {}

fs::path ConsolaReal::datos() const {
    return d / "datos" / "Corvane";
}

void ConsolaReal::arranca() {
    Process::Options o;
    o.env["APPDATA"] = (d / "datos").string();
    o.env["XDG_CONFIG_HOME"] = (d / "xdg").string();
    o.env["QT_QPA_PLATFORM"] = "xcb";
    o.env["ALSA_CONFIG_PATH"] = CORVANE_ALSA_NULL;
    o.env["LSAN_OPTIONS"] = "suppressions=" CORVANE_LSAN_SUPP;
    // The map's tiles are asked of a closed port on this machine: the
    // test reaches 127.0.0.1 only.
    for (const char* v : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY"})
        o.env[v] = "http://127.0.0.1:9";
    o.env["no_proxy"] = o.env["NO_PROXY"] = "127.0.0.1,localhost";
    for (const auto& [k, valor] : entorno_extra) o.env[k] = valor;
    o.pipe_stdin = false;
    consola = std::make_unique<Process>(std::vector<std::string>{CORVANE_BIN}, o);
}

namespace {

TEST_F(ConsolaReal, DelAvisoLegalAlCierreConTeclaGlobalSdsYLlamada) {
    // A fresh user with only the push-to-talk key chosen (F9): the notice and
    // the first-use profile still come first.
    fs::create_directories(datos());
    std::ofstream(datos() / "config.json") << R"({"audio": {"ptt_vk": 120}})";
    arranca();

    size_t i = 0;
    ASSERT_NO_FATAL_FAILURE(primer_uso(i));

    // The global key, wherever the focus is: one over on the first group.
    ASSERT_NO_FATAL_FAILURE(busca_principal());
    ASSERT_NO_FATAL_FAILURE(habla_con_f9(i));

    // A second unit writes and calls: the server delivers both to the console.
    auto otra = otra_unidad();
    ASSERT_TRUE(otra);
    otra->cmd({{"cmd", "sds"}, {"dest", Simulador::ISSI}, {"texto", "prueba de enlace"}});
    EXPECT_TRUE(otra->evento("sds", LIMITE,
                             [](const Json& j) { return !j.value("in", true) && j.value("ok", false); }));
    otra->cmd({{"cmd", "llamar"}, {"issi", Simulador::ISSI}, {"half", false}});
    EXPECT_TRUE(otra->evento("call", LIMITE, fase("ringing")));
    otra->cmd({{"cmd", "colgar"}});
    // The SDS pop-up lies over the radio's top right corner, close button
    // included: it goes first.
    const auto popup = ventana("SDS de .*", LIMITE);
    ASSERT_TRUE(popup) << consola->drain_stderr();
    ASSERT_NO_FATAL_FAILURE(cierra_con_el_derecho(*popup));

    // Closing from the radio's own button saves the window's place.
    Geometria ahora;
    ASSERT_NO_FATAL_FAILURE(cierra_con_el_boton(ahora));
    const Json cfg = Json::parse(lee(datos() / "config.json"));
    EXPECT_EQ(cfg["ventana"]["ancho"], 1000);
    EXPECT_EQ(cfg["ventana"]["x"], ahora.x);
    EXPECT_EQ(cfg["ventana"]["y"], ahora.y);
    EXPECT_EQ(cfg["perfiles"][0]["gssis"], "2145, 214");
    EXPECT_EQ(cfg["audio"]["legal_ok"], true);
}

// A unit talks; the window is taken by its corner grip to 620 and 1500
// pixels of width, keeping its aspect and its cut outline.
TEST_F(ConsolaReal, EsquinaYFormaADosAnchosConUnaUnidadHablando) {
    ASSERT_NO_FATAL_FAILURE(arranca_conectada());
    ASSERT_NO_FATAL_FAILURE(unidad_habla());
    ASSERT_NO_FATAL_FAILURE(dos_anchos("linux"));
}

// SDS both ways on the radio's screen: typed into the SDS view's fields and
// sent with Return; then one from the other unit, announced by the pop-up.
TEST_F(ConsolaReal, SdsEscritoEnLaVistaYAnunciadoEnLaVentanaEmergente) {
    ASSERT_NO_FATAL_FAILURE(arranca_conectada());
    auto otra = otra_unidad();
    ASSERT_TRUE(otra);

    toca(COLUMNA[1], FILA_PESTANAS);
    ASSERT_TRUE(hasta_ver([&](const Captura& c) { return pestana_activa(c, 1); })) << "the SDS tab opens";
    toca(430, 276);  // destination
    escribe(std::to_string(Simulador::ISSI_2));
    toca(590, 364);  // text
    const std::string texto = "Prueba de la consola, cambio";
    escribe(texto);
    tecla("Return");
    const auto llegado = otra->evento("sds", LIMITE, [](const Json& m) {
        return m.value("in", false) && m.value("issi", 0) == Simulador::ISSI;
    });
    ASSERT_TRUE(llegado) << consola->drain_stderr();
    EXPECT_EQ((*llegado)["text"], texto);
    EXPECT_EQ((*llegado)["group"], false);

    // 100 characters on one line: three lines of text, 96 + 3 × 17 pixels
    // high, 24 pixels inside the console's top and right edges.
    const std::string respuesta =
        "Recibido alto y claro en la unidad dos. Quedo a la escucha en el grupo 2145 hasta nuevo aviso. "
        "Fin!!";
    ASSERT_EQ(respuesta.size(), 100u);
    otra->cmd({{"cmd", "sds"}, {"dest", Simulador::ISSI}, {"texto", respuesta}});
    const auto popup = ventana("SDS de .*", LIMITE);
    ASSERT_TRUE(popup) << consola->drain_stderr();
    const Geometria gp = geometria(*popup);
    EXPECT_EQ(gp.w, 360);
    EXPECT_EQ(gp.h, 147);
    EXPECT_EQ(gp.y, g.y + 24);
    EXPECT_EQ(gp.x + gp.w, g.x + g.w - 24);
    // The text is shown: light letters on the dark frame, between the
    // heading and the buttons, wrapped on more than one line.
    guarda_captura("sds_popup");
    const Captura c = captura_pantalla(gp.x, gp.y, gp.w, gp.h);
    int letras = 0, lineas = 0;
    bool en_linea = false;
    for (int py = gp.y + 30; py < gp.y + gp.h - 44; ++py) {
        int fila = 0;
        for (int px = gp.x + 12; px < gp.x + gp.w - 12; ++px) {
            const uint32_t p = c.en(px, py);
            if ((p >> 16) > 0xc0 && ((p >> 8) & 0xff) > 0xc0 && (p & 0xff) > 0xc0) ++fila;
        }
        letras += fila;
        if (fila > 0 && !en_linea) ++lineas;
        en_linea = fila > 0;
    }
    EXPECT_GT(letras, 300);
    EXPECT_GE(lineas, 2);

    ASSERT_NO_FATAL_FAILURE(cierra_con_el_derecho(*popup));
}

// A half-duplex call from the other unit: the console rings on its private
// view, is answered with a click, takes the floor with its talk bar, and goes
// back to the radio view once the other side hangs up.
TEST_F(ConsolaReal, LlamadaPrivadaContestadaConUnClicYTurnoConLaBarra) {
    ASSERT_NO_FATAL_FAILURE(arranca_conectada());
    auto otra = otra_unidad();
    ASSERT_TRUE(otra);

    ASSERT_NO_FATAL_FAILURE(contesta_llamada(*otra));

    // Holding the bar takes the floor; the other unit hears the console.
    const size_t antes = otra->cuantas();
    const size_t desde = sim.cuantos();
    xdo({"mousemove", "--sync", std::to_string(sx(400)), std::to_string(sy(453)), "mousedown", "1"});
    size_t habla = 0;
    ASSERT_TRUE(recibido(sim, R"({"t": "ptt", "on": true})", desde, &habla));
    size_t i_rx = 0;
    const auto rx = otra->evento(
        "rx", LIMITE,
        [](const Json& d) { return !d.is_null() && d["gssi"] == 0 && d["source"] == Simulador::ISSI; }, antes,
        &i_rx);
    ASSERT_TRUE(rx);
    EXPECT_TRUE(hasta_ver([&](const Captura& c) { return parte(c, BARRA_HABLANDO, BARRA) > 0.5; }))
        << "the bar turns red";
    guarda_captura("privada_hablando");
    // A good second of speech, however slowly the machine runs.
    esperar([&] { return tramas_de_la_consola(sim, habla) >= 40; }, LIMITE, 50ms);
    xdo({"mouseup", "1"});
    ASSERT_TRUE(recibido(sim, R"({"t": "ptt", "on": false})", habla));
    ASSERT_TRUE(otra->evento(
        "rx", LIMITE, [](const Json& d) { return d.is_null(); }, i_rx + 1));
    const int enviadas = tramas_de_la_consola(sim, habla);
    EXPECT_GE(enviadas, 40);
    // What the other unit heard is its recording: 240 samples of 16 bits a frame.
    ASSERT_TRUE((*rx)["archivo"].is_string()) << rx->dump();
    const auto bytes = fs::file_size(fs::path((*rx)["archivo"].get<std::string>()));
    EXPECT_GE(bytes, 44u + 30u * 480u);

    // The other side hangs up: back to the radio view.
    otra->cmd({{"cmd", "colgar"}});
    ASSERT_TRUE(otra->evento("call", LIMITE, [](const Json& d) { return d == Json::object(); }));
    EXPECT_TRUE(hasta_ver([&](const Captura& c) {
        return !pestana_activa(c, 2) && parte(c, AZUL, CONTESTAR) < 0.1;
    })) << consola->drain_stderr();
}

// The Mapa and Ajustes tabs open one window each (a second click raises it,
// no second window), and the connection menu disconnects and connects.
TEST_F(ConsolaReal, PestanasMapaYAjustesYMenuDeConexion) {
    ASSERT_NO_FATAL_FAILURE(arranca_conectada());

    // Each window opens over the console; it is set aside, as a person would
    // drag it, to reach the tabs again.
    toca(COLUMNA[3], FILA_PESTANAS);
    const auto mapa = ventana("Mapa de unidades", LIMITE);
    ASSERT_TRUE(mapa) << consola->drain_stderr();
    xdo({"windowmove", "--sync", *mapa, "0", std::to_string(g.h + 40)});
    toca(COLUMNA[4], FILA_PESTANAS);
    const auto ajustes = ventana("Ajustes", LIMITE);
    ASSERT_TRUE(ajustes) << consola->drain_stderr();
    xdo({"windowmove", "--sync", *ajustes, std::to_string(g.w + 40), "0"});
    guarda_captura("pestanas_ventanas", 2200, 1400);

    toca(COLUMNA[3], FILA_PESTANAS);
    toca(COLUMNA[4], FILA_PESTANAS);
    // The console handles clicks in order: once the SDS tab shows open,
    // both second clicks have been handled.
    toca(COLUMNA[1], FILA_PESTANAS);
    ASSERT_TRUE(hasta_ver([&](const Captura& c) { return pestana_activa(c, 1); }));
    EXPECT_EQ(ventanas("Mapa de unidades"), std::vector<std::string>{*mapa});
    EXPECT_EQ(ventanas("Ajustes"), std::vector<std::string>{*ajustes});

    // The connection menu at the LED: its first item is "Desconectar" while
    // connected and "Conectar" after.
    size_t i = sim.cuantos();
    ASSERT_NO_FATAL_FAILURE(primero_del_menu(COLUMNA[0], FILA_LED));
    ASSERT_TRUE(sim.espera(
        [](const Json& e) {
            return e.value("evento", "") == "ws_cerrado" && e.value("issi", 0) == Simulador::ISSI;
        },
        LIMITE, i, &i))
        << consola->drain_stderr();
    ASSERT_NO_FATAL_FAILURE(primero_del_menu(COLUMNA[0], FILA_LED));
    ASSERT_TRUE(sim.espera(
        [](const Json& e) { return e.value("evento", "") == "login" && e.value("estado", 0) == 200; }, LIMITE,
        i))
        << consola->drain_stderr();
    EXPECT_TRUE(recibido(sim, R"("t": "monitor", "tgs": [2145, 214])", i));
}

// A unit with a callsign of 20 000 characters, as a hostile or broken
// network could send: it talks, then calls the console, and 200 SDS arrive
// within a second. The console keeps its head: a few seconds later it uses
// little processor time, shows one pop-up for the lot, and a click still
// works at once.
class ConsolaRealAnteUnaRafaga : public ConsolaReal {
protected:
    static constexpr int64_t LARGA = 2145777;
    static std::string indicativo() {
        std::string s;
        while (s.size() < 20000) s += "EA5LARGO-" + std::to_string(s.size()) + " ";
        s.resize(20000);
        return s;
    }
    static Json unidades() {
        return Json{
            {"grupos", {{{"gssi", 2145}, {"name", "Levante"}}, {{"gssi", 214}, {"name", "Nacional"}}}},
            {"unidades", {{{"issi", LARGA}, {"callsign", indicativo()}, {"name", ""}, {"groups", {2145}}}}}};
    }
    ConsolaRealAnteUnaRafaga() : ConsolaReal(unidades()) {}

    // Processor time (user and system) used so far, in seconds, by a process
    // or thread as its `stat` file in /proc tells; its name in `nombre`.
    static double cpu_de(const fs::path& stat, std::string* nombre = nullptr) {
        std::ifstream f(stat);
        std::string linea;
        std::getline(f, linea);
        const auto abre = linea.find('('), cierra = linea.rfind(')');
        if (abre == std::string::npos || cierra == std::string::npos) return 0;
        if (nombre) *nombre = linea.substr(abre + 1, cierra - abre - 1);
        // The fields after the command's name, which is in parentheses.
        std::istringstream r(linea.substr(cierra + 2));
        std::string campo;
        double ticks = 0;
        for (int i = 3; r >> campo; ++i)
            if (i == 14 || i == 15) ticks += std::stod(campo);
        return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
    }
    double cpu() const { return cpu_de("/proc/" + std::to_string(consola->pid()) + "/stat"); }
    // The same for each of the console's threads, by name and number.
    std::map<std::string, double> por_hilo() const {
        std::map<std::string, double> r;
        std::error_code ec;
        for (const auto& e :
             fs::directory_iterator("/proc/" + std::to_string(consola->pid()) + "/task", ec)) {
            std::string nombre;
            const double t = cpu_de(e.path() / "stat", &nombre);
            r[nombre + "/" + e.path().filename().string()] = t;
        }
        return r;
    }

    // The console resized by the window system, as a person drags a frame.
    void ancho(int w) {
        xdo({"windowsize", "--sync", principal, std::to_string(w),
             std::to_string(static_cast<int>(w / 1.783077))});
        esperar([&] { return geometria(principal).w == w; }, LIMITE, 50ms);
        g = geometria(principal);
        std::this_thread::sleep_for(1500ms);  // the redraw after the resize
    }
    void capturas(const std::string& nombre) {
        for (int w : {620, 1500}) {
            ancho(w);
            guarda_captura(nombre + "_" + std::to_string(w), w + 100, static_cast<int>(w / 1.783077) + 150);
        }
        ancho(1000);
    }

    // SDS pop-ups on the screen.
    size_t popups() { return ventanas("SDS de .*").size(); }
};

TEST_F(ConsolaRealAnteUnaRafaga, NombreLarguisimoYDoscientosSdsSinAtascarse) {
    ASSERT_NO_FATAL_FAILURE(arranca_conectada());
    {
        // Eight seconds of a voiced buzz for the unit to say.
        std::vector<int16_t> x(8000 * 8);
        for (size_t i = 0; i < x.size(); ++i)
            x[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 140.0 * double(i) / 8000.0));
        WavWriter w;
        ASSERT_TRUE(w.open(d / "voz.wav", 1, 16, 8000));
        ASSERT_TRUE(w.write(std::span<const int16_t>(x)));
        ASSERT_TRUE(w.close());
    }

    // It talks: the radio view shows it, its name cut short of the light.
    size_t i = sim.cuantos();
    sim.cmd({{"cmd", "hablar"}, {"issi", LARGA}, {"gssi", 2145}, {"wav", (d / "voz.wav").string()}});
    ASSERT_TRUE(sim.espera_evento("hablar", LIMITE, i)) << consola->drain_stderr();
    std::this_thread::sleep_for(1500ms);
    guarda_captura("largo_recibiendo_1000");
    capturas("largo_recibiendo");
    ASSERT_TRUE(sim.espera_evento("hablar_fin", LIMITE, i)) << consola->drain_stderr();

    // It calls: the private view comes up and rings.
    sim.cmd({{"cmd", "simulada"},
             {"issi", LARGA},
             {"mensaje", {{"t", "call-start"}, {"issi", Simulador::ISSI}, {"half", false}}}});
    ASSERT_TRUE(hasta_ver([&](const Captura& c) { return pestana_activa(c, 2); })) << consola->drain_stderr();

    const auto antes_de_la_rafaga = por_hilo();
    // 200 messages within a second.
    i = sim.cuantos();
    sim.cmd(
        {{"cmd", "simulada"},
         {"issi", LARGA},
         {"mensaje",
          {{"t", "sds"}, {"dest", Simulador::ISSI}, {"text", "Mensaje {n} de la ráfaga"}, {"group", false}}},
         {"veces", 200},
         {"cada_ms", 5}});
    ASSERT_TRUE(sim.espera_evento("simulada", LIMITE, i)) << consola->drain_stderr();
    std::this_thread::sleep_for(3s);

    // A few seconds later: calm. CPU time over three seconds of wall clock.
    const double c0 = cpu();
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(3s);
    // For whoever reads the log: where the burst's processor time went.
    for (const auto& [hilo, t] : por_hilo()) {
        const double antes = antes_de_la_rafaga.count(hilo) ? antes_de_la_rafaga.at(hilo) : 0.0;
        if (t - antes >= 0.01) std::cout << "[ consola ] hilo " << hilo << ": " << t - antes << " s\n";
    }
    const double usado =
        (cpu() - c0) / std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::cout << "[ consola ] parte de un núcleo tras la ráfaga: " << usado << "\n";
    RecordProperty("nucleo_tras_rafaga", std::to_string(usado));
    EXPECT_LT(usado, 0.2);
    EXPECT_GE(popups(), 1u);
    EXPECT_LE(popups(), 3u);
    guarda_captura("rafaga_1000");

    // And it answers a click at once: hanging up from the private view.
    i = sim.cuantos();
    const auto antes = std::chrono::steady_clock::now();
    toca(674, 407);  // "COLGAR"
    ASSERT_TRUE(recibido(sim, R"("t": "call-hangup")", i, nullptr, 10s)) << consola->drain_stderr();
    std::cout << "[ consola ] colgar respondió en "
              << std::chrono::duration<double>(std::chrono::steady_clock::now() - antes).count() << " s\n";
    capturas("rafaga");
    EXPECT_LE(popups(), 3u);
}

}  // namespace
}  // namespace corvane::test

namespace corvane::test {
namespace {

// On a Wayland desktop the key is the desktop's own shortcut, through its
// global-shortcuts portal (the stand-in, on a private session bus; the
// window itself is on the X server). The console binds the shortcut with
// its chosen key, and the desktop's press and release key the transmitter:
// held in momentary mode, one press on and the next one off in latching mode.
TEST_F(ConsolaReal, AtajoDelEscritorioEnWaylandMantenidoYConmutado) {
    BusPrivado bus;
    PortalSimulado portal(bus);
    entorno_extra = {{"XDG_SESSION_TYPE", "wayland"},
                     {"WAYLAND_DISPLAY", "wayland-prueba"},
                     {"DBUS_SESSION_BUS_ADDRESS", bus.direccion()}};
    {
        Config cfg(datos());
        cfg.audio.set("ptt_vk", 120);
        cfg.audio.set("ptt_hold", true);
        cfg.guardar();
    }
    ASSERT_NO_FATAL_FAILURE(arranca_conectada());
    const auto enlace = portal.espera("BindShortcuts", LIMITE);
    ASSERT_TRUE(enlace) << consola->drain_stderr();
    EXPECT_EQ(enlace->at("atajos").at(0).value("preferred_trigger", ""), "F9");

    size_t i = sim.cuantos();
    portal.cmd({{"cmd", "pulsa"}});
    ASSERT_TRUE(recibido(sim, R"("t": "ptt", "on": true, "tg": 2145)", i, &i)) << consola->drain_stderr();
    const size_t inicio = i;
    std::this_thread::sleep_for(1500ms);
    portal.cmd({{"cmd", "suelta"}});
    ASSERT_TRUE(recibido(sim, R"("t": "ptt", "on": false)", i, &i)) << consola->drain_stderr();
    EXPECT_GE(tramas_de_la_consola(sim, inicio), 20) << "speech frames between ptt on and off";

    // The MODO PTT switch: latching.
    toca(867, 668);
    ASSERT_TRUE(
        esperar([&] { return Config(datos()).audio.lee(ajuste::PTT_HOLD) == false; }, LIMITE, 100ms))
        << "the switch did not change the mode";
    portal.cmd({{"cmd", "pulsa"}});
    portal.cmd({{"cmd", "suelta"}});
    ASSERT_TRUE(recibido(sim, R"("t": "ptt", "on": true, "tg": 2145)", i, &i)) << consola->drain_stderr();
    const size_t abierto = i;
    std::this_thread::sleep_for(1500ms);
    // Still on after the release, speaking.
    EXPECT_FALSE(recibido(sim, R"("t": "ptt", "on": false)", i, nullptr, 10ms));
    EXPECT_GE(tramas_de_la_consola(sim, abierto), 20);
    portal.cmd({{"cmd", "pulsa"}});
    portal.cmd({{"cmd", "suelta"}});
    EXPECT_TRUE(recibido(sim, R"("t": "ptt", "on": false)", i, &i)) << consola->drain_stderr();
}

}  // namespace
}  // namespace corvane::test
