// The console's own position on the map, against corvane-sim with a real
// session: fixing it by hand, locating it by IP and sending it, each behind
// the operator's consent, and what is said when the console is offline.
#include <QPushButton>

#include "fixture.h"
#include "fixture_mapa.h"
#include "net/dispatch_client.h"

namespace corvane::test {
namespace {

using namespace std::chrono_literals;

const QString CONSENTIMIENTO =
    "¿Autorizas a enviar tu ubicación al servidor QUORLIN EA?\n\n"
    "Aparecerás en el mapa de unidades y en APRS, igual que una radio.\n"
    "Puedes revocarlo en Ajustes → Ubicación.";
const QString TU_UBICACION =
    "Todavía no tienes una ubicación fijada.\n\n"
    "¿Quieres ubicarte de forma aproximada por tu IP pública?\n"
    "El servidor la calculará y la publicará como tu posición.\n\n"
    "También puedes fijarla a mano: botón derecho sobre el mapa.";

class UbicacionTest : public MapaTest {
protected:
    void SetUp() override {
        if (!Simulador::disponible()) GTEST_SKIP() << "corvane-sim no está construido";
    }

    void boton(const char* texto) {
        for (auto* b : ventana->findChildren<QPushButton*>())
            if (b->text() == texto) return b->click();
        ADD_FAILURE() << "sin botón " << texto;
    }

    // The client of the simulator's first user, connected.
    std::unique_ptr<DispatchClient> conecta(Simulador& sim) {
        perfil_para(sim);
        auto cli = std::make_unique<DispatchClient>(cfg);
        cli->connect(*cfg.actual());
        EXPECT_TRUE(espera_hasta([&] { return cli->conectado(); }, 15000));
        // The opening's monitor and scan-hang, before anything of the map.
        EXPECT_TRUE(espera_hasta([&] { return sim.recibidos().size() >= 2; }, 5000));
        return cli;
    }

    // Position messages the simulator received.
    static std::vector<Json> gps(Simulador& sim) {
        std::vector<Json> r;
        for (const auto& t : sim.recibidos()) {
            Json j = Json::parse(t, nullptr, false);
            if (j.is_object() && j.value("t", "") == "gps") r.push_back(j);
        }
        return r;
    }
};

TEST_F(UbicacionTest, SinConexionLoDiceYNoPreguntaNada) {
    Senalizacion cli;  // never connected
    Contestador cajas(QMessageBox::Yes);
    abre(cli);
    espera(600);
    EXPECT_TRUE(cajas.cajas().empty()) << "no question at opening while offline";
    boton("Ubicarme");
    boton("Enviar mi ubicación");
    ASSERT_EQ(cajas.cajas().size(), 2u);
    EXPECT_EQ(cajas.cajas()[0].titulo, "Ubicación");
    EXPECT_EQ(cajas.cajas()[0].texto, "Hay que estar conectado.");
    EXPECT_EQ(cajas.cajas()[1].titulo, "Ubicación");
    EXPECT_EQ(cajas.cajas()[1].texto, "Primero fija tu posición: botón derecho sobre el mapa.");
    EXPECT_FALSE(cfg.audio.lee(ajuste::GPS_COMPARTIR));
}

TEST_F(UbicacionTest, SinConsentimientoSeGuardaPeroNoSeEnvia) {
    Simulador sim;
    auto cli = conecta(sim);
    Contestador cajas(QMessageBox::No);
    Mapa* m = abre(*cli);
    // The opening question, refused.
    ASSERT_TRUE(espera_hasta([&] { return !cajas.cajas().empty(); }, 3000));
    EXPECT_EQ(cajas.cajas()[0].titulo, "Tu ubicación");
    EXPECT_EQ(cajas.cajas()[0].texto, TU_UBICACION);
    EXPECT_EQ(cajas.cajas()[0].botones, (QStringList{"No", "Sí"}));

    // Fixed by hand from the menu: stored at once, the consent refused.
    const QPoint aqui(250, 180);
    const auto c = detail::lonlat_a_pixel(m->lat, m->lon, m->z);
    const QSize t = m->tam_lienzo();
    const auto g =
        detail::pixel_a_lonlat(c.x - t.width() / 2.0 + aqui.x(), c.y - t.height() / 2.0 + aqui.y(), m->z);
    {
        Menu menu("Fijar aquí mi posición");
        pulsa(*m, aqui, Qt::RightButton);
    }
    ASSERT_TRUE(m->mi_pos);
    EXPECT_NEAR(m->mi_pos->lat, g.lat, 1e-9);
    EXPECT_NEAR(m->mi_pos->lon, g.lon, 1e-9);
    ASSERT_EQ(cajas.cajas().size(), 2u);
    EXPECT_EQ(cajas.cajas()[1].titulo, "Compartir ubicación");
    EXPECT_EQ(cajas.cajas()[1].texto, CONSENTIMIENTO);
    EXPECT_EQ(cajas.cajas()[1].botones, (QStringList{"No", "Sí"}));
    EXPECT_EQ(items(*m, "yo").size(), 1u);
    {
        auto guardada = recargada();
        EXPECT_NEAR(guardada->audio.lee(ajuste::GPS_LAT).value_or(0), g.lat, 1e-9);
        EXPECT_NEAR(guardada->audio.lee(ajuste::GPS_LON).value_or(0), g.lon, 1e-9);
        EXPECT_FALSE(guardada->audio.lee(ajuste::GPS_COMPARTIR));
    }

    // Neither "Enviar" nor "Ubicarme" goes out without consent.
    boton("Enviar mi ubicación");
    boton("Ubicarme");
    ASSERT_EQ(cajas.cajas().size(), 4u);
    EXPECT_EQ(cajas.cajas()[2].titulo, "Compartir ubicación");
    EXPECT_EQ(cajas.cajas()[3].titulo, "Compartir ubicación");
    EXPECT_FALSE(m->esperando_ack());
    espera(500);
    EXPECT_TRUE(gps(sim).empty());

    // The stored position survives a restart: a new window opens on it.
    ventana->close();
    ASSERT_TRUE(espera_hasta([&] { return ventana.isNull(); }, 2000));
    Config otra(dir.path());
    Mapa* m2 = abre(*cli, opciones(), &otra);
    ASSERT_TRUE(m2->mi_pos);
    EXPECT_NEAR(m2->lat, g.lat, 1e-9);
    espera(700);
    EXPECT_EQ(cajas.cajas().size(), 4u) << "nothing asked when a position is stored";
    cli->disconnect();
}

TEST_F(UbicacionTest, ConConsentimientoSeUbicaPorIpYSeEnvia) {
    Simulador sim(Simulador::Opciones{}, {"--ip-lat", "41.3874", "--ip-lon", "2.1686"});
    auto cli = conecta(sim);
    Contestador cajas(QMessageBox::Yes);
    Mapa* m = abre(*cli);
    // "Tu ubicación" → yes → "Compartir ubicación" → yes → the server's answer.
    ASSERT_TRUE(espera_hasta([&] { return m->mi_pos.has_value(); }, 12000));
    ASSERT_EQ(cajas.cajas().size(), 2u);
    EXPECT_EQ(cajas.cajas()[0].titulo, "Tu ubicación");
    EXPECT_EQ(cajas.cajas()[1].titulo, "Compartir ubicación");
    EXPECT_DOUBLE_EQ(m->mi_pos->lat, 41.3874);
    EXPECT_DOUBLE_EQ(m->mi_pos->lon, 2.1686);
    EXPECT_DOUBLE_EQ(m->lat, 41.3874);
    EXPECT_DOUBLE_EQ(m->lon, 2.1686);
    EXPECT_FALSE(m->esperando_ack());
    ASSERT_EQ(gps(sim).size(), 1u);
    EXPECT_EQ(gps(sim)[0], Json::parse(R"({"t": "gps", "ipFallback": true})"));
    {
        auto guardada = recargada();
        EXPECT_TRUE(guardada->audio.lee(ajuste::GPS_COMPARTIR));
        EXPECT_DOUBLE_EQ(guardada->audio.lee(ajuste::GPS_LAT).value_or(0), 41.3874);
        EXPECT_DOUBLE_EQ(guardada->audio.lee(ajuste::GPS_LON).value_or(0), 2.1686);
    }

    // Sending needs no second question.
    boton("Enviar mi ubicación");
    ASSERT_TRUE(espera_hasta([&] { return gps(sim).size() == 2; }, 5000));
    EXPECT_EQ(sim.recibidos().back(),
              R"({"t": "gps", "lat": 41.3874, "lon": 2.1686, "speed": 0, "heading": 0, "hasFix": true})");
    EXPECT_EQ(cajas.cajas().size(), 2u);

    // Fixing by hand with consent sends at once.
    {
        Menu menu("Fijar aquí mi posición");
        pulsa(*m, {300, 200}, Qt::RightButton);
    }
    ASSERT_TRUE(espera_hasta([&] { return gps(sim).size() == 3; }, 5000));
    EXPECT_NEAR(gps(sim)[2].value("lat", 0.0), m->mi_pos->lat, 1e-9);
    EXPECT_EQ(cajas.cajas().size(), 2u);
    cli->disconnect();
}

TEST_F(UbicacionTest, ElServidorNoPuedeUbicar) {
    Simulador sim;  // without --ip-lat: the server cannot place anyone
    auto cli = conecta(sim);
    cfg.audio.set("gps_compartir", true);
    Contestador cajas(QMessageBox::No);
    Mapa* m = abre(*cli);
    ASSERT_TRUE(espera_hasta([&] { return cajas.cajas().size() == 1; }, 3000));  // "Tu ubicación", refused
    boton("Ubicarme");
    ASSERT_TRUE(espera_hasta([&] { return cajas.cajas().size() == 2; }, 5000));
    EXPECT_EQ(cajas.cajas()[1].titulo, "Ubicación");
    EXPECT_EQ(cajas.cajas()[1].texto,
              "El servidor no ha podido ubicarte por IP.\nFíjala a mano con el botón derecho.");
    EXPECT_FALSE(m->mi_pos);
    EXPECT_FALSE(m->esperando_ack());
    cli->disconnect();
}

// The server's answer to "locate me" names no place on Earth: it is neither
// taken nor stored (it would go out on every connection); the next answer
// that does is.
TEST_F(UbicacionTest, UnaRespuestaFueraDelGloboNiSeTomaNiSeGuarda) {
    Senalizacion cli;
    cli._set_estado(CONNECTED);
    cfg.audio.set("gps_compartir", true);
    Contestador cajas(QMessageBox::No);
    Mapa* m = abre(cli);
    ASSERT_TRUE(espera_hasta([&] { return cajas.cajas().size() == 1; }, 3000));  // "Tu ubicación", refused
    boton("Ubicarme");
    ASSERT_TRUE(m->esperando_ack());
    for (const char* malo : {R"({"t": "gps-ack", "ok": true, "lat": 1e300, "lon": -3.0})",
                             R"({"t": "gps-ack", "ok": true, "lat": 40.0, "lon": 540.0})",
                             R"({"t": "gps-ack", "ok": true, "lat": "-95", "lon": "-3"})"}) {
        cli._control(malo);
        espera(700);
        EXPECT_FALSE(m->mi_pos) << malo;
        EXPECT_TRUE(cfg.audio.get("gps_lat").is_null()) << malo;
    }
    cli._control(R"({"t": "gps-ack", "ok": true, "lat": 40.0, "lon": -3.0})");
    ASSERT_TRUE(espera_hasta([&] { return m->mi_pos.has_value(); }, 3000));
    EXPECT_DOUBLE_EQ(m->mi_pos->lat, 40.0);
    EXPECT_EQ(recargada()->audio.get("gps_lat"), 40.0);
    EXPECT_EQ(cajas.cajas().size(), 1u);
}

TEST_F(UbicacionTest, SinRespuestaSeRindeEnSilencioTrasVeintiunaComprobaciones) {
    // Connected as far as the map can tell, but nothing answers.
    Senalizacion cli;
    cli._set_estado(CONNECTED);
    cfg.audio.set("gps_compartir", true);
    cfg.audio.set("gps_lat", 40.0);
    cfg.audio.set("gps_lon", -3.0);
    Contestador cajas(QMessageBox::Ok);
    Mapa* m = abre(cli);
    const auto inicio = std::chrono::steady_clock::now();
    boton("Ubicarme");
    EXPECT_TRUE(m->esperando_ack());
    espera(1000);
    // An answer without a position is no answer.
    cli._control(R"({"t": "gps-ack", "ok": true})");
    ASSERT_TRUE(espera_hasta([&] { return !m->esperando_ack(); }, 15000));
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count();
    EXPECT_GT(s, 9.5);
    EXPECT_TRUE(cajas.cajas().empty());
    EXPECT_DOUBLE_EQ(m->mi_pos->lat, 40.0);
}

}  // namespace
}  // namespace corvane::test
