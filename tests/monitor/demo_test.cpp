// The demo as a newcomer gets it: corvane-sim plays the shipped scenario
// (five times faster) after writing the demo profile into a data folder, and
// corvane-monitor, the console without a window, runs on that folder. What
// the console consumes is judged from the client's own events.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>

#include "core/ajustes/config.h"
#include "core/sonido/wav.h"
#include "monitor_proceso.h"
#include "simulador.h"
#include "temp_dir.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using test::Monitor;
using test::Simulador;

const std::filesystem::path ESCENARIO = CORVANE_SIM_DIR "/demo/escenario.json";

// The recordings of group receptions: duration in seconds and RMS of each.
std::vector<std::pair<double, double>> grabaciones(const std::filesystem::path& datos) {
    std::vector<std::pair<double, double>> r;
    std::error_code ec;
    for (const auto& e : std::filesystem::recursive_directory_iterator(datos / "grabaciones", ec)) {
        if (e.path().extension() != ".wav") continue;
        WavReader w;
        if (!w.read(e.path()) || w.samples.empty()) continue;
        double suma = 0;
        for (float x : w.samples) suma += double(x) * x;
        r.emplace_back(double(w.frames()) / w.rate, std::sqrt(suma / double(w.samples.size())));
    }
    return r;
}

TEST(Demo, LaConsolaRecibeVozSdsUnaLlamadaYLaEmergencia) {
    if (!Simulador::disponible() || !std::filesystem::exists(test::programa()))
        GTEST_SKIP() << "corvane-sim o corvane-monitor no están construidos";
    test::TempDir tmp;
    const auto datos = tmp / "Corvane";
    const auto xdg = tmp / "xdg";
    {
        // A setting made before the demo profile is written must survive it.
        Config cfg(datos);
        cfg.audio.set("grabar_modo", "todo");
        cfg.guardar();
    }
    Simulador sim({}, {"--escenario", ESCENARIO.string(), "--acelerar", "5", "--datos-demo", datos.string()},
                  {{"XDG_CONFIG_HOME", xdg.string()}});

    // The profile, ready the moment the simulator says it listens.
    const Json cfg = Json::parse(std::ifstream(datos / "config.json"));
    const Json demo = Json::parse(std::ifstream(ESCENARIO));
    ASSERT_EQ(cfg["perfiles"].size(), 1u);
    const Json& perfil = cfg["perfiles"][0];
    EXPECT_EQ(perfil["nombre"], "Demostración");
    EXPECT_EQ(perfil["servidor"], "127.0.0.1");
    EXPECT_EQ(perfil["puerto"], sim.puerto());
    EXPECT_EQ(perfil["tls"], false);
    EXPECT_EQ(perfil["usuario"], "214001");
    EXPECT_EQ(perfil["gssis"], demo["perfil_demo"]["gssis"]);
    EXPECT_EQ(perfil["password"].get<std::string>().rfind("dpapi:", 0), 0u);
    EXPECT_EQ(cfg.dump().find(Simulador::CLAVE), std::string::npos);
    EXPECT_EQ(cfg["seleccion"], "Demostración");
    EXPECT_EQ(cfg["audio"]["grabar_modo"], "todo");
    // The console still asks for the legal notice on its first start.
    EXPECT_EQ(cfg["audio"]["legal_ok"], false);

    Monitor m(datos, xdg, {"--sin-altavoz", "--acepto-aviso-legal"});
    ASSERT_TRUE(m.evento("catalogos", 30s));

    // A scenario unit calls; the console answers in time and hears it in the
    // call, with no group reception going on.
    auto entrante = m.evento(
        "call", 40s, [](const Json& d) { return d.value("entrante", false) && !d.value("conectada", true); });
    ASSERT_TRUE(entrante);
    EXPECT_EQ((*entrante)["issi"], 2147101);
    m.cmd({{"cmd", "contestar"}});
    ASSERT_TRUE(m.evento("call", 10s, [](const Json& d) { return d.value("conectada", false); }));
    bool oida = false;
    for (auto fin = std::chrono::steady_clock::now() + 20s;
         !oida && std::chrono::steady_clock::now() < fin;) {
        const size_t desde = m.cuantas();
        m.cmd({{"cmd", "estado"}});
        auto e = m.espera([](const Json& l) { return l.contains("estado"); }, 5s, desde);
        ASSERT_TRUE(e);
        const Json& st = (*e)["estado"];
        if (st["llamada"].empty()) break;
        oida =
            st["rx"].is_null() && st["llamada"].value("conectada", false) && st["rx_nivel"].get<double>() > 0;
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(oida) << "no speech heard in the call";
    // The unit hangs up after its piece.
    EXPECT_TRUE(m.evento("call", 30s, [](const Json& d) { return d.empty(); }));
    auto fin = sim.espera(
        [](const Json& e) { return e.value("evento", "") == "guion" && e.value("fase", "") == "fin"; }, 5s);
    ASSERT_TRUE(fin);
    EXPECT_EQ(fin->datos["por"], "unidad");
    EXPECT_GT(fin->datos["tramas"].get<int>(), 0);

    // Group speech on the demo talkgroups, heard and recorded.
    const std::vector<int64_t> grupos = gssi_list(normaliza_perfil(perfil));
    auto escuchado = m.evento("escuchado", 30s, [&](const Json& d) {
        return std::find(grupos.begin(), grupos.end(), d.value("gssi", 0)) != grupos.end();
    });
    ASSERT_TRUE(escuchado);
    bool voz = false;
    for (auto [segundos, rms] : grabaciones(datos)) voz = voz || (segundos >= 1.0 && rms > 300);
    EXPECT_TRUE(voz) << "no recording with sound";

    // An SDS from a unit, and the emergency: an SDS from the console's
    // emergency ISSI, as the settings have it by default.
    auto sds = m.evento("sds", 30s, [](const Json& d) { return d.value("in", false); });
    ASSERT_TRUE(sds);
    const int64_t emergencia = AUDIO_DEF()["emergencia_issi"].get<int64_t>();
    auto alarma = m.evento("sds", 60s, [&](const Json& d) {
        return d.value("in", false) && d.value("issi", int64_t{0}) == emergencia;
    });
    ASSERT_TRUE(alarma);
    EXPECT_NE((*alarma)["text"].get<std::string>().find("EMERGENCIA"), std::string::npos);

    EXPECT_FALSE(m.linea_no_json());
    for (const Json& e : m.errores(0, 0ms))
        EXPECT_FALSE(e.is_string()) << "not the monitor's own: " << e.get<std::string>();
}

}  // namespace
}  // namespace corvane
