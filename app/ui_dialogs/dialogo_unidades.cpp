/*
 * Opens a window that lists the connected units and keeps the list current by polling.
 * dialogo_unidades builds a four-column tree, fills it once, and starts a timer owned by the
 * window that calls refresca on every tick. refresca clears the tree and rebuilds it from the
 * client's lista_unidades, passing each unit through fila_unidad to get its four column texts. The
 * timer and its connection end with the window, but the lambda holds a reference to cli for as
 * long as the window lives.
 */
#include "ui_dialogs/dialogo_unidades.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QStringList>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWidget>

#include "core/senalizacion/senalizacion.h"
#include "ui_dialogs/ventanas.h"

namespace corvane {

namespace {

// Every 3 seconds the tree is rebuilt, which resets any selection or scroll position.
constexpr int REFRESCO_MS = 3000;

void refresca(QTreeWidget* lista, const Senalizacion& cli) {
    lista->clear();
    const auto unidades = cli.lista_unidades();
    // When the client has no list, the tree is left empty rather than keeping stale rows.
    if (!unidades) return;
    for (const Unidad& u : *unidades) {
        const auto f = detail::fila_unidad(u);
        lista->addTopLevelItem(new QTreeWidgetItem(QStringList{f[0], f[1], f[2], f[3]}));
    }
}

}  // namespace

QWidget* dialogo_unidades(QWidget* root, const Senalizacion& cli, Config& cfg) {
    (void)cfg;
    QWidget* v = _ventana(root, QStringLiteral("Unidades conectadas"), 560, 480);
    auto* capa = new QVBoxLayout(v);
    capa->setContentsMargins(12, 12, 12, 10);

    auto* lista = new QTreeWidget(v);
    lista->setObjectName(QStringLiteral("unidades"));
    lista->setRootIsDecorated(false);
    lista->setColumnCount(4);
    lista->setHeaderLabels({QStringLiteral("ISSI"), QStringLiteral("Indicativo / nombre"),
                            QStringLiteral("Grupos"), QStringLiteral("Origen")});
    lista->header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    const int anchos[] = {90, 190, 150, 110};
    for (int i = 0; i < 4; ++i) lista->setColumnWidth(i, anchos[i]);
    capa->addWidget(lista, 1);

    auto* barra = new QHBoxLayout();
    barra->addStretch(1);
    barra->addWidget(_boton(
        v, QStringLiteral("Cerrar"), [v] { v->close(); }, COLOR_NEUTRO));
    barra->addStretch(1);
    capa->addSpacing(8);
    capa->addLayout(barra);

    // The timer dies with the window, and the refresh with it.
    auto* reloj = new QTimer(v);
    // lista is the receiver, so the connection is dropped when the tree is destroyed.
    QObject::connect(reloj, &QTimer::timeout, lista, [lista, &cli] { refresca(lista, cli); });
    // Fills once now so the window is not empty during the first 3 seconds.
    refresca(lista, cli);
    reloj->start(REFRESCO_MS);

    v->show();
    return v;
}

namespace detail {

std::array<QString, 4> fila_unidad(const Unidad& u) {
    QStringList nombre;
    // Flag, callsign and name in that order, with empty ones skipped: no flag, callsign "EA1" and
    // name "base" give "EA1 base".
    for (const std::string* t : {&u.flag, &u.recibido.callsign, &u.name})
        if (!t->empty()) nombre << QString::fromStdString(*t);
    QStringList grupos;
    for (const std::string& g : u.recibido.groups) grupos << QString::fromStdString(g);
    return {QString::fromStdString(u.recibido.issi), nombre.join(QLatin1Char(' ')),
            grupos.join(QStringLiteral(", ")), QString::fromStdString(origen(u.recibido.hotspot))};
}

}  // namespace detail

}  // namespace corvane
