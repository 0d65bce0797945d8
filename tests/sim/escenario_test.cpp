// corvane-sim playing a scenario (--escenario): scripted units talk, send SDS,
// call a console, raise an emergency and drive on, as a console connected
// over a real socket sees it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>

#include "sim_fixture.h"

namespace corvane::test {
namespace {

constexpr int64_t SEVILLA = 2147101, VALENCIA = 2145101, CASTELLON = 214112;

// A scenario file of these units and this script, its phrases spoken by
// `voces` (one test WAV each).
struct ArchivoEscenario {
    ArchivoEscenario(const Json& guion, double segundos_de_voz = 0.3) {
        Json j{{"grupos", {{{"gssi", 214}, {"name", "España"}}, {{"gssi", 2145}, {"name", "Levante"}}}},
               {"unidades",
                {{{"issi", SEVILLA}, {"callsign", "EA7SIM"}, {"lat", 37.39}, {"lon", -5.98}},
                 {{"issi", VALENCIA}, {"callsign", "EA5SIM"}, {"lat", 39.47}, {"lon", -0.38}},
                 {{"issi", CASTELLON}, {"callsign", "EC5SIM"}, {"lat", 39.98}, {"lon", -0.05}}}},
               {"frases", {{"dice", {{"texto", "Prueba"}}}}},
               {"guion", guion}};
        dir.write("escenario.json", j.dump());
        wav_de_prueba(dir, segundos_de_voz, 8000, 1, "dice.wav");
    }
    std::vector<std::string> argumentos() const {
        return {"--escenario", (dir / "escenario.json").string(), "--voces", dir.path().string()};
    }
    TempDir dir;
};

// The next "guion" event of that step; null when none comes in time.
Json paso(Sim& sim, const std::string& nombre, std::chrono::milliseconds espera = 5s) {
    const auto fin = std::chrono::steady_clock::now() + espera;
    while (std::chrono::steady_clock::now() < fin) {
        Json e = sim.evento("guion", 200ms);
        if (!e.is_null() && e["paso"] == nombre) return e;
    }
    return Json();
}

std::vector<QByteArray> binarios(Consola& a, size_t n) {
    std::vector<QByteArray> r;
    while (r.size() < n)
        if (auto b = a.c.binario(2s))
            r.push_back(*b);
        else
            break;
    return r;
}

TEST(SimEscenario, ArchivosMalosSeRechazanConSuMotivo) {
    TempDir d;
    d.write("usuarios.json", usuarios_de_prueba());
    const Json unidad{{"issi", SEVILLA}, {"lat", 37.39}, {"lon", -5.98}};
    const Json frases{{"dice", {{"texto", "Hola"}}}};
    auto con_paso = [&](const Json& p, double ciclo = 10) {
        return Json{
            {"unidades", {unidad}}, {"frases", frases}, {"guion", {{"ciclo", ciclo}, {"pasos", {p}}}}};
    };
    const Json sds{{"issi", SEVILLA}, {"texto", "Hola"}};
    const struct {
        const char* nombre;
        Json escenario;
        const char* motivo;
    } casos[] = {
        {"unidad ajena", con_paso({{"en", 1}, {"sds", {{"issi", 77}, {"texto", "x"}}}}),
         "paso 1 del guion: la unidad 77 no está entre las unidades del escenario"},
        {"frase que no existe",
         con_paso({{"en", 1}, {"hablar", {{"issi", SEVILLA}, {"gssi", 214}, {"frase", "no"}}}}),
         "la frase \"no\" no existe"},
        {"paso fuera del ciclo", con_paso({{"en", 10}, {"sds", sds}}), "\"en\" debe ser menor que \"ciclo\""},
        {"dos cosas a la vez",
         con_paso({{"en", 1}, {"sds", sds}, {"llamada", {{"issi", SEVILLA}, {"frase", "dice"}}}}),
         "cada paso hace una sola cosa"},
        {"nada que hacer", con_paso({{"en", 1}}), "falta lo que hace"},
        {"sin ciclo", Json{{"unidades", {unidad}}, {"guion", {{"pasos", {{{"en", 1}, {"sds", sds}}}}}}},
         "\"ciclo\" fuera de rango"},
        {"cada no entero", con_paso({{"en", 1}, {"cada", 1.5}, {"sds", sds}}), "\"cada\" debe ser un entero"},
        {"frase con barra", Json{{"frases", {{"../x", {{"texto", "Hola"}}}}}}, "nombre de frase no válido"},
        {"frase sin texto", Json{{"frases", {{"x", {{"voz", "es"}}}}}}, "debe ser un objeto con \"texto\""},
        {"ruta de un punto", Json{{"unidades", {{{"issi", 1}, {"ruta", {{39.0, -0.3}}}}}}},
         "debe ser una lista de al menos dos puntos"},
        {"ruta de un solo sitio", Json{{"unidades", {{{"issi", 1}, {"ruta", {{39.0, -0.3}, {39.0, -0.3}}}}}}},
         "debe ser una lista de al menos dos puntos"},
        {"emergencia que habla sin grupo",
         con_paso({{"en", 1}, {"emergencia", {{"issi", SEVILLA}, {"frase", "dice"}}}}),
         "para decir una frase hace falta \"gssi\""},
    };
    for (const auto& c : casos) {
        d.write("escenario.json", c.escenario.dump());
        auto r = run({CORVANE_SIM_EXE, "--usuarios", (d / "usuarios.json").string(), "--escenario",
                      (d / "escenario.json").string()});
        EXPECT_EQ(r.status, 1) << c.nombre;
        EXPECT_NE(r.out.find(c.motivo), std::string::npos) << c.nombre << ": " << r.out;
        EXPECT_EQ(r.out.find("escuchando\""), std::string::npos) << c.nombre;
    }

    const std::vector<std::vector<std::string>> mal_usadas = {
        {"--escenario", (d / "escenario.json").string(), "--unidades", "x.json"},
        {"--acelerar", "2"},
        {"--escenario", (d / "escenario.json").string(), "--acelerar", "0"},
    };
    for (const auto& extra : mal_usadas) {
        std::vector<std::string> argv{CORVANE_SIM_EXE, "--usuarios", (d / "usuarios.json").string()};
        argv.insert(argv.end(), extra.begin(), extra.end());
        EXPECT_EQ(run(argv).status, 2) << extra.back();
    }
}

// A unit calls the console, which answers; the unit says its piece in the
// call and hangs up. In half duplex it takes the floor first.
TEST(SimEscenario, UnaUnidadLlamaALaConsolaHablaYCuelga) {
    for (bool half : {false, true}) {
        SCOPED_TRACE(half ? "semidúplex" : "dúplex");
        ArchivoEscenario esc(
            {{"ciclo", 600},
             {"pasos",
              {{{"en", 0.05},
                {"llamada", {{"issi", SEVILLA}, {"frase", "dice"}, {"half", half}, {"pausa", 0.1}}}}}}});
        Sim sim(esc.argumentos());
        Consola a(sim, "214001", "clave1");

        Json entrante = a.c.espera("call");
        EXPECT_EQ(entrante, (Json{{"t", "call"},
                                  {"state", "incoming"},
                                  {"issi", SEVILLA},
                                  {"callsign", "EA7SIM"},
                                  {"half", half}}));
        Json ofrecida = paso(sim, "llamada");
        EXPECT_EQ(ofrecida["fase"], "ofrecida");
        EXPECT_EQ(ofrecida["consola"], 214001);

        a.c.envia({{"t", "call-answer"}});
        Json conectada = a.c.espera("call");
        EXPECT_EQ(conectada["state"], "connected");
        EXPECT_EQ(conectada["issi"], SEVILLA);
        EXPECT_EQ(paso(sim, "llamada")["fase"], "contestada");
        if (half) {
            Json rx = a.c.espera("rx");
            EXPECT_EQ(rx["on"], true);
            EXPECT_EQ(rx["gssi"], 0);
            EXPECT_EQ(rx["source"], SEVILLA);
        }
        // 0.3 s of speech: ten frames, at its pace.
        const auto t0 = std::chrono::steady_clock::now();
        auto tramas = binarios(a, 10);
        ASSERT_EQ(tramas.size(), 10u);
        EXPECT_GE(std::chrono::steady_clock::now() - t0, 200ms);
        for (const auto& t : tramas) EXPECT_EQ(t.size(), 18);
        if (half) {
            Json fin_rx = a.c.espera("rx");
            EXPECT_EQ(fin_rx["on"], false);
            EXPECT_EQ(fin_rx["gssi"], 0);
        }
        Json fin = a.c.espera("call");
        EXPECT_EQ(fin, (Json{{"t", "call"}, {"state", "ended"}, {"issi", SEVILLA}}));
        Json visto = paso(sim, "llamada");
        EXPECT_EQ(visto["fase"], "fin");
        EXPECT_EQ(visto["por"], "unidad");
        EXPECT_EQ(visto["tramas"], 10);
        EXPECT_FALSE(a.c.binario(100ms));

        // The console is free again: a call of its own goes through the network.
        Consola b(sim, "214002", "clave2");
        a.c.envia({{"t", "call-start"}, {"issi", 214002}, {"half", false}});
        EXPECT_EQ(b.c.espera("call")["state"], "incoming");
    }
}

TEST(SimEscenario, LaConsolaCuelgaAMitadYUnaLlamadaSinRespuestaSeAbandona) {
    // 3 s of speech, a call every round of 2 s that rings for at most 0.5 s.
    ArchivoEscenario esc(
        {{"ciclo", 2},
         {"pasos", {{{"en", 0.05}, {"llamada", {{"issi", SEVILLA}, {"frase", "dice"}, {"espera", 0.5}}}}}}},
        3.0);
    Sim sim(esc.argumentos());
    Consola a(sim, "214001", "clave1");

    ASSERT_EQ(a.c.espera("call")["state"], "incoming");
    a.c.envia({{"t", "call-answer"}});
    ASSERT_EQ(a.c.espera("call")["state"], "connected");
    ASSERT_EQ(binarios(a, 5).size(), 5u);
    a.c.envia({{"t", "call-hangup"}});
    Json fin;
    for (Json e = paso(sim, "llamada"); !e.is_null(); e = paso(sim, "llamada"))
        if (e["fase"] == "fin") {
            fin = e;
            break;
        }
    EXPECT_EQ(fin["por"], "consola");
    EXPECT_LT(fin["tramas"].get<int>(), 100);
    // The unit falls silent: nothing after what was already on the way.
    bombea(200ms);
    while (a.c.binario(0ms)) {
    }
    EXPECT_FALSE(a.c.binario(300ms));

    // Next round: it rings, nobody answers, the unit gives up.
    ASSERT_EQ(a.c.espera("call", 5s)["state"], "incoming");
    EXPECT_EQ(a.c.espera("call", 3s), (Json{{"t", "call"}, {"state", "ended"}, {"issi", SEVILLA}}));
    for (Json e = paso(sim, "llamada"); !e.is_null(); e = paso(sim, "llamada"))
        if (e["fase"] == "fin") {
            fin = e;
            break;
        }
    EXPECT_EQ(fin["por"], "sin_respuesta");
    EXPECT_EQ(fin["tramas"], 0);
}

// A group talk, an SDS and an emergency, each as the console takes it; a
// phrase without its file becomes a tone, said once on the error output.
TEST(SimEscenario, HablaMandaSdsYDaLaEmergencia) {
    ArchivoEscenario esc(
        {{"ciclo", 600},
         {"pasos",
          // The round starts with the first console: time for the second.
          {{{"en", 2.0}, {"hablar", {{"issi", VALENCIA}, {"gssi", 2145}, {"frase", "dice"}}}},
           {{"en", 2.6}, {"sds", {{"issi", VALENCIA}, {"texto", "Llego en diez minutos"}}}},
           {{"en", 2.8},
            {"emergencia",
             {{"issi", CASTELLON},
              {"gssi", 214},
              {"texto", "EMERGENCIA: salida de vía"},
              {"frase", "dice"},
              {"duracion", 0.5}}}}}}});
    Sim sim(esc.argumentos());
    Consola a(sim, "214001", "clave1");
    Consola b(sim, "214002", "clave2", false);
    b.escucha({2145});

    Json rx = a.c.espera("rx", 8s);
    EXPECT_EQ(rx["on"], true);
    EXPECT_EQ(rx["gssi"], 2145);
    EXPECT_EQ(rx["source"], VALENCIA);
    EXPECT_EQ(rx["callsign"], "EA5SIM");
    EXPECT_EQ(binarios(a, 10).size(), 10u);
    EXPECT_EQ(a.c.espera("rx")["on"], false);
    Json habla = sim.evento("hablar");
    EXPECT_EQ(habla["tramas"], 10);
    EXPECT_EQ(habla["oyentes"], Json::array({214001, 214002}));

    for (ClienteWs* c : {&a.c, &b.c}) {
        Json sds = c->espera("sds");
        EXPECT_EQ(sds["dir"], "in");
        EXPECT_EQ(sds["source"], VALENCIA);
        EXPECT_EQ(sds["sourceCallsign"], "EA5SIM");
        EXPECT_EQ(sds["text"], "Llego en diez minutos");
        EXPECT_EQ(sds["group"], false);
    }
    EXPECT_EQ(paso(sim, "sds")["destinos"], Json::array({214001, 214002}));

    // The alarm goes to the group's listeners; the SDS from the unit, which a
    // console whose emergency ISSI it is takes as the alarm, to every console.
    EXPECT_EQ(
        a.c.espera("emergency"),
        (Json{{"t", "emergency"}, {"on", true}, {"issi", CASTELLON}, {"callsign", "EC5SIM"}, {"tg", 214}}));
    for (ClienteWs* c : {&a.c, &b.c}) {
        Json sds = c->espera("sds");
        EXPECT_EQ(sds["source"], CASTELLON);
        EXPECT_EQ(sds["text"], "EMERGENCIA: salida de vía");
    }
    EXPECT_TRUE(b.c.nada("emergency", 100ms));
    Json rx_emergencia = a.c.espera("rx");
    EXPECT_EQ(rx_emergencia["source"], CASTELLON);
    EXPECT_EQ(rx_emergencia["gssi"], 214);
    Json fin = a.c.espera("emergency", 3s);
    EXPECT_EQ(fin["on"], false);
    EXPECT_EQ(fin["issi"], CASTELLON);
    Json pasos = paso(sim, "emergencia");
    EXPECT_EQ(pasos["on"], true);
    EXPECT_EQ(pasos["destinos"], Json::array({214001, 214002}));
    EXPECT_EQ(paso(sim, "emergencia")["on"], false);
}

TEST(SimEscenario, SinArchivoDeVozLaUnidadEmiteUnTono) {
    ArchivoEscenario esc(
        {{"ciclo", 600},
         {"pasos", {{{"en", 0.05}, {"hablar", {{"issi", VALENCIA}, {"gssi", 2145}, {"frase", "dice"}}}}}}});
    std::filesystem::remove(esc.dir / "dice.wav");
    Sim sim(esc.argumentos());
    Consola a(sim, "214001", "clave1");
    EXPECT_EQ(a.c.espera("rx")["source"], VALENCIA);
    // Three beeps with their gaps: 1.125 s, 38 frames.
    EXPECT_EQ(sim.evento("hablar")["tramas"], 38);
    std::string err;
    EXPECT_TRUE(error_del_sim(sim, "sin voz para la frase \"dice\"", err)) << err;
    EXPECT_NE(err.find("espeak-ng"), std::string::npos) << err;
}

// The shipped demo: it loads, its moving units drive round their routes and
// report as they go, the fixed ones stay.
TEST(SimEscenario, EnLaDemoLasUnidadesSeMuevenPorSusRutas) {
    const std::string archivo = CORVANE_SIM_DIR "/demo/escenario.json";
    Sim sim({"--escenario", archivo, "--acelerar", "50"});
    const Json demo = Json::parse(std::ifstream(archivo));
    auto posiciones = [&] {
        std::map<int64_t, Json> r;
        for (const Json& p : sim.pide("GET", "/api/quorlin/gps/positions").json()) r[p["issi"]] = p;
        return r;
    };
    auto antes = posiciones();
    bombea(1500ms);
    auto despues = posiciones();
    for (const Json& u : demo["unidades"]) {
        const int64_t issi = u["issi"];
        SCOPED_TRACE(issi);
        ASSERT_TRUE(antes.count(issi) && despues.count(issi));
        const bool movil = u.value("velocidad", 0.0) > 0;
        EXPECT_EQ(despues[issi]["latitude"] != antes[issi]["latitude"] ||
                      despues[issi]["longitude"] != antes[issi]["longitude"],
                  movil);
        Json h = sim.pide("GET", QStringLiteral("/api/quorlin/gps/history/%1?limit=200").arg(issi)).json();
        ASSERT_TRUE(h.is_array());
        // The position served is a report of the track (the unit may have moved on since).
        EXPECT_TRUE(std::any_of(h.begin(), h.end(), [&](const Json& p) {
            return p["latitude"] == despues[issi]["latitude"] && p["longitude"] == despues[issi]["longitude"];
        }));
        if (!movil) {
            EXPECT_EQ(h.size(), 12u);
            continue;
        }
        // A report every 10 s of its drive: about 7 in 1.5 s at fifty times the pace.
        EXPECT_GT(h.size(), 12u + 3);
        // Never off its circuit, never further than its speed allows.
        double lat_min = 90, lat_max = -90, lon_min = 180, lon_max = -180;
        for (const Json& p : u["ruta"]) {
            lat_min = std::min(lat_min, p[0].get<double>()), lat_max = std::max(lat_max, p[0].get<double>());
            lon_min = std::min(lon_min, p[1].get<double>()), lon_max = std::max(lon_max, p[1].get<double>());
        }
        const double paso_km = u["velocidad"].get<double>() * 10 / 3600;
        for (size_t i = 0; i < h.size(); ++i) {
            const double lat = h[i]["latitude"], lon = h[i]["longitude"];
            EXPECT_TRUE(lat >= lat_min - 1e-9 && lat <= lat_max + 1e-9 && lon >= lon_min - 1e-9 &&
                        lon <= lon_max + 1e-9)
                << i;
            EXPECT_EQ(h[i]["speed"], u["velocidad"]);
            if (i < 12) continue;
            const double dn = (lat - h[i - 1]["latitude"].get<double>()) * 111.32;
            const double de =
                (lon - h[i - 1]["longitude"].get<double>()) * 111.32 * std::cos(lat * M_PI / 180);
            EXPECT_LE(std::hypot(dn, de), paso_km * 1.01) << i;
            EXPECT_GT(std::hypot(dn, de), 0) << i;
        }
    }
}

}  // namespace
}  // namespace corvane::test
