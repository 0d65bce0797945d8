/*
 * Builds the unit map window: a `Mapa` panel filling a window made by `_ventana`, over a bar with
 * buttons that call the panel's reload, locate-by-IP and send-position actions, a wrapping hint
 * and a close button. An event filter owned by the window calls the panel's `cerrar` on each close
 * event, so the frame's close and the button's `close()` reach the panel the same way. The first
 * overload only passes the client on as its signalling base, with default options.
 */
#include "ui_map/dialogo_mapa.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

#include "net/dispatch_client.h"
#include "ui_dialogs/ventanas.h"
#include "ui_map/panel_mapa.h"

namespace corvane {

namespace {

// Closing by the frame stops the panel before the window goes, as "Cerrar"
// does.
class AlCerrar : public QObject {
public:
    // Parented to the window, so it is deleted with it, and it watches only that window.
    AlCerrar(QWidget* ventana, Mapa* mapa) : QObject(ventana), mapa_(mapa) {
        ventana->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* o, QEvent* e) override {
        // Returns the base result, false, so the close itself goes ahead after the panel is
        // stopped.
        if (e->type() == QEvent::Close) mapa_->cerrar();
        return QObject::eventFilter(o, e);
    }

private:
    Mapa* mapa_;
};

}  // namespace

QWidget* dialogo_mapa(QWidget* root, DispatchClient& cli, Config& cfg) {
    return dialogo_mapa(root, static_cast<Senalizacion&>(cli), cfg, OpcionesMapa{});
}

QWidget* dialogo_mapa(QWidget* root, Senalizacion& cli, Config& cfg, const OpcionesMapa& opciones) {
    QWidget* v = _ventana(root, QStringLiteral("Mapa de unidades"), 980, 660);
    auto* capa = new QVBoxLayout(v);
    capa->setContentsMargins(8, 8, 8, 8);
    capa->setSpacing(8);
    auto* mapa = new Mapa(v, cli, cfg, opciones);
    capa->addWidget(mapa, 1);
    // Kept alive by its QObject parent, the window; no pointer to it is held.
    new AlCerrar(v, mapa);

    auto* barra = new QHBoxLayout();
    barra->setSpacing(6);
    barra->addWidget(_boton(
        v, QStringLiteral("Recargar"), [mapa] { mapa->carga_unidades(); }, COLOR_SECUNDARIO));
    barra->addWidget(_boton(
        v, QStringLiteral("Ubicarme"), [mapa] { mapa->ubicar_por_ip(); }, COLOR_SECUNDARIO));
    barra->addWidget(_boton(
        v, QStringLiteral("Enviar mi ubicación"), [mapa] { mapa->enviar(); }, VERDE));
    auto* pista =
        new QLabel(QStringLiteral("Pulsa una unidad o un punto de la traza para ver sus datos · rueda "
                                  "para zoom · botón derecho: tu posición y enlaces"),
                   v);
    pista->setObjectName(QStringLiteral("pista"));
    pista->setFont(fuente_ui(8));
    pista->setStyleSheet(QStringLiteral("color: #6b7280;"));
    pista->setWordWrap(true);
    barra->addSpacing(6);
    // Stretch factor 1: the hint takes the spare width and wraps, leaving the buttons at their own
    // size.
    barra->addWidget(pista, 1);
    barra->addWidget(_boton(
        v, QStringLiteral("Cerrar"), [v] { v->close(); }, COLOR_NEUTRO));
    capa->addLayout(barra);

    v->show();
    return v;
}

}  // namespace corvane
