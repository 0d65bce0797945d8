// DispatchClient against corvane-sim on 127.0.0.1, plain and over TLS: the
// login outcomes and the back-off, the session address, the opening
// messages, disconnecting at every stage, reconnection, lost messages,
// malformed and huge messages, floods, keep-alive and the opening limit.
#include <gtest/gtest.h>

#include <mutex>
#include <regex>
#include <thread>

#include "esperar.h"
#include "net/dispatch_client.h"
#include "servidor_mudo.h"
#include "simulador.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using test::Simulador;
using Ms = std::chrono::milliseconds;

using corvane::test::esperar;

// Turns a steady_clock duration into seconds as a double, so that 1500 ms gives 1.5, for comparing
// gaps against second-based limits.
double segundos(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Matches a simulator event by its "evento" name, and also by "issi" unless issi is 0, so the
// default accepts any unit; a missing field reads as "" or 0 and does not match.
bool es(const Json& j, const char* evento, int issi = 0) {
    return j.value("evento", "") == evento && (issi == 0 || j.value("issi", 0) == issi);
}

class ClienteTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test needs the simulator binary, so without it the whole fixture is skipped rather
        // than failed.
        if (!Simulador::disponible()) GTEST_SKIP() << "corvane-sim no está construido";
        // scan_hang 5 is what produces the {"t": "scan-hang", "seconds": 5} message expected after
        // each opening, and TLS verification starts on so the TLS tests must switch it off
        // explicitly.
        cfg.audio.set("scan_hang", 5);
        cfg.audio.set("verificar_tls", true);
    }

    // Profile pointing at the simulator's port and TLS mode; the user is the numeric unit as text
    // and "214, 21469" is the group list that reaches the server as the monitor list [214, 21469].
    static Perfil perfil(const Simulador& sim, int usuario = Simulador::ISSI) {
        Perfil p;
        p.nombre = "Prueba";
        p.servidor = "127.0.0.1";
        p.puerto = sim.puerto();
        p.tls = sim.tls();
        p.usuario = std::to_string(usuario);
        p.password = Simulador::CLAVE;
        p.gssis = "214, 21469";
        return p;
    }

    // Profile for the silent server: plain TCP, throwaway credentials and no groups, since only
    // the opening and keep-alive are exercised against it.
    static Perfil perfil(const test::ServidorMudo& mudo) {
        Perfil p;
        p.servidor = "127.0.0.1";
        p.puerto = mudo.puerto();
        p.tls = false;
        p.usuario = "214001";
        p.password = "x";
        return p;
    }

    static bool espera_estado(DispatchClient& c, const char* estado, Ms limite = 15s) {
        // Polls the client's state string until it equals the wanted one or the limit passes;
        // returns false on timeout so callers can ASSERT on it.
        return esperar([&] { return std::string_view(c.estado()) == estado; }, limite);
    }

    // Events of the client so far, added to those already collected.
    std::vector<Evento>& recoge(DispatchClient& c) {
        // drena empties the client's queue, so events are moved into the fixture's vector to be
        // kept; calling this twice loses nothing, and the vector only shrinks when a test clears
        // it.
        for (auto& e : c.eventos.drena()) eventos.push_back(std::move(e));
        return eventos;
    }

    // Built on recoge, so it lists every state change since the fixture's vector was last cleared,
    // not only the new ones.
    std::vector<std::string> estados(DispatchClient& c) {
        std::vector<std::string> r;
        for (const auto& e : recoge(c))
            if (e.tipo == evento::ESTADO) r.push_back(std::get<std::string>(e.datos));
        return r;
    }

    static std::string sds_entrante(int n) {
        // Incoming SDS whose text is n, so a test can later check arrival order by parsing the
        // text back into its number.
        return Json{{"t", "sds"}, {"dir", "in"}, {"source", 214005}, {"text", std::to_string(n)}}.dump();
    }

    // datos must stay declared before cfg: members are initialised in declaration order and cfg is
    // built from datos.path().
    test::TempDir datos;
    Config cfg{datos.path()};
    std::vector<Evento> eventos;
};

using Textos = std::vector<std::string>;

TEST_F(ClienteTest, AbreConMonitorYScanHangEnLaDireccionExacta) {
    Simulador sim;
    DispatchClient c(cfg);
    c.connect(perfil(sim));
    ASSERT_TRUE(espera_estado(c, CONNECTED));
    // The simulator reports the WebSocket path it was opened on, which carries the session token.
    auto abierto = sim.espera_evento("ws_abierto", 5s);
    ASSERT_TRUE(abierto);
    const std::string ruta = abierto->datos.value("ruta", "");
    // The token may be any run of characters other than '&'; every other part of the query must
    // match exactly and in this order.
    EXPECT_TRUE(std::regex_match(
        ruta, std::regex(R"(^/api/dispatch/ws\?t=[^&]+&codec=acelp&app=Vessaro%20Win&v=1\.0$)")))
        << ruta;
    // The two opening messages arrive asynchronously after "connected", so the test waits for both
    // before comparing the whole list.
    ASSERT_TRUE(esperar([&] { return sim.recibidos().size() >= 2; }, 5s));
    EXPECT_EQ(sim.recibidos(),
              (Textos{R"({"t": "monitor", "tgs": [214, 21469]})", R"({"t": "scan-hang", "seconds": 5})"}));
    EXPECT_EQ(c.issi, Simulador::ISSI);
    EXPECT_FALSE(c.error());
    EXPECT_EQ(c.monitor_tgs(), (std::vector<int64_t>{214, 21469}));
    // One login and one opening give exactly two states, with no error or retry in between.
    EXPECT_EQ(estados(c), (Textos{"connecting", "connected"}));
    auto login = sim.espera_evento("login", 1s);
    ASSERT_TRUE(login);
    EXPECT_EQ(login->datos.value("usuario", ""), "214001");
}

TEST_F(ClienteTest, LoginRechazadoQuedaEnErrorSinMasPeticiones) {
    Simulador sim;
    DispatchClient c(cfg);
    for (int estado : {401, 403}) {
        // desde marks how many simulator events existed before this round, so the ws_abierto check
        // only looks at this round.
        const size_t desde = sim.cuantos();
        // Clearing the collected events makes estados() report only this round's states.
        eventos.clear();
        // The simulator answers the next login with this status.
        sim.cmd({{"cmd", "login"}, {"estados", {estado}}});
        c.connect(perfil(sim));
        // Two states ("connecting" then the final one) mean the attempt has ended.
        ASSERT_TRUE(esperar([&] { return estados(c).size() == 2; }, 10s)) << estado;
        EXPECT_STREQ(c.estado(), "error");
        EXPECT_EQ(c.error(), "Login rechazado (HTTP " + std::to_string(estado) + "): revisa usuario y clave");
        EXPECT_TRUE(esperar([&] { return !c.hilo_activo(); }, 2s));
        // Long enough for a retry to show up, so a missing extra login proves the client gave up.
        std::this_thread::sleep_for(1500ms);
        int logins = 0;
        for (const auto& e : sim.vistos())
            if (es(e.datos, "login")) ++logins;
        // vistos() covers both rounds, so 1 after the 401 round and 2 after the 403 round means
        // one login per rejection.
        EXPECT_EQ(logins, estado == 401 ? 1 : 2);
        EXPECT_FALSE(sim.espera_evento("ws_abierto", 0ms, desde));
        EXPECT_EQ(estados(c), (Textos{"connecting", "error"}));
    }
}

TEST_F(ClienteTest, ClaveEquivocadaEsRechazo) {
    Simulador sim;
    DispatchClient c(cfg);
    Perfil p = perfil(sim);
    p.password = "otra";
    c.connect(p);
    ASSERT_TRUE(espera_estado(c, ERROR));
    EXPECT_EQ(c.error(), "Login rechazado (HTTP 401): revisa usuario y clave");
}

// Four 500 answers and then a success: the gaps between the five logins should grow 1, 2, 4, 6
// seconds.
TEST_F(ClienteTest, Login500CuatroVecesEsperaUnoDosCuatroSeis) {
    Simulador sim;
    sim.cmd({{"cmd", "login"}, {"estados", {500, 500, 500, 500}}});
    DispatchClient c(cfg);
    c.connect(perfil(sim));
    size_t i = 0;
    // i receives the index of the first login, so the second wait starts just after it and finds
    // the next one.
    ASSERT_TRUE(sim.espera([](const Json& j) { return es(j, "login"); }, 5s, 0, &i));
    ASSERT_TRUE(sim.espera([](const Json& j) { return es(j, "login"); }, 5s, i + 1));
    // Between attempts the failure stays in `error`.
    std::this_thread::sleep_for(200ms);
    // After the second failure the client is inside its 2 s wait, still "connecting", with the
    // HTTP status as its error.
    EXPECT_EQ(c.error(), "Auth HTTP 500");
    EXPECT_STREQ(c.estado(), "connecting");
    // The back-off adds up to 1 + 2 + 4 + 6 = 13 s, so 25 s leaves room for the fifth, successful
    // login.
    ASSERT_TRUE(espera_estado(c, CONNECTED, 25s));
    EXPECT_FALSE(c.error());

    std::vector<test::Reloj::time_point> logins;
    for (const auto& e : sim.vistos())
        if (es(e.datos, "login")) logins.push_back(e.llegada);
    // Four failed logins plus the successful one.
    ASSERT_EQ(logins.size(), 5u);
    const double esperadas[] = {1, 2, 4, 6};
    for (int k = 0; k < 4; ++k) {
        double g = segundos(logins[k + 1] - logins[k]);
        // Arrival is taken where the test reads the simulator's output, which
        // a loaded machine may delay for one line and not the next.
        EXPECT_GE(g, esperadas[k] - 0.3) << k;
        EXPECT_LE(g, esperadas[k] + 1.5) << k;
    }
    // Retries do not emit extra state changes: one "connecting" covers them all.
    EXPECT_EQ(estados(c), (Textos{"connecting", "connected"}));
}

TEST_F(ClienteTest, RespuestaSinTokenReintenta) {
    // Only the first login answer lacks a token; the retry gets a normal one.
    Simulador sim;
    sim.cmd({{"cmd", "login_sin_token"}, {"n", 1}});
    DispatchClient c(cfg);
    c.connect(perfil(sim));
    EXPECT_TRUE(esperar([&] { return c.error() == std::optional<std::string>("respuesta sin token"); }, 5s));
    ASSERT_TRUE(espera_estado(c, CONNECTED));
    int logins = 0;
    for (const auto& e : sim.vistos())
        if (es(e.datos, "login")) ++logins;
    // One login without a token and the one that succeeded.
    EXPECT_EQ(logins, 2);
}

TEST_F(ClienteTest, CuerpoQueNoEsJsonReintentaConLaDescripcionDelLector) {
    Simulador sim;
    // A non-JSON body; the client's error carries its reader's description, which contains
    // "ilegible".
    sim.cmd({{"cmd", "login_cuerpo"}, {"texto", "<html>no</html>"}});
    DispatchClient c(cfg);
    c.connect(perfil(sim));
    EXPECT_TRUE(esperar(
        [&] {
            auto e = c.error();
            return e && e->find("ilegible") != std::string::npos;
        },
        5s));
    EXPECT_TRUE(espera_estado(c, CONNECTED));
}

TEST_F(ClienteTest, DisconnectEnLaEsperaEsInmediato) {
    Simulador sim;
    // Three failures keep the client in back-off long enough to interrupt it.
    sim.cmd({{"cmd", "login"}, {"estados", {500, 500, 500}}});
    DispatchClient c(cfg);
    c.connect(perfil(sim));
    size_t i = 0;
    ASSERT_TRUE(sim.espera([](const Json& j) { return es(j, "login"); }, 5s, 0, &i));
    // The second login is followed by the 2 s wait, which disconnect() must cut short.
    ASSERT_TRUE(sim.espera([](const Json& j) { return es(j, "login"); }, 5s, i + 1));
    std::this_thread::sleep_for(300ms);  // inside the 2 s wait
    const auto t0 = std::chrono::steady_clock::now();
    c.disconnect();
    // The state changes at once, on the caller's thread, before the network thread has finished.
    EXPECT_STREQ(c.estado(), "offline");
    ASSERT_TRUE(esperar([&] { return !c.hilo_activo(); }, 2s));
    const double fin = segundos(std::chrono::steady_clock::now() - t0);
    RecordProperty("fin_del_hilo_ms", std::to_string(int(fin * 1000)));
    EXPECT_LT(fin, 1.0) << "the thread ends within a wait step (0.1 s nominal)";
    // Longer than the 2 s wait that was cut, so a third login would have arrived by now.
    std::this_thread::sleep_for(2500ms);
    int logins = 0;
    for (const auto& e : sim.vistos())
        if (es(e.datos, "login")) ++logins;
    EXPECT_EQ(logins, 2);
    EXPECT_STREQ(c.estado(), "offline");
}

TEST_F(ClienteTest, DisconnectDuranteElLoginNoAbreSesion) {
    Simulador sim;
    // The login answer is delayed one second so the disconnect lands while it is still pending.
    sim.cmd({{"cmd", "login_retraso"}, {"ms", 1000}});
    DispatchClient c(cfg);
    c.connect(perfil(sim));
    std::this_thread::sleep_for(300ms);
    c.disconnect();
    EXPECT_STREQ(c.estado(), "offline");
    EXPECT_TRUE(esperar([&] { return !c.hilo_activo(); }, 2s));
    std::this_thread::sleep_for(1500ms);
    // The delayed login answer must not lead to a session after the disconnect.
    EXPECT_FALSE(sim.espera_evento("ws_abierto", 0ms));
    EXPECT_STREQ(c.estado(), "offline");
    EXPECT_FALSE(c.error()) << "a login cut short by the user is no failure";
}

TEST_F(ClienteTest, DisconnectConectadoCierraLaSesion) {
    Simulador sim;
    DispatchClient c(cfg);
    c.connect(perfil(sim));
    ASSERT_TRUE(espera_estado(c, CONNECTED));
    c.disconnect();
    EXPECT_STREQ(c.estado(), "offline");
    EXPECT_TRUE(sim.espera_evento("ws_cerrado", 5s));
    EXPECT_TRUE(esperar([&] { return !c.hilo_activo(); }, 3s));
    // A clean disconnect adds "offline" and leaves no error.
    EXPECT_EQ(estados(c), (Textos{"connecting", "connected", "offline"}));
    EXPECT_FALSE(c.error());
    // Handed over with no connection: dropped, not kept for the next one.
    const size_t desde = sim.cuantos();
    // Sent while offline; the comparison below shows it never reaches the next session.
    c.send_sds(214002, "sin conexion", false);
    c.connect(perfil(sim));
    ASSERT_TRUE(espera_estado(c, CONNECTED));
    c.send_sds(214002, "con conexion", false);
    ASSERT_TRUE(esperar([&] { return sim.recibidos(desde).size() >= 3; }, 5s))
        << ::testing::PrintToString(sim.recibidos(desde));
    std::this_thread::sleep_for(100ms);
    // The new session starts with the opening messages again, followed only by the message sent
    // while connected.
    EXPECT_EQ(sim.recibidos(desde),
              (Textos{R"({"t": "monitor", "tgs": [214, 21469]})", R"({"t": "scan-hang", "seconds": 5})",
                      R"({"t": "sds", "dest": 214002, "text": "con conexion", "group": false})"}));
}

TEST_F(ClienteTest, OtroPerfilConectadoSoloSeUsaTrasLaCaida) {
    Simulador sim;
    DispatchClient c(cfg);
    c.connect(perfil(sim));
    ASSERT_TRUE(espera_estado(c, CONNECTED));
    // A new profile while connected is stored but not acted on; the open session keeps running.
    c.connect(perfil(sim, Simulador::ISSI_2));
    std::this_thread::sleep_for(1000ms);
    EXPECT_FALSE(sim.espera_evento("ws_cerrado", 0ms)) << "the open connection is not disturbed";
    EXPECT_STREQ(c.estado(), "connected");
    // The simulator closes the first unit's session; the reconnection must log in with the second
    // profile's user.
    sim.cmd({{"cmd", "cerrar"}, {"issi", Simulador::ISSI}});
    auto login =
        sim.espera([](const Json& j) { return es(j, "login") && j.value("usuario", "") == "214002"; }, 10s);
    ASSERT_TRUE(login);
    EXPECT_TRUE(sim.espera([](const Json& j) { return es(j, "ws_abierto", Simulador::ISSI_2); }, 5s));
    // issi follows the unit of the session now open.
    EXPECT_TRUE(esperar([&] { return c.issi == Simulador::ISSI_2; }, 5s));
}

TEST_F(ClienteTest, CaidaDuranteUnaRecepcionLimpiaYReconectaConMonitorPrimero) {
    Simulador sim;
    DispatchClient c(cfg);
    c.connect(perfil(sim));
    ASSERT_TRUE(espera_estado(c, CONNECTED));
    // An active reception and an incoming call, both of which the drop must clear.
    sim.cmd({{"cmd", "enviar"},
             {"issi", Simulador::ISSI},
             {"texto", R"({"t": "rx", "on": true, "gssi": 214, "source": 214005})"}});
    sim.cmd({{"cmd", "enviar"},
             {"issi", Simulador::ISSI},
             {"texto", R"({"t": "call", "state": "incoming", "issi": 214006})"}});
    ASSERT_TRUE(esperar([&] { return c.rx() && !c.llamada().vacia(); }, 5s));
    recoge(c);
    eventos.clear();
    // Changed while connected, so the reconnection must send this list rather than the profile's
    // groups.
    c.set_monitor_tgs({21469});

    size_t desde = sim.cuantos();
    const auto caida = std::chrono::steady_clock::now();
    // The simulator breaks the connection without a clean close.
    sim.cmd({{"cmd", "abortar"}, {"issi", Simulador::ISSI}});
    ASSERT_TRUE(esperar([&] { return !c.rx(); }, 5s));
    EXPECT_TRUE(c.llamada().vacia());
    size_t i = 0;
    ASSERT_TRUE(sim.espera([](const Json& j) { return es(j, "ws_abierto"); }, 10s, desde, &i));
    ASSERT_TRUE(espera_estado(c, CONNECTED));
    // The reconnection waits about one second after the drop; 0.9 allows for timer slack.
    EXPECT_GE(segundos(std::chrono::steady_clock::now() - caida), 0.9) << "one second before the new attempt";

    // The server's own greeting and unit lists come too; these are the ones
    // of the drop.
    Textos tipos;
    std::vector<DatoEvento> datos_caida;
    for (const auto& e : recoge(c)) {
        // Only these event types matter here; others come from the simulator's normal traffic.
        if (e.tipo != "rx" && e.tipo != "call" && e.tipo != "estado" && e.tipo != "escuchado") continue;
        tipos.push_back(e.tipo + (e.tipo == evento::ESTADO ? ":" + std::get<std::string>(e.datos) : ""));
        datos_caida.push_back(e.datos);
    }
    // The drop first clears the reception and the call, then the states of the reconnection
    // follow.
    ASSERT_EQ(tipos, (Textos{"rx", "call", "estado:connecting", "estado:connected"}));
    // A cleared reception is reported with empty data, and a cleared call with an empty call.
    EXPECT_TRUE(std::holds_alternative<std::monostate>(datos_caida[0]));
    EXPECT_TRUE(std::get<Llamada>(datos_caida[1]).vacia());
    EXPECT_TRUE(c.escuchados()->empty()) << "a reception cut by the drop is no heard entry";
    // recibidos(i) starts at the new opening, so only the messages of the new session are
    // compared.
    ASSERT_TRUE(esperar([&] { return sim.recibidos(i).size() >= 2; }, 5s));
    EXPECT_EQ(sim.recibidos(i),
              (Textos{R"({"t": "monitor", "tgs": [21469]})", R"({"t": "scan-hang", "seconds": 5})"}));
}

TEST_F(ClienteTest, LoQueSeEnviaMientrasConectaSePierde) {
    Simulador sim;
    // One failed login keeps the client connecting for about a second, long enough to send into
    // the gap.
    sim.cmd({{"cmd", "login"}, {"estados", {500}}});
    DispatchClient c(cfg);
    c.connect(perfil(sim));
    ASSERT_TRUE(sim.espera_evento("login", 5s));
    // Sent during back-off: dropped, not queued.
    c.send_sds(214002, "perdido", false);
    // This send is dropped too, but the list is kept: the opening sends monitor [300] instead of
    // the profile's groups.
    c.send_monitor({300});
    ASSERT_TRUE(espera_estado(c, CONNECTED));
    c.send_sds(214002, "llega", false);
    ASSERT_TRUE(esperar([&] { return sim.recibidos().size() >= 3; }, 5s));
    EXPECT_EQ(sim.recibidos(),
              (Textos{R"({"t": "monitor", "tgs": [300]})", R"({"t": "scan-hang", "seconds": 5})",
                      R"({"t": "sds", "dest": 214002, "text": "llega", "group": false})"}));
}

TEST_F(ClienteTest, EnvioDesdeVariosHilosEnOrdenYBinario) {
    Simulador sim;
    DispatchClient c(cfg);
    c.connect(perfil(sim));
    ASSERT_TRUE(espera_estado(c, CONNECTED));
    ASSERT_TRUE(esperar([&] { return sim.recibidos().size() >= 2; }, 5s));
    std::vector<std::thread> hilos;
    // Four threads of 150 SDS each; with the two opening messages that makes 602 text messages.
    for (int h = 0; h < 4; ++h)
        hilos.emplace_back([&c, h] {
            for (int k = 0; k < 150; ++k) c.send_sds(214002, std::to_string(h * 1000 + k), false);
        });
    for (auto& t : hilos) t.join();
    // An 18-byte binary frame sent through the internal send path; it is reported as a binary
    // event, not among the text messages.
    c._envia(Saliente{std::string(18, '\x55'), true});
    ASSERT_TRUE(esperar([&] { return sim.recibidos().size() >= 602; }, 10s));
    std::vector<int> ultimo(4, -1);
    auto textos = sim.recibidos();
    // Index 2 skips the opening messages. Each value encodes thread*1000 + sequence, so v / 1000
    // picks the thread and v % 1000 must rise within it; threads may interleave freely.
    for (size_t k = 2; k < textos.size(); ++k) {
        int v = std::stoi(Json::parse(textos[k])["text"].get<std::string>());
        EXPECT_GT(v % 1000, ultimo[v / 1000]) << "each thread's items keep their order";
        ultimo[v / 1000] = v % 1000;
    }
    auto bin = sim.espera_evento("recibido_bin", 5s);
    ASSERT_TRUE(bin);
    EXPECT_EQ(bin->datos.value("bytes", 0), 18);
}

TEST_F(ClienteTest, JsonRotoSeIgnoraYNoObjetoTerminaLaConexion) {
    Simulador sim;
    DispatchClient c(cfg);
    c.connect(perfil(sim));
    ASSERT_TRUE(espera_estado(c, CONNECTED));
    // Text that does not parse as JSON is skipped: the SDS after it is still handled and the
    // session stays open.
    sim.cmd({{"cmd", "enviar"}, {"issi", Simulador::ISSI}, {"texto", "{roto"}});
    sim.cmd({{"cmd", "enviar"}, {"issi", Simulador::ISSI}, {"texto", sds_entrante(1)}});
    ASSERT_TRUE(esperar([&] { return c.sds()->size() == 1; }, 5s));
    EXPECT_FALSE(sim.espera_evento("ws_cerrado", 0ms));

    // Valid JSON that is not an object ends the session, with an error that says so.
    sim.cmd({{"cmd", "enviar"}, {"issi", Simulador::ISSI}, {"texto", "[1, 2]"}});
    EXPECT_TRUE(sim.espera_evento("ws_cerrado", 5s));
    EXPECT_TRUE(esperar(
        [&] {
            auto e = c.error();
            return e && e->find("no es un objeto") != std::string::npos;
        },
        3s));
    size_t i = 0;
    // The first opening is the original one; a second opening after it shows the reconnection.
    ASSERT_TRUE(sim.espera_evento("ws_abierto", 10s, 0, &i));
    EXPECT_TRUE(sim.espera_evento("ws_abierto", 10s, i + 1)) << "it reconnects";
    EXPECT_TRUE(espera_estado(c, CONNECTED));
}

TEST_F(ClienteTest, IdentidadIlegibleTerminaLaConexion) {
    Simulador sim;
    DispatchClient c(cfg);
    c.connect(perfil(sim));
    ASSERT_TRUE(espera_estado(c, CONNECTED));
    // A source that is a string rather than a number makes the message unusable, and the session
    // is closed.
    sim.cmd({{"cmd", "enviar"},
             {"issi", Simulador::ISSI},
             {"texto", R"({"t": "rx", "on": true, "source": "EA1X"})"}});
    EXPECT_TRUE(sim.espera_evento("ws_cerrado", 5s));
    // The reception from that message is not applied.
    EXPECT_FALSE(c.rx());
}

TEST_F(ClienteTest, MensajeEnormeSeAtiendeYUnoDemasiadoGrandeReconecta) {
    Simulador sim;
    DispatchClient c(cfg);
    c.connect(perfil(sim));
    ASSERT_TRUE(espera_estado(c, CONNECTED));
    Json unidades = Json::array();
    // 30000 units make a message over 1 MB, which must still fit under the client's read limit.
    for (int k = 0; k < 30000; ++k)
        unidades.push_back(
            {{"issi", 214000 + k}, {"callsign", "EA" + std::to_string(k)}, {"groups", {214, 21469}}});
    const std::string estado = Json{{"t", "state"}, {"units", unidades}}.dump();
    ASSERT_GT(estado.size(), 1000000u);
    ASSERT_LT(estado.size(), size_t(DispatchClient::LECTURA_MAX));
    sim.cmd({{"cmd", "enviar"}, {"issi", Simulador::ISSI}, {"texto", estado}});
    // The simulator sends its own unit lists too: look for this one.
    EXPECT_TRUE(esperar(
        [&] {
            // recoge keeps events across polls, so the check looks through everything collected so
            // far for a list with all 30000 units.
            for (const auto& e : recoge(c))
                if (e.tipo == evento::UNIDADES &&
                    std::get<Json>(e.datos).value("units", Json::array()).size() == 30000u)
                    return true;
            return false;
        },
        20s));
    EXPECT_FALSE(sim.espera_evento("ws_cerrado", 0ms));

    // Over 5 MiB of padding inside one message, which the test expects to exceed the read limit
    // and close the session.
    const std::string grande = R"({"t": "hello", "relleno": ")" + std::string(5 * 1024 * 1024, 'x') + R"("})";
    sim.cmd({{"cmd", "enviar"}, {"issi", Simulador::ISSI}, {"texto", grande}});
    EXPECT_TRUE(sim.espera_evento("ws_cerrado", 20s));
    size_t i = 0;
    // The first opening happened long ago, so a short wait suffices to find its index.
    ASSERT_TRUE(sim.espera_evento("ws_abierto", 1s, 0, &i));
    EXPECT_TRUE(sim.espera_evento("ws_abierto", 10s, i + 1));
    EXPECT_TRUE(espera_estado(c, CONNECTED));
}

TEST_F(ClienteTest, AvalanchaDeMensajesNoBloqueaAlLlamador) {
    Simulador sim;
    DispatchClient c(cfg);
    c.connect(perfil(sim));
    ASSERT_TRUE(espera_estado(c, CONNECTED));
    const int n = 5000;
    // A separate thread feeds 5000 SDS through the simulator while this thread keeps calling into
    // the client.
    std::thread envio([&] {
        for (int k = 0; k < n; ++k)
            sim.cmd({{"cmd", "enviar"}, {"issi", Simulador::ISSI}, {"texto", sds_entrante(k)}});
    });
    // The caller's thread keeps working while the flood is handled: its calls
    // are answered between the messages, not after the last one.
    int durante = 0;
    const auto inicio = std::chrono::steady_clock::now();
    // Stops once all 5000 have been drained, or after 60 s so a stall fails instead of hanging.
    while (eventos.size() < size_t(n) && segundos(std::chrono::steady_clock::now() - inicio) < 60) {
        c.send_gps(40.0, -3.0);
        // The stored SDS list is capped at MAX_SDS at every moment during the flood.
        EXPECT_LE(c.sds()->size(), MAX_SDS);
        (void)c.rx_ocupado();
        for (auto& e : c.eventos.drena())
            if (e.tipo == "sds") eventos.push_back(std::move(e));
        // Counts the polls that saw some but not all messages; at least 10 shows the caller was
        // answered during the flood.
        if (!eventos.empty() && eventos.size() < size_t(n)) ++durante;
        std::this_thread::sleep_for(1ms);
    }
    envio.join();
    EXPECT_GE(durante, 10);
    ASSERT_EQ(eventos.size(), size_t(n));
    // Events reach the queue in the order the messages arrived.
    for (int k = 0; k < n; ++k) EXPECT_EQ(std::get<RegistroSds>(eventos[k].datos).text, std::to_string(k)) << "in arrival order";
    // After 5000 messages the stored list holds exactly the cap.
    EXPECT_EQ(c.sds()->size(), MAX_SDS);
    EXPECT_FALSE(sim.espera_evento("ws_cerrado", 0ms));
}

TEST_F(ClienteTest, VozRecibeLosBinariosYUnCodecQueFallaImpideAbrir) {
    // Voice sink that counts received audio bytes and can be made to fail when audio is opened.
    class VozPrueba : public VozSink {
    public:
        std::atomic<int> bytes{0};
        std::atomic<bool> falla{false};
        void abre_audio() override {
            if (falla) throw std::runtime_error("codec no disponible: prueba");
        }
        void audio_rx(std::string_view d) override { bytes += int(d.size()); }
    };
    Simulador sim;
    DispatchClient c(cfg);
    auto voz = std::make_unique<VozPrueba>();
    VozPrueba* v = voz.get();
    c.pon_voz(std::move(voz));
    c.connect(perfil(sim));
    ASSERT_TRUE(espera_estado(c, CONNECTED));
    // 72 hex characters are 36 bytes of binary audio.
    sim.cmd({{"cmd", "enviar_bin"}, {"issi", Simulador::ISSI}, {"hex", std::string(72, 'a')}});
    EXPECT_TRUE(esperar([&] { return v->bytes == 36; }, 5s));

    // From now on every opening fails inside abre_audio, before the session reaches "connected".
    v->falla = true;
    size_t desde = sim.cuantos();
    sim.cmd({{"cmd", "cerrar"}, {"issi", Simulador::ISSI}});
    ASSERT_TRUE(sim.espera_evento("ws_cerrado", 5s, desde));
    // Every opening now fails before "connected". Such an opening does not
    // count as a connection: the waits grow (1, 2, 4 s) instead of a new
    // session every second, as when the codec library is missing.
    size_t i = 0, j = 0, k = 0;
    ASSERT_TRUE(sim.espera_evento("ws_abierto", 10s, desde, &i));
    ASSERT_TRUE(sim.espera_evento("ws_abierto", 10s, i + 1, &j));
    ASSERT_TRUE(sim.espera_evento("ws_abierto", 10s, j + 1, &k));
    auto todos = sim.vistos();
    // Nominal waits of 2 s and then 4 s, less 0.3 s of timer slack.
    EXPECT_GE(segundos(todos[j].llegada - todos[i].llegada), 1.7);
    EXPECT_GE(segundos(todos[k].llegada - todos[j].llegada), 3.7) << "the 4 s of a third failed opening";
    // Cleared by each opening, set again by its failure.
    EXPECT_TRUE(
        esperar([&] { return c.error() == std::optional<std::string>("codec no disponible: prueba"); }, 5s));
    EXPECT_STREQ(c.estado(), "connecting");
    // The call log hears of it once, not once per attempt.
    int avisos = 0;
    // The failure is reported as a warning once, even though it repeats on every attempt.
    for (const auto& e : recoge(c))
        if (e.tipo == "aviso") {
            EXPECT_EQ(std::get<std::string>(e.datos), "codec no disponible: prueba");
            ++avisos;
        }
    EXPECT_EQ(avisos, 1);
    // Once audio can open again, the next attempt completes.
    v->falla = false;
    EXPECT_TRUE(espera_estado(c, CONNECTED));
}

TEST_F(ClienteTest, TareasEnElHiloDeRed) {
    Simulador sim;
    DispatchClient c(cfg);
    // Without a network thread there is nothing to run the task, so it is refused.
    EXPECT_FALSE(c.en_red([] {}));
    c.connect(perfil(sim));
    ASSERT_TRUE(espera_estado(c, CONNECTED));
    std::mutex m;
    std::vector<std::string> orden;
    std::thread::id hilo;
    const auto t0 = std::chrono::steady_clock::now();
    std::atomic<double> tarde{0};
    // Scheduled 300 ms ahead; the second task, queued after it with no delay, must still run
    // first.
    ASSERT_TRUE(c.en_red(
        [&] {
            tarde = segundos(std::chrono::steady_clock::now() - t0);
            std::lock_guard lock(m);
            orden.push_back("tarde");
        },
        300));
    ASSERT_TRUE(c.en_red([&] {
        std::lock_guard lock(m);
        hilo = std::this_thread::get_id();
        orden.push_back("ya");
    }));
    ASSERT_TRUE(esperar(
        [&] {
            std::lock_guard lock(m);
            return orden.size() == 2;
        },
        5s));
    std::lock_guard lock(m);
    EXPECT_EQ(orden, (Textos{"ya", "tarde"}));
    // Both tasks run on the network thread, not the caller's.
    EXPECT_NE(hilo, std::this_thread::get_id());
    EXPECT_GE(tarde.load(), 0.29);
}

TEST_F(ClienteTest, ConPingsRespondidosLaSesionSigue) {
    Simulador sim;
    DispatchClient c(cfg);
    // The third value is the ping interval in milliseconds, short here so several pings pass in
    // 1.5 s.
    c.pon_tiempos({12000, 15000, 100});
    c.connect(perfil(sim));
    ASSERT_TRUE(espera_estado(c, CONNECTED));
    std::this_thread::sleep_for(1500ms);
    EXPECT_FALSE(sim.espera_evento("ws_cerrado", 0ms));
    EXPECT_STREQ(c.estado(), "connected");
}

TEST_F(ClienteTest, PingsSinRespuestaCuentanComoCaida) {
    // The silent server built with true lets the client reach "connected" but then stays silent.
    test::ServidorMudo mudo(true);
    DispatchClient c(cfg);
    // 150 ms between pings, so two unanswered ones take about 0.3 s.
    c.pon_tiempos({12000, 15000, 150});
    c.connect(perfil(mudo));
    ASSERT_TRUE(espera_estado(c, CONNECTED, 5s));
    const auto t0 = std::chrono::steady_clock::now();
    bool visto = false;
    ASSERT_TRUE(esperar(
        [&] {
            auto e = c.error();
            if (e && e->find("pings") != std::string::npos) visto = true;
            // A second opening on the silent server means the client dropped and reconnected; the
            // error is sampled along the way.
            return mudo.aperturas() >= 2;
        },
        10s));
    EXPECT_TRUE(visto);
    // Two pings in a row unanswered: lost after about twice the interval.
    EXPECT_GE(segundos(std::chrono::steady_clock::now() - t0), 0.3 + 1.0);
}

TEST_F(ClienteTest, AperturaSinRespuestaVence) {
    test::ServidorMudo mudo(false);
    DispatchClient c(cfg);
    // The second value bounds the opening: 300 ms here against a server that never answers it.
    c.pon_tiempos({12000, 300, 20000});
    c.connect(perfil(mudo));
    bool visto = false;
    ASSERT_TRUE(esperar(
        [&] {
            auto e = c.error();
            if (e && e->find("al abrir") != std::string::npos) visto = true;
            return mudo.aperturas() >= 2;
        },
        10s));
    EXPECT_TRUE(visto);
    // An opening that times out never reaches "connected".
    EXPECT_EQ(estados(c), (Textos{"connecting"}));
}

TEST_F(ClienteTest, LoginLentoVence) {
    Simulador sim;
    sim.cmd({{"cmd", "login_retraso"}, {"ms", 1500}});
    DispatchClient c(cfg);
    // The first value bounds the login: 300 ms against an answer delayed 1.5 s.
    c.pon_tiempos({300, 15000, 20000});
    c.connect(perfil(sim));
    EXPECT_TRUE(esperar(
        [&] {
            auto e = c.error();
            return e && e->find("tiempo de espera") != std::string::npos;
        },
        5s));
    EXPECT_STREQ(c.estado(), "connecting");
    // With no delay, the next retry succeeds; 20 s covers the back-off built up meanwhile.
    sim.cmd({{"cmd", "login_retraso"}, {"ms", 0}});
    EXPECT_TRUE(espera_estado(c, CONNECTED, 20s));
}

TEST_F(ClienteTest, AperturaRechazadaReintenta) {
    Simulador sim;
    // The simulator refuses only the first WebSocket opening.
    sim.cmd({{"cmd", "rechazar_ws"}, {"n", 1}});
    DispatchClient c(cfg);
    c.connect(perfil(sim));
    EXPECT_TRUE(espera_estado(c, CONNECTED, 10s));
    int logins = 0;
    for (const auto& e : sim.vistos())
        if (es(e.datos, "login")) ++logins;
    // The refused opening needs a new login before the next attempt, so there are two logins.
    EXPECT_EQ(logins, 2);
}

TEST_F(ClienteTest, DestruirloConectadoCierraLaSesion) {
    Simulador sim;
    {
        DispatchClient c(cfg);
        c.connect(perfil(sim));
        ASSERT_TRUE(espera_estado(c, CONNECTED));
        sim.cmd({{"cmd", "enviar"},
                 {"issi", Simulador::ISSI},
                 {"texto", R"({"t": "rx", "on": true, "gssi": 214, "source": 1})"}});
        // The client is destroyed with a reception active, at the end of this block.
        ASSERT_TRUE(esperar([&] { return c.rx().has_value(); }, 5s));
    }
    EXPECT_TRUE(sim.espera_evento("ws_cerrado", 5s));
}

TEST_F(ClienteTest, ConectarYDesconectarSeguidoNoPierdeElUltimoDeseo) {
    Simulador sim;
    DispatchClient c(cfg);
    // Twenty quick connect/disconnect pairs, with some pauses from 0 to 18 ms, to land the
    // disconnect at different stages.
    for (int k = 0; k < 20; ++k) {
        c.connect(perfil(sim));
        if (k % 3 == 0) std::this_thread::sleep_for(Ms(k));
        c.disconnect();
    }
    EXPECT_STREQ(c.estado(), "offline");
    c.connect(perfil(sim));
    ASSERT_TRUE(espera_estado(c, CONNECTED, 15s));
    // Gives any leftover attempt time to open a stray session before counting them.
    std::this_thread::sleep_for(500ms);
    sim.cmd({{"cmd", "sesiones"}});
    auto s = sim.espera_evento("sesiones", 5s);
    ASSERT_TRUE(s);
    // The last wish holds: exactly one session, this console's.
    EXPECT_EQ(s->datos["issis"], Json::array({Simulador::ISSI}));
    const size_t antes = sim.cuantos();
    c.disconnect();
    EXPECT_TRUE(esperar([&] { return !c.hilo_activo(); }, 3s));
    EXPECT_STREQ(c.estado(), "offline");
    ASSERT_TRUE(sim.espera_evento("ws_cerrado", 5s, antes));
    const size_t desde = sim.cuantos();
    sim.cmd({{"cmd", "sesiones"}});
    auto fin = sim.espera_evento("sesiones", 5s, desde);
    ASSERT_TRUE(fin);
    // After the final disconnect no session remains.
    EXPECT_TRUE(fin->datos["issis"].empty()) << fin->datos.dump();
}

// Same setup as the plain tests; the TLS tests differ only in the simulator they start.
class ClienteTlsTest : public ClienteTest {};

TEST_F(ClienteTlsTest, VerificadoConSuAutoridad) {
    // A fresh certificate and key, used by the simulator and, in some tests, given to the client
    // as its authority.
    auto cert = test::haz_certificado(datos, "servidor");
    Simulador sim({cert.cert, cert.clave});
    ASSERT_TRUE(sim.tls());
    DispatchClient c(cfg);
    // Trusting the server's own certificate is enough for verification to pass.
    c.pon_autoridades(QSslCertificate::fromPath(QString::fromStdString(cert.cert.string())));
    c.connect(perfil(sim));
    ASSERT_TRUE(espera_estado(c, CONNECTED));
    ASSERT_TRUE(esperar([&] { return sim.recibidos().size() >= 2; }, 5s));
    EXPECT_EQ(sim.recibidos()[0], R"({"t": "monitor", "tgs": [214, 21469]})");
}

TEST_F(ClienteTlsTest, CertificadoNoConfiableFallaSiSeVerifica) {
    auto cert = test::haz_certificado(datos, "servidor");
    Simulador sim({cert.cert, cert.clave});
    DispatchClient c(cfg);
    // No authorities are given and verification is on, so the handshake fails and the client keeps
    // retrying.
    c.connect(perfil(sim));
    EXPECT_TRUE(esperar(
        [&] {
            auto e = c.error();
            return e && e->find("TLS") != std::string::npos;
        },
        5s));
    EXPECT_STREQ(c.estado(), "connecting");
    EXPECT_FALSE(sim.espera_evento("login", 0ms)) << "no login reaches an unverified server";
}

TEST_F(ClienteTlsTest, SinVerificarAceptaElCertificado) {
    auto cert = test::haz_certificado(datos, "servidor");
    Simulador sim({cert.cert, cert.clave});
    // Must be set before the client is built, so that it reads verification off.
    cfg.audio.set("verificar_tls", false);
    DispatchClient c(cfg);
    c.connect(perfil(sim));
    EXPECT_TRUE(espera_estado(c, CONNECTED));
}

TEST_F(ClienteTlsTest, OtraAutoridadNoBasta) {
    auto cert = test::haz_certificado(datos, "servidor");
    auto otra = test::haz_certificado(datos, "otra");
    Simulador sim({cert.cert, cert.clave});
    DispatchClient c(cfg);
    // A certificate unrelated to the server's does not make it trusted.
    c.pon_autoridades(QSslCertificate::fromPath(QString::fromStdString(otra.cert.string())));
    c.connect(perfil(sim));
    // Long enough for the first attempt and its retry; the client is still connecting and has sent
    // no login.
    std::this_thread::sleep_for(1500ms);
    EXPECT_STREQ(c.estado(), "connecting");
    EXPECT_FALSE(sim.espera_evento("login", 0ms));
}

}  // namespace
}  // namespace corvane
