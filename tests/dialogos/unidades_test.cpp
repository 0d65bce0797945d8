// The connected-units window fed by the signalling state: its rows, its
// 3-second rebuild and its end with the window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QPointer>
#include <QPushButton>
#include <QTreeWidget>

#include "core/ajustes/config.h"
#include "core/senalizacion/senalizacion.h"
#include "fixture.h"
#include "temp_dir.h"
#include "ui_dialogs/dialogo_unidades.h"

namespace corvane {
namespace {

using Fila = std::array<QString, 4>;

TEST(Unidades, FilaDeCadaUnidad) {
    struct Caso {
        const char* unidad;
        Fila fila;
    };
    const std::vector<Caso> casos = {
        {R"({"issi": 214001, "callsign": "EA1ABC"})", {"214001", "EA1ABC", "", ""}},
        {R"({"issi": 214002, "flag": "🇪🇸", "callsign": "EA2BCD", "name": "Ana", "groups": [214, 21469],
             "hotspot": "dimetraconnect"})",
         {"214002", "🇪🇸 EA2BCD Ana", "214, 21469", "VessaroConnect"}},
        {R"({"issi": "214003", "flag": "", "callsign": "EA3X", "name": "", "groups": [], "hotspot": "pi-star"})",
         {"214003", "EA3X", "", "pi-star"}},
        {R"({"issi": 4, "flag": null, "name": "Solo", "hotspot": "DimetraConnect"})",
         {"4", "Solo", "", "DimetraConnect"}},
        {R"("no es un objeto")", {"", "", "", ""}},
        // Odd values are shown as they came, not as the panels read them.
        {R"({"issi": 5000, "callsign": "null", "groups": [214, "x", null, 2.5, {"a": 1}], "hotspot": 7})",
         {"5000", "null", "214, x, , 2.5, {\"a\":1}", "7"}},
        {R"({"issi": 214001.0, "flag": true, "callsign": 42, "name": ["Ana"], "hotspot": null})",
         {"214001.0", "true 42 [\"Ana\"]", "", ""}},
    };
    // Each case is parsed, made into a unit by unidad_de and turned into four cells by
    // detail::fila_unidad. The flag, callsign and name are joined by single spaces, with empty or
    // null parts dropped. Groups are joined by ", ", and a null group leaves an empty slot. A
    // lowercase "dimetraconnect" origin is shown as "VessaroConnect", while "DimetraConnect" stays
    // as written. A JSON value that is not an object gives four empty cells. The raw JSON is
    // streamed on failure to name the case.
    for (const Caso& c : casos) EXPECT_EQ(detail::fila_unidad(unidad_de(Json::parse(c.unidad))), c.fila) << c.unidad;
}

// Collects every top-level row as its four column texts, in display order, so a whole table
// compares in one EXPECT_EQ.
std::vector<Fila> filas(QTreeWidget* lista) {
    std::vector<Fila> r;
    for (int i = 0; i < lista->topLevelItemCount(); ++i) {
        auto* it = lista->topLevelItem(i);
        r.push_back({it->text(0), it->text(1), it->text(2), it->text(3)});
    }
    return r;
}

TEST(Unidades, VentanaSeRehaceCadaTresSegundos) {
    test::TempDir dir;
    Config cfg(dir.path());
    Senalizacion cli;
    QWidget root;
    root.setGeometry(100, 50, 1000, 600);

    // The QPointer turns null once the window is deleted, which is how its end is observed below.
    QPointer<QWidget> v = dialogo_unidades(&root, cli, cfg);
    ASSERT_TRUE(v);
    EXPECT_TRUE(v->isVisible());
    EXPECT_FALSE(v->isModal());
    EXPECT_EQ(v->windowTitle(), "Unidades conectadas");
    EXPECT_EQ(v->size(), QSize(560, 480));
    auto* lista = v->findChild<QTreeWidget*>("unidades");
    ASSERT_TRUE(lista);
    EXPECT_FALSE(lista->rootIsDecorated());
    const QStringList titulos = {"ISSI", "Indicativo / nombre", "Grupos", "Origen"};
    const int anchos[] = {90, 190, 150, 110};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(lista->headerItem()->text(i), titulos[i]);
        EXPECT_EQ(lista->columnWidth(i), anchos[i]);
    }
    // Before the first "state" message.
    EXPECT_TRUE(filas(lista).empty());

    cli._control(R"({"t": "state", "groups": [], "units": [{"issi": 214002, "callsign": "EA2BCD"},
                    {"issi": 214001, "callsign": "EA1ABC", "hotspot": "dimetraconnect"}]})");
    // Real time passes here. The rows must stay empty 200 ms after the message and appear within 4
    // s, which is longer than one 3-second rebuild period.
    test::espera(200);
    EXPECT_TRUE(filas(lista).empty());  // not before the next refresh
    ASSERT_TRUE(test::espera_hasta([&] { return lista->topLevelItemCount() == 2; }, 4000));
    // Rows keep the order of the message's units list, not ISSI order: 214002 stays first.
    EXPECT_EQ(filas(lista),
              (std::vector<Fila>{{"214002", "EA2BCD", "", ""}, {"214001", "EA1ABC", "", "VessaroConnect"}}));

    // A selection does not survive the rebuild.
    lista->setCurrentItem(lista->topLevelItem(1));
    ASSERT_TRUE(lista->currentItem());
    // An empty units list clears every row on the next rebuild, and the current item goes with
    // them.
    cli._control(R"({"t": "state", "units": []})");
    ASSERT_TRUE(test::espera_hasta([&] { return lista->topLevelItemCount() == 0; }, 4000));
    EXPECT_FALSE(lista->currentItem());

    // A second window refreshes on its own; "Cerrar" ends only its own.
    QPointer<QWidget> otra = dialogo_unidades(&root, cli, cfg);
    // Only v's own children are searched, so the "Cerrar" of otra is never clicked.
    for (auto* b : v->findChildren<QPushButton*>())
        if (b->text() == "Cerrar") b->click();
    // Waiting for a null pointer checks that the window is deleted, not merely hidden; close()
    // must do the same for otra.
    EXPECT_TRUE(test::espera_hasta([&] { return v.isNull(); }, 1000));
    ASSERT_TRUE(otra);
    otra->close();
    EXPECT_TRUE(test::espera_hasta([&] { return otra.isNull(); }, 1000));
}

}  // namespace
}  // namespace corvane
