// The pop-up menus of the radio front (connection, recorder), the
// recorder's group choice, and the windows and folders they open.

#include <QCheckBox>
#include <QContextMenuEvent>
#include <QCursor>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>

#include "platform/recursos.h"
#include "ui_dialogs/dialogo_ajustes.h"
#include "ui_dialogs/dialogo_unidades.h"
#include "ui_dialogs/ventana_grabaciones.h"
#include "ui_dialogs/ventanas.h"
#include "ui_main/dispatcher.h"
#include "ui_main/pintura.h"
#include "ui_map/dialogo_mapa.h"

namespace corvane {

namespace {

// Menu texts take "&" for a shortcut mark; a name shows it as itself.
QString literal(const std::string& s) {
    // For example, a profile named "A&B" becomes "A&&B" and shows as A&B, without underlining B.
    return QString::fromStdString(s).replace('&', QStringLiteral("&&"));
}

// Unmarked items get blanks in place of the dot, so their names stay roughly in line with the
// marked one.
QString marca(bool actual) {
    return actual ? QStringLiteral("● ") : QStringLiteral("   ");
}

// Used for windows kept alive between calls: it shows a hidden one and brings one lying behind
// others to the front and focus.
void al_frente(QWidget* w) {
    w->show();
    w->raise();
    w->activateWindow();
}

}  // namespace

// Only one pop-up menu is open at a time. The previous one is closed, and because each menu
// deletes itself on close, the QPointer menu_ empties by itself.
QMenu* Dispatcher::nuevo_menu() {
    if (menu_) menu_->close();
    auto* m = new QMenu(this);
    m->setAttribute(Qt::WA_DeleteOnClose);
    menu_ = m;
    return m;
}

// A connection still being made counts as connected, so this menu offers to break it.
void Dispatcher::_menu_conexion() {
    QMenu* m = nuevo_menu();
    const std::string estado = cli.estado();
    if (estado == CONNECTED || estado == CONNECTING)
        m->addAction(QStringLiteral("Desconectar"), this, [this] { ctl.desconectar(); });
    else
        m->addAction(QStringLiteral("Conectar"), this, [this] { ctl.conectar(); });
    m->addSeparator();
    const auto actual = cfg.actual();
    for (const Perfil& p : cfg.perfiles) {
        const bool es = actual && actual->nombre == p.nombre;
        // The name is copied into the action, so the action does not depend on the profile list it
        // was built from.
        m->addAction(marca(es) + literal(p.nombre), this, [this, n = p.nombre] { ctl._elige_perfil(n); });
    }
    m->addSeparator();
    m->addAction(QStringLiteral("Editar perfil…"), this, [this] { ctl.editar_perfil(false); });
    m->addAction(QStringLiteral("Nuevo perfil…"), this, [this] { ctl.editar_perfil(true); });
    // Deleting is offered only when there is a current profile.
    if (actual)
        m->addAction(QStringLiteral("Borrar perfil «%1»…").arg(literal(actual->nombre)), this,
                     [this, n = actual->nombre] { ctl._borrar_perfil(n); });
    m->addAction(QStringLiteral("Unidades conectadas…"), this, [this] { _abrir_unidades(); });
    m->addSeparator();
    m->addAction(QStringLiteral("Ayuda"), this, [this] { _abrir_guia(); });
    m->addAction(QStringLiteral("Salir"), this, [this] { cerrar(); });
    m->popup(QCursor::pos());
}

void Dispatcher::_menu_grabar() {
    QMenu* m = nuevo_menu();
    const std::string modo = cfg.audio.modo_grabacion();
    m->addAction(marca(modo == "todo") + QStringLiteral("Grabar todo el tráfico"), this,
                 [this] { ctl._set_grabar("todo"); });
    m->addAction(marca(modo == "seleccion") + QStringLiteral("Grabar solo unos GSSI…"), this,
                 [this] { _elegir_gssis_grabar(); });
    m->addAction(marca(modo == "off") + QStringLiteral("No grabar"), this,
                 [this] { ctl._set_grabar("off"); });
    m->addSeparator();
    // The key, when one is set, shows beside the item as a shortcut would.
    QString repetir = QStringLiteral("Repetir último");
    // A key code of 0 means no key is set. Text after the tab shows in the menu's shortcut column.
    if (const int64_t vk = cfg.audio.lee(ajuste::REPETIR_VK); vk != 0)
        repetir += QStringLiteral("\t") + QString::fromStdString(nombre_tecla(static_cast<int>(vk)));
    m->addAction(repetir, this, [this] {
         ctl._repite_ultimo();
     })->setObjectName(QStringLiteral("repetir_ultimo"));
    m->addAction(QStringLiteral("Grabaciones…"), this, [this] {
         _ver_grabaciones();
     })->setObjectName(QStringLiteral("ver_grabaciones"));
    m->addAction(QStringLiteral("Abrir carpeta de grabaciones"), this, [this] { _abrir_grabaciones(); });
    m->popup(QCursor::pos());
}

void Dispatcher::contextMenuEvent(QContextMenuEvent* e) {
    // The recordings control of the radio's body: its click opens the
    // window, its menu the folder, as the control did before the window.
    const QRectF zona(QPointF(X(565), Y(645)), QPointF(X(670), Y(705)));
    // The event position is mapped to scene coordinates and tested against the recordings
    // control's zone. Anywhere else, the shell's own handling runs.
    if (!zona.contains(mapToScene(e->pos()))) {
        RadioShell::contextMenuEvent(e);
        return;
    }
    QMenu* m = nuevo_menu();
    m->addAction(QStringLiteral("Grabaciones…"), this, [this] { _ver_grabaciones(); });
    m->addAction(QStringLiteral("Abrir carpeta de grabaciones"), this, [this] {
         _abrir_grabaciones();
     })->setObjectName(QStringLiteral("abrir_carpeta_grabaciones"));
    m->popup(e->globalPos());
    // Accepting the event keeps it from going on to the parents.
    e->accept();
}

void Dispatcher::_elegir_gssis_grabar() {
    const auto gssis = ctl.gssis_perfil();
    // Without GSSIs in the profile there is nothing to choose, so the operator is told and no
    // window opens.
    if (gssis.empty()) {
        cajas_->informa(this, QStringLiteral("Grabadora"),
                        QStringLiteral("Configura primero los GSSI en el perfil."));
        return;
    }
    // A damaged list records nothing, so nothing shows as ticked.
    const std::vector<int64_t> marcados = cfg.audio.lee(ajuste::GRABAR_GSSIS).value_or(std::vector<int64_t>{});

    // A long list scrolls instead of growing past the screen.
    const int filas = static_cast<int>(gssis.size());
    // The window grows 26 pixels per group but counts at most 18 rows. For example, 5 groups give
    // 250 pixels and 40 groups give 588, with the rest scrolling.
    const int alto = 120 + 26 * std::min(filas, 18);
    QWidget* v = _ventana(this, QStringLiteral("Grabar estos grupos"), 300, alto);
    v->move(x() + 200, y() + 120);
    auto* capa = new QVBoxLayout(v);
    capa->setContentsMargins(14, 12, 14, 10);
    auto* titulo = new QLabel(QStringLiteral("Se grabarán solo los grupos marcados:"), v);
    titulo->setTextFormat(Qt::PlainText);
    capa->addWidget(titulo);

    // The list has no parent until setWidget hands it to the scroll area, which then owns it.
    auto* lista = new QWidget;
    auto* filas_capa = new QVBoxLayout(lista);
    filas_capa->setContentsMargins(4, 4, 4, 4);
    filas_capa->setSpacing(4);
    std::vector<std::pair<int64_t, QCheckBox*>> casillas;
    for (int64_t g : gssis) {
        // A check box's text is never rich text.
        auto* c = new QCheckBox(
            (QString::number(g) + QStringLiteral("  ") + QString::fromStdString(ctl.nombre_tg(g))).trimmed(),
            lista);
        c->setChecked(std::find(marcados.begin(), marcados.end(), g) != marcados.end());
        c->setObjectName(QStringLiteral("gssi_%1").arg(g));
        filas_capa->addWidget(c);
        casillas.emplace_back(g, c);
    }
    filas_capa->addStretch(1);
    auto* desliza = new QScrollArea(v);
    desliza->setWidget(lista);
    desliza->setWidgetResizable(true);
    desliza->setFrameShape(QFrame::NoFrame);
    capa->addWidget(desliza, 1);

    auto* botones = new QHBoxLayout;
    botones->addStretch(1);
    botones->addWidget(_boton(
        v, QStringLiteral("Grabar estos"),
        [this, v, casillas] {
            std::vector<int64_t> elegidos;
            for (const auto& [g, c] : casillas)
                if (c->isChecked()) elegidos.push_back(g);
            if (elegidos.empty()) {
                cajas_->informa(v, QStringLiteral("Grabadora"), QStringLiteral("Marca al menos un grupo."));
                return;
            }
            ctl._set_grabar("seleccion", elegidos);
            v->close();
        },
        VERDE));
    botones->addWidget(_boton(
        v, QStringLiteral("Cancelar"), [v] { v->close(); }, COLOR_NEUTRO));
    botones->addStretch(1);
    capa->addLayout(botones);
    grupos_grabar_ = v;
    v->show();
}

void Dispatcher::abre_carpeta(const std::filesystem::path& carpeta) {
    // The error_code overload means a failure to make the folder throws nothing, and opening it is
    // still requested.
    std::error_code ec;
    std::filesystem::create_directories(carpeta, ec);
    abre_url_(QUrl::fromLocalFile(pintura::texto_ruta(carpeta)));
}

void Dispatcher::_abrir_datos() {
    abre_carpeta(cfg.carpeta());
}

void Dispatcher::_abrir_grabaciones() {
    abre_carpeta(cfg.rec_dir());
}

void Dispatcher::_ver_grabaciones() {
    // The window is built only when none is open. Its link gives it callbacks into the controller
    // and the client for names, playback, stopping and replay state.
    if (!grabaciones_) {
        EnlaceGrabaciones enlace;
        enlace.carpeta = cfg.rec_dir();
        enlace.nombre_grupo = [this](int64_t g) { return ctl.nombre_tg(g); };
        enlace.nombre_unidad = [this](int64_t i, const std::optional<std::string>& cs) {
            return ctl.nombre_issi(i, cs);
        };
        enlace.reproduce = [this](const std::string& a, double desde) { return ctl.repite_archivo(a, desde); };
        enlace.para = [this] { cli.para_repeticion(); };
        enlace.estado = [this] { return cli.repeticion(); };
        enlace.informa = [this](QWidget* padre, const QString& t, const QString& x) { cajas_->informa(padre, t, x); };
        grabaciones_ = ventana_grabaciones(this, std::move(enlace));
    }
    al_frente(grabaciones_);
}

void Dispatcher::_abrir_guia() {
    std::error_code ec;
    // The supplied lookup wins over the installed layout's folder. If neither gives a folder, or
    // the file is not a regular file (an error counts as missing), the operator gets the box below
    // instead.
    if (const auto recursos = recursos_ ? recursos_() : platform::carpeta_recursos()) {
        const auto guia = *recursos / "guia" / "index.html";
        if (std::filesystem::is_regular_file(guia, ec)) {
            abre_url_(QUrl::fromLocalFile(pintura::texto_ruta(guia)));
            return;
        }
    }
    cajas_->informa(
        this, QStringLiteral("Ayuda"),
        QStringLiteral("No se encuentra la guía de uso (guia/index.html), que se instala con el "
                       "programa. También se puede leer en la carpeta docs/guia del código fuente."));
}

void Dispatcher::_abrir_unidades() {
    // Unlike the map and the settings, this dialog is not kept, so each call opens it anew.
    dialogo_unidades(this, cli, cfg);
}

void Dispatcher::_abrir_mapa() {
    // One map: a second press brings the open one to the front.
    if (!mapa_) mapa_ = dialogo_mapa(this, cli, cfg);
    al_frente(mapa_);
}

void Dispatcher::_abrir_ajustes() {
    // One settings window: two would share the hook's one learning mode.
    if (!ajustes_) ajustes_ = dialogo_ajustes(this, cli, cfg, hook);
    al_frente(ajustes_);
}

}  // namespace corvane
