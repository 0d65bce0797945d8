// The radio view on the offscreen platform: name fitting, meters, mute, the
// emergency display over a transmission, the idle bar, and the hot zones of
// the front reaching the controller; against corvane-sim where a connection
// matters.
#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <QGraphicsEllipseItem>
#include <QGraphicsPathItem>
#include <QGraphicsRectItem>

#include <cmath>

#include "core/sonido/wav.h"
#include "fixture.h"

namespace corvane::test {
namespace {

using namespace std::chrono_literals;

// A segment counts as lit unless it carries one of two colours: the unlit fill or the peak mark's
// fill, so a peak mark is never counted.
int encendidos(const std::vector<QGraphicsRectItem*>& segs) {
    int n = 0;
    for (auto* s : segs)
        if (s->brush().color() != QColor("#e5e9ef") && s->brush().color() != QColor("#9aa3ae")) ++n;
    return n;
}

// Builds an rx-on message for a source speaking in a group, under a callsign.
std::string rx_de(int64_t source, int64_t gssi, const std::string& callsign) {
    return Json{{"t", "rx"}, {"on", true}, {"gssi", gssi}, {"source", source}, {"callsign", callsign}}.dump();
}

// The units panel: a row per unit of the last list, its first three groups
// that are numbers and its origin's name; a damaged entry keeps its row.
TEST(VistaRadio, PanelDeUnidades) {
    ConsolaVentana v;
    ASSERT_TRUE(hasta([&] { return v.d->vista<VistaRadio>() != nullptr; }));
    auto& d = *v.d;
    // The click rebuilds the view, so uni_items is read only after it.
    v.clic(1181, 330);  // UNIDADES
    ASSERT_EQ(d.ctl.panel, Panel::unidades);
    // The click made the view anew, with the units' rows.
    const auto& filas = d.vista<VistaRadio>()->uni_items;
    ASSERT_GE(filas.size(), 5u);
    // The list mixes damaged entries on purpose: a bare string, an ISSI given as a string, groups
    // with non-numbers and null, a hotspot given as a number.
    d.cli._control(R"({"t": "state", "units": [
        {"issi": 214002, "callsign": "EA2BCD", "groups": [214, 9, 7, 5], "hotspot": "dimetraconnect"},
        "basura",
        {"issi": "214003", "groups": ["x", 101, null], "hotspot": 5},
        {"issi": 214004, "callsign": "EA4X", "hotspot": "pi-star"}]})");
    d._pinta_estado();
    // A bare string keeps its row with ISSI 0 and empty fields; "214003" is read as a number; only
    // numeric groups show, at most three (214, 9, 7 of four); a numeric hotspot shows empty, a
    // known one under its display name; the fifth row stays blank.
    const std::vector<std::pair<QString, QString>> esperadas = {
        {"214002  EA2BCD", "214, 9, 7 · VessaroConnect"},
        {"0  ", " · "},
        {"214003  ", "101 · "},
        {"214004  EA4X", " · pi-star"},
        {"", ""},
    };
    for (size_t i = 0; i < esperadas.size(); ++i) {
        EXPECT_EQ(filas[i].first->text(), esperadas[i].first) << i;
        EXPECT_EQ(filas[i].second->text(), esperadas[i].second) << i;
    }
}

TEST(VistaRadio, NombreQueCabeYNombreRecortadoSobreLaLeyenda) {
    ConsolaVentana v;
    ASSERT_TRUE(hasta([&] { return v.d->vista<VistaRadio>() != nullptr; }));
    auto& d = *v.d;

    // A short name shows whole in bold 24, anchored west at (560, 278).
    d.cli._control(rx_de(2145101, 2145, "EA5DEM"));
    d._pinta_estado();
    EXPECT_EQ(d.vista<VistaRadio>()->t_issi_nom->text(), "EA5DEM");
    EXPECT_EQ(d.vista<VistaRadio>()->t_issi_nom->font().pointSize(), d.fuente(24, Peso::bold).pointSize());
    EXPECT_EQ(d.vista<VistaRadio>()->t_issi_nom->ancla(), Ancla::w);
    EXPECT_NEAR(d.vista<VistaRadio>()->t_issi_nom->pos().x(), d.X(560), 0.01);
    EXPECT_NEAR(d.vista<VistaRadio>()->t_issi_nom->pos().y(), d.Y(278), 0.01);

    const QString largo =
        QStringLiteral("Estación de emergencias provincial de Valencia, puesto avanzado tres");
    // A long name is cut to a prefix and moved up to (742, 250), anchored east, at most 742 − 530
    // = 212 units wide.
    d.cli._control(rx_de(2145102, 2145, largo.toStdString()));
    d._pinta_estado();
    const QString puesto = d.vista<VistaRadio>()->t_issi_nom->text();
    EXPECT_TRUE(largo.startsWith(puesto));
    EXPECT_LT(puesto.size(), largo.size());
    EXPECT_EQ(d.vista<VistaRadio>()->t_issi_nom->ancla(), Ancla::e);
    EXPECT_NEAR(d.vista<VistaRadio>()->t_issi_nom->pos().x(), d.X(742), 0.01);
    EXPECT_NEAR(d.vista<VistaRadio>()->t_issi_nom->pos().y(), d.Y(250), 0.01);
    EXPECT_LE(QFontMetricsF(d.vista<VistaRadio>()->t_issi_nom->font()).horizontalAdvance(puesto), d.X(742) - d.X(530));
    // It never reaches the light.
    EXPECT_LE(d.vista<VistaRadio>()->t_issi_nom->sceneBoundingRect().right(), d.X(770));
    EXPECT_EQ(d.vista<VistaRadio>()->t_estado->text(), "Recibiendo");
}

TEST(VistaRadio, SegmentosDelMedidor) {
    ConsolaVentana v;
    ASSERT_TRUE(hasta([&] { return v.d->vista<VistaRadio>() && !v.d->vista<VistaRadio>()->vu.tx.empty(); }));
    auto& d = *v.d;
    v.d->cli.tx_activo = false;
    struct Caso {
        double nivel;
        int lit;
    };
    // The row has 14 segments: full level lights all, 0.01 none, 0.1 half.
    for (const Caso& k : {Caso{1.0, 14}, Caso{0.01, 0}, Caso{0.1, 7}}) {
        Medidores::pinta_fila(d.vista<VistaRadio>()->vu.tx, _db(k.nivel), 0.0);
        EXPECT_EQ(encendidos(d.vista<VistaRadio>()->vu.tx), k.lit) << k.nivel;
    }
    // Colours by segment, and the peak mark past the lit ones.
    Medidores::pinta_fila(d.vista<VistaRadio>()->vu.tx, 1.0, 1.0);
    EXPECT_EQ(d.vista<VistaRadio>()->vu.tx[8]->brush().color(), QColor("#2f9e44"));
    EXPECT_EQ(d.vista<VistaRadio>()->vu.tx[9]->brush().color(), QColor("#c58b00"));
    EXPECT_EQ(d.vista<VistaRadio>()->vu.tx[12]->brush().color(), QColor("#d0342c"));
    // A level of 0.5 leaves segment 12 unlit, and the 0.9 peak marks it with the peak colour,
    // which encendidos does not count.
    Medidores::pinta_fila(d.vista<VistaRadio>()->vu.tx, 0.5, 0.9);
    EXPECT_EQ(d.vista<VistaRadio>()->vu.tx[12]->brush().color(), QColor("#9aa3ae"));
}

TEST(VistaRadio, ZonasDelFrenteLleganAlControlador) {
    ConsolaVentana v;
    ASSERT_TRUE(hasta([&] { return v.d->vista<VistaRadio>() != nullptr; }));
    auto& d = *v.d;
    // One selected profile with groups 101, 102 and 103, the selection starting at 101.
    d.cfg.perfiles = {Perfil{}};
    d.cfg.perfiles[0].gssis = "101, 102, 103";
    d.cfg.seleccion = d.cfg.perfiles[0].nombre;
    d.ctl.tg_sel = 101;

    // The right arrow steps 101 to 102; the left one twice goes 102, 101, then wraps to 103.
    v.clic(690, 345);
    EXPECT_EQ(d.ctl.tg_sel, 102);
    v.clic(648, 345);
    v.clic(648, 345);
    EXPECT_EQ(d.ctl.tg_sel, 103);
    // This zone switches scan off; the display then reads "1 TG".
    v.clic(669, 372);
    EXPECT_FALSE(d.ctl.scan);
    d._pinta_estado();
    EXPECT_EQ(d.vista<VistaRadio>()->t_scan->text(), "1 TG");

    v.clic(1181, 330);  // UNIDADES
    EXPECT_EQ(d.ctl.panel, Panel::unidades);
    EXPECT_TRUE(v.textos().contains("UNIDADES"));
    EXPECT_TRUE(v.textos().contains("MÁS DETALLE ▸"));

    // Leaving momentary mode shows HOLD and moves the switch's knob to x 881.
    v.clic(867, 668);  // push-to-talk mode switch
    EXPECT_FALSE(d.ctl.momentaneo());
    d._pinta_estado();
    EXPECT_EQ(d.marco()->sw_txt->text(), "HOLD · toque/toque");
    EXPECT_NEAR(d.marco()->sw_bola->rect().left(), d.X(881), 0.01);

    // Without a connection the emergency button shows only an info box.
    v.clic(1181, 180 + 43);  // orange button, not connected
    EXPECT_EQ(v.cajas->saca(), std::vector<QString>{"info Emergencia: Hay que estar conectado."});

    v.clic(1180, 550);  // logo key
    EXPECT_EQ(d.ctl.vista, Vista::logo);
    v.clic(1180, 550);
    EXPECT_EQ(d.ctl.vista, Vista::radio);
}

TEST(VistaRadio, BarraEnReposoConLaTeclaYSilencioTrasRedibujar) {
    Simulador sim;
    ConsolaVentana v(&sim);
    auto& d = *v.d;
    ASSERT_TRUE(hasta([&] { return d.cli.conectado(); }));
    d._pinta_estado();
    EXPECT_EQ(d.vista<VistaRadio>()->ptt.texto->text(), "PULSA PARA HABLAR (F9)");
    EXPECT_EQ(d.marco()->t_cab->text(), "TETRA · ISSI 214001");

    // A click on the audio label mutes; render redraws the view so the mute label shows it.
    v.clic(716 + 20, 450);  // the audio label
    ASSERT_TRUE(d.cli.muted());
    d.render();
    EXPECT_EQ(d.vista<VistaRadio>()->t_mute->text(), "🔇 silenciado");
    EXPECT_EQ(d.vista<VistaRadio>()->t_mute->brush().color(), QColor(ROJO));

    // Muted, the receive meter shows nothing whatever the level.
    sim.cmd({{"cmd", "enviar"}, {"issi", Simulador::ISSI}, {"texto", rx_de(2145101, 2145, "EA5SIM")}});
    ASSERT_TRUE(hasta([&] { return d.cli.rx().has_value(); }));
    d.cli.rx_nivel = 1.0;
    d._tick_vu();
    EXPECT_EQ(encendidos(d.vista<VistaRadio>()->vu.rx), 0);
    d.ctl._toggle_mute();
    d._tick_vu();
    EXPECT_EQ(encendidos(d.vista<VistaRadio>()->vu.rx), 14);
}

TEST(VistaRadio, SdsDeEmergenciaDuranteUnaTransmisionMuestraLaUnidadDeLaAlarma) {
    Simulador sim;
    ConsolaVentana v(&sim);
    auto& d = *v.d;
    // SDS from unit 2145999 count as an emergency.
    d.cfg.audio.set("emergencia_issi", 2145999);
    ASSERT_TRUE(hasta([&] { return d.cli.conectado(); }));

    // Holds the talk bar until the console transmits and the simulator has received its ptt
    // message.
    v.pulsa(537, 440);
    ASSERT_TRUE(hasta([&] { return d.cli.tx_activo.load(); }));
    ASSERT_TRUE(sim.espera(
        [](const Json& e) {
            return e.value("evento", "") == "recibido" &&
                   e.value("texto", "").find("\"ptt\"") != std::string::npos;
        },
        5s));
    sim.cmd({{"cmd", "enviar"},
             {"issi", Simulador::ISSI},
             {"texto", R"({"t": "sds", "dir": "in", "source": 2145999, "text": "caída en la A-7"})"}});
    ASSERT_TRUE(hasta([&] { return d.ctl.emerg.has_value(); }));
    d._pinta_estado();
    EXPECT_EQ(d.vista<VistaRadio>()->t_issi->text(), "2145999");
    EXPECT_EQ(d.vista<VistaRadio>()->t_estado->text(), "⚠ EMERGENCIA — caída en la A-7");
    EXPECT_EQ(d.vista<VistaRadio>()->t_rx->text(), "SOS");
    EXPECT_EQ(d.vista<VistaRadio>()->ptt.texto->text(), "● TRANSMITIENDO");
    // The group background blinks during an emergency, so either of its two colours is accepted.
    const QColor g1 = d.vista<VistaRadio>()->g1_fondo->brush().color();
    EXPECT_TRUE(g1 == QColor("#ff9f1a") || g1 == QColor("#ffe0b0")) << g1.name().toStdString();

    v.suelta(537, 440);
    ASSERT_TRUE(hasta([&] { return !d.cli.tx_activo.load(); }));
    // Acknowledged by a click on the upper panel.
    v.clic(400, 240);
    d._pinta_estado();
    EXPECT_FALSE(d.ctl.emerg);
    EXPECT_EQ(d.vista<VistaRadio>()->t_issi->text(), "—");
    EXPECT_EQ(d.vista<VistaRadio>()->g1_fondo->brush().color(), QColor(GALLETA));
}

TEST(VistaRadio, UnaUnidadQueHablaSeVeConSuGrupoYMueveElMedidor) {
    Simulador sim;
    ConsolaVentana v(&sim);
    auto& d = *v.d;
    ASSERT_NO_FATAL_FAILURE(escribe_zumbido(v.dir / "voz.wav", 3.0));
    ASSERT_TRUE(hasta([&] { return d.cli.conectado(); }));
    ASSERT_TRUE(espera_monitor(sim));

    // The simulator plays the 3 s WAV as unit 2145101 speaking in group 214.
    sim.cmd({{"cmd", "hablar"}, {"issi", 2145101}, {"gssi", 214}, {"wav", (v.dir / "voz.wav").string()}});
    ASSERT_TRUE(hasta([&] { return d.cli.rx().has_value(); }));
    d._pinta_estado();
    EXPECT_EQ(d.vista<VistaRadio>()->t_issi->text(), "2145101");
    EXPECT_EQ(d.vista<VistaRadio>()->t_gssi->text(), "214");
    EXPECT_EQ(d.vista<VistaRadio>()->t_estado->text(), "Recibiendo");
    EXPECT_EQ(d.vista<VistaRadio>()->ptt.texto->text(), "🔒 RECIBIENDO — espera");
    // The meter runs on its own 50 ms timer.
    EXPECT_TRUE(hasta([&] { return encendidos(d.vista<VistaRadio>()->vu.rx) > 3; }));

    // Afterwards: the log names it, and the meter falls back.
    ASSERT_TRUE(hasta([&] { return !d.ctl.registro.empty() && d.ctl.registro[0].tipo == "rx"; }, 15000));
    EXPECT_EQ(d.ctl.registro[0].issi, 2145101);
    const QString arriba = d.vista<VistaRadio>()->log_items[0].first->text(), abajo = d.vista<VistaRadio>()->log_items[0].second->text();
    // The upper log line holds " · " and ends in "s"; the lower one ends with the group as "  TG
    // 214".
    EXPECT_TRUE(arriba.contains(" · ") && arriba.endsWith("s")) << arriba.toStdString();
    EXPECT_TRUE(abajo.endsWith("  TG 214")) << abajo.toStdString();
    EXPECT_TRUE(hasta([&] { return encendidos(d.vista<VistaRadio>()->vu.rx) == 0; }));
    EXPECT_EQ(d.vista<VistaRadio>()->t_estado->text(), "Sin actividad");
}

}  // namespace
}  // namespace corvane::test
