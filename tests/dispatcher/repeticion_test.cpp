// Instant replay from the log on the offscreen platform: the play marks of
// recorded receptions, a recording that is gone, a click that plays the file
// through the console's speaker (the null device, which keeps what it
// played), "Repetir último" in the recorder menu, and the whole way from a
// unit talking on corvane-sim to its replay.
#include <gtest/gtest.h>

#include <QAction>
#include <QGraphicsRectItem>
#include <QMenu>

#include "core/sonido/wav.h"
#include "fixture.h"
#include "platform/sistema.h"
#include "wav_prueba.h"

namespace corvane::test {
namespace {

using namespace std::chrono_literals;

const QColor LISTA("#8fb8e8"), AUSENTE("#566f91"), VIVA("#7ee39b");

std::vector<int16_t> muestras(const std::vector<uint8_t>& b) {
    std::vector<int16_t> r(b.size() / 2);
    for (size_t i = 0; i < r.size(); ++i) r[i] = static_cast<int16_t>(b[2 * i] | (b[2 * i + 1] << 8));
    return r;
}

EntradaRegistro rx(int64_t issi, const std::optional<std::filesystem::path>& archivo) {
    EntradaRegistro e;
    e.tipo = "rx";
    e.issi = issi;
    e.gssi = 2145;
    e.seg = 3;
    e.ts = 1.7e9;
    if (archivo) e.archivo = platform::ruta_utf8(*archivo);
    return e;
}

// A click on a canvas item, where it is drawn.
void clic_en(ConsolaVentana& v, QGraphicsItem* item) {
    const QPointF c = item->sceneBoundingRect().center();
    const double sc = v.d->escala();
    v.clic((c.x() - v.d->X(0)) / sc, (c.y() - v.d->Y(0)) / sc);
}

// The speaker has been quiet for a while (a reception's tail played out).
void espera_silencio(ConsolaVentana& v) {
    uint64_t antes = v.altavoz->bytes_reproducidos();
    for (int i = 0; i < 50; ++i) {
        gira(300);
        const uint64_t ahora = v.altavoz->bytes_reproducidos();
        if (ahora == antes) return;
        antes = ahora;
    }
}

TEST(Repeticion, MarcasDelRegistroYUnaGrabacionQueYaNoEsta) {
    ConsolaVentana v;
    ASSERT_TRUE(hasta([&] { return v.d->vista<VistaRadio>() && !v.d->vista<VistaRadio>()->log_marcas.empty(); }));
    auto& d = *v.d;
    const auto hay = v.dir / "grabaciones" / "20240102" / "101500_2145_2145101.wav";
    const auto falta = v.dir / "grabaciones" / "20240102" / "101400_2145_2145102.wav";
    const auto x = escribe_grabacion(hay, 240 * 20 + 100);
    d.ctl.registro = {EntradaRegistro::aviso("algo", 1.7e9), rx(2145101, hay), rx(2145102, falta),
                      rx(2145103, std::nullopt)};
    d._pinta_registro();

    // Marks only for recorded receptions; the one whose file is gone turns
    // grey with a tooltip once the look at the disk comes back.
    EXPECT_EQ(d.vista<VistaRadio>()->log_marcas[0]->text(), "");
    EXPECT_EQ(d.vista<VistaRadio>()->log_marcas[3]->text(), "");
    EXPECT_EQ(d.vista<VistaRadio>()->log_marcas[1]->text(), "▶");
    EXPECT_EQ(d.vista<VistaRadio>()->log_marcas[2]->text(), "▶");
    ASSERT_TRUE(hasta([&] { return d.vista<VistaRadio>()->log_marcas[2]->brush().color() == AUSENTE; }));
    EXPECT_EQ(d.vista<VistaRadio>()->log_marcas[2]->toolTip(), "Grabación no encontrada: 101400_2145_2145102.wav");
    EXPECT_EQ(d.vista<VistaRadio>()->log_marcas[1]->brush().color(), LISTA);
    EXPECT_EQ(d.vista<VistaRadio>()->log_marcas[1]->toolTip(), "Repetir esta grabación");
    // The row's text stops short of its mark.
    for (size_t i : {1u, 2u})
        EXPECT_LT(d.vista<VistaRadio>()->log_items[i].first->sceneBoundingRect().right(),
                  d.vista<VistaRadio>()->log_marcas[i]->sceneBoundingRect().left())
            << i;

    // A click plays the file through the speaker, the mark showing progress;
    // what reaches the device is the file's sound, sample for sample.
    v.altavoz->conserva();
    clic_en(v, d.vista<VistaRadio>()->log_marcas[1]);
    ASSERT_TRUE(hasta([&] {
        d._pinta_estado();
        return d.cli.repeticion().progreso > 0.2;
    }));
    EXPECT_EQ(d.vista<VistaRadio>()->log_marcas[1]->text(), "■");
    EXPECT_EQ(d.vista<VistaRadio>()->log_marcas[1]->brush().color(), VIVA);
    EXPECT_TRUE(d.vista<VistaRadio>()->log_avance[1]->isVisible());
    EXPECT_GT(d.vista<VistaRadio>()->log_avance[1]->rect().width(), 0.0);
    EXPECT_FALSE(d.vista<VistaRadio>()->log_avance[2]->isVisible());
    ASSERT_TRUE(hasta([&] { return !d.cli.repeticion().activa; }));
    EXPECT_EQ(muestras(v.altavoz->conservado()), x);
    d._pinta_estado();
    EXPECT_EQ(d.vista<VistaRadio>()->log_marcas[1]->text(), "▶");
    EXPECT_FALSE(d.vista<VistaRadio>()->log_avance[1]->isVisible());

    // A second click stops it.
    clic_en(v, d.vista<VistaRadio>()->log_marcas[1]);
    ASSERT_TRUE(d.cli.repeticion().activa);
    clic_en(v, d.vista<VistaRadio>()->log_marcas[1]);
    EXPECT_FALSE(d.cli.repeticion().activa);

    // The greyed mark does nothing; the file coming back brings it back.
    clic_en(v, d.vista<VistaRadio>()->log_marcas[2]);
    EXPECT_NE(d.cli.repeticion().archivo, platform::ruta_utf8(falta));
    escribe_grabacion(falta, 480);
    d._pinta_registro();
    EXPECT_TRUE(hasta([&] { return d.vista<VistaRadio>()->log_marcas[2]->brush().color() == LISTA; }));
}

TEST(Repeticion, RepetirUltimoEnElMenuDeLaGrabadora) {
    ConsolaVentana v;
    ASSERT_TRUE(hasta([&] { return v.d->vista<VistaRadio>() && !v.d->vista<VistaRadio>()->log_marcas.empty(); }));
    auto& d = *v.d;
    const auto vieja = v.dir / "grabaciones" / "20240102" / "101500_2145_2145101.wav";
    const auto nueva = v.dir / "grabaciones" / "20240102" / "101600_2145_2145102.wav";
    escribe_grabacion(vieja, 2400);
    escribe_grabacion(nueva, 2400);
    d.ctl.registro = {rx(2145103, std::nullopt), rx(2145102, nueva), rx(2145101, vieja)};
    d._pinta_registro();

    d._menu_grabar();
    ASSERT_TRUE(d.menu_);
    auto* repetir = d.menu_->findChild<QAction*>(QStringLiteral("repetir_ultimo"));
    ASSERT_TRUE(repetir);
    EXPECT_EQ(repetir->text(), "Repetir último");
    repetir->trigger();
    EXPECT_TRUE(d.cli.repeticion().activa);
    EXPECT_EQ(d.cli.repeticion().archivo, platform::ruta_utf8(nueva));
    d.cli.para_repeticion();

    // With a key set, the item names it.
    v.cfg.audio.set("repetir_vk", 0x79);
    d._menu_grabar();
    repetir = d.menu_->findChild<QAction*>(QStringLiteral("repetir_ultimo"));
    ASSERT_TRUE(repetir);
    EXPECT_EQ(repetir->text(), "Repetir último\tF10");
    d.menu_->close();
}

TEST(Repeticion, UnaUnidadHablaYUnClicEnSuMarcaRepiteLoMismoQueSeGrabo) {
    Simulador sim;
    ConsolaVentana v(&sim);
    auto& d = *v.d;
    v.cfg.audio.set("grabar_modo", "todo");
    v.cfg.audio.set("grabar", true);
    ASSERT_NO_FATAL_FAILURE(escribe_zumbido(v.dir / "voz.wav", 2.0));
    ASSERT_TRUE(hasta([&] { return d.cli.conectado(); }));
    ASSERT_TRUE(espera_monitor(sim));

    sim.cmd({{"cmd", "hablar"}, {"issi", 2145101}, {"gssi", 2145}, {"wav", (v.dir / "voz.wav").string()}});
    ASSERT_TRUE(hasta([&] { return !d.ctl.registro.empty() && d.ctl.registro[0].tipo == "rx"; }, 15000));
    // The entry names the file the recorder made for this reception.
    ASSERT_TRUE(d.ctl.registro[0].archivo);
    const auto archivo = platform::ruta_de_utf8(*d.ctl.registro[0].archivo);
    EXPECT_EQ(archivo.parent_path().parent_path(), v.dir / "grabaciones");
    EXPECT_TRUE(archivo.filename().string().ends_with("_2145_2145101.wav")) << archivo;
    WavReader grabado;
    ASSERT_TRUE(grabado.read(archivo)) << grabado.error;
    ASSERT_GT(grabado.samples.size(), 8000u);
    EXPECT_EQ(d.vista<VistaRadio>()->log_marcas[0]->text(), "▶");

    espera_silencio(v);
    v.altavoz->conserva();
    clic_en(v, d.vista<VistaRadio>()->log_marcas[0]);
    ASSERT_TRUE(hasta([&] { return d.cli.repeticion().activa; }));
    ASSERT_TRUE(hasta([&] { return !d.cli.repeticion().activa; }, 15000));
    EXPECT_TRUE(d.cli.repeticion().fallo.empty()) << d.cli.repeticion().fallo;
    EXPECT_EQ(muestras(v.altavoz->conservado()), grabado.samples);
    // Played here only: nothing went to the network.
    EXPECT_FALSE(sim.espera(
        [](const Json& e) {
            const std::string ev = e.value("evento", "");
            return ev == "recibido_bin" ||
                   (ev == "recibido" && e.value("texto", "").find("ptt") != std::string::npos);
        },
        300ms));
}

}  // namespace
}  // namespace corvane::test
