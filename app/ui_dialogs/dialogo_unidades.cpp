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
#include "ui_dialogs/texto_json.h"
#include "ui_dialogs/ventanas.h"

namespace corvane {

namespace {

constexpr int REFRESCO_MS = 3000;

void refresca(QTreeWidget* lista, const Senalizacion& cli) {
    lista->clear();
    const std::shared_ptr<const Json> estado = cli.unidades();
    if (!estado || !estado->is_object()) return;
    const auto units = estado->find("units");
    if (units == estado->end() || !units->is_array()) return;
    for (const Json& u : *units) {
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
    QObject::connect(reloj, &QTimer::timeout, lista, [lista, &cli] { refresca(lista, cli); });
    refresca(lista, cli);
    reloj->start(REFRESCO_MS);

    v->show();
    return v;
}

namespace detail {

std::array<QString, 4> fila_unidad(const Json& u) {
    auto campo = [&u](const char* clave) {
        if (!u.is_object()) return QString();
        const auto it = u.find(clave);
        return it == u.end() ? QString() : texto_json(*it);
    };
    QStringList nombre;
    for (const char* clave : {"flag", "callsign", "name"})
        if (QString t = campo(clave); !t.isEmpty()) nombre << t;

    QStringList grupos;
    if (u.is_object())
        if (const auto g = u.find("groups"); g != u.end() && g->is_array())
            for (const Json& e : *g) grupos << texto_json(e);

    QString origen = campo("hotspot");
    // Units that connect through the companion mobile application.
    if (origen == QLatin1String("dimetraconnect")) origen = QStringLiteral("VessaroConnect");
    return {campo("issi"), nombre.join(QLatin1Char(' ')), grupos.join(QStringLiteral(", ")), origen};
}

}  // namespace detail

}  // namespace corvane
