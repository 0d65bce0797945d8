// corvane-sim driven as a program, over real sockets on 127.0.0.1.

#include <gtest/gtest.h>

#include <QTcpSocket>
#include <cmath>

#include "core/sonido/wav.h"

#include "sim_fixture.h"

namespace corvane::test {
namespace {

// Keeps list order, which tests rely on when they index the result.
std::vector<int64_t> issis_de(const Json& lista) {
    std::vector<int64_t> r;
    for (const Json& u : lista) r.push_back(u["issi"].get<int64_t>());
    return r;
}

// Sends raw bytes and gives back whatever the server answers before closing.
QByteArray bruto(int puerto, const QByteArray& datos) {
    // Blocking Qt calls, with no event loop: it reads until the server closes or 5 s pass without
    // new data, and the last readAll picks up bytes that came with the close. A failed connect
    // returns a text that estado_de maps to 0.
    QTcpSocket s;
    s.connectToHost("127.0.0.1", static_cast<quint16>(puerto));
    if (!s.waitForConnected(5000)) return "sin conexión";
    s.write(datos);
    s.waitForBytesWritten(5000);
    QByteArray r;
    while (s.state() == QAbstractSocket::ConnectedState && s.waitForReadyRead(5000)) r += s.readAll();
    r += s.readAll();
    return r;
}

// Reads the three digits after "HTTP/1.1 ": "HTTP/1.1 426 Upgrade Required" gives mid(9, 3) =
// "426". Anything else, including an empty reply or TLS bytes, gives 0.
int estado_de(const QByteArray& respuesta) {
    if (!respuesta.startsWith("HTTP/1.1 ")) return 0;
    return respuesta.mid(9, 3).toInt();
}

// Each bad argument list must exit non-zero, print a message starting with "corvane-sim: ", and
// never announce that it is listening.
TEST(SimArranque, AyudaEnEspanolYErroresDeUso) {
    auto ayuda = run({CORVANE_SIM_EXE, "--help"});
    EXPECT_EQ(ayuda.status, 0);
    EXPECT_NE(ayuda.out.find("Uso: corvane-sim"), std::string::npos);
    EXPECT_NE(ayuda.out.find("rechazar_ws"), std::string::npos);

    const std::vector<std::vector<std::string>> malos = {
        {CORVANE_SIM_EXE},
        {CORVANE_SIM_EXE, "--usuarios", "/no/existe.json"},
        {CORVANE_SIM_EXE, "--usuarios", "x.json", "--puerto", "70000"},
        {CORVANE_SIM_EXE, "--usuarios", "x.json", "--ip-lat", "40"},
        {CORVANE_SIM_EXE, "--usuarios", "x.json", "--cert", "c.pem"},
        {CORVANE_SIM_EXE, "--usuarios", "x.json", "--desconocida"},
        {CORVANE_SIM_EXE, "--usuarios", "x.json", "--fluctuacion", "1001"},
        {CORVANE_SIM_EXE, "--usuarios", "x.json", "--fluctuacion", "-5"},
    };
    for (const auto& argv : malos) {
        auto r = run(argv);
        EXPECT_NE(r.status, 0) << argv.back();
        EXPECT_NE(r.out.find("corvane-sim: "), std::string::npos) << argv.back();
        EXPECT_EQ(r.out.find("escuchando\""), std::string::npos) << argv.back();
    }
}

// Uses the demonstration files from CORVANE_SIM_DIR; the pause gives the simulator time to write
// its startup note to stderr.
TEST(SimArranque, LosArchivosDeDemostracionFuncionan) {
    Process p({CORVANE_SIM_EXE, "--usuarios", CORVANE_SIM_DIR "/usuarios.json", "--unidades",
               CORVANE_SIM_DIR "/unidades.json"});
    auto linea = p.read_line(10s);
    ASSERT_TRUE(linea);
    Json e = Json::parse(*linea);
    EXPECT_EQ(e["evento"], "escuchando");
    EXPECT_EQ(e["tls"], false);
    bombea(200ms);
    EXPECT_NE(p.drain_stderr().find("demostración"), std::string::npos);
}

// On a Spanish desktop Qt sets the C library's numbers to a decimal comma;
// the options with decimals still take a point.
TEST(SimArranque, LasOpcionesConDecimalesLlevanPuntoEnUnEscritorioEspanol) {
    // LC_ALL is set only in the child's environment, not in the test process.
    Process::Options op;
    op.env["LC_ALL"] = "es_ES.UTF-8";
    Process p({CORVANE_SIM_EXE, "--usuarios", CORVANE_SIM_DIR "/usuarios.json", "--ip-lat", "39.47",
               "--ip-lon", "-0.38"},
              op);
    auto linea = p.read_line(10s);
    ASSERT_TRUE(linea) << p.drain_stderr();
    EXPECT_EQ(Json::parse(*linea, nullptr, false).value("evento", ""), "escuchando") << *linea;
}

// Every attempt, malformed bodies included, yields one "login" event with the user and status, and
// the body that is not JSON reports an empty user. Taking one event per case keeps events and
// cases aligned.
TEST(SimLogin, CredencialesYCuerpos) {
    Sim sim;
    struct Caso {
        QByteArray cuerpo;
        int estado;
        std::string usuario;
    };
    const std::vector<Caso> casos = {
        {R"({"username": "214001", "password": "clave1"})", 200, "214001"},
        {R"({"username": "214001", "password": "clave2"})", 401, "214001"},
        {R"({"username": "999999", "password": "clave1"})", 401, "999999"},
        {R"({"username": "214001"})", 400, "214001"},
        {"no es json", 400, ""},
    };
    for (const Caso& c : casos) {
        RespuestaHttp r = sim.pide("POST", "/api/quorlin/dispatch/auth", c.cuerpo);
        EXPECT_EQ(r.estado, c.estado) << c.cuerpo.toStdString();
        Json ev = sim.evento("login");
        EXPECT_EQ(ev["usuario"], c.usuario);
        EXPECT_EQ(ev["estado"], c.estado);
        if (c.estado == 200) {
            Json j = r.json();
            EXPECT_EQ(j["issi"], 214001);
            EXPECT_GE(j["token"].get<std::string>().size(), 32u);
        }
    }
    EXPECT_EQ(sim.pide("GET", "/api/quorlin/dispatch/auth").estado, 405);
    // Every login gets a fresh token.
    EXPECT_NE(sim.token("214002", "clave2"), sim.token("214002", "clave2"));
}

TEST(SimLogin, FallosGuionizados) {
    Sim sim;
    sim.orden({{"cmd", "login"}, {"estados", {500, 503, 200}}});
    sim.orden({{"cmd", "login_sin_token"}, {"n", 1}});
    // Orders on stdin and HTTP on the socket have no ordering between them, so the pause lets the
    // simulator read the orders first.
    bombea(100ms);
    EXPECT_EQ(sim.login("214001", "clave1").estado, 500);
    EXPECT_EQ(sim.login("214001", "clave1").estado, 503);
    // The scripted 200 is normal handling: a wrong password is still refused,
    // and the first good login carries no token.
    EXPECT_EQ(sim.login("214001", "mala").estado, 401);
    RespuestaHttp sin = sim.login("214001", "clave1");
    EXPECT_EQ(sin.estado, 200);
    EXPECT_FALSE(sin.json().contains("token"));
    EXPECT_EQ(sin.json()["issi"], 214001);
    EXPECT_TRUE(sim.login("214001", "clave1").json().contains("token"));

    sim.orden({{"cmd", "login_cuerpo"}, {"texto", "<html>portal</html>"}});
    bombea(100ms);
    // The scripted body applies once even to a wrong password and comes with status 200; the next
    // login is handled normally again.
    RespuestaHttp raro = sim.login("214001", "mala");
    EXPECT_EQ(raro.estado, 200);
    EXPECT_EQ(raro.cuerpo, "<html>portal</html>");
    EXPECT_EQ(sim.login("214001", "mala").estado, 401);

    sim.orden({{"cmd", "login_retraso"}, {"ms", 600}});
    bombea(100ms);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(sim.login("214001", "clave1").estado, 200);
    // The 550 ms bound leaves 50 ms of slack below the 600 ms delay.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 550ms);

    std::vector<int> estados;
    while (true) {
        Json e = sim.evento("login", 200ms);
        if (e.is_null()) break;
        estados.push_back(e["estado"].get<int>());
    }
    // In order: the two scripted failures, the wrong password, the tokenless login, the login with
    // a token, the portal body, the next wrong password, and the delayed login.
    EXPECT_EQ(estados, (std::vector<int>{500, 503, 401, 200, 200, 200, 401, 200}));
}

TEST(SimSesion, TokenMaloRechazosYRetraso) {
    Sim sim;
    ClienteWs malo(sim.ws_url("noexiste"));
    EXPECT_FALSE(malo.abre());
    // A plain GET without upgrade headers is answered with 426.
    EXPECT_EQ(estado_de(bruto(sim.puerto, "GET /api/dispatch/ws?t=x HTTP/1.1\r\nHost: a\r\n\r\n")), 426);

    const std::string t = sim.token("214001", "clave1");
    sim.orden({{"cmd", "rechazar_ws"}, {"n", 1}});
    bombea(100ms);
    // A handwritten upgrade request, so the refusal's status line can be read; a QWebSocket would
    // only report a failure.
    QByteArray r =
        bruto(sim.puerto, "GET /api/dispatch/ws?t=" + QByteArray::fromStdString(t) +
                              " HTTP/1.1\r\nHost: a\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                              "Sec-WebSocket-Version: 13\r\n\r\n");
    EXPECT_EQ(estado_de(r), 403);

    sim.orden({{"cmd", "retraso_ws"}, {"ms", 500}});
    bombea(100ms);
    const auto t0 = std::chrono::steady_clock::now();
    ClienteWs bueno(sim.ws_url(t));
    ASSERT_TRUE(bueno.abre());
    // 450 ms leaves 50 ms of slack below the scripted delay.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 450ms);
    EXPECT_EQ(sim.evento("ws_abierto")["ruta"],
              "/api/dispatch/ws?t=" + t + "&codec=acelp&app=Vessaro%20Win&v=1.0");
}

// The greeting is exact; the first unit in the state is the console itself, and its hotspot comes
// from the app parameter that ws_url sends.
TEST(SimSesion, HelloEstadoYSustitucion) {
    Sim sim;
    Consola a(sim, "214001", "clave1", false);
    EXPECT_EQ(a.hello, (Json{{"t", "hello"}, {"issi", 214001}}));
    Json st = a.c.espera("state");
    ASSERT_TRUE(st.is_object());
    EXPECT_FALSE(st["groups"].empty());
    EXPECT_TRUE(st["groups"][0].contains("gssi"));
    const Json& u0 = st["units"][0];
    EXPECT_EQ(u0["issi"], 214001);
    EXPECT_EQ(u0["callsign"], "EA5AAA");
    EXPECT_EQ(u0["hotspot"], "Vessaro Win");
    EXPECT_GT(st["units"].size(), 1u);  // the simulated units

    Consola b(sim, "214002", "clave2", false);
    Json st2 = a.c.espera("state");
    // Only the second position is checked: the second console comes right after the first.
    EXPECT_EQ(issis_de(st2["units"])[1], 214002);
    // The units list carries what each console monitors.
    b.c.envia({{"t", "monitor"}, {"tgs", {2145, "214"}}});
    Json st3 = a.c.espera("state");
    EXPECT_EQ(st3["units"][1]["groups"], (Json{2145, 214}));

    sim.orden({{"cmd", "sesiones"}});
    EXPECT_EQ(sim.evento("sesiones")["issis"], (Json{214001, 214002}));

    // A second session of the same ISSI replaces the first.
    ClienteWs a2(sim.ws_url(sim.token("214001", "clave1")));
    ASSERT_TRUE(a2.abre());
    EXPECT_TRUE(a.c.espera_cierre());
    EXPECT_EQ(sim.evento("ws_cerrado")["issi"], 214001);
    sim.orden({{"cmd", "sesiones"}});
    EXPECT_EQ(sim.evento("sesiones")["issis"], (Json{214001, 214002}));
}

TEST(SimSds, PrivadoGrupoYDestinoAusente) {
    Sim sim;
    Consola a(sim, "214001", "clave1");
    Consola b(sim, "214002", "clave2");
    // c monitors only group 9, so group 2145 traffic must not reach it.
    Consola c(sim, "214003", "clave3", false);
    c.escucha({9});

    a.c.envia({{"t", "sds"}, {"dest", 214002}, {"text", "hola ñandú"}, {"group", false}});
    Json in = b.c.espera("sds");
    EXPECT_EQ(in["dir"], "in");
    EXPECT_EQ(in["source"], 214001);
    EXPECT_EQ(in["sourceCallsign"], "EA5AAA");
    EXPECT_EQ(in["text"], "hola ñandú");
    EXPECT_EQ(in["group"], false);
    // Only a lower bound, since the time is not fixed.
    EXPECT_GT(in["ts"].get<int64_t>(), 1600000000000);
    Json out = a.c.espera("sds");
    // Exact equality: the sender's copy carries no source, callsign or time.
    EXPECT_EQ(out, (Json{{"t", "sds"},
                         {"dir", "out"},
                         {"dest", 214002},
                         {"text", "hola ñandú"},
                         {"group", false},
                         {"ok", true}}));

    // An unknown destination still gets an "out" answer, with ok false.
    a.c.envia({{"t", "sds"}, {"dest", 214999}, {"text", "¿hay alguien?"}, {"group", false}});
    Json ausente = a.c.espera("sds");
    EXPECT_EQ(ausente["ok"], false);
    EXPECT_EQ(ausente["dest"], 214999);

    // Group SDS: to the consoles monitoring the group, not to the sender.
    a.c.envia({{"t", "sds"}, {"dest", "2145"}, {"text", "a todos"}, {"group", true}});
    Json g = b.c.espera("sds");
    EXPECT_EQ(g["group"], true);
    EXPECT_EQ(g["dest"], 2145);
    EXPECT_EQ(g["source"], 214001);
    // The sender gets only the acknowledgement, and c, which does not monitor 2145, gets nothing.
    EXPECT_EQ(a.c.espera("sds")["ok"], true);
    EXPECT_TRUE(c.c.nada("sds"));
    EXPECT_TRUE(a.c.nada("sds"));
}

TEST(SimLlamada, SemiduplexDePrincipioAFin) {
    Sim sim;
    Consola a(sim, "214001", "clave1");
    Consola b(sim, "214002", "clave2");

    // The caller sees "calling" then "ringing"; the callee sees "incoming" with the caller's ISSI
    // and callsign.
    a.c.envia({{"t", "call-start"}, {"issi", 214002}, {"half", true}});
    Json calling = a.c.espera("call");
    EXPECT_EQ(calling["state"], "calling");
    EXPECT_EQ(calling["issi"], 214002);
    EXPECT_EQ(calling["half"], true);
    EXPECT_EQ(a.c.espera("call")["state"], "ringing");
    Json incoming = b.c.espera("call");
    EXPECT_EQ(incoming["state"], "incoming");
    EXPECT_EQ(incoming["issi"], 214001);
    EXPECT_EQ(incoming["callsign"], "EA5AAA");

    // A third party finds both busy.
    Consola c(sim, "214003", "clave3");
    // Calling a console that is already in a call is refused with an error text containing
    // "ocupada".
    c.c.envia({{"t", "call-start"}, {"issi", 214001}, {"half", false}});
    Json ocupado = c.c.espera("call");
    EXPECT_EQ(ocupado["state"], "error");
    EXPECT_NE(ocupado["error"].get<std::string>().find("ocupada"), std::string::npos);

    b.c.envia({{"t", "call-answer"}});
    for (ClienteWs* w : {&a.c, &b.c}) {
        Json con = w->espera("call");
        EXPECT_EQ(con["state"], "connected");
        EXPECT_EQ(con["half"], true);
    }

    // Speech before the floor is taken goes nowhere.
    a.c.ws.sendBinaryMessage(QByteArray(18, 'x'));
    EXPECT_FALSE(b.c.binario(300ms));

    a.c.envia({{"t", "ptt"}, {"on", true}});
    Json floor = a.c.espera("call");
    EXPECT_EQ(floor["state"], "floor");
    EXPECT_EQ(floor["grant"], true);
    Json rx = b.c.espera("rx");
    EXPECT_EQ(rx["on"], true);
    // A private call reports group 0 in the reception notice.
    EXPECT_EQ(rx["gssi"], 0);
    EXPECT_EQ(rx["source"], 214001);
    // The other side cannot take the floor while it is held.
    b.c.envia({{"t", "ptt"}, {"on", true}});
    EXPECT_EQ(b.c.espera("call")["grant"], false);

    const QByteArray trama = QByteArray::fromHex("00112233445566778899aabbccddeeff0011");
    a.c.ws.sendBinaryMessage(trama);
    EXPECT_EQ(b.c.binario(), trama);
    // The simulator reports the 18 bytes of the relayed frame.
    EXPECT_EQ(sim.evento("recibido_bin")["bytes"], 18);

    a.c.envia({{"t", "ptt"}, {"on", false}});
    EXPECT_EQ(a.c.espera("call")["grant"], false);
    EXPECT_EQ(b.c.espera("rx")["on"], false);

    // The other party is told the call ended, with the ISSI of the side that hung up; the side
    // that hung up gets no further call message.
    b.c.envia({{"t", "call-hangup"}});
    Json ended = a.c.espera("call");
    EXPECT_EQ(ended["state"], "ended");
    EXPECT_EQ(ended["issi"], 214002);
    EXPECT_TRUE(b.c.nada("call"));
}

TEST(SimLlamada, ErroresYCuelgueAlCaerse) {
    Sim sim;
    Consola a(sim, "214001", "clave1");
    struct Caso {
        int64_t destino;
        std::string texto;
    };
    // In turn: a console that is not connected, the caller itself, and a simulated unit; each
    // error text must contain the given phrase.
    for (const Caso& k :
         {Caso{214002, "no está conectada"}, Caso{214001, "ti mismo"}, Caso{2145101, "no acepta"}}) {
        a.c.envia({{"t", "call-start"}, {"issi", k.destino}, {"half", false}});
        Json e = a.c.espera("call");
        EXPECT_EQ(e["state"], "error") << k.destino;
        EXPECT_NE(e["error"].get<std::string>().find(k.texto), std::string::npos) << e.dump();
    }

    // Full duplex: speech flows both ways without a floor; a dropped
    // connection ends the call for the other side.
    Consola b(sim, "214002", "clave2");
    a.c.envia({{"t", "call-start"}, {"issi", 214002}, {"half", false}});
    // The callee's "incoming" is taken before answering; the caller's three states stay queued and
    // are read afterwards.
    b.c.espera("call");
    b.c.envia({{"t", "call-answer"}});
    EXPECT_EQ(a.c.espera("call")["state"], "calling");
    EXPECT_EQ(a.c.espera("call")["state"], "ringing");
    EXPECT_EQ(a.c.espera("call")["state"], "connected");
    // In full duplex, voice is relayed without any ptt.
    b.c.ws.sendBinaryMessage(QByteArray(36, 'v'));
    EXPECT_EQ(a.c.binario(), QByteArray(36, 'v'));
    // abortar drops the connection, and the caller is told the call ended.
    sim.orden({{"cmd", "abortar"}, {"issi", 214002}});
    EXPECT_TRUE(b.c.espera_cierre());
    EXPECT_EQ(a.c.espera("call")["state"], "ended");
}

TEST(SimSesion, EmergenciaPttYGps) {
    // These options give the location that ipFallback reports below.
    Sim sim({"--ip-lat", "39.47", "--ip-lon", "-0.38"});
    Consola a(sim, "214001", "clave1");
    Consola b(sim, "214002", "clave2");

    // The emergency carries a position, which later becomes the first entry of the console's
    // history.
    a.c.envia(
        {{"t", "emergency"}, {"on", true}, {"tg", 2145}, {"lat", 40.1}, {"lon", -3.5}, {"hasFix", true}});
    EXPECT_EQ(a.c.espera("emergency-ack"), (Json{{"t", "emergency-ack"}, {"on", true}}));
    Json aviso = b.c.espera("emergency");
    EXPECT_EQ(aviso["issi"], 214001);
    EXPECT_EQ(aviso["on"], true);
    EXPECT_EQ(aviso["tg"], 2145);
    a.c.envia({{"t", "emergency"}, {"on", false}});
    EXPECT_EQ(a.c.espera("emergency-ack")["on"], false);
    EXPECT_EQ(b.c.espera("emergency")["on"], false);

    a.c.envia({{"t", "ptt"}, {"on", true}, {"tg", 2145}});
    EXPECT_EQ(a.c.espera("tx")["on"], true);
    a.c.envia({{"t", "ptt"}, {"on", false}, {"tg", 2145}});
    EXPECT_EQ(a.c.espera("tx")["on"], false);

    a.c.envia({{"t", "gps"}, {"ipFallback", true}});
    Json ack = a.c.espera("gps-ack");
    EXPECT_EQ(ack["ok"], true);
    EXPECT_DOUBLE_EQ(ack["lat"].get<double>(), 39.47);
    EXPECT_DOUBLE_EQ(ack["lon"].get<double>(), -0.38);

    b.c.envia({{"t", "gps"}, {"lat", 41.5}, {"lon", 2.1}, {"speed", 0}, {"heading", 0}, {"hasFix", true}});
    EXPECT_EQ(b.c.espera("gps-ack")["ok"], true);
    // A latitude of 141.5 is out of range and is refused.
    b.c.envia({{"t", "gps"}, {"lat", 141.5}, {"lon", 2.1}, {"speed", 0}, {"heading", 0}, {"hasFix", true}});
    EXPECT_EQ(b.c.espera("gps-ack")["ok"], false);

    // Every entry has coordinates and a time; the position that b reported must be among them,
    // with its callsign.
    Json pos = sim.pide("GET", "/api/quorlin/gps/positions").json();
    bool vista = false;
    for (const Json& p : pos) {
        EXPECT_TRUE(p.contains("latitude") && p.contains("longitude") && p.contains("created_at"));
        if (p["issi"] == 214002) {
            vista = true;
            EXPECT_DOUBLE_EQ(p["latitude"].get<double>(), 41.5);
            EXPECT_EQ(p["callsign"], "EA5BBB");
        }
    }
    EXPECT_TRUE(vista);
    // The console's own history: the emergency position, then the IP one.
    Json h = sim.pide("GET", "/api/quorlin/gps/history/214001?limit=200").json();
    ASSERT_EQ(h.size(), 2u);
    EXPECT_DOUBLE_EQ(h[0]["latitude"].get<double>(), 40.1);
    EXPECT_DOUBLE_EQ(h[1]["latitude"].get<double>(), 39.47);
}

// Without --ip-lat and --ip-lon there is no IP position to report.
TEST(SimSesion, SinPosicionPorIpLaUbicacionFalla) {
    Sim sim;
    Consola a(sim, "214001", "clave1");
    a.c.envia({{"t", "gps"}, {"ipFallback", true}});
    EXPECT_EQ(a.c.espera("gps-ack")["ok"], false);
}

TEST(SimConsultas, CatalogoDirectorioPosicionesYFallos) {
    Sim sim;
    // limit caps the number of entries, as the request with limit=2 shows.
    RespuestaHttp cat = sim.pide("GET", "/api/quorlin/talkgroups/search?network=adn&limit=500");
    ASSERT_EQ(cat.estado, 200);
    ASSERT_FALSE(cat.json()["entries"].empty());
    EXPECT_TRUE(cat.json()["entries"][0]["id"].is_number_integer());
    EXPECT_TRUE(cat.json()["entries"][0]["name"].is_string());
    EXPECT_EQ(sim.pide("GET", "/api/quorlin/talkgroups/search?network=adn&limit=2").json()["entries"].size(),
              2u);
    // Only the first "http" event is checked here; those of later requests stay buffered.
    EXPECT_EQ(sim.evento("http")["ruta"], "/api/quorlin/talkgroups/search?network=adn&limit=500");

    Json dir = sim.pide("GET", "/api/quorlin/directory").json();
    ASSERT_TRUE(dir.is_array());
    auto ids = issis_de(dir);
    EXPECT_NE(std::find(ids.begin(), ids.end(), 214003), ids.end());
    EXPECT_EQ(dir[0]["callsign"], "EA5AAA");

    // The simulated units report positions in Spain, with a track.
    Json pos = sim.pide("GET", "/api/quorlin/gps/positions").json();
    ASSERT_FALSE(pos.empty());
    for (const Json& p : pos) {
        EXPECT_GT(p["latitude"].get<double>(), 35.0);
        EXPECT_LT(p["latitude"].get<double>(), 44.0);
        EXPECT_GT(p["longitude"].get<double>(), -10.0);
        EXPECT_LT(p["longitude"].get<double>(), 4.5);
    }
    const auto primera = pos[0]["issi"].get<int64_t>();
    Json h = sim.pide("GET", QStringLiteral("/api/quorlin/gps/history/%1?limit=200").arg(primera)).json();
    ASSERT_GE(h.size(), 2u);
    EXPECT_EQ(h.back()["latitude"], pos[0]["latitude"]);
    // created_at is compared as text, which relies on a format whose text order follows time.
    EXPECT_LT(h.front()["created_at"].get<std::string>(), h.back()["created_at"].get<std::string>());
    // A console with no positions gets an empty array; an unknown ISSI gets 404 and a non-numeric
    // one 400.
    EXPECT_EQ(sim.pide("GET", "/api/quorlin/gps/history/214001").json(), Json::array());
    EXPECT_EQ(sim.pide("GET", "/api/quorlin/gps/history/77").estado, 404);
    EXPECT_EQ(sim.pide("GET", "/api/quorlin/gps/history/abc").estado, 400);
    EXPECT_EQ(sim.pide("GET", "/api/otra/cosa").estado, 404);

    // Each endpoint's forced status holds until changed; only the catalogue is set back to 200, so
    // the directory and positions keep failing to the end of the test.
    sim.orden({{"cmd", "catalogo_estado"}, {"codigo", 404}});
    sim.orden({{"cmd", "directorio_estado"}, {"codigo", 500}});
    sim.orden({{"cmd", "gps_estado"}, {"codigo", 503}});
    bombea(100ms);
    EXPECT_EQ(sim.pide("GET", "/api/quorlin/talkgroups/search?network=adn&limit=500").estado, 404);
    EXPECT_EQ(sim.pide("GET", "/api/quorlin/directory").estado, 500);
    EXPECT_EQ(sim.pide("GET", "/api/quorlin/gps/positions").estado, 503);
    sim.orden({{"cmd", "catalogo_estado"}, {"codigo", 200}});
    bombea(100ms);
    EXPECT_EQ(sim.pide("GET", "/api/quorlin/talkgroups/search?network=adn&limit=500").estado, 200);
}

TEST(SimControl, CerrarEnviarYRecibido) {
    Sim sim;
    Consola a(sim, "214001", "clave1", false);
    a.c.espera("state");

    // enviar delivers raw text to a session as if it came from the network.
    sim.orden({{"cmd", "enviar"},
               {"issi", 214001},
               {"texto", R"({"t":"rx","on":true,"gssi":2145,"source":5000})"}});
    EXPECT_EQ(a.c.espera("rx")["source"], 5000);
    sim.orden({{"cmd", "enviar_bin"}, {"issi", 214001}, {"hex", "0102ff"}});
    EXPECT_EQ(a.c.binario(), QByteArray::fromHex("0102ff"));

    // Whatever arrives is reported exactly, and bad JSON is ignored.
    const QString raros[] = {
        QStringLiteral("{no es json"), QStringLiteral("[1,2]"), QStringLiteral("[").repeated(60000),
        QStringLiteral(R"({"t":"sds","dest":{"x":1}})"), QStringLiteral(R"({"t":"monitor","tgs":7})")};
    for (const QString& r : raros) {
        a.c.envia_texto(r);
        EXPECT_EQ(sim.evento("recibido")["texto"], r.toStdString());
    }
    Json sin_destino = a.c.espera("sds");
    EXPECT_EQ(sin_destino["dir"], "out");
    EXPECT_EQ(sin_destino["ok"], false);
    // An SDS to oneself yields the "in" copy before the "out" answer.
    a.c.envia({{"t", "sds"}, {"dest", 214001}, {"text", "a mí"}, {"group", false}});
    EXPECT_EQ(a.c.espera("sds")["dir"], "in");
    EXPECT_EQ(a.c.espera("sds")["dir"], "out");

    // Control errors go to stderr and change nothing.
    sim.orden({{"cmd", "cerrar"}, {"issi", 999}});
    sim.proc->write("esto no es json\n");
    sim.orden({{"cmd", "inventada"}});
    bombea(300ms);
    const std::string err = sim.proc->drain_stderr();
    EXPECT_NE(err.find("999"), std::string::npos);
    EXPECT_NE(err.find("inventada"), std::string::npos);

    // The session is closed with the normal close code, leaving no sessions.
    sim.orden({{"cmd", "cerrar"}, {"issi", 214001}});
    EXPECT_TRUE(a.c.espera_cierre());
    EXPECT_EQ(a.c.ws.closeCode(), QWebSocketProtocol::CloseCodeNormal);
    EXPECT_EQ(sim.evento("ws_cerrado")["issi"], 214001);
    sim.orden({{"cmd", "sesiones"}});
    EXPECT_EQ(sim.evento("sesiones")["issis"], Json::array());

    sim.orden({{"cmd", "salir"}});
    EXPECT_EQ(sim.proc->wait(5s), 0);
}

// A simulated unit driven from the control channel: a numbered series of
// SDS, all at once or paced, and a call to a console; an ISSI that is no
// simulated unit is refused.
TEST(SimControl, UnidadSimuladaMandaSeriesYLlama) {
    Sim sim;
    Consola a(sim, "214001", "clave1", false);
    a.c.espera("state");

    // Both {n} are replaced with the same count, so the messages read "n.º 1 de 1", "n.º 2 de 2"
    // and "n.º 3 de 3".
    sim.orden({{"cmd", "simulada"},
               {"issi", 2145101},
               {"mensaje", {{"t", "sds"}, {"dest", 214001}, {"text", "n.º {n} de {n}"}, {"group", false}}},
               {"veces", 3}});
    for (int n = 1; n <= 3; ++n) {
        const Json m = a.c.espera("sds");
        EXPECT_EQ(m["dir"], "in");
        EXPECT_EQ(m["source"], 2145101);
        EXPECT_EQ(m["sourceCallsign"], "EA5SIM");
        EXPECT_EQ(m["text"], "n.º " + std::to_string(n) + " de " + std::to_string(n));
    }
    EXPECT_EQ(sim.evento("simulada"),
              (Json{{"evento", "simulada"}, {"issi", 2145101}, {"t", "sds"}, {"veces", 3}}));

    const auto t0 = std::chrono::steady_clock::now();
    // Five messages at cada_ms 40 leave four gaps, at least 160 ms in all; the check allows 150
    // ms. The message has no group field and is still delivered.
    sim.orden({{"cmd", "simulada"},
               {"issi", 2145101},
               {"mensaje", {{"t", "sds"}, {"dest", 214001}, {"text", "{n}"}}},
               {"veces", 5},
               {"cada_ms", 40}});
    for (int n = 1; n <= 5; ++n) EXPECT_EQ(a.c.espera("sds")["text"], std::to_string(n));
    EXPECT_FALSE(sim.evento("simulada").is_null());
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 150ms);

    // Without veces the unit sends the message once, and the console sees an incoming call from
    // it.
    sim.orden({{"cmd", "simulada"},
               {"issi", 2145101},
               {"mensaje", {{"t", "call-start"}, {"issi", 214001}, {"half", false}}}});
    const Json llamada = a.c.espera("call");
    EXPECT_EQ(llamada["state"], "incoming");
    EXPECT_EQ(llamada["issi"], 2145101);

    // A console is no simulated unit; bad orders change nothing.
    for (const Json& orden :
         {Json{{"cmd", "simulada"}, {"issi", 214001}, {"mensaje", {{"t", "sds"}}}},
          Json{{"cmd", "simulada"}, {"issi", 2145101}},
          Json{{"cmd", "simulada"}, {"issi", 2145101}, {"mensaje", {{"t", "sds"}}}, {"veces", 0}}})
        sim.orden(orden);
    bombea(300ms);
    const std::string err = sim.proc->drain_stderr();
    EXPECT_NE(err.find("no es una unidad simulada"), std::string::npos) << err;
    EXPECT_NE(err.find("mensaje"), std::string::npos) << err;
    EXPECT_NE(err.find("veces"), std::string::npos) << err;
    EXPECT_TRUE(a.c.nada("sds"));
}

TEST(SimControl, ElFinDeLaEntradaLoTermina) {
    Sim sim;
    // End of input on the control channel stops the simulator with status 0.
    sim.proc->close_stdin();
    EXPECT_EQ(sim.proc->wait(5s), 0);
}

TEST(SimRobustez, BasuraHttpNoLoTumba) {
    Sim sim;
    struct Caso {
        QByteArray datos;
        int estado;
    };
    // Each malformed request gets its own status: oversized headers 431, a huge Content-Length
    // 413, chunked bodies 501, a negative length 400, and an upgrade request with bare LF line
    // ends 400.
    const std::vector<Caso> casos = {
        {"GARBAGE\x01\x02\r\n\r\n", 400},
        {QByteArray("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11), 400},  // a TLS hello
        {"GET /sin-version\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nSin dos puntos\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nX: " + QByteArray(20000, 'a') + "\r\n\r\n", 431},
        {"POST /api/quorlin/dispatch/auth HTTP/1.1\r\nContent-Length: 99999999\r\n\r\n", 413},
        {"POST /api/quorlin/dispatch/auth HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", 501},
        {"POST /api/quorlin/dispatch/auth HTTP/1.1\r\nContent-Length: -5\r\n\r\n", 400},
        {"DELETE /api/quorlin/directory HTTP/1.1\r\n\r\n", 405},
        {"GET /api/dispatch/ws?t=x HTTP/1.1\nHost: a\nUpgrade: websocket\nConnection: Upgrade\n"
         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\nSec-WebSocket-Version: 13\n\n",
         400},
    };
    for (const Caso& c : casos)
        EXPECT_EQ(estado_de(bruto(sim.puerto, c.datos)), c.estado) << c.datos.left(40).toStdString();

    // A connection that goes quiet mid-head, and one that hangs up, leave it serving.
    QTcpSocket mudo;
    mudo.connectToHost("127.0.0.1", static_cast<quint16>(sim.puerto));
    ASSERT_TRUE(mudo.waitForConnected(5000));
    mudo.write("GET /api/quorlin/directory HTTP/1.1\r\n");
    mudo.waitForBytesWritten(1000);
    {
        QTcpSocket corta;
        corta.connectToHost("127.0.0.1", static_cast<quint16>(sim.puerto));
        corta.waitForConnected(5000);
        corta.write("POST /api/quorlin/dispatch/auth HTTP/1.1\r\nContent-Length: 50\r\n\r\n{\"user");
        corta.waitForBytesWritten(1000);
        corta.abort();
    }
    EXPECT_EQ(sim.pide("GET", "/api/quorlin/directory").estado, 200);
    EXPECT_TRUE(sim.proc->running());
}

// The client trusts only this certificate; ipFallback fails because the simulator was started
// without an IP position.
TEST(SimTls, LoginYSesionVerificandoElCertificado) {
    TempDir d;
    Certificado cert = haz_certificado(d);
    Sim sim({}, &cert);
    EXPECT_TRUE(sim.tls);
    const std::string t = sim.token("214001", "clave1");
    ASSERT_FALSE(t.empty());
    ClienteWs c(sim.ws_url(t), cert.confianza);
    ASSERT_TRUE(c.abre());
    EXPECT_EQ(c.espera("hello")["issi"], 214001);
    c.envia({{"t", "gps"}, {"ipFallback", true}});
    EXPECT_EQ(c.espera("gps-ack")["ok"], false);
    EXPECT_EQ(sim.pide("GET", "/api/quorlin/directory").estado, 200);

    // Without trusting the certificate the client refuses the server; plain
    // HTTP on the TLS port gets nowhere; the server carries on.
    ClienteWs sin_confianza(sim.ws_url(t));
    EXPECT_FALSE(sin_confianza.abre());
    // Plain HTTP on the TLS port gets no HTTP status line, so estado_de gives 0.
    EXPECT_EQ(estado_de(bruto(sim.puerto, "GET / HTTP/1.1\r\n\r\n")), 0);
    EXPECT_EQ(sim.pide("GET", "/api/quorlin/directory").estado, 200);
}

// ---- group voice

TEST(SimVoz, PttDeGrupoAbreRecepcionEnQuienEscuchaYReenviaLaVoz) {
    // a and b monitor 2145 by default; c listens only to 214.
    Sim sim;
    Consola a(sim, "214001", "clave1");
    Consola b(sim, "214002", "clave2");
    Consola c(sim, "214003", "clave3", false);
    c.escucha({214});

    a.c.envia({{"t", "ptt"}, {"on", true}, {"tg", 2145}});
    EXPECT_EQ(a.c.espera("tx"), (Json{{"t", "tx"}, {"on", true}, {"tg", 2145}}));
    Json rx = b.c.espera("rx");
    EXPECT_EQ(rx["on"], true);
    EXPECT_EQ(rx["gssi"], 2145);
    EXPECT_EQ(rx["source"], 214001);
    EXPECT_EQ(rx["callsign"], "EA5AAA");
    EXPECT_EQ(rx["name"], "Uno");
    EXPECT_TRUE(c.c.nada("rx")) << "not monitoring 2145";
    EXPECT_TRUE(a.c.nada("rx")) << "the talker hears nothing of itself";

    // Two frames are relayed in the order sent, and c, which does not monitor 2145, gets none.
    const QByteArray t1 = QByteArray::fromHex("c1112233445566778899aabbccddeeff0011");
    const QByteArray t2(36, 'w');
    a.c.ws.sendBinaryMessage(t1);
    a.c.ws.sendBinaryMessage(t2);
    EXPECT_EQ(b.c.binario(), t1);
    EXPECT_EQ(b.c.binario(), t2);
    EXPECT_FALSE(c.c.binario(200ms));

    // The group is held: another talker is refused and goes unheard.
    b.c.envia({{"t", "ptt"}, {"on", true}, {"tg", 2145}});
    EXPECT_EQ(b.c.espera("tx")["on"], false);
    b.c.ws.sendBinaryMessage(QByteArray(18, 'b'));
    EXPECT_FALSE(a.c.binario(200ms));
    b.c.envia({{"t", "ptt"}, {"on", false}, {"tg", 2145}});
    EXPECT_EQ(b.c.espera("tx")["on"], false);
    EXPECT_TRUE(b.c.nada("rx", 200ms)) << "a release of what it never held ends nothing";

    a.c.envia({{"t", "ptt"}, {"on", false}, {"tg", 2145}});
    EXPECT_EQ(a.c.espera("tx")["on"], false);
    Json fin = b.c.espera("rx");
    EXPECT_EQ(fin["on"], false);
    EXPECT_EQ(fin["gssi"], 2145);

    // Now free: the other console takes it.
    b.c.envia({{"t", "ptt"}, {"on", true}, {"tg", 214}});
    EXPECT_EQ(b.c.espera("tx")["on"], true);
    EXPECT_EQ(a.c.espera("rx")["source"], 214002);
    EXPECT_EQ(c.c.espera("rx")["source"], 214002);
}

// Jitter holds messages back but never reorders them: the frames, and the
// texts around them, come in the order they were sent, both ways.
TEST(SimVoz, LaFluctuacionNoDesordenaNiPierde) {
    Sim sim({"--fluctuacion", "100"});
    Consola a(sim, "214001", "clave1");
    Consola b(sim, "214002", "clave2");

    a.c.envia({{"t", "ptt"}, {"on", true}, {"tg", 2145}});
    // Forty frames of 18 bytes, each filled with its own index, so order can be checked byte for
    // byte.
    for (int k = 0; k < 40; ++k) a.c.ws.sendBinaryMessage(QByteArray(18, static_cast<char>(k)));
    a.c.envia({{"t", "ptt"}, {"on", false}, {"tg", 2145}});

    EXPECT_EQ(b.c.espera("rx")["on"], true);
    EXPECT_EQ(b.c.espera("rx")["on"], false);
    // All of them came before the end of the reception.
    for (int k = 0; k < 40; ++k) {
        auto t = b.c.binario(0ms);
        ASSERT_TRUE(t) << k;
        EXPECT_EQ(*t, QByteArray(18, static_cast<char>(k))) << k;
    }
    EXPECT_FALSE(b.c.binario(300ms));
    EXPECT_EQ(a.c.espera("tx")["on"], true);
    EXPECT_EQ(a.c.espera("tx")["on"], false);
}

TEST(SimVoz, QuienEstaEnLlamadaNoOyeYUnHablanteQueCaeCierraLaRecepcion) {
    Sim sim;
    Consola a(sim, "214001", "clave1");
    Consola b(sim, "214002", "clave2");
    Consola c(sim, "214003", "clave3");
    // b calls c, and c's unanswered incoming call is enough to keep c from hearing the group.
    b.c.envia({{"t", "call-start"}, {"issi", 214003}, {"half", false}});
    EXPECT_EQ(c.c.espera("call")["state"], "incoming");

    a.c.envia({{"t", "ptt"}, {"on", true}, {"tg", 2145}});
    EXPECT_EQ(a.c.espera("tx")["on"], true);
    EXPECT_TRUE(b.c.nada("rx"));
    EXPECT_TRUE(c.c.nada("rx"));

    b.c.envia({{"t", "call-hangup"}});
    EXPECT_EQ(c.c.espera("call")["state"], "ended");
    a.c.envia({{"t", "ptt"}, {"on", false}, {"tg", 2145}});
    // Release and press again, so a fresh start of reception goes out after the call has ended.
    a.c.envia({{"t", "ptt"}, {"on", true}, {"tg", 2145}});
    EXPECT_EQ(b.c.espera("rx")["on"], true);
    EXPECT_EQ(c.c.espera("rx")["on"], true);
    // Dropping the talker's connection ends the reception for both listeners, with the group.
    sim.orden({{"cmd", "abortar"}, {"issi", 214001}});
    for (Consola* k : {&b, &c}) {
        Json fin = k->c.espera("rx");
        EXPECT_EQ(fin["on"], false);
        EXPECT_EQ(fin["gssi"], 2145);
    }
}

TEST(SimVoz, HablarDesdeUnWavARitmoReal) {
    Sim sim;
    Consola a(sim, "214001", "clave1");
    Consola c(sim, "214003", "clave3", false);
    c.escucha({214});
    // 0.3 s at 16 kHz stereo: ten frames at 8 kHz.
    const std::string wav = wav_de_prueba(sim.dir, 0.3, 16000, 2);
    sim.orden({{"cmd", "hablar"}, {"issi", 2145101}, {"gssi", 2145}, {"wav", wav}});
    Json inicio = sim.evento("hablar");
    ASSERT_FALSE(inicio.is_null());
    EXPECT_EQ(inicio["tramas"], 10);
    // Only a monitors 2145; c listens only to 214.
    EXPECT_EQ(inicio["oyentes"], Json::array({214001}));
    Json rx = a.c.espera("rx");
    EXPECT_EQ(rx["on"], true);
    EXPECT_EQ(rx["source"], 2145101);
    EXPECT_EQ(rx["callsign"], "EA5SIM");
    EXPECT_EQ(rx["gssi"], 2145);

    // A console cannot take a group a unit is talking on.
    a.c.envia({{"t", "ptt"}, {"on", true}, {"tg", 2145}});
    EXPECT_EQ(a.c.espera("tx")["on"], false);

    const auto t0 = std::chrono::steady_clock::now();
    std::vector<QByteArray> tramas;
    while (tramas.size() < 10) {
        auto b = a.c.binario(2s);
        ASSERT_TRUE(b) << tramas.size();
        tramas.push_back(*b);
    }
    const double dur = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // Ten frames 30 ms apart leave nine gaps, 270 ms in all; the check allows 0.2 s.
    EXPECT_GE(dur, 0.2) << "frames come at the pace of speech, 30 ms apart";
    for (const auto& t : tramas) {
        ASSERT_EQ(t.size(), 18);
        // The stand-in codec's mark: one or two Codec 2 frames.
        EXPECT_TRUE(uint8_t(t[0]) == 0xC1 || uint8_t(t[0]) == 0xC2);
    }
    EXPECT_EQ(a.c.espera("rx")["on"], false);
    Json fin = sim.evento("hablar_fin");
    EXPECT_EQ(fin["tramas"], 10);
    EXPECT_TRUE(c.c.nada("rx", 100ms));
    EXPECT_FALSE(c.c.binario(0ms));

    // In pairs: five messages of two frames.
    sim.orden({{"cmd", "hablar"}, {"issi", 2145101}, {"gssi", 2145}, {"wav", wav}, {"pares", true}});
    EXPECT_EQ(a.c.espera("rx")["on"], true);
    for (int k = 0; k < 5; ++k) {
        auto b = a.c.binario(2s);
        ASSERT_TRUE(b);
        EXPECT_EQ(b->size(), 36);
    }
    EXPECT_EQ(a.c.espera("rx")["on"], false);
    EXPECT_FALSE(a.c.binario(100ms));
}

TEST(SimVoz, HablarRechazado) {
    Sim sim;
    Consola a(sim, "214001", "clave1");
    // err accumulates across the three searches, so each one covers all of stderr read so far.
    std::string err;
    sim.orden({{"cmd", "hablar"}, {"issi", 2145101}, {"gssi", 2145}, {"wav", (sim.dir / "no.wav").string()}});
    EXPECT_TRUE(error_del_sim(sim, "no.wav: no se pudo abrir el archivo WAV", err)) << err;
    // a holding 2145 is what makes the second order fail with a busy group.
    a.c.envia({{"t", "ptt"}, {"on", true}, {"tg", 2145}});
    EXPECT_EQ(a.c.espera("tx")["on"], true);
    const std::string wav = wav_de_prueba(sim.dir, 0.1);
    sim.orden({{"cmd", "hablar"}, {"issi", 2145101}, {"gssi", 2145}, {"wav", wav}});
    EXPECT_TRUE(error_del_sim(sim, "el grupo 2145 está ocupado por 214001", err)) << err;
    sim.orden({{"cmd", "hablar"}, {"issi", 2145101}, {"gssi", 2145}});
    EXPECT_TRUE(error_del_sim(sim, "falta el texto \"wav\"", err)) << err;
}

}  // namespace
}  // namespace corvane::test
