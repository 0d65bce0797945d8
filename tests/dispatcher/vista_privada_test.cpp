// The private-call view on the offscreen platform: the phases and the
// blinking light of an incoming call, the talk bar in both duplex modes,
// the unit rows, the return to the radio view; and, against corvane-sim with
// a second party, calls in full and half duplex from both ends, the floor
// and the speech it carries.
#include <gtest/gtest.h>

#include <QGraphicsEllipseItem>
#include <QGraphicsPathItem>
#include <cmath>
#include <set>

#include "core/sonido/wav.h"
#include "fixture.h"

namespace corvane::test {
namespace {

using namespace std::chrono_literals;

// Photograph points of the view.
constexpr double TAB_PRIVADA_X = 588, TAB_Y = 540;
constexpr double LLAMAR_X = 430, CONTESTAR_X = 552, COLGAR_X = 674, BOTONES_Y = 407;
constexpr double FDX_X = 577, HDX_X = 669, MODO_Y = 366;
constexpr double BARRA_X = 552, BARRA_Y = 453;
constexpr double UNIDAD_X = 880, UNIDAD0_Y = 274;

// Builds a "call" control message as the server would send it; the callsign key is added only when
// non-empty, so an empty argument leaves the field out instead of sending an empty string.
std::string llamada(const std::string& fase, int64_t issi, bool half, const std::string& callsign = "") {
    Json m = {{"t", "call"}, {"state", fase}, {"issi", issi}, {"half", half}};
    if (!callsign.empty()) m["callsign"] = callsign;
    return m.dump();
}

// Waits for the frame before clicking, since the tab exists only once the frame is drawn; then
// checks that the click really switched to the private view and that the number field is there.
void abre_vista(ConsolaVentana& v) {
    ASSERT_TRUE(hasta([&] { return v.d->marco() != nullptr; }));
    v.clic(TAB_PRIVADA_X, TAB_Y);
    ASSERT_EQ(v.d->ctl.vista, Vista::privada);
    ASSERT_NE(v.campo(&Consola::v_priv_issi), nullptr);
}

// A snapshot of the talk bar (text, fill, outline and text colour), compared with == and printed
// through PrintTo when an expectation fails.
struct Barra {
    QString texto;
    QColor relleno, borde, color;
    bool operator==(const Barra&) const = default;
    friend void PrintTo(const Barra& b, std::ostream* os) {
        *os << b.texto.toStdString() << " " << b.relleno.name().toStdString() << " "
            << b.borde.name().toStdString() << " " << b.color.name().toStdString();
    }
};
// GRIS is the look with no HDX call or in full duplex: the text itself says talking works only in
// HDX.
const Barra GRIS{"MANTÉN PARA HABLAR (solo en HDX)", QColor("#f2f4f7"), QColor(LINEA), QColor(TXT_GRIS)};
// VERDE_HDX is an HDX call connected without the floor; ROJA below is the look while the floor is
// held.
const Barra VERDE_HDX{"MANTÉN PARA HABLAR", QColor("#eef7ee"), QColor(VERDE), QColor(VERDE)};
const Barra ROJA{"● HABLANDO", QColor("#fbe9e7"), QColor(ROJO), QColor(ROJO)};

// The talk bar as the status repaint leaves it.
Barra barra(Dispatcher& d) {
    // Repaints the status first so the bar reflects the messages just injected; reading without it
    // could show the previous state.
    d._pinta_estado();
    // Text and text colour come from the texto item, fill and outline from the caja item's brush
    // and pen.
    return {d.vista<VistaPrivada>()->ptt.texto->text(), d.vista<VistaPrivada>()->ptt.caja->brush().color(), d.vista<VistaPrivada>()->ptt.caja->pen().color(),
            d.vista<VistaPrivada>()->ptt.texto->brush().color()};
}

// The call-start messages the simulator received from the console.
std::vector<std::string> llamadas_enviadas(Simulador& sim) {
    std::vector<std::string> r;
    // Matching the quoted "call-start" picks out that message type only, not a bare word inside
    // other text.
    for (const auto& t : sim.recibidos())
        if (t.find("\"call-start\"") != std::string::npos) r.push_back(t);
    return r;
}

// With a connected simulator, full-duplex dialling: invalid numbers send nothing, a padded number
// is trimmed and sent once with half false, and pressing the bar sends no ptt.
TEST(VistaPrivada, MarcaEnDuplexTotalConLaBarraGris) {
    Simulador sim;
    ConsolaVentana v(&sim);
    auto& d = *v.d;
    ASSERT_TRUE(hasta([&] { return d.cli.conectado(); }));
    abre_vista(v);
    EXPECT_FALSE(d.ctl.priv_half);
    EXPECT_EQ(barra(d), GRIS);

    // Numbers that are no numbers dial nothing.
    auto* numero = v.campo(&Consola::v_priv_issi);
    // Each bad input (empty, with a letter, blanks only) is tried twice: by clicking Llamar and by
    // pressing Return in the field.
    for (const QString& malo : {QString(), QStringLiteral("12a"), QStringLiteral("   ")}) {
        numero->clear();
        teclea(numero, malo);
        v.clic(LLAMAR_X, BOTONES_Y);
        teclea(numero, QString(), true);
    }
    numero->clear();
    // The spaces around the number check that it is trimmed; the message below carries 2145033 as
    // a number, not a string.
    teclea(numero, QStringLiteral(" 2145033 "));
    v.clic(LLAMAR_X, BOTONES_Y);
    ASSERT_TRUE(hasta([&] { return !llamadas_enviadas(sim).empty(); }));
    // The extra 200 ms lets any further sends arrive, so the equality below proves exactly one
    // call-start, not just at least one.
    gira(200);
    EXPECT_EQ(llamadas_enviadas(sim),
              std::vector<std::string>{R"({"t": "call-start", "issi": 2145033, "half": false})"});
    EXPECT_EQ(barra(d), GRIS);
    // Pressing the bar in full duplex takes no floor.
    v.pulsa(BARRA_X, BARRA_Y);
    EXPECT_EQ(barra(d), GRIS);
    v.suelta(BARRA_X, BARRA_Y);
    gira(200);
    // After the release no message the simulator received may carry a ptt key.
    for (const auto& t : sim.recibidos()) EXPECT_EQ(t.find("\"ptt\""), std::string::npos) << t;
}

TEST(VistaPrivada, BarraSemiduplexEnRojoSoloConElTurno) {
    ConsolaVentana v;
    auto& d = *v.d;
    abre_vista(v);
    EXPECT_EQ(barra(d), GRIS);
    v.pulsa(BARRA_X, BARRA_Y);  // no call: nothing to take
    EXPECT_EQ(barra(d), GRIS);
    v.suelta(BARRA_X, BARRA_Y);

    struct Fase {
        std::string mensaje;
        QString estado;
        QColor color;
    };
    // During calling and ringing the bar stays grey even in HDX, since there is no connected call
    // to take the floor in.
    for (const Fase& f : {Fase{llamada("calling", 214002, true), "Llamando… · HDX", QColor(AZUL)},
                          Fase{llamada("ringing", 214002, true), "Dando tono… · HDX", QColor(AZUL)}}) {
        d.cli._control(f.mensaje);
        d._pinta_estado();
        EXPECT_EQ(d.vista<VistaPrivada>()->priv_estado->text(), f.estado);
        EXPECT_EQ(d.vista<VistaPrivada>()->priv_estado->brush().color(), f.color);
        EXPECT_EQ(d.vista<VistaPrivada>()->priv_issi->text(), "214002");
        EXPECT_EQ(barra(d), GRIS);
    }
    // Once connected in HDX the status turns green, the light gets its connected fill and the bar
    // becomes the green talk bar.
    d.cli._control(llamada("connected", 214002, true));
    d._pinta_estado();
    EXPECT_EQ(d.vista<VistaPrivada>()->priv_estado->text(), "En conversación · HDX");
    EXPECT_EQ(d.vista<VistaPrivada>()->priv_estado->brush().color(), QColor(VERDE));
    EXPECT_EQ(d.vista<VistaPrivada>()->priv_luz->brush().color(), QColor("#d8f0dd"));
    EXPECT_EQ(d.vista<VistaPrivada>()->priv_luz_t->brush().color(), QColor(VERDE));
    EXPECT_EQ(barra(d), VERDE_HDX);

    // Red only while the floor is held; a refusal leaves it green.
    d.cli._control(R"({"t": "call", "state": "floor", "grant": false})");
    EXPECT_EQ(barra(d), VERDE_HDX);
    d.cli._control(R"({"t": "call", "state": "floor", "grant": true})");
    EXPECT_EQ(barra(d), ROJA);
    d.cli._control(R"({"t": "call", "state": "floor", "grant": false})");
    EXPECT_EQ(barra(d), VERDE_HDX);

    // The same in full duplex: grey whatever is pressed.
    d.cli._control(llamada("calling", 214002, false));
    d.cli._control(llamada("connected", 214002, false));
    d._pinta_estado();
    EXPECT_EQ(d.vista<VistaPrivada>()->priv_estado->text(), "En conversación · FDX");
    v.pulsa(BARRA_X, BARRA_Y);
    EXPECT_EQ(barra(d), GRIS);
    v.suelta(BARRA_X, BARRA_Y);
    // Hangs up through the controller directly; afterwards the status reads "Sin llamada" and the
    // number shows a dash.
    d.ctl._priv_colgar();
    d._pinta_estado();
    EXPECT_EQ(d.vista<VistaPrivada>()->priv_estado->text(), "Sin llamada");
    EXPECT_EQ(d.vista<VistaPrivada>()->priv_issi->text(), "—");
}

TEST(VistaPrivada, ColgarYMarcarOtroNumeroDentroDelPlazoMantieneLaVista) {
    ConsolaVentana v;
    auto& d = *v.d;
    abre_vista(v);
    auto* numero = v.campo(&Consola::v_priv_issi);
    teclea(numero, QStringLiteral("214002"));
    d.cli._control(llamada("connected", 214002, false));

    // Hang-up, then "5" typed 1 s later, then 2.5 s more: 3.5 s after the hang-up the view is
    // still private, so typing holds it; the digit appends to 214002, giving 2140025.
    v.clic(COLGAR_X, BOTONES_Y);
    gira(1000);
    teclea(numero, QStringLiteral("5"));
    gira(2500);
    EXPECT_EQ(d.ctl.vista, Vista::privada);
    EXPECT_EQ(numero->text(), "2140025");

    // Without typing, the radio view comes back 2.5 s after the hang-up.
    QElapsedTimer t;
    // Started just before the click, so elapsed time counts from the hang-up.
    t.start();
    v.clic(COLGAR_X, BOTONES_Y);
    // Still private at 2 s; the switch must then come within 3 s more, and the bounds 2400 to 4000
    // ms bracket the 2.5 s delay with slack for the event loop.
    gira(2000);
    EXPECT_EQ(d.ctl.vista, Vista::privada);
    ASSERT_TRUE(hasta([&] { return d.ctl.vista == Vista::radio; }, 3000));
    EXPECT_GE(t.elapsed(), 2400);
    EXPECT_LT(t.elapsed(), 4000);
    // The number survives the redraws.
    v.clic(TAB_PRIVADA_X, TAB_Y);
    EXPECT_EQ(v.campo(&Consola::v_priv_issi)->text(), "2140025");
}

TEST(VistaPrivada, LlamadaEntranteParpadeaHastaQueSeContesta) {
    ConsolaVentana v;
    auto& d = *v.d;
    ASSERT_TRUE(hasta([&] { return d.marco() != nullptr; }));
    // Starts from the SDS view to show that an incoming call brings up the private view on its
    // own.
    d.ctl._cambia_vista(Vista::sds);
    d.cli._control(llamada("incoming", 2145101, false, "EA5SIM"));
    ASSERT_TRUE(hasta([&] { return d.ctl.vista == Vista::privada; }));
    EXPECT_TRUE(d.ctl.timbre_sonando());
    EXPECT_EQ(d.vista<VistaPrivada>()->priv_issi->text(), "2145101");
    EXPECT_EQ(d.vista<VistaPrivada>()->priv_nom->text(), "EA5SIM");
    EXPECT_EQ(d.vista<VistaPrivada>()->priv_estado->text(), "LLAMADA ENTRANTE · FDX");
    EXPECT_EQ(d.vista<VistaPrivada>()->priv_estado->brush().color(), QColor(AZUL));

    // Orange and grey in turn, the sign red, for as long as it is not
    // through; the colours of light and sign seen meanwhile.
    auto colores_durante = [&](int ms) {
        std::set<QString> vistos;
        QElapsedTimer t;
        t.start();
        do {
            d._pinta_estado();
            vistos.insert(d.vista<VistaPrivada>()->priv_luz->brush().color().name() + " " + d.vista<VistaPrivada>()->priv_luz_t->brush().color().name());
            gira(40);
        } while (t.elapsed() < ms);
        return vistos;
    };
    // Both blink states share the sign colour; only the light's fill alternates.
    const std::set<QString> parpadeo = {"#e9edf2 #d0342c", "#ffd9a0 #d0342c"};
    EXPECT_EQ(colores_durante(1300), parpadeo);
    // Contestar stops the ring at once, but the light keeps blinking until the "connected" message
    // arrives.
    v.clic(CONTESTAR_X, BOTONES_Y);
    EXPECT_FALSE(d.ctl.timbre_sonando());
    EXPECT_EQ(colores_durante(1100), parpadeo);  // answered, not yet through

    d.cli._control(llamada("connected", 2145101, false));
    // Once connected only one pair is seen in 700 ms: the blinking has stopped.
    EXPECT_EQ(colores_durante(700), std::set<QString>{"#d8f0dd #2f9e44"});
    EXPECT_EQ(d.vista<VistaPrivada>()->priv_estado->text(), "En conversación · FDX");
    // The ring was the controller's melody.
    std::lock_guard g(v.tonos->m);
    EXPECT_FALSE(v.tonos->notas.empty());
}

TEST(VistaPrivada, FilasDeUnidadesPonenSuNumero) {
    ConsolaVentana v;
    auto& d = *v.d;
    abre_vista(v);
    // The view keeps 17 rows whatever the length of the unit list.
    ASSERT_EQ(d.vista<VistaPrivada>()->priv_lista.size(), 17u);
    d.cli._control(R"({"t": "state", "groups": [], "units": [
        {"issi": 214002, "callsign": "EA2BCD"},
        {"issi": 2145101, "callsign": "ea5simuladorlargo"},
        {"issi": 2145102},
        {"issi": 2145103, "callsign": "WWWWWWWWWWWWWWWW"}]})");
    d._pinta_estado();
    // Names are cut to fit ("ea5simuladorla"), and a unit without a callsign shows its number in
    // the name's place.
    EXPECT_EQ(d.vista<VistaPrivada>()->priv_lista[0]->text(), "214002  EA2BCD");
    EXPECT_EQ(d.vista<VistaPrivada>()->priv_lista[1]->text(), "2145101  ea5simuladorla");
    EXPECT_EQ(d.vista<VistaPrivada>()->priv_lista[2]->text(), "2145102  2145102");
    // Wide letters are cut at the panel's edge.
    EXPECT_TRUE(d.vista<VistaPrivada>()->priv_lista[3]->text().startsWith("2145103  WWW"));
    EXPECT_LT(d.vista<VistaPrivada>()->priv_lista[3]->text().size(), QStringLiteral("2145103  WWWWWWWWWWWWWW").size());
    EXPECT_EQ(d.vista<VistaPrivada>()->priv_lista[4]->text(), "");
    // Every row, filled or empty, must end at least 1 unit left of the log panel's x1.
    for (auto* t : d.vista<VistaPrivada>()->priv_lista) EXPECT_LE(t->sceneBoundingRect().right(), d.X(LOG.x1) - 1);

    // Row n sits at UNIDAD0_Y + 17·n, so this is row 1, unit 2145101; both the field and the
    // controller's v_priv_issi take its number.
    v.clic(UNIDAD_X, UNIDAD0_Y + 17);
    EXPECT_EQ(v.campo(&Consola::v_priv_issi)->text(), "2145101");
    EXPECT_EQ(d.ctl.v_priv_issi, "2145101");
    // Row 6 lies past the four units: the click changes nothing.
    v.clic(UNIDAD_X - 30, UNIDAD0_Y + 17 * 6);  // a blank row
    EXPECT_EQ(d.ctl.v_priv_issi, "2145101");

    // The rows follow the list: the same row now stands for another unit.
    d.cli._control(R"({"t": "state", "groups": [], "units": [{"issi": 214002}, {"issi": 214003}]})");
    d._pinta_estado();
    v.clic(UNIDAD_X - 30, UNIDAD0_Y + 17);
    EXPECT_EQ(d.ctl.v_priv_issi, "214003");
}

TEST(VistaPrivada, LaOtraParteLlamaSeContestaConUnClicYCuelga) {
    Simulador sim;
    ConsolaVentana v(&sim);
    OtraParte otra(sim);
    auto& d = *v.d;
    ASSERT_TRUE(hasta([&] { return d.cli.conectado() && otra.cli.conectado(); }));
    ASSERT_EQ(d.ctl.vista, Vista::radio);

    // The other party dials the console's ISSI; the console must show the caller's number, ISSI_2.
    otra.cli.call_start(Simulador::ISSI, false);
    ASSERT_TRUE(hasta([&] { return d.ctl.vista == Vista::privada; }));
    EXPECT_TRUE(d.ctl.timbre_sonando());
    d._pinta_estado();
    EXPECT_EQ(d.vista<VistaPrivada>()->priv_issi->text(), QString::number(Simulador::ISSI_2));
    EXPECT_EQ(d.vista<VistaPrivada>()->priv_estado->text(), "LLAMADA ENTRANTE · FDX");

    v.clic(CONTESTAR_X, BOTONES_Y);
    EXPECT_FALSE(d.ctl.timbre_sonando());
    // Waits for both ends, since each learns of the connection through its own message.
    ASSERT_TRUE(hasta([&] { return d.cli.llamada().conectada && otra.cli.llamada().conectada; }));
    EXPECT_EQ(d.cli.llamada().fase, "connected");
    EXPECT_EQ(otra.cli.llamada().fase, "connected");
    EXPECT_EQ(otra.cli.llamada().issi, Simulador::ISSI);
    // The pause lets a repaint run, so the status text is current without calling _pinta_estado.
    gira(250);
    EXPECT_EQ(d.vista<VistaPrivada>()->priv_estado->text(), "En conversación · FDX");
    EXPECT_EQ(barra(d), GRIS);

    // The other side hangs up: back to the radio view after 2.5 s.
    otra.cli.call_hangup();
    ASSERT_TRUE(hasta([&] { return !d.cli.llamada().activa; }));
    QElapsedTimer t;
    // The clock starts only once the console has seen the call end, so the lower bound of 2000 ms
    // allows for delay that already ran before the poll noticed it.
    t.start();
    gira(250);
    EXPECT_EQ(d.vista<VistaPrivada>()->priv_estado->text(), "Sin llamada");
    ASSERT_TRUE(hasta([&] { return d.ctl.vista == Vista::radio; }, 4000));
    EXPECT_GE(t.elapsed(), 2000);
}

TEST(VistaPrivada, SemiduplexConElTurnoLaOtraParteOyeLaVoz) {
    Simulador sim;
    ConsolaVentana v(&sim);
    OtraParte otra(sim);
    auto& d = *v.d;
    // The console's microphone says a steady tone.
    {
        // 10 s of a 440 Hz sine at 8 kHz, amplitude 9000, written as mono 16-bit WAV and fed to
        // the console's microphone, so a granted floor carries audible speech.
        std::vector<int16_t> tono(8000 * 10);
        for (size_t i = 0; i < tono.size(); ++i)
            tono[i] = static_cast<int16_t>(
                9000 * std::sin(2 * std::numbers::pi * 440 * static_cast<double>(i) / 8000));
        WavWriter w;
        ASSERT_TRUE(w.open(v.dir.path() / "tono.wav", 1, 16, 8000));
        ASSERT_TRUE(w.write(std::span<const int16_t>(tono)));
        ASSERT_TRUE(w.close());
        v.micro->pon_archivo(v.dir.path() / "tono.wav");
    }
    ASSERT_TRUE(hasta([&] { return d.cli.conectado() && otra.cli.conectado(); }));
    abre_vista(v);

    // HDX is chosen before dialling so the call-start carries half true, which the other side then
    // sees.
    v.clic(HDX_X, MODO_Y);
    EXPECT_TRUE(d.ctl.priv_half);
    teclea(v.campo(&Consola::v_priv_issi), QString::number(Simulador::ISSI_2));
    v.clic(LLAMAR_X, BOTONES_Y);
    ASSERT_TRUE(hasta([&] { return otra.cli.llamada().entrante; }));
    EXPECT_TRUE(otra.cli.llamada().half);
    // The other side may hear of the call before the console hears it rings.
    ASSERT_TRUE(hasta([&] { return d.cli.llamada().fase == "ringing"; }));
    d._pinta_estado();
    EXPECT_EQ(d.vista<VistaPrivada>()->priv_estado->text(), "Dando tono… · HDX");
    otra.cli.call_answer();
    ASSERT_TRUE(hasta([&] { return d.cli.llamada().conectada && otra.cli.llamada().conectada; }));
    EXPECT_EQ(barra(d), VERDE_HDX);

    // While the other side holds the floor the console is refused: green.
    otra.cli.priv_floor(true);
    // Waits until the console sees the other side's speech, so the press below meets a held floor.
    ASSERT_TRUE(hasta([&] { return d.cli.rx().has_value(); }));
    // Marks the simulator's event count so the waits below only look at events from here on.
    const size_t desde = sim.cuantos();
    v.pulsa(BARRA_X, BARRA_Y);
    // The console's ptt request must reach the simulator from its ISSI even though it will be
    // refused.
    ASSERT_TRUE(sim.espera(
        [](const Json& e) {
            return e.value("evento", "") == "recibido" && e.value("issi", 0) == Simulador::ISSI &&
                   e.value("texto", "").find("\"ptt\"") != std::string::npos;
        },
        5s, desde));
    ASSERT_TRUE(hasta([&] { return d.cli.llamada().floor == false; }));
    EXPECT_EQ(barra(d), VERDE_HDX);
    v.suelta(BARRA_X, BARRA_Y);
    otra.cli.priv_floor(false);
    // The floor is freed and the console's rx clears before the second attempt.
    ASSERT_TRUE(hasta([&] { return !d.cli.rx().has_value(); }));

    // Free floor: granted, red, and the other side hears the console.
    v.pulsa(BARRA_X, BARRA_Y);
    ASSERT_TRUE(hasta([&] { return d.cli.llamada().floor == true; }));
    EXPECT_EQ(barra(d), ROJA);
    // The other side must receive from the console's ISSI with gssi 0 (a private call, not a
    // group) at a level above 0.05, so the tone is really heard.
    ASSERT_TRUE(hasta([&] {
        const auto rx = otra.cli.rx();
        return rx && rx->source == Simulador::ISSI && rx->gssi == 0 && otra.cli.rx_nivel.load() > 0.05;
    }));
    EXPECT_TRUE(sim.espera(
        [](const Json& e) {
            return e.value("evento", "") == "recibido_bin" && e.value("issi", 0) == Simulador::ISSI;
        },
        5s, desde));
    // One meter tick after the grant: the transmit meter must read above zero.
    d._tick_vu();
    EXPECT_GT(d.ctl._vu_tx, 0.0);  // the meter shows the call's microphone
    v.suelta(BARRA_X, BARRA_Y);
    // Release gives up the floor and the other side stops receiving; the bar goes back to green.
    ASSERT_TRUE(hasta([&] { return d.cli.llamada().floor == false && !otra.cli.rx().has_value(); }));
    EXPECT_EQ(barra(d), VERDE_HDX);

    // The console hangs up: the other side's call ends, the radio view returns.
    v.clic(COLGAR_X, BOTONES_Y);
    // The console's hang-up must end the other side's call, then the radio view returns after the
    // delay.
    ASSERT_TRUE(hasta([&] { return !otra.cli.llamada().activa; }));
    ASSERT_TRUE(hasta([&] { return d.ctl.vista == Vista::radio; }, 4000));
}

}  // namespace
}  // namespace corvane::test
