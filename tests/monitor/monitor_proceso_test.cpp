// corvane-monitor as users run it: a child process with its own data folder
// (config.json written through Config, password protected), against
// corvane-sim on 127.0.0.1, judged by the JSON lines it prints.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <thread>

#include <cmath>

#include "core/ajustes/config.h"
#include "core/sonido/wav.h"
#include "monitor_proceso.h"
#include "platform/hora.h"
#include "platform/sistema.h"
#include "simulador.h"
#include "subprocess.h"
#include "temp_dir.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using test::es_estado;
using test::Monitor;
using test::programa;
using test::Simulador;
using Ms = std::chrono::milliseconds;

// Runs corvane-monitor as a child process against a local corvane-sim and judges it by its stdout
// events, its stderr JSON lines, its exit code and the files it leaves in its data folder. The
// fixture builds each monitor's data folder through Config under a per-test temporary directory,
// and points XDG_CONFIG_HOME at a subfolder of that same directory, so the test and every monitor
// share one password key. Helpers return a monitor that has already reached "catalogos", or a
// recording listener without a speaker that runs as the second ISSI. Before acting, tests note a
// count of lines (cuantas, cuantos) and search only from that point, so lines seen earlier cannot
// satisfy a later wait. Free helpers make a synthetic voice WAV, filter the simulator's traffic
// and read WAV headers.
class MonitorProcesoTest : public ::testing::Test {
protected:
    // Skips instead of failing when either binary is missing, and only then touches the
    // environment. A skipped test therefore leaves XDG_CONFIG_HOME alone.
    void SetUp() override {
        if (!Simulador::disponible() || !std::filesystem::exists(programa()))
            GTEST_SKIP() << "corvane-sim o corvane-monitor no están construidos";
        // The password key of this test's user lives here, for the test and
        // for the monitors alike.
        test::pon_entorno("XDG_CONFIG_HOME", xdg().c_str());
    }
    // Unsets the variable so the key folder of one test, which the TempDir deletes, does not leak
    // into the next test.
    void TearDown() override { test::pon_entorno("XDG_CONFIG_HOME", nullptr); }

    // Lives inside tmp, so it is removed together with every data folder the test made.
    std::filesystem::path xdg() const { return tmp / "xdg"; }

    // A data folder with one profile for `issi` on the simulator.
    std::filesystem::path datos(const Simulador& sim, int issi, const std::string& clave = Simulador::CLAVE,
                                bool legal = true, const Json& ajustes = Json::object()) {
        // The folder is named after the ISSI. That is why the listener's recordings are later
        // looked for under "datos-214002".
        auto dir = tmp / ("datos-" + std::to_string(issi));
        Config cfg(dir);
        // When this is false, the monitor must refuse to start until it is given
        // --acepto-aviso-legal (see ElAvisoLegalSeAceptaUnaVez).
        cfg.audio.set("legal_ok", legal);
        // Extra settings are applied after legal_ok, so a caller can pass its own legal_ok in the
        // map and override the parameter.
        for (const auto& [k, v] : ajustes.items()) cfg.audio.set(k, v);
        Perfil p;
        p.nombre = "Simulador";
        p.servidor = "127.0.0.1";
        p.puerto = sim.puerto();
        p.tls = false;
        p.usuario = std::to_string(issi);
        // Goes through Config, which writes it protected. An empty string here produces the
        // incomplete profile used by SinPerfilOPerfilIncompletoSaleConUno.
        p.password = clave;
        // The monitor turns this comma-separated text into the opening message {"t": "monitor",
        // "tgs": [214, 2145]}, as ConectaYEscribeLosEventosEnOrden checks.
        p.gssis = "214, 2145";
        cfg.upsert(p);
        return dir;
    }

    // A monitor that has connected and loaded the catalogues.
    std::unique_ptr<Monitor> conectado(const Simulador& sim, int issi) {
        // EXPECT rather than ASSERT: a monitor that never loads catalogues is still returned, and
        // the later waits in the test fail with their own messages.
        auto m = std::make_unique<Monitor>(datos(sim, issi), xdg());
        EXPECT_TRUE(m->evento("catalogos", 20s)) << issi;
        return m;
    }

    // The second console, without a sound card, recording everything; null
    // when it never came up.
    std::unique_ptr<Monitor> oyente_que_graba(const Simulador& sim, std::vector<std::string> extra = {}) {
        // Prepended, so any options the caller passes come after it.
        extra.insert(extra.begin(), "--sin-altavoz");
        auto m = std::make_unique<Monitor>(
            datos(sim, Simulador::ISSI_2, Simulador::CLAVE, true, {{"grabar_modo", "todo"}}), xdg(), extra);
        // Unlike conectado, a failure here gives null, and every caller guards it with
        // ASSERT_TRUE.
        if (!m->evento("catalogos", 20s)) return nullptr;
        return m;
    }

    // Owns every path this fixture hands out. It is declared last, so it is destroyed first,
    // before the base class goes.
    test::TempDir tmp;
};

TEST_F(MonitorProcesoTest, ElPerfilSeGuardaConLaClaveProtegida) {
    Simulador sim;
    auto dir = datos(sim, Simulador::ISSI);
    std::ifstream f(dir / "config.json");
    Json j = Json::parse(f);
    const std::string clave = j["perfiles"][0]["password"];
    // The stored value must begin with the "dpapi:" prefix, and the next check makes sure the
    // plain password appears nowhere inside it.
    EXPECT_EQ(clave.rfind("dpapi:", 0), 0u);
    EXPECT_EQ(clave.find(Simulador::CLAVE), std::string::npos);
}

TEST_F(MonitorProcesoTest, ConectaYEscribeLosEventosEnOrden) {
    Simulador sim;
    Monitor m(datos(sim, Simulador::ISSI), xdg());
    size_t conectando = 0, conectado = 0, hello = 0, unidades = 0, catalogos = 0;
    // Passing 0 as the start and an index pointer lets the test compare positions afterwards. Each
    // search scans the whole output from the first line.
    ASSERT_TRUE(m.espera([](const Json& l) { return es_estado(l, "connecting"); }, 20s, 0, &conectando));
    ASSERT_TRUE(m.espera([](const Json& l) { return es_estado(l, "connected"); }, 20s, 0, &conectado));
    auto h = m.evento(
        "hello", 10s, [](const Json&) { return true; }, 0, &hello);
    ASSERT_TRUE(h);
    // The hello payload is the server's message as received, with the user's ISSI in it.
    EXPECT_EQ(*h, (Json{{"t", "hello"}, {"issi", Simulador::ISSI}}));
    auto u = m.evento(
        "unidades", 10s, [](const Json&) { return true; }, 0, &unidades);
    ASSERT_TRUE(u);
    EXPECT_EQ((*u)["t"], "state");
    auto c = m.evento(
        "catalogos", 20s, [](const Json&) { return true; }, 0, &catalogos);
    ASSERT_TRUE(c);
    // The two counts match tg_servidor and issi_servidor, 7 and 7, in the public state that
    // EstadoDaElEstadoPublicoDelCliente expects.
    EXPECT_EQ(*c, Json::array({7, 7}));
    EXPECT_LT(conectando, conectado);
    EXPECT_LT(conectado, hello);
    EXPECT_LT(hello, unidades);
    // Catalogues are only ordered after "connected". Nothing is said about their order relative to
    // hello or unidades.
    EXPECT_LT(conectado, catalogos);
    EXPECT_EQ(conectando, 0u) << "the first line";
    // The profile's groups and the scan hang, then the catalogues requested
    // after the state became "connected".
    ASSERT_TRUE(sim.espera_evento("recibido", 5s));
    auto textos = sim.recibidos();
    ASSERT_GE(textos.size(), 2u);
    EXPECT_EQ(textos[0], R"({"t": "monitor", "tgs": [214, 2145]})");
    EXPECT_EQ(textos[1], R"({"t": "scan-hang", "seconds": 0})");
    // The catalogue request shows up in the simulator as an HTTP request on this path, not as a
    // WebSocket message.
    EXPECT_TRUE(
        sim.espera([](const Json& e) { return e.value("ruta", "") == "/api/quorlin/directory"; }, 5s));
    EXPECT_FALSE(m.linea_no_json());
    EXPECT_TRUE(m.errores(0, 0ms).empty());
}

TEST_F(MonitorProcesoTest, EstadoDaElEstadoPublicoDelCliente) {
    Simulador sim;
    auto m = conectado(sim, Simulador::ISSI);
    // Taken before the order is sent, so the state line that answers it cannot be confused with
    // earlier output.
    const size_t desde = m->cuantas();
    m->cmd({{"cmd", "estado"}});
    auto l = m->espera([](const Json& j) { return j.contains("estado"); }, 10s, desde);
    ASSERT_TRUE(l);
    // An exact comparison: any field added to or removed from the public state, or any change in a
    // default, breaks this test.
    EXPECT_EQ((*l)["estado"],
              Json::parse(R"({"estado": "connected", "error": null, "issi": 214001, "rx": null,
        "tx_activo": false, "tx_gssi": 0, "tx_restante": 0, "tx_nivel": 0.0, "rx_nivel": 0.0,
        "muted": false, "grabando": false, "llamada": {}, "emergencia": false, "monitor_tgs": [214, 2145], "sds": 0,
        "escuchados": 0, "tg_servidor": 7, "issi_servidor": 7})"));
}

TEST_F(MonitorProcesoTest, MonitorLlegaAlServidor) {
    Simulador sim;
    auto m = conectado(sim, Simulador::ISSI);
    const size_t desde = sim.cuantos();
    // 2145 is given twice. The check below shows that duplicates are dropped and the first-seen
    // order is kept, so the result is [2145, 9].
    m->cmd({{"cmd", "monitor"}, {"tgs", {2145, 9, 2145}}});
    ASSERT_TRUE(sim.espera_evento("recibido", 10s, desde));
    // recibidos(desde) returns only the messages that arrived after the count taken before the
    // order.
    EXPECT_EQ(sim.recibidos(desde), std::vector<std::string>{R"({"t": "monitor", "tgs": [2145, 9]})"});
    const size_t n = m->cuantas();
    m->cmd({{"cmd", "estado"}});
    auto l = m->espera([](const Json& j) { return j.contains("estado"); }, 10s, n);
    ASSERT_TRUE(l);
    EXPECT_EQ((*l)["estado"]["monitor_tgs"], Json::array({2145, 9}));
}

TEST_F(MonitorProcesoTest, DosMonitoresSeMandanUnSds) {
    Simulador sim;
    auto a = conectado(sim, Simulador::ISSI);
    auto b = conectado(sim, Simulador::ISSI_2);
    // Leading and trailing spaces are stripped before sending, and the non-ASCII letters survive
    // unchanged, as the expected "text" shows.
    a->cmd({{"cmd", "sds"}, {"dest", Simulador::ISSI_2}, {"texto", " Hola, ñandú 73 "}});
    auto salida = a->evento("sds", 10s);
    auto entrada = b->evento("sds", 10s);
    ASSERT_TRUE(salida);
    ASSERT_TRUE(entrada);
    // Records carry every field, in their order; the times are the server's.
    ASSERT_TRUE((*salida)["ts"].is_number());
    ASSERT_TRUE((*entrada)["ts"].is_number());
    Json s = *salida, e = *entrada;
    // Both times are zeroed after checking they are numbers, because the server sets them.
    // Comparing dump() strings also checks the order of the keys, not just their values.
    s["ts"] = e["ts"] = 0;
    EXPECT_EQ(s.dump(),
              Json::parse(R"({"in": false, "issi": 214002, "callsign": null, "text": "Hola, ñandú 73",
                                        "group": false, "ts": 0, "ok": true})")
                  .dump());
    EXPECT_EQ(e.dump(),
              Json::parse(R"({"in": true, "issi": 214001, "callsign": "EA1ABC", "text": "Hola, ñandú 73",
                                        "group": false, "ts": 0, "ok": true})")
                  .dump());
}

TEST_F(MonitorProcesoTest, LlamadaPrivadaEntreDosMonitoresPorSusFases) {
    Simulador sim;
    auto a = conectado(sim, Simulador::ISSI);
    auto b = conectado(sim, Simulador::ISSI_2);
    // Builds a payload predicate that matches a call event in a given phase. The lambda captures
    // the C string pointer, which is safe here because every argument is a literal.
    auto fase = [](const char* f) { return [f](const Json& d) { return d.value("fase", "") == f; }; };
    a->cmd({{"cmd", "llamar"}, {"issi", Simulador::ISSI_2}, {"half", true}});
    size_t i_llamando = 0, i_sonando = 0;
    auto llamando = a->evento("call", 10s, fase("calling"), 0, &i_llamando);
    auto sonando = a->evento("call", 10s, fase("ringing"), 0, &i_sonando);
    auto entrante = b->evento("call", 10s, fase("incoming"));
    ASSERT_TRUE(llamando && sonando && entrante);
    // "calling" must be written before "ringing" in the caller's output.
    EXPECT_LT(i_llamando, i_sonando);
    EXPECT_EQ(*entrante, Json::parse(R"({"activa": true, "conectada": false, "entrante": true, "half": true,
        "issi": 214001, "callsign": "EA1ABC", "fase": "incoming", "floor": null})"));
    EXPECT_EQ((*sonando)["entrante"], false);

    // A second call while one is in progress is refused on the spot.
    a->cmd({{"cmd", "llamar"}, {"issi", Simulador::ISSI_2}});
    // Waits up to 5 s for one stderr line. The refusal comes from the monitor itself and carries
    // the order's name in "cmd".
    auto rechazo = a->errores(1, 5s);
    ASSERT_EQ(rechazo.size(), 1u);
    EXPECT_EQ(rechazo[0], (Json{{"error", "ya hay una llamada en curso"}, {"cmd", "llamar"}}));

    b->cmd({{"cmd", "contestar"}});
    auto en_a = a->evento("call", 10s, fase("connected"));
    auto en_b = b->evento("call", 10s, fase("connected"));
    ASSERT_TRUE(en_a && en_b);
    EXPECT_EQ((*en_a)["conectada"], true);
    EXPECT_EQ((*en_a)["issi"], Simulador::ISSI_2);
    EXPECT_EQ((*en_b)["issi"], Simulador::ISSI);
    EXPECT_EQ((*en_b)["half"], true);

    // b's count is taken before the hang-up, so its empty call event must be a new one and not one
    // it printed earlier.
    size_t desde_b = b->cuantas();
    a->cmd({{"cmd", "colgar"}});
    // A call event whose payload is an empty object is how the end of the call is reported, on
    // both sides.
    EXPECT_TRUE(a->evento("call", 10s, [](const Json& d) { return d == Json::object(); }));
    EXPECT_TRUE(b->evento(
        "call", 10s, [](const Json& d) { return d == Json::object(); }, desde_b));
    desde_b = b->cuantas();
    b->cmd({{"cmd", "estado"}});
    auto l = b->espera([](const Json& j) { return j.contains("estado"); }, 10s, desde_b);
    ASSERT_TRUE(l);
    EXPECT_EQ((*l)["estado"]["llamada"], Json::object());
    EXPECT_TRUE(b->errores(0, 0ms).empty());
}

TEST_F(MonitorProcesoTest, UnaOrdenMalaSeContestaPorErroresSinActuar) {
    Simulador sim;
    auto m = conectado(sim, Simulador::ISSI);
    ASSERT_TRUE(
        sim.espera([](const Json& e) { return e.value("ruta", "") == "/api/quorlin/directory"; }, 5s));
    // The short pause after the directory request lets the opening traffic settle before the
    // simulator count is taken, so none of it is counted as a reply to the orders below.
    std::this_thread::sleep_for(200ms);
    const size_t desde_sim = sim.cuantos();
    const size_t desde = m->cuantas();
    m->escribe("no es json");
    // "dest" is a string here, not a number, so the order is rejected even though its text is a
    // valid ISSI.
    m->cmd({{"cmd", "sds"}, {"dest", "214002"}, {"texto", "hola"}});
    // -1 is outside the range, so the whole list is rejected and nothing is sent.
    m->cmd({{"cmd", "monitor"}, {"tgs", {214, -1}}});
    m->cmd({{"cmd", "teletransportar"}});
    // A good one after them is still obeyed.
    m->cmd({{"cmd", "monitor"}, {"tgs", {9}}});
    // Only the last, valid order can produce a message after desde_sim, so this wait also shows
    // the bad ones did not stop the command loop.
    ASSERT_TRUE(sim.espera_evento("recibido", 10s, desde_sim));
    auto errores = m->errores(4, 5s);
    // Four lines, in the order the orders were written; the line that is not JSON has no "cmd"
    // field because no order could be read from it.
    ASSERT_EQ(errores.size(), 4u);
    EXPECT_EQ(errores[0], (Json{{"error", "la orden no es un objeto JSON en una línea"}}));
    EXPECT_EQ(errores[1],
              (Json{{"error", "«dest» debe ser un número entero entre 1 y 16777215"}, {"cmd", "sds"}}));
    EXPECT_EQ(errores[2], (Json{{"error", "«tgs» debe ser una lista de números enteros entre 1 y 16777215"},
                                {"cmd", "monitor"}}));
    EXPECT_EQ(errores[3], (Json{{"error", "orden desconocida «teletransportar» (véase --help)"},
                                {"cmd", "teletransportar"}}));
    // The pause gives any message from a rejected order time to reach the simulator before the
    // list is checked for exactly one message.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(sim.recibidos(desde_sim), std::vector<std::string>{R"({"t": "monitor", "tgs": [9]})"});
    const auto lineas = m->lineas();
    for (size_t i = desde; i < lineas.size(); ++i)
        EXPECT_NE(lineas[i].value("evento", ""), "sds") << lineas[i];
}

struct Final {
    const char* nombre;
    bool con_salir;
};

// gtest uses this to print the parameter by its name in failure messages, instead of dumping raw
// bytes.
void PrintTo(const Final& f, std::ostream* os) {
    *os << f.nombre;
}

class MonitorFinal : public MonitorProcesoTest, public ::testing::WithParamInterface<Final> {};

// Both ways of ending (the "salir" order, or end of input on stdin) must give exit code 0, an
// "offline" state and a session that the simulator sees closed for this ISSI.
TEST_P(MonitorFinal, DesconectaYTerminaConCero) {
    Simulador sim;
    auto m = conectado(sim, Simulador::ISSI);
    const size_t desde_sim = sim.cuantos();
    const size_t desde = m->cuantas();
    if (GetParam().con_salir)
        m->cmd({{"cmd", "salir"}});
    else
        m->cierra_entrada();
    auto codigo = m->espera_fin(10s);
    ASSERT_TRUE(codigo);
    EXPECT_EQ(*codigo, 0);
    EXPECT_TRUE(m->espera([](const Json& l) { return es_estado(l, "offline"); }, 2s, desde));
    auto cerrado = sim.espera_evento("ws_cerrado", 5s, desde_sim);
    ASSERT_TRUE(cerrado);
    EXPECT_EQ(cerrado->datos["issi"], Simulador::ISSI);
    EXPECT_TRUE(m->errores(0, 0ms).empty()) << "no sanitizer report, no error";
}

// The third argument names each instance after nombre, which becomes part of the test's name.
INSTANTIATE_TEST_SUITE_P(Formas, MonitorFinal,
                         ::testing::Values(Final{"fin_de_la_entrada", false}, Final{"orden_salir", true}),
                         [](const auto& info) { return std::string(info.param.nombre); });

TEST_F(MonitorProcesoTest, SinPerfilOPerfilIncompletoSaleConUno) {
    Simulador sim;
    struct Caso {
        std::filesystem::path dir;
        const char* error;
    };
    // An empty password leaves the profile incomplete. "vacia" below is never created, so that
    // case has no config at all.
    auto incompleto = datos(sim, Simulador::ISSI, "");
    const Caso casos[] = {
        {tmp / "vacia", "No hay ningún perfil de conexión en "},
        {incompleto, "El perfil «Simulador» de "},
    };
    // Each case must end with code 1, exactly one stderr line that begins with the expected text,
    // and nothing on stdout.
    for (const Caso& c : casos) {
        Monitor m(c.dir, xdg());
        auto codigo = m.espera_fin(10s);
        ASSERT_TRUE(codigo) << c.dir;
        EXPECT_EQ(*codigo, 1);
        auto errores = m.errores(1, 2s);
        ASSERT_EQ(errores.size(), 1u);
        const std::string texto = errores[0].value("error", "");
        EXPECT_EQ(texto.rfind(c.error, 0), 0u) << texto;
        EXPECT_TRUE(m.lineas().empty());
    }
    // The monitor neither creates the missing folder nor writes a default config into it.
    EXPECT_FALSE(std::filesystem::exists(tmp / "vacia")) << "nothing is written";
    // A zero limit checks only the events already seen, so this asserts that no login ever reached
    // the simulator.
    EXPECT_FALSE(sim.espera_evento("login", 0ms));
}

TEST_F(MonitorProcesoTest, UnaClaveEscritaAManoSeGuardaProtegida) {
    Simulador sim;
    auto dir = tmp / "a-mano";
    std::filesystem::create_directories(dir);
    // Written as plain JSON, bypassing Config, so the password sits in the file unprotected, as a
    // user might write it by hand.
    std::ofstream(dir / "config.json") << Json{
        {"perfiles",
         {{{"nombre", "Simulador"},
           {"servidor", "127.0.0.1"},
           {"puerto", sim.puerto()},
           {"tls", false},
           {"usuario", "214001"},
           {"password", Simulador::CLAVE}}}},
        {"seleccion", "Simulador"},
        {"audio", {{"legal_ok", true}}}}.dump(2);
    Monitor m(dir, xdg());
    EXPECT_TRUE(m.evento("catalogos", 20s));
    auto errores = m.errores(1, 2s);
    ASSERT_EQ(errores.size(), 1u);
    // Migrating the password is reported as an "aviso" on stderr, not as an error, and the
    // connection still goes ahead.
    EXPECT_EQ(errores[0], (Json{{"aviso",
                                 "La clave del perfil «Simulador» estaba en claro en config.json; ahora se "
                                 "guarda protegida."}}));
    std::ifstream f(dir / "config.json");
    const std::string clave = Json::parse(f)["perfiles"][0]["password"];
    EXPECT_EQ(clave.rfind("dpapi:", 0), 0u);
}

TEST_F(MonitorProcesoTest, ElAvisoLegalSeAceptaUnaVez) {
    Simulador sim;
    // legal_ok starts false. The first run refuses with code 1 and the legal text, the second
    // accepts through the option, and the third needs no option because the acceptance was stored.
    auto dir = datos(sim, Simulador::ISSI, Simulador::CLAVE, false);
    {
        Monitor m(dir, xdg());
        auto codigo = m.espera_fin(10s);
        ASSERT_TRUE(codigo);
        EXPECT_EQ(*codigo, 1);
        auto errores = m.errores(1, 2s);
        ASSERT_EQ(errores.size(), 1u);
        EXPECT_NE(errores[0].value("aviso_legal", "").find("USO EXCLUSIVO DE RADIOAFICIONADOS"),
                  std::string::npos);
        EXPECT_FALSE(sim.espera_evento("login", 0ms));
    }
    {
        Monitor m(dir, xdg(), {"--acepto-aviso-legal"});
        EXPECT_TRUE(m.evento("estado", 20s, [](const Json& d) { return d == "connected"; }));
    }
    Config cfg(dir);
    EXPECT_TRUE(cfg.audio.lee(ajuste::LEGAL_OK));
    ASSERT_TRUE(cfg.actual());
    // Accepting the notice rewrites config.json. Reading the profile back through Config must give
    // the original password, so the rewrite kept it readable.
    EXPECT_EQ(cfg.actual()->password, Simulador::CLAVE) << "saved again, still protected and readable";
    Monitor m(dir, xdg());
    EXPECT_TRUE(m.evento("estado", 20s, [](const Json& d) { return d == "connected"; }));
}

TEST_F(MonitorProcesoTest, LaPosicionPropiaSaleAlConectarSoloConConsentimiento) {
    // Each pass starts its own simulator and uses the same ISSI folder with a different consent,
    // so the two cases share nothing on the server side.
    for (bool compartir : {true, false}) {
        Simulador sim;
        auto dir = datos(sim, Simulador::ISSI, Simulador::CLAVE, true,
                         {{"gps_compartir", compartir}, {"gps_lat", 39.47}, {"gps_lon", -0.38}});
        Monitor m(dir, xdg());
        ASSERT_TRUE(m.evento("catalogos", 20s));
        // The pause gives a position message, sent after the catalogues, time to arrive before the
        // traffic is scanned. With consent refused, it shows that none came.
        std::this_thread::sleep_for(500ms);
        std::vector<std::string> gps;
        for (const auto& t : sim.recibidos())
            if (t.find(R"("t": "gps")") != std::string::npos) gps.push_back(t);
        if (compartir)
            EXPECT_EQ(
                gps,
                std::vector<std::string>{
                    R"({"t": "gps", "lat": 39.47, "lon": -0.38, "speed": 0, "heading": 0, "hasFix": true})"});
        else
            EXPECT_TRUE(gps.empty());
    }
}

TEST_F(MonitorProcesoTest, UnLoginRechazadoDiceElMotivoYSigueEnMarcha) {
    Simulador sim;
    // A password that does not match makes the server refuse the login. The monitor reports it and
    // stays alive.
    Monitor m(datos(sim, Simulador::ISSI, "otra"), xdg());
    EXPECT_TRUE(m.evento("estado", 20s, [](const Json& d) { return d == "error"; }));
    auto errores = m.errores(1, 5s);
    ASSERT_EQ(errores.size(), 1u);
    EXPECT_EQ(errores[0], (Json{{"error", "Login rechazado (HTTP 401): revisa usuario y clave"}}));
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(m.vivo()) << "another profile or a new attempt may follow";
}

TEST_F(MonitorProcesoTest, SinOrdenesSigueConLaEntradaCerradaYTerminaBienConUnaSenal) {
    // A service manager's stop, and Ctrl+C.
    for (int senal : {SIGTERM, SIGINT}) {
        Simulador sim;
        Monitor m(datos(sim, Simulador::ISSI), xdg(), {"--sin-ordenes"});
        // With --sin-ordenes, closing stdin must not end the process. In MonitorFinal, without
        // that option, closing stdin ends the process with code 0.
        m.cierra_entrada();
        ASSERT_TRUE(m.evento("catalogos", 20s)) << senal;
        std::this_thread::sleep_for(500ms);
        ASSERT_TRUE(m.vivo());
        const size_t desde = m.cuantas(), desde_sim = sim.cuantos();
        m.senal(senal);
        auto codigo = m.espera_fin(10s);
        ASSERT_TRUE(codigo) << senal;
        EXPECT_EQ(*codigo, 0) << senal;
        EXPECT_TRUE(m.espera([](const Json& l) { return es_estado(l, "offline"); }, 2s, desde)) << senal;
        EXPECT_TRUE(sim.espera_evento("ws_cerrado", 5s, desde_sim)) << "the session closed, not dropped";
        EXPECT_TRUE(m.errores(0, 0ms).empty()) << "no sanitizer report, no error";
    }
}

// The program that reads the monitor's output goes away (a closed pipe): the
// monitor does not die of SIGPIPE with a recording half written; it ends in
// order, closing its session, and its exit status says why.
TEST_F(MonitorProcesoTest, SiSeVaQuienLeeLaSalidaTerminaEnOrden) {
    Simulador sim;
    Monitor m(datos(sim, Simulador::ISSI), xdg());
    ASSERT_TRUE(m.evento("catalogos", 20s));
    const size_t desde_sim = sim.cuantos();
    // After this the test no longer reads stdout, and the read end of the pipe is closed. The
    // "estado" order below forces the monitor to write into the closed pipe.
    m.cierra_salida();
    m.cmd({{"cmd", "estado"}});
    auto codigo = m.espera_fin(10s);
    ASSERT_TRUE(codigo);
    // Exit code 3 is the monitor's own status for losing its output, so this shows the monitor
    // ended in order rather than being killed by the signal.
    EXPECT_EQ(*codigo, 3) << "128 + 13 is death by SIGPIPE";
    EXPECT_TRUE(sim.espera_evento("ws_cerrado", 5s, desde_sim)) << "the session closed, not dropped";
    EXPECT_TRUE(m.errores(0, 0ms).empty()) << "no sanitizer report, no error";
}

// A voiced sound with a pause in the middle of every second, 16 kHz mono.
std::filesystem::path wav_de_voz(const std::filesystem::path& carpeta, int segundos = 1) {
    // 16000 samples per second at 16 kHz. Samples 7001 to 8999 of each second stay zero, which
    // gives the pause of about 125 ms.
    std::vector<int16_t> x(16000 * static_cast<size_t>(segundos), 0);
    for (size_t i = 0; i < x.size(); ++i) {
        if (i % 16000 > 7000 && i % 16000 < 9000) continue;
        double s = 0;
        // Harmonics 1 to 11 of 140 Hz with amplitude 1/h. Their sum is at most about 3.02, so 5000
        // × s stays below 15100 and fits in int16_t.
        for (int h = 1; h < 12; ++h) s += std::sin(2 * M_PI * 140.0 * h * double(i) / 16000.0) / h;
        x[i] = static_cast<int16_t>(5000 * s);
    }
    // The name depends only on the length, so calling this twice with the same length overwrites
    // the same file.
    const auto ruta = carpeta / ("mensaje-" + std::to_string(segundos) + ".wav");
    WavWriter w;
    EXPECT_TRUE(w.open(ruta, 1, 16, 16000));
    EXPECT_TRUE(w.write(std::span<const int16_t>(x)));
    EXPECT_TRUE(w.close());
    return ruta;
}

std::vector<std::string> ptts(Simulador& sim, size_t desde) {
    std::vector<std::string> r;
    // A plain substring match on "ptt" in the raw message text, without parsing it.
    for (const auto& t : sim.recibidos(desde))
        if (t.find("\"ptt\"") != std::string::npos) r.push_back(t);
    return r;
}

// desde is an index into the simulator's full list of seen events; callers pass the count taken
// from sim.cuantos() before acting.
size_t tramas_de(Simulador& sim, int issi, size_t desde = 0) {
    size_t n = 0;
    auto v = sim.vistos();
    for (size_t i = desde; i < v.size(); ++i)
        if (v[i].datos.value("evento", "") == "recibido_bin" && v[i].datos.value("issi", 0) == issi) ++n;
    return n;
}

TEST_F(MonitorProcesoTest, PttConWavTransmiteElArchivoYSueltaAlAcabar) {
    Simulador sim;
    const auto wav = wav_de_voz(tmp.path());
    auto a = conectado(sim, Simulador::ISSI);
    auto b = oyente_que_graba(sim);
    ASSERT_TRUE(b);
    // Mutes the listener's playback only. The test later checks that the recording is still made.
    b->cmd({{"cmd", "mute"}, {"on", true}});

    const size_t desde = sim.cuantos();
    a->cmd({{"cmd", "ptt"}, {"on", true}, {"tg", 2145}, {"wav", wav.string()}});
    size_t i_on = 0, i_off = 0;
    ASSERT_TRUE(a->evento(
        "tx", 10s, [](const Json& d) { return d == true; }, 0, &i_on));
    auto rx = b->evento("rx", 10s, [](const Json& d) { return !d.is_null(); });
    ASSERT_TRUE(rx);
    EXPECT_EQ((*rx)["source"], Simulador::ISSI);
    EXPECT_EQ((*rx)["gssi"], 2145);
    // Released by itself once the file has gone out.
    ASSERT_TRUE(a->evento(
        "tx", 10s, [](const Json& d) { return d == false; }, i_on + 1, &i_off));
    ASSERT_TRUE(b->evento("rx", 10s, [](const Json& d) { return d.is_null(); }));
    EXPECT_EQ(ptts(sim, desde), (std::vector<std::string>{R"({"t": "ptt", "on": true, "tg": 2145})",
                                                          R"({"t": "ptt", "on": false, "tg": 2145})"}));
    // One second is 34 frames (the last one partly silence), and at most two more.
    const size_t n = tramas_de(sim, Simulador::ISSI, desde);
    // At 8 kHz one second is 8000 samples, and 8000 / 240 = 33.3, so 34 frames of 240 samples, the
    // last one partly silent. The upper bound of 36 allows two extra frames.
    EXPECT_GE(n, 34u);
    EXPECT_LE(n, 36u);

    // The listener had no sound card and was muted, and still recorded it all.
    const size_t desde_b = b->cuantas();
    b->cmd({{"cmd", "estado"}});
    auto e = b->espera([](const Json& j) { return j.contains("estado"); }, 10s, desde_b);
    ASSERT_TRUE(e);
    EXPECT_EQ((*e)["estado"]["muted"], true);
    std::vector<std::filesystem::path> grabaciones;
    for (const auto& f : std::filesystem::recursive_directory_iterator(tmp / "datos-214002" / "grabaciones"))
        if (f.is_regular_file() && f.path().extension() == ".wav") grabaciones.push_back(f.path());
    ASSERT_EQ(grabaciones.size(), 1u);
    // The heard record names the file the recorder made.
    auto oido = b->evento("escuchado", 0ms);
    ASSERT_TRUE(oido);
    EXPECT_EQ((*oido)["archivo"], platform::ruta_utf8(grabaciones[0]));
    // The file name holds the group and then the source ISSI, 2145 and 214001.
    EXPECT_NE(grabaciones[0].filename().string().find("_2145_214001.wav"), std::string::npos);
    WavReader r;
    ASSERT_TRUE(r.read(grabaciones[0])) << r.error;
    EXPECT_EQ(r.rate, 8000);
    // The recording has exactly one 240-sample frame for each frame the simulator received from
    // the sender, so n frames give n × 240 samples.
    EXPECT_EQ(r.samples.size(), n * 240);
    EXPECT_TRUE(b->errores(0, 0ms).empty());

    // A reception in progress refuses a push-to-talk; a file that cannot be
    // read says why and sends "ptt" on and off.
    sim.cmd({{"cmd", "hablar"}, {"issi", 2145101}, {"gssi", 2145}, {"wav", wav.string()}});
    ASSERT_TRUE(b->evento("rx", 10s, [](const Json& d) { return !d.is_null() && d["source"] == 2145101; }));
    b->cmd({{"cmd", "ptt"}, {"on", true}, {"tg", 2145}});
    auto err = b->errores(1, 5s);
    ASSERT_EQ(err.size(), 1u);
    EXPECT_EQ(err[0]["cmd"], "ptt");
    EXPECT_NE(err[0]["error"].get<std::string>().find("recepción en curso"), std::string::npos);

    // Once the unit has finished (it is heard at the other monitor too).
    ASSERT_TRUE(sim.espera_evento("hablar_fin", 10s));
    ASSERT_TRUE(b->evento(
        "rx", 10s, [](const Json& d) { return d.is_null(); }, desde_b));
    std::this_thread::sleep_for(100ms);
    const size_t desde_a = a->cuantas(), desde2 = sim.cuantos();
    // no.wav was never created, so opening it fails. A warning and an error are printed, yet "ptt"
    // is still sent on and then off.
    a->cmd({{"cmd", "ptt"}, {"on", true}, {"tg", 214}, {"wav", (tmp / "no.wav").string()}});
    auto aviso = a->evento(
        "aviso", 10s, [](const Json& d) { return d.get<std::string>().find("no.wav") != std::string::npos; },
        desde_a);
    ASSERT_TRUE(aviso);
    EXPECT_EQ(*aviso, "no se pudo abrir el microfono (no.wav: no se pudo abrir el archivo WAV)");
    auto err_a = a->errores(1, 5s);
    ASSERT_EQ(err_a.size(), 1u);
    EXPECT_EQ(err_a[0], (Json{{"error", "no se pudo abrir el micrófono (véase el aviso)"}, {"cmd", "ptt"}}));
    // Polls for up to 250 × 20 ms = 5 s until both "ptt" messages have arrived.
    for (int k = 0; k < 250 && ptts(sim, desde2).size() < 2; ++k) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(ptts(sim, desde2), (std::vector<std::string>{R"({"t": "ptt", "on": true, "tg": 214})",
                                                           R"({"t": "ptt", "on": false, "tg": 214})"}));
}

TEST_F(MonitorProcesoTest, FloorConWavEnLlamadaSemiduplexSueltaAlAcabar) {
    Simulador sim;
    const auto wav = wav_de_voz(tmp.path());
    auto a = conectado(sim, Simulador::ISSI);
    auto b = oyente_que_graba(sim);
    ASSERT_TRUE(b);
    a->cmd({{"cmd", "llamar"}, {"issi", Simulador::ISSI_2}, {"half", true}});
    ASSERT_TRUE(b->evento("call", 10s, [](const Json& d) { return d.value("fase", "") == "incoming"; }));
    b->cmd({{"cmd", "contestar"}});
    ASSERT_TRUE(a->evento("call", 10s, [](const Json& d) { return d.value("fase", "") == "connected"; }));

    const size_t desde = sim.cuantos();
    a->cmd({{"cmd", "floor"}, {"on", true}, {"wav", wav.string()}});
    size_t i = 0;
    ASSERT_TRUE(a->evento(
        "call", 10s, [](const Json& d) { return d["floor"] == true; }, 0, &i));
    // Speech in a private call arrives with gssi 0, which tells it apart from a group reception.
    ASSERT_TRUE(b->evento("rx", 10s, [](const Json& d) { return !d.is_null() && d["gssi"] == 0; }));
    ASSERT_TRUE(a->evento(
        "call", 10s, [](const Json& d) { return d["floor"] == false; }, i + 1));
    ASSERT_TRUE(b->evento("rx", 10s, [](const Json& d) { return d.is_null(); }));
    // Unlike a group transmission, floor messages in a call carry no "tg".
    EXPECT_EQ(ptts(sim, desde),
              (std::vector<std::string>{R"({"t": "ptt", "on": true})", R"({"t": "ptt", "on": false})"}));
    const size_t n = tramas_de(sim, Simulador::ISSI, desde);
    EXPECT_GE(n, 34u);
    EXPECT_LE(n, 36u);
    EXPECT_TRUE(a->errores(0, 0ms).empty());
}

TEST_F(MonitorProcesoTest, PttConElMicrofonoEnUnaLlamadaPrivadaLoDice) {
    Simulador sim;
    auto a = conectado(sim, Simulador::ISSI);
    auto b = conectado(sim, Simulador::ISSI_2);
    auto fase = [](const char* f) { return [f](const Json& d) { return d.value("fase", "") == f; }; };
    // Full duplex: the call holds the microphone throughout; half duplex:
    // while the console has the floor.
    for (bool half : {false, true}) {
        const size_t desde_a = a->cuantas(), desde_b = b->cuantas();
        a->cmd({{"cmd", "llamar"}, {"issi", Simulador::ISSI_2}, {"half", half}});
        ASSERT_TRUE(b->evento("call", 10s, fase("incoming"), desde_b)) << half;
        b->cmd({{"cmd", "contestar"}});
        ASSERT_TRUE(a->evento("call", 10s, fase("connected"), desde_a)) << half;
        if (half) {
            a->cmd({{"cmd", "floor"}, {"on", true}});
            ASSERT_TRUE(a->evento(
                "call", 10s, [](const Json& d) { return d["floor"] == true; }, desde_a));
        }
        // Other lines may come in meanwhile (a missing sound card's complaints).
        const size_t antes = a->errores(0, 0ms).size();
        const Json esperado = {{"error", "hay una llamada privada en curso"}, {"cmd", "ptt"}};
        a->cmd({{"cmd", "ptt"}, {"on", true}, {"tg", 2145}});
        std::vector<Json> e;
        // Polls for up to 100 × 50 ms = 5 s for the expected refusal to appear after the earlier
        // lines.
        for (int paso = 0; paso < 100; ++paso) {
            e = a->errores(0, 0ms);
            if (std::find(e.begin() + static_cast<long>(antes), e.end(), esperado) != e.end()) break;
            std::this_thread::sleep_for(50ms);
        }
        EXPECT_NE(std::find(e.begin() + static_cast<long>(antes), e.end(), esperado), e.end()) << half;
        // Any other line after the order that carries a "cmd" would mean the ptt order was
        // answered some other way, so it fails the test. Lines without "cmd" are allowed.
        for (size_t i = antes; i < e.size(); ++i)
            EXPECT_FALSE(e[i].contains("cmd") && e[i] != esperado) << e[i].dump();
        a->cmd({{"cmd", "colgar"}});
        ASSERT_TRUE(a->evento(
            "call", 10s, [](const Json& d) { return d == Json::object(); }, desde_a));
        ASSERT_TRUE(b->evento(
            "call", 10s, [](const Json& d) { return d == Json::object(); }, desde_b));
    }
}

uint32_t lee32(const std::string& s, size_t i) {
    // Reads four bytes at offset i as a little-endian unsigned 32-bit value, the byte order of WAV
    // headers.
    auto b = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(s[i + k])); };
    return b(0) | (b(1) << 8) | (b(2) << 16) | (b(3) << 24);
}

std::vector<Json> lineas_de(const std::filesystem::path& ruta) {
    std::ifstream f(ruta, std::ios::binary);
    std::vector<Json> r;
    // Each line of the file is parsed as one JSON value.
    for (std::string l; std::getline(f, l);) r.push_back(Json::parse(l));
    return r;
}

// The station as a service runs it: no commands, no sound card. A talk that
// ends, an SDS, and a talk cut short by SIGTERM: every one is a line of the
// day's call log beside its recording, and the cut recording is a whole WAV.
TEST_F(MonitorProcesoTest, LaEstacionAnotaCadaLlamadaYCierraLaGrabacionConSigterm) {
    Simulador sim;
    const auto corto = wav_de_voz(tmp.path(), 1), largo = wav_de_voz(tmp.path(), 8);
    auto b = oyente_que_graba(sim, {"--sin-ordenes"});
    ASSERT_TRUE(b);
    b->cierra_entrada();
    // Matches a payload that names a recording file, which leaves out receptions that were not
    // recorded.
    const auto grabada = [](const Json& d) { return !d.is_null() && d["archivo"].is_string(); };

    sim.cmd({{"cmd", "hablar"}, {"issi", 2145101}, {"gssi", 2145}, {"wav", corto.string()}});
    auto primero = b->evento("escuchado", 15s, grabada);
    ASSERT_TRUE(primero);
    const std::filesystem::path wav1 = platform::ruta_de_utf8((*primero)["archivo"].get<std::string>());
    ASSERT_TRUE(sim.espera_evento("hablar_fin", 10s));

    // The SDS is given as the raw server message the simulator forwards to ISSI_2. The \n inside
    // "text" must reach the log unchanged.
    const std::string sds = R"({"t": "sds", "dir": "in", "source": 214001, "sourceCallsign": "EA1ABC", )"
                            R"("text": "Hola\nestación", "group": false})";
    sim.cmd({{"cmd", "enviar"}, {"issi", Simulador::ISSI_2}, {"texto", sds}});
    ASSERT_TRUE(b->evento("sds", 10s));

    size_t desde = b->cuantas();
    sim.cmd({{"cmd", "hablar"}, {"issi", 2145102}, {"gssi", 214}, {"wav", largo.string()}});
    auto rx = b->evento("rx", 15s, grabada, desde);
    ASSERT_TRUE(rx);
    const std::filesystem::path wav2 = platform::ruta_de_utf8((*rx)["archivo"].get<std::string>());
    // Well into the talk, with frames written and more on their way.
    std::this_thread::sleep_for(2s);
    // A zero limit checks only events already seen. If the talk had already ended, the test of a
    // cut recording would prove nothing.
    ASSERT_FALSE(sim.espera(
        [](const Json& e) { return e.value("evento", "") == "hablar_fin" && e.value("issi", 0) == 2145102; },
        0ms))
        << "the talk ended before the signal";
    desde = b->cuantas();
    b->senal(SIGTERM);
    auto codigo = b->espera_fin(10s);
    ASSERT_TRUE(codigo);
    EXPECT_EQ(*codigo, 0);
    EXPECT_TRUE(b->evento(
        "rx", 0ms, [](const Json& d) { return d.is_null(); }, desde));
    // The reception cut off by the signal closes with rx null but produces no heard record. It is
    // still logged, as the entry with "cortada" below shows.
    EXPECT_FALSE(b->evento(
        "escuchado", 0ms, [](const Json&) { return true; }, desde))
        << "a reception cut by the end has no heard record";

    // Both recordings are whole files: sizes in the header that agree with
    // the file, and samples in whole frames.
    for (const auto& wav : {wav1, wav2}) {
        std::ifstream f(wav, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        ASSERT_GT(bytes.size(), 44u) << wav;
        // In a standard 44-byte header, the RIFF size at offset 4 is the file size minus 8, and
        // the data size at offset 40 is the file size minus 44.
        EXPECT_EQ(lee32(bytes, 4), bytes.size() - 8) << wav;
        EXPECT_EQ(lee32(bytes, 40), bytes.size() - 44) << wav;
        // 480 bytes are one frame of 240 16-bit samples, so the cut file holds only whole frames.
        EXPECT_EQ((bytes.size() - 44) % 480, 0u) << wav;
        WavReader r;
        ASSERT_TRUE(r.read(wav)) << r.error;
        EXPECT_EQ(r.samples.size(), (bytes.size() - 44) / 2);
    }
    WavReader r2;
    ASSERT_TRUE(r2.read(wav2));
    // At 8 kHz, more than 8000 samples is more than one second, and less than 64000 is less than
    // the eight seconds of the talk.
    EXPECT_GT(r2.samples.size(), 8000u) << "more than a second had arrived";
    EXPECT_LT(r2.samples.size(), 8u * 8000u) << "the talk was cut";

    // The day's call log, beside the recordings (one day unless midnight
    // passed in between).
    std::vector<Json> registro = lineas_de(wav1.parent_path() / "registro.jsonl");
    // Each day folder has its own log. If the date changed between the two talks, both logs are
    // read and joined in order.
    if (wav2.parent_path() != wav1.parent_path())
        for (Json& l : lineas_de(wav2.parent_path() / "registro.jsonl")) registro.push_back(std::move(l));
    ASSERT_EQ(registro.size(), 3u);
    EXPECT_EQ(registro[0]["tipo"], "rx");
    EXPECT_EQ(registro[0]["source"], 2145101);
    EXPECT_EQ(registro[0]["gssi"], 2145);
    EXPECT_EQ(registro[0]["archivo"], platform::ruta_utf8(wav1.filename()));
    EXPECT_GE(registro[0]["seconds"], 1);
    // "cortada" appears only on a reception that ended early, as in entry 2; a reception that ends
    // normally does not have the field.
    EXPECT_FALSE(registro[0].contains("cortada"));
    EXPECT_EQ(registro[1]["tipo"], "sds");
    EXPECT_EQ(registro[1]["text"], "Hola\nestación");
    EXPECT_EQ(registro[1]["in"], true);
    EXPECT_EQ(registro[2]["tipo"], "rx");
    EXPECT_EQ(registro[2]["source"], 2145102);
    EXPECT_EQ(registro[2]["archivo"], platform::ruta_utf8(wav2.filename()));
    EXPECT_EQ(registro[2]["cortada"], true);
    EXPECT_TRUE(b->errores(0, 0ms).empty());
}

std::string nombre_de_dia(std::chrono::sys_days d) {
    const std::chrono::year_month_day f(d);
    char s[16];
    // Formats the date as YYYYMMDD, the same form as the day folders under grabaciones.
    std::snprintf(s, sizeof s, "%04d%02u%02u", int(f.year()), unsigned(f.month()), unsigned(f.day()));
    return s;
}

void escribe_bytes(const std::filesystem::path& ruta, size_t n) {
    std::filesystem::create_directories(ruta.parent_path());
    // Creates the parent folders and fills the file with n bytes of 'x', so its size is known
    // exactly.
    std::ofstream(ruta, std::ios::binary) << std::string(n, 'x');
}

TEST_F(MonitorProcesoTest, AlArrancarBorraLasGrabacionesViejasYNadaMas) {
    Simulador sim;
    const auto dir = datos(sim, Simulador::ISSI);
    const auto rec = dir / "grabaciones";
    const platform::HoraLocal t = platform::hora_local_ahora();
    // Today is built from the local date, the same way the monitor names its day folders, so the
    // offsets below land on the right folder names.
    const std::chrono::sys_days hoy{std::chrono::year_month_day{
        std::chrono::year(t.anio), std::chrono::month(unsigned(t.mes)), std::chrono::day(unsigned(t.dia))}};
    const std::string hace40 = nombre_de_dia(hoy - std::chrono::days(40)),
                      hace20 = nombre_de_dia(hoy - std::chrono::days(20)),
                      ayer = nombre_de_dia(hoy - std::chrono::days(1)), de_hoy = nombre_de_dia(hoy);
    escribe_bytes(rec / hace40 / "100000_214_214002.wav", 100);
    escribe_bytes(rec / hace20 / "100000_214_214002.wav", 1500000);
    escribe_bytes(rec / ayer / "100000_214_214002.wav", 1000000);
    escribe_bytes(rec / de_hoy / "registro.jsonl", 10);
    // A folder whose name is not a date is not a day folder. Its 5 MB is neither deleted nor
    // counted.
    escribe_bytes(rec / "notas" / "grande.wav", 5000000);
    // This name has the shape of a day folder but is not a real date, so it is also left alone and
    // not counted.
    escribe_bytes(rec / "19990231" / "grande.wav", 5000000);
    escribe_bytes(rec / "leeme.txt", 10);
    escribe_bytes(dir / "tiles" / "osm" / "1" / "0" / "0.png", 10);

    // 30 days removes the oldest; 2 MB then the next one.
    Monitor m(dir, xdg(), {"--sin-ordenes", "--conservar-dias", "30", "--conservar-mb", "2"});
    // The pruning report is a stdout line with its own "conservacion" key, not an event.
    auto l = m.espera([](const Json& j) { return j.contains("conservacion"); }, 20s);
    ASSERT_TRUE(l);
    EXPECT_EQ((*l)["conservacion"],
              (Json{{"borradas", {hace40, hace20}}, {"bytes_borrados", 1500100}, {"bytes_quedan", 1000010}}));
    EXPECT_FALSE(std::filesystem::exists(rec / hace40));
    EXPECT_FALSE(std::filesystem::exists(rec / hace20));
    for (const auto& p : {rec / ayer, rec / de_hoy / "registro.jsonl", rec / "notas" / "grande.wav",
                          rec / "19990231" / "grande.wav", rec / "leeme.txt",
                          dir / "tiles" / "osm" / "1" / "0" / "0.png", dir / "config.json"})
        EXPECT_TRUE(std::filesystem::exists(p)) << p;
    m.senal(SIGTERM);
    auto codigo = m.espera_fin(10s);
    ASSERT_TRUE(codigo);
    EXPECT_EQ(*codigo, 0);
    EXPECT_TRUE(m.errores(0, 0ms).empty());
}

TEST(MonitorPrograma, AyudaYOpcionesMalas) {
    if (!std::filesystem::exists(programa())) GTEST_SKIP() << "corvane-monitor no está construido";
    // --help exits with 0 and must mention every option, the stop signal, the log file name,
    // sample orders and the legal notice.
    auto ayuda = test::run({programa().string(), "--help"});
    EXPECT_EQ(ayuda.status, 0);
    for (const char* texto :
         {"--datos", "--sin-ordenes", "--sin-altavoz", "--conservar-dias N", "--conservar-mb M",
          "registro.jsonl", "SIGTERM", "--acepto-aviso-legal", R"({"cmd":"sds")",
          R"({"cmd":"ptt","on":true,"tg":2145,"wav":"mensaje.wav"})", R"({"cmd":"floor")", R"({"cmd":"mute")",
          R"({"cmd":"salir"})", "{\"evento\":", "AVISO LEGAL"})
        EXPECT_NE(ayuda.out.find(texto), std::string::npos) << texto;
    // Each bad option, whether unknown, missing its value, out of range, not an integer, with
    // trailing text or too large, must give exit code 2.
    for (const std::vector<std::string>& malas : {std::vector<std::string>{"--volar"},
                                                  {"--datos"},
                                                  {"--conservar-dias"},
                                                  {"--conservar-dias", "0"},
                                                  {"--conservar-dias", "36501"},
                                                  {"--conservar-mb", "1.5"},
                                                  {"--conservar-mb", "-3"},
                                                  {"--conservar-mb", "100 "},
                                                  {"--conservar-mb", "99999999999999999999"}}) {
        std::vector<std::string> argv = {programa().string()};
        argv.insert(argv.end(), malas.begin(), malas.end());
        auto r = test::run(argv);
        EXPECT_EQ(r.status, 2) << malas[0];
        // The error is reported as JSON on stdout, not on stderr.
        EXPECT_TRUE(Json::parse(r.out, nullptr, false).contains("error")) << r.out;
    }
}

}  // namespace
}  // namespace corvane
