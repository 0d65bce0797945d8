// The monitor's command handling in-process, with a client that is not
// connected: every refusal is one error line and changes nothing; the
// commands that work without a connection; the state line and the records.
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include <QCoreApplication>
#include <chrono>
#include <thread>

#include "conservador.h"
#include "core/voz/grabadora.h"
#include "fin.h"
#include "monitor.h"
#include "platform/hora.h"
#include "platform/sistema.h"
#include "temp_dir.h"

namespace corvane::monitor {
namespace {

// Fixture that wires a Monitor to an unconnected client and to two sinks that append each output
// line and each error line to vectors, so tests read exactly what the monitor wrote. Members
// initialize in declaration order: the temp dir exists before the config rooted in it, the config
// before the client built from it, and all before the monitor that takes both.
class MonitorTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A known list of {214} lets refusal cases prove it was left alone; the state test expects
        // the same [214] back.
        cli.set_monitor_tgs({214});
        // Drops nothing the tests look at: the client emits no event before connect.
        ASSERT_TRUE(cli.eventos.empty());
    }

    // Parsed error lines, each checked to be one JSON object.
    std::vector<Json> errores_json() const {
        // Json::parse throws on a line that is not valid JSON, so a malformed error line fails the
        // test instead of slipping through.
        std::vector<Json> r;
        for (const auto& l : errores) r.push_back(Json::parse(l));
        return r;
    }

    test::TempDir datos;
    Config cfg{datos.path()};
    DispatchClient cli{cfg};
    std::vector<std::string> salida, errores;
    Monitor m{cfg, cli, [this](const std::string& s) { salida.push_back(s); },
              [this](const std::string& s) { errores.push_back(s); }};
};

// A refused line: the input, the exact error text expected, and the command name the error must
// echo back.
struct Rechazo {
    const char* linea;
    std::string error;  // the whole text
    const char* cmd;    // "" when the line names no command
};

// Makes gtest label each case by its input line instead of a byte dump of the struct.
void PrintTo(const Rechazo& r, std::ostream* os) {
    *os << r.linea;
}

class Rechazos : public MonitorTest, public ::testing::WithParamInterface<Rechazo> {};

// Each case is one command line that is refused; every case must leave the fixture exactly as
// SetUp left it.
TEST_P(Rechazos, UnaLineaDeErrorYNadaCambia) {
    const Rechazo& r = GetParam();
    // A refusal still returns true, so the reading loop carries on to the next line.
    EXPECT_TRUE(m.ejecuta(r.linea));
    ASSERT_EQ(errores.size(), 1u);
    Json esperado = {{"error", r.error}};
    // The "cmd" member appears only when the line names a readable command: {"cmd": "volar"} gets
    // "cmd": "volar", while {"cmd": 5} and {"x": 1} get "error" alone.
    if (*r.cmd) esperado["cmd"] = r.cmd;
    EXPECT_EQ(errores_json()[0], esperado);
    // Together, the checks below confirm nothing changed: no output, no queued event, the monitor
    // list still {214}, scan_hang still 0, no emergency and still offline.
    EXPECT_TRUE(salida.empty());
    EXPECT_TRUE(cli.eventos.empty());
    EXPECT_EQ(cli.monitor_tgs(), std::vector<int64_t>{214});
    EXPECT_EQ(cfg.audio.get("scan_hang"), 0);
    EXPECT_FALSE(cli.emergencia);
    EXPECT_STREQ(cli.estado(), "offline");
}

// Shared tail of the range error for dest and issi, joined after the member's quoted name.
const char RANGO_SSI[] = " debe ser un número entero entre 1 y 16777215";

INSTANTIATE_TEST_SUITE_P(
    Ordenes, Rechazos,
    ::testing::Values(
        Rechazo{"hola", "la orden no es un objeto JSON en una línea", ""},
        Rechazo{"[1, 2]", "la orden no es un objeto JSON en una línea", ""},
        Rechazo{R"({"cmd": "sds", )", "la orden no es un objeto JSON en una línea", ""},
        Rechazo{R"({"x": 1})", "falta «cmd», el nombre de la orden (véase --help)", ""},
        Rechazo{R"({"cmd": 5})", "falta «cmd», el nombre de la orden (véase --help)", ""},
        Rechazo{R"({"cmd": "volar"})", "orden desconocida «volar» (véase --help)", "volar"},
        Rechazo{R"({"cmd": "sds", "dest": 214002, "text": "hola"})", "miembro desconocido «text»", "sds"},
        Rechazo{R"({"cmd": "sds", "texto": "hola"})", "falta «dest», un número entero entre 1 y 16777215",
                "sds"},
        Rechazo{R"({"cmd": "sds", "dest": "214002", "texto": "hola"})", "«dest»" + std::string(RANGO_SSI),
                "sds"},
        Rechazo{R"({"cmd": "sds", "dest": 16777216, "texto": "hola"})", "«dest»" + std::string(RANGO_SSI),
                "sds"},
        Rechazo{R"({"cmd": "sds", "dest": 214002})", "falta «texto», un texto", "sds"},
        Rechazo{R"({"cmd": "sds", "dest": 214002, "texto": 5})", "«texto» debe ser un texto", "sds"},
        Rechazo{R"({"cmd": "sds", "dest": 214002, "texto": " \t "})", "«texto» está vacío", "sds"},
        Rechazo{R"({"cmd": "sds", "dest": 214002, "texto": "hola", "grupo": "no"})",
                "«grupo» debe ser true o false", "sds"},
        Rechazo{R"({"cmd": "sds", "dest": 214002, "texto": "hola"})", "Hay que estar conectado.", "sds"},
        Rechazo{R"({"cmd": "monitor"})", "falta «tgs», una lista de números enteros", "monitor"},
        Rechazo{R"({"cmd": "monitor", "tgs": "214"})",
                "«tgs» debe ser una lista de números enteros entre 1 y 16777215", "monitor"},
        Rechazo{R"({"cmd": "monitor", "tgs": [214, 0]})",
                "«tgs» debe ser una lista de números enteros entre 1 y 16777215", "monitor"},
        Rechazo{R"({"cmd": "scan_hang", "seg": -1})", "«seg» debe ser un número entero entre 0 y 3600",
                "scan_hang"},
        Rechazo{R"({"cmd": "scan_hang", "seg": 2.5})", "«seg» debe ser un número entero entre 0 y 3600",
                "scan_hang"},
        Rechazo{R"({"cmd": "scan_hang", "seg": true})", "«seg» debe ser un número entero entre 0 y 3600",
                "scan_hang"},
        Rechazo{R"({"cmd": "gps", "lat": 91, "lon": 0})", "«lat» debe ser un número entre -90 y 90", "gps"},
        Rechazo{R"({"cmd": "gps", "lat": 40})", "falta «lon», un número", "gps"},
        Rechazo{R"({"cmd": "gps", "lat": 40, "lon": -3.7})",
                "No está autorizado compartir la ubicación: actívalo en los ajustes de la consola "
                "(\"gps_compartir\": true en config.json)",
                "gps"},
        Rechazo{R"({"cmd": "ubicar_ip"})",
                "No está autorizado compartir la ubicación: actívalo en los ajustes de la consola "
                "(\"gps_compartir\": true en config.json)",
                "ubicar_ip"},
        Rechazo{R"({"cmd": "emergencia", "tg": 214})", "falta «on», true o false", "emergencia"},
        Rechazo{R"({"cmd": "emergencia", "on": true, "tg": 214})", "Hay que estar conectado.", "emergencia"},
        Rechazo{R"({"cmd": "llamar", "issi": 0})", "«issi»" + std::string(RANGO_SSI), "llamar"},
        Rechazo{R"({"cmd": "llamar", "issi": 214002, "half": 1})", "«half» debe ser true o false", "llamar"},
        Rechazo{R"({"cmd": "llamar", "issi": 214002})", "Hay que estar conectado.", "llamar"},
        Rechazo{R"({"cmd": "contestar"})", "Hay que estar conectado.", "contestar"},
        Rechazo{R"({"cmd": "ptt", "tg": 2145})", "falta «on», true o false", "ptt"},
        Rechazo{R"({"cmd": "ptt", "on": true})", "falta «tg», un número entero entre 1 y 16777215", "ptt"},
        Rechazo{R"({"cmd": "ptt", "on": true, "tg": 2145, "wav": ""})", "«wav» está vacío", "ptt"},
        Rechazo{R"({"cmd": "ptt", "on": true, "tg": 2145, "wav": 5})", "«wav» debe ser un texto", "ptt"},
        Rechazo{R"({"cmd": "ptt", "on": true, "tg": 2145, "canal": 1})", "miembro desconocido «canal»",
                "ptt"},
        Rechazo{R"({"cmd": "ptt", "on": true, "tg": 2145, "wav": "a.wav"})", "Hay que estar conectado.",
                "ptt"},
        Rechazo{R"({"cmd": "floor", "on": true})", "Hay que estar conectado.", "floor"},
        Rechazo{R"({"cmd": "floor", "on": false})", "no hay ninguna llamada semidúplex conectada", "floor"},
        Rechazo{R"({"cmd": "mute", "on": "si"})", "«on» debe ser true o false", "mute"},
        Rechazo{R"({"cmd": "mute", "on": true})", "Hay que estar conectado.", "mute"},
        Rechazo{R"({"cmd": "estado", "x": 1})", "miembro desconocido «x»", "estado"},
        Rechazo{R"({"cmd": "salir", "ya": true})", "miembro desconocido «ya»", "salir"}));

// An empty line or one of only spaces, tab and CR produces neither output nor error, and the loop
// continues.
TEST_F(MonitorTest, LineasEnBlancoNoSonOrdenes) {
    EXPECT_TRUE(m.ejecuta(""));
    EXPECT_TRUE(m.ejecuta("  \t\r"));
    EXPECT_TRUE(errores.empty());
    EXPECT_TRUE(salida.empty());
}

TEST_F(MonitorTest, SinConexionMonitorGuardaLaListaParaLaProxima) {
    // 2145.0 is taken as 2145, and the repeat is dropped while first-seen order is kept: [2145, 9,
    // 2145.0, 214] is stored as {2145, 9, 214}, unsorted.
    EXPECT_TRUE(m.ejecuta(R"({"cmd": "monitor", "tgs": [2145, 9, 2145.0, 214]})"));
    EXPECT_TRUE(errores.empty());
    EXPECT_EQ(cli.monitor_tgs(), (std::vector<int64_t>{2145, 9, 214}));
    // An empty list is accepted and clears the stored one.
    EXPECT_TRUE(m.ejecuta(R"({"cmd": "monitor", "tgs": []})"));
    EXPECT_TRUE(cli.monitor_tgs().empty());
}

TEST_F(MonitorTest, ScanHangQuedaEnMemoriaSinTocarElArchivo) {
    // Saving first makes the file exist and fixes its text as the baseline; scan_hang must change
    // only the in-memory setting.
    cfg.guardar();
    const std::string antes = datos.read("config.json");
    EXPECT_TRUE(m.ejecuta(R"({"cmd": "scan_hang", "seg": 8})"));
    EXPECT_TRUE(errores.empty());
    EXPECT_EQ(cfg.audio.lee(ajuste::SCAN_HANG), 8);
    EXPECT_EQ(datos.read("config.json"), antes);
}

TEST_F(MonitorTest, CerrarLaEmergenciaYColgarNoNecesitanConexion) {
    // With the flag set, emergency off is handled locally without a connection and clears it.
    cli.emergencia = true;
    EXPECT_TRUE(m.ejecuta(R"({"cmd": "emergencia", "on": false})"));
    EXPECT_FALSE(cli.emergencia);
    EXPECT_TRUE(m.ejecuta(R"({"cmd": "colgar"})"));
    EXPECT_TRUE(errores.empty());
    // The first event in the queue must be the call event from colgar, and its Llamada is empty.
    auto ev = cli.eventos.sacar();
    ASSERT_TRUE(ev);
    EXPECT_EQ(ev->tipo, "call");
    EXPECT_TRUE(std::get<Llamada>(ev->datos).vacia());
}

TEST_F(MonitorTest, ConConsentimientoGpsSoloFaltaLaConexion) {
    // With consent given, both commands get past the consent check and stop only at the connection
    // check.
    cfg.audio.set("gps_compartir", true);
    EXPECT_TRUE(m.ejecuta(R"({"cmd": "gps", "lat": 40, "lon": -3.7})"));
    EXPECT_TRUE(m.ejecuta(R"({"cmd": "ubicar_ip"})"));
    ASSERT_EQ(errores.size(), 2u);
    for (const Json& e : errores_json()) EXPECT_EQ(e["error"], "Hay que estar conectado.");
}

TEST_F(MonitorTest, SalirAcaba) {
    // False tells the reading loop to stop; salir is not an error.
    EXPECT_FALSE(m.ejecuta(R"({"cmd": "salir"})"));
    EXPECT_TRUE(errores.empty());
}

TEST_F(MonitorTest, EstadoEscribeLosEventosPendientesYLuegoElEstado) {
    // _control feeds raw control-channel lines to the client as if they came from the server,
    // queueing events with no connection.
    cli._control(R"({"t": "sds", "dir": "in", "source": 214002, "text": "hola", "ts": 1000})");
    cli._control(R"({"t": "call", "state": "incoming", "issi": 214002, "half": true})");
    // estado first writes each pending event as an {"evento", "dato"} line and then the state
    // line, so two events give three lines.
    EXPECT_TRUE(m.ejecuta(R"({"cmd": "estado"})"));
    ASSERT_EQ(salida.size(), 3u);
    // The control SDS's dir "in" becomes in: true, and its source becomes issi; callsign is null,
    // group is false and ok is true.
    EXPECT_EQ(Json::parse(salida[0]),
              Json::parse(R"({"evento": "sds", "dato": {"in": true, "issi": 214002, "callsign": null,
                              "text": "hola", "group": false, "ts": 1000, "ok": true}})"));
    // The same call object must reappear as the state's "llamada", so the state line reflects
    // events processed just before it.
    const Json llamada = Json::parse(R"({"activa": true, "conectada": false, "entrante": true, "half": true,
                                         "issi": 214002, "callsign": null, "fase": "incoming", "floor": null})");
    EXPECT_EQ(Json::parse(salida[1]), (Json{{"evento", "call"}, {"dato", llamada}}));
    Json estado = Json::parse(salida[2]);
    ASSERT_TRUE(estado.contains("estado"));
    std::vector<std::string> claves;
    for (const auto& [k, v] : estado["estado"].items()) claves.push_back(k);
    // Written in this order.
    const auto linea = salida[2];
    // Each search starts after the previous key's position, so a key found only earlier in the
    // line counts as missing; this checks order, not just presence.
    size_t pos = 0;
    for (const char* k : {"estado", "error", "issi", "rx", "tx_activo", "tx_gssi", "tx_restante", "tx_nivel",
                          "rx_nivel", "muted", "grabando", "llamada", "emergencia", "monitor_tgs", "sds",
                          "escuchados", "tg_servidor", "issi_servidor"}) {
        // Including the quotes and colon stops "issi" from matching inside "issi_servidor".
        size_t p = linea.find(std::string("\"") + k + "\":", pos + 1);
        EXPECT_NE(p, std::string::npos) << k;
        pos = p;
    }
    // Eighteen keys, the same count as the ordered list, so the state holds no extra member.
    EXPECT_EQ(claves.size(), 18u);
    const Json& e = estado["estado"];
    EXPECT_EQ(e["estado"], "offline");
    EXPECT_EQ(e["error"], nullptr);
    EXPECT_EQ(e["issi"], 0);
    EXPECT_EQ(e["rx"], nullptr);
    EXPECT_EQ(e["tx_activo"], false);
    EXPECT_EQ(e["llamada"], llamada);
    EXPECT_EQ(e["emergencia"], false);
    EXPECT_EQ(e["monitor_tgs"], Json::array({214}));
    // The single incoming SDS from the control line shows up as 1.
    EXPECT_EQ(e["sds"], 1);
    EXPECT_EQ(e["escuchados"], 0);
    EXPECT_EQ(e["tg_servidor"], 0);
    EXPECT_EQ(e["issi_servidor"], 0);
}

TEST_F(MonitorTest, LaConexionDeUnPerfilIncompletoSeRechaza) {
    // With no profile at all, conectar fails and writes one error.
    EXPECT_FALSE(m.conectar());
    Perfil p;
    p.nombre = "Sin clave";
    p.usuario = "214001";
    // A profile with only a name and a user is also refused. The second error names it in «», and
    // no connection thread starts.
    cfg.upsert(p);
    EXPECT_FALSE(m.conectar());
    ASSERT_EQ(errores.size(), 2u);
    EXPECT_NE(errores_json()[0]["error"].get<std::string>().find("No hay ningún perfil de conexión"),
              std::string::npos);
    EXPECT_NE(errores_json()[1]["error"].get<std::string>().find("«Sin clave»"), std::string::npos);
    EXPECT_FALSE(cli.hilo_activo());
    EXPECT_STREQ(cli.estado(), "offline");
}

// Every line of every day's call log, by day folder.
std::map<std::string, std::vector<Json>> registro_diario(const std::filesystem::path& rec) {
    // A missing records folder gives an empty map. A day folder without a log opens a failed
    // stream, reads no line and adds no key.
    std::map<std::string, std::vector<Json>> r;
    if (!std::filesystem::exists(rec)) return r;
    for (const auto& dia : std::filesystem::directory_iterator(rec)) {
        std::ifstream f(dia.path() / RegistroDiario::NOMBRE, std::ios::binary);
        for (std::string l; std::getline(f, l);)
            r[platform::ruta_utf8(dia.path().filename())].push_back(Json::parse(l));
    }
    return r;
}

// Twelve events are queued directly. Three receptions and two SDS make five log lines. The aviso,
// the SDS error, the empty call and the RX that only ends a reception add no line of their own,
// but every event is still written to output.
TEST_F(MonitorTest, ElRegistroDiarioLlevaUnaLineaPorRecepcionYPorSds) {
    const auto rec = cfg.rec_dir();
    auto en_20240305 = [&](const char* nombre) { return platform::ruta_utf8(rec / "20240305" / nombre); };
    // Builds the Escuchado that ends a reception: assigning through the Recepcion base copies
    // those fields, then duration and timestamp are set.
    auto oido = [](const Recepcion& r, int64_t seg, double ts) {
        Escuchado e;
        static_cast<Recepcion&>(e) = r;
        e.seconds = seg;
        e.ts = ts;
        return e;
    };
    // Only grabada and cortada carry a recording path, both in the 20240305 folder. sin_grabar has
    // none, so its line must show a null "archivo".
    const Recepcion grabada{214, 214002, "EA2BCD", nullptr, nullptr, en_20240305("090703_214_214002.wav")};
    const Recepcion sin_grabar{2145, 214003, std::nullopt, nullptr, nullptr};
    const Recepcion cortada{214,     214004,  std::nullopt,
                            nullptr, nullptr, en_20240305("091500_214_214004.wav")};
    const double ts = 1709626023.5;
    // Ended by its message; replaced by another; cut short by the connection's end.
    cli.eventos.poner(evento::RX, grabada);
    cli.eventos.poner(evento::ESCUCHADO, oido(grabada, 3, ts));
    // An empty RX after grabada's Escuchado closes it, giving one line with seconds 3 and no
    // "cortada".
    cli.eventos.poner(evento::RX);
    cli.eventos.poner(evento::RX, sin_grabar);
    cli.eventos.poner(evento::SDS, RegistroSds{true, 214001, "EA1ABC", "Hola", false, 1709626100000, true});
    // Days later: its line goes by its start, not beside another's recording.
    cli.eventos.poner(evento::ESCUCHADO, oido(sin_grabar, 1, ts + 3 * 86400));
    // cortada never gets an Escuchado; the empty RX below ends it, so its line is marked
    // "cortada": true.
    cli.eventos.poner(evento::RX, cortada);
    cli.eventos.poner(evento::SDS, RegistroSds{false, 214001, std::nullopt, "73", false, 1709626101000, true});
    cli.eventos.poner(evento::AVISO, std::string("no es tráfico"));
    cli.eventos.poner(evento::SDS_ERROR, std::string("Error SDS"));
    cli.eventos.poner(evento::RX);
    cli.eventos.poner(evento::CALL, Llamada{});
    // Today's folder name is taken before and after draining. If the two differ, the SDS lines
    // could fall into two days, so the test stops rather than fail at random.
    const std::string hoy_antes = Grabadora::nombre_de_dia(platform::hora_local_ahora());
    m.drena_eventos();
    const std::string hoy = Grabadora::nombre_de_dia(platform::hora_local_ahora());
    ASSERT_EQ(hoy, hoy_antes) << "midnight passed during the test";
    EXPECT_EQ(salida.size(), 12u) << "every event is still written";
    EXPECT_TRUE(errores.empty());

    auto dias = registro_diario(rec);
    // The recordings' lines beside them, the SDS on the day they arrived.
    const auto& de_la_grabacion = dias["20240305"];
    ASSERT_EQ(de_la_grabacion.size(), 2u);
    EXPECT_EQ(de_la_grabacion[0]["archivo"], "090703_214_214002.wav");
    EXPECT_EQ(de_la_grabacion[0]["seconds"], 3);
    EXPECT_EQ(de_la_grabacion[0]["ts"], ts);
    EXPECT_FALSE(de_la_grabacion[0].contains("cortada"));
    EXPECT_EQ(de_la_grabacion[1]["archivo"], "091500_214_214004.wav");
    EXPECT_EQ(de_la_grabacion[1]["source"], 214004);
    EXPECT_EQ(de_la_grabacion[1]["cortada"], true);
    const std::string dia_sin_grabar =
        RegistroDiario::dia_de_recepcion(oido(sin_grabar, 1, ts + 3 * 86400));
    EXPECT_NE(dia_sin_grabar, "20240305");
    size_t n = 0;
    for (const auto& [dia, ls] : dias) n += ls.size();
    EXPECT_EQ(n, 5u) << "three receptions and two SDS";
    std::vector<Json> de_hoy;
    // The SDS lines go into the folder of the local day at drain time, not a day taken from their
    // ts. Filtering by tipo keeps only them, in arrival order: in, then out.
    for (const Json& l : dias[hoy])
        if (l["tipo"] == "sds") de_hoy.push_back(l);
    ASSERT_EQ(de_hoy.size(), 2u);
    EXPECT_EQ(de_hoy[0]["in"], true);
    EXPECT_EQ(de_hoy[0]["text"], "Hola");
    EXPECT_EQ(de_hoy[1]["in"], false);
    bool hallada = false;
    // sin_grabar's line is found by tipo "rx", source 214003 and a null archivo in the folder
    // computed above.
    for (const Json& l : dias[dia_sin_grabar])
        hallada = hallada || (l["tipo"] == "rx" && l["source"] == 214003 && l["archivo"].is_null());
    EXPECT_TRUE(hallada);
}

// Just after midnight a reception that began before it still writes its
// line (and its recording) into yesterday's folder: retention, however
// tight its size limit, must not take that folder from under it.
TEST_F(MonitorTest, JustoTrasLaMedianocheNoSeBorraLaCarpetaDeAyerQueSeUsa) {
    const auto rec = cfg.rec_dir();
    // Each case sets the clock retention sees and says whether yesterday's folder must survive.
    struct Caso {
        const char* nombre;
        platform::HoraLocal ahora;
        // A reception drained (started) before midnight whose line is not
        // written yet, recorded in yesterday's folder.
        bool linea_pendiente;
        bool ayer_queda;
    };
    // Thirty seconds after midnight, yesterday's folder is kept even with nothing pending. One
    // hour after, it is removed unless a reception still owes a line there.
    const Caso casos[] = {
        {"medio_minuto_despues", {2024, 3, 11, 0, 0, 30}, false, true},
        {"una_hora_despues", {2024, 3, 11, 1, 0, 0}, false, false},
        {"una_hora_despues_con_la_linea_por_escribir", {2024, 3, 11, 1, 0, 0}, true, true},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nombre);
        // Two day folders, each holding a 3000-byte file. In every case the older one must be
        // removed under the limit given below.
        std::filesystem::create_directories(rec / "20240309");
        std::filesystem::create_directories(rec / "20240310");
        std::ofstream(rec / "20240309" / "101010_214_214002.wav") << std::string(3000, 'x');
        std::ofstream(rec / "20240310" / "235950_214_214002.wav") << std::string(3000, 'x');
        if (c.linea_pendiente) {
            // Draining an RX start whose recording lies in yesterday's folder makes
            // m.dia_pendiente() return that folder until the reception ends.
            cli.eventos.poner(evento::RX, Recepcion{214, 214002, std::nullopt, nullptr, nullptr,
                                                    platform::ruta_utf8(rec / "20240310" / "235950_214_214002.wav")});
            m.drena_eventos();
        }
        // Cleared so the wait loop below stops only on the Conservador's own line.
        salida.clear();
        {
            // The Conservador gets the case's time through a lambda, and a predicate that asks the
            // monitor whether a day folder is pending. The inner block destroys it before the
            // folders are checked.
            Conservador con(
                rec, Conservacion{std::nullopt, 1}, cli,
                [this](const std::string& l) { salida.push_back(l); },
                [this](const std::string& l) { errores.push_back(l); }, [&] { return c.ahora; },
                [this](const std::string& dia) { return dia == m.dia_pendiente(); });
            con.comprueba();
            const auto fin = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            // The result is awaited by pumping Qt events every 5 ms until a line appears, giving
            // up after 10 s.
            while (salida.empty() && std::chrono::steady_clock::now() < fin) {
                QCoreApplication::processEvents();
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        ASSERT_EQ(salida.size(), 1u);
        EXPECT_FALSE(std::filesystem::exists(rec / "20240309"));
        EXPECT_EQ(std::filesystem::exists(rec / "20240310"), c.ayer_queda);
        if (c.linea_pendiente) {
            // Ending the reception clears the pending day to an empty string.
            cli.eventos.poner(evento::RX);
            m.drena_eventos();
            EXPECT_EQ(m.dia_pendiente(), "");
        }
        // Removing the whole folder gives each case fresh day folders, since the fixture's client
        // and monitor carry over between cases.
        std::filesystem::remove_all(rec);
    }
}

// Ctrl+C or SIGTERM: the first asks for the orderly end, once; once the
// loop has ended, and the program is letting go of what it holds (which a
// stuck disk or network can hold up), another one ends the process at once.
TEST(PeticionesDeFin, LaPrimeraTerminaEnOrdenYTrasElBucleOtraFuerzaLaSalida) {
    int ordenados = 0;
    std::vector<int> salidas;
    // The first callback counts orderly ends; the second records each forced exit code.
    PeticionesDeFin fin([&] { ++ordenados; }, [&](int codigo) { salidas.push_back(codigo); });
    fin.pide();
    // A second request before the loop ends is absorbed: still one orderly end and no forced exit.
    fin.pide();
    EXPECT_EQ(ordenados, 1);
    EXPECT_TRUE(salidas.empty()) << "the orderly end is under way";
    fin.bucle_terminado();
    // Once the loop has ended, a request exits with FORZADO and does not start the orderly end
    // again.
    fin.pide();
    EXPECT_EQ(ordenados, 1);
    EXPECT_EQ(salidas, std::vector<int>{PeticionesDeFin::FORZADO});

    // A request that comes only after the loop ended (the end came from
    // "salir" or the end of input) forces at once too.
    PeticionesDeFin otro([&] { ++ordenados; }, [&](int codigo) { salidas.push_back(codigo); });
    otro.bucle_terminado();
    otro.pide();
    // ordenados staying at 1 shows otro never ran its orderly callback; it only forced, adding a
    // second exit code.
    EXPECT_EQ(ordenados, 1);
    EXPECT_EQ(salidas.size(), 2u);
}

class ClavesEnClaro : public ::testing::Test {
protected:
    // Each test points XDG_CONFIG_HOME at its own temp dir, and TearDown unsets it by passing
    // nullptr.
    void SetUp() override { test::pon_entorno("XDG_CONFIG_HOME", (xdg.path()).string().c_str()); }
    void TearDown() override { test::pon_entorno("XDG_CONFIG_HOME", nullptr); }

    // Text of a config.json with profiles A and B that differ only in user and password, with A
    // selected, indented by 2.
    static std::string archivo(const std::string& clave_a, const std::string& clave_b) {
        Json perfiles = Json::array();
        perfiles.push_back({{"nombre", "A"}, {"servidor", "h"}, {"usuario", "1"}, {"password", clave_a}});
        perfiles.push_back({{"nombre", "B"}, {"servidor", "h"}, {"usuario", "2"}, {"password", clave_b}});
        return Json{{"perfiles", perfiles}, {"seleccion", "A"}}.dump(2);
    }

    test::TempDir xdg, datos;
};

TEST_F(ClavesEnClaro, SeGuardanProtegidasYSiguenValiendo) {
    datos.write("config.json", archivo("clave-a", ""));
    Config cfg(datos.path());
    // Only A, whose password is in clear, is protected and named; B's empty password is neither
    // listed nor changed.
    EXPECT_EQ(protege_claves_en_claro(cfg), std::vector<std::string>{"A"});
    const Json j = Json::parse(datos.read("config.json"));
    // rfind with position 0 succeeds only at the start, so this checks that the stored password
    // begins with "dpapi:".
    EXPECT_EQ(j["perfiles"][0]["password"].get<std::string>().rfind("dpapi:", 0), 0u);
    EXPECT_EQ(j["perfiles"][1]["password"], "");
    // A fresh Config read from disk gives back "clave-a" for the selected profile, so the stored
    // form still works.
    EXPECT_EQ(Config(datos.path()).actual()->password, "clave-a");
    // A second pass finds nothing to protect and returns an empty list.
    EXPECT_TRUE(protege_claves_en_claro(cfg).empty()) << "nothing left in clear";
}

TEST_F(ClavesEnClaro, LaClaveDeOtroEquipoSeGuardaTalCual) {
    // B's blob comes from another machine: saving writes it back unchanged.
    datos.write("config.json", archivo("clave-a", "dpapi:AAAAAAAA"));
    Config cfg(datos.path());
    // B already has the "dpapi:" prefix, so it is not listed; only A is protected.
    EXPECT_EQ(protege_claves_en_claro(cfg), std::vector<std::string>{"A"});
    const Json j = Json::parse(datos.read("config.json"));
    EXPECT_EQ(j["perfiles"][0]["password"].get<std::string>().rfind("dpapi:", 0), 0u);
    EXPECT_EQ(j["perfiles"][1]["password"], "dpapi:AAAAAAAA");
}

TEST_F(ClavesEnClaro, SinArchivoNoHaceNada) {
    Config cfg(datos.path());
    // With no config.json, nothing is protected and no file is created.
    EXPECT_TRUE(protege_claves_en_claro(cfg).empty());
    EXPECT_FALSE(std::filesystem::exists(datos / "config.json"));
}

TEST(Ayuda, NombraCadaOrdenDeLaTabla) {
    const std::string ayuda = Monitor::ayuda_ordenes();
    for (const auto& o : Monitor::ordenes()) {
        // Help must show each command in compact form, with no space after the colon, as
        // {"cmd":"name".
        EXPECT_NE(ayuda.find(std::string("{\"cmd\":\"") + o.nombre + "\""), std::string::npos) << o.nombre;
        // Every example is a command the monitor reads.
        EXPECT_EQ(Json::parse(o.ejemplo).value("cmd", ""), o.nombre);
    }
}

}  // namespace
}  // namespace corvane::monitor
