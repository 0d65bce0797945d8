#include "ui_main/dispatcher.h"

#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QDesktopServices>
#include <QGraphicsPathItem>
#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProxyStyle>
#include <QScreen>
#include <QTextEdit>
#include <QTimer>
#include <QPointer>
#include <algorithm>
#include <system_error>
#include <thread>

#include "core/comun/diagnostico.h"
#include "platform/ptt.h"
#include "platform/sistema.h"
#include "ui_dialogs/cajas.h"
#include "ui_dialogs/dialogo_legal.h"
#include "ui_dialogs/dialogo_perfil.h"
#include "ui_main/marco.h"
#include "ui_main/pintura.h"
#include "ui_main/vista_logo.h"
#include "ui_main/vista_privada.h"
#include "ui_main/vista_radio.h"
#include "ui_main/vista_sds.h"
#include "ui_shell/segundo_plano.h"

namespace corvane {

namespace {

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

// A text field, text box, spin box, combo box or list box: a key typed there
// belongs to it.
bool es_campo(const QWidget* w) {
    return qobject_cast<const QLineEdit*>(w) || qobject_cast<const QTextEdit*>(w) ||
           qobject_cast<const QPlainTextEdit*>(w) || qobject_cast<const QAbstractSpinBox*>(w) ||
           qobject_cast<const QComboBox*>(w) || qobject_cast<const QAbstractItemView*>(w);
}

// Whether enough of the window to take hold of and drag back lies on some
// screen. A place stored on a screen that has since gone (a laptop off its
// dock) is on none.
bool en_alguna_pantalla(const QRect& r) {
    for (const QScreen* s : QGuiApplication::screens()) {
        const QRect comun = r & s->availableGeometry();
        if (comun.width() >= 120 && comun.height() >= 80) return true;
    }
    return false;
}

// Qt draws a field's caret by inverting what lies under it; this style
// leaves it out, so that the field can draw its own in AZUL.
class SinCaret : public QProxyStyle {
public:
    int pixelMetric(PixelMetric m, const QStyleOption* o, const QWidget* w) const override {
        return m == PM_TextCursorWidth ? 0 : QProxyStyle::pixelMetric(m, o, w);
    }
};

// A text field of the radio's screen: text in TXT, caret in AZUL, blinking
// at the system's pace and shown at once while the operator types.
class CampoPantalla : public QLineEdit {
public:
    CampoPantalla() {
        auto* estilo = new SinCaret;
        estilo->setParent(this);
        setStyle(estilo);
        parpadeo_.setInterval(std::max(QApplication::cursorFlashTime() / 2, 1));
        connect(&parpadeo_, &QTimer::timeout, this, [this] {
            visible_ = !visible_;
            update();
        });
        connect(this, &QLineEdit::cursorPositionChanged, this, [this] { aviva(); });
        connect(this, &QLineEdit::textChanged, this, [this] { aviva(); });
    }

protected:
    void focusInEvent(QFocusEvent* e) override {
        QLineEdit::focusInEvent(e);
        aviva();
    }
    void focusOutEvent(QFocusEvent* e) override {
        QLineEdit::focusOutEvent(e);
        parpadeo_.stop();
        update();
    }
    void paintEvent(QPaintEvent* e) override {
        QLineEdit::paintEvent(e);
        if (!hasFocus() || !visible_ || hasSelectedText()) return;
        // Qt's caret rectangle reaches 5 pixels to the left of the caret's place.
        const QRect r = cursorRect();
        QPainter p(this);
        p.fillRect(QRect(r.x() + 5, r.y(), 1, r.height()), QColor(AZUL));
    }

private:
    void aviva() {
        visible_ = true;
        // A flash time of 0 or less: a caret that does not blink.
        if (QApplication::cursorFlashTime() > 0) parpadeo_.start();
        update();
    }
    QTimer parpadeo_;
    bool visible_ = true;
};

// The console keeps the daily log beside its recordings, as the station does.
// Its lines wait until the history of the last run has been read from it.
Consola::Opciones con_diario(Consola::Opciones o, const Config& cfg) {
    if (!o.diario) o.diario = std::make_shared<AnotadorDiario>(cfg.rec_dir(), true);
    return o;
}

// The input device chosen in the settings as the push-to-talk source, if any.
platform::OpcionesTeclado opciones_teclado(const Config& cfg) {
    return {cfg.audio.lee(ajuste::PTT_DISPOSITIVO), cfg.audio.lee(ajuste::PTT_EXCLUSIVO)};
}

}  // namespace

// ---------------------------------------------------------------- boxes

void Cajas::informa(QWidget* padre, const QString& titulo, const QString& texto) {
    caja_info(padre, titulo, texto);
}

void Cajas::error(QWidget* padre, const QString& titulo, const QString& texto) {
    caja_error(padre, titulo, texto);
}

bool Cajas::pregunta(QWidget* padre, const QString& titulo, const QString& texto) {
    return caja_pregunta(padre, titulo, texto);
}

bool Cajas::aviso_legal(QWidget* padre, Config& cfg) {
    return dialogo_legal(padre, cfg);
}

bool Cajas::dialogo_perfil(QWidget* padre, Config& cfg, bool primera, bool nuevo) {
    return corvane::dialogo_perfil(padre, cfg, primera, nuevo);
}

// ---------------------------------------------------------------- construction and closing

int Dispatcher::ancho_inicial(const Config& cfg) {
    int64_t ancho = 0;
    if (cfg.ventana.is_object())
        if (auto it = cfg.ventana.find("ancho"); it != cfg.ventana.end())
            ancho = como_entero(*it).value_or(0);
    if (ancho == 0) ancho = 1000;
    return static_cast<int>(std::clamp<int64_t>(ancho, MIN_W, MAX_W));
}

Dispatcher::Dispatcher(Config& config, Opciones opciones, Extras extras)
    : RadioShell(ancho_inicial(config), std::move(opciones)),
      cfg(config),
      cli(config, extras.consola.reloj),
      hook([this](bool p) { _ptt_hardware(p); },
           extras.teclado ? std::move(extras.teclado) : PttHook::Fabrica([this] {
               // Read at every start: the settings window restarts the hook
               // when the source of the key changes.
               return platform::teclado_global(opciones_teclado(cfg));
           })),
      ctl(config, cli, cli, hook, *this, con_diario(std::move(extras.consola), config)),
      cajas_(extras.cajas ? std::move(extras.cajas) : std::make_shared<Cajas>()),
      abre_url_(extras.abre_url
                    ? std::move(extras.abre_url)
                    : std::function<void(const QUrl&)>([](const QUrl& u) { QDesktopServices::openUrl(u); })),
      recursos_(std::move(extras.recursos)),
      refresco_(new QTimer(this)),
      medidores_(new QTimer(this)) {
    if (cfg.ventana.is_object()) {
        auto coord = [&](const char* k) -> std::optional<int> {
            if (!cfg.ventana.contains(k)) return std::nullopt;
            const auto v = como_entero(cfg.ventana[k]);
            if (!v) return std::nullopt;
            return static_cast<int>(std::clamp<int64_t>(*v, -100000, 100000));
        };
        const auto x = coord("x"), y = coord("y");
        // Elsewhere the window stays where a first start puts it.
        if (x && y && en_alguna_pantalla(QRect(*x, *y, width(), height()))) move(*x, *y);
    }

    QTimer::singleShot(60, this, [this] { render(); });
    refresco_->setInterval(200);
    connect(refresco_, &QTimer::timeout, this, [this] { ctl._refrescar(); });
    QTimer::singleShot(250, this, [this] {
        ctl._refrescar();
        refresco_->start();
    });
    medidores_->setInterval(50);
    connect(medidores_, &QTimer::timeout, this, [this] { _tick_vu(); });
    QTimer::singleShot(300, this, [this] {
        _tick_vu();
        medidores_->start();
    });
    QTimer::singleShot(300, this, [this] {
        activateWindow();
        setFocus();
    });
    QTimer::singleShot(400, this, [this] { ctl._arranque(); });
    restaura_historial();

    hook.vk = static_cast<int>(cfg.audio.lee(ajuste::PTT_VK));
    hook.solo_primer_plano = !cfg.audio.lee(ajuste::PTT_GLOBAL);
    hook.start();
}

Dispatcher::~Dispatcher() {
    // Nothing may reach the controller once it starts to go: no timer, no key.
    refresco_->stop();
    medidores_->stop();
    hook.stop();
    // Its windows (map, settings, units, pop-ups) use the client: they go
    // before it does, not after with the rest of this window's children.
    for (QWidget* w : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        if (w->isWindow()) delete w;
}

void Dispatcher::restaura_historial() {
    std::shared_ptr<AnotadorDiario> diario = ctl.diario();
    const bool lanzada = en_segundo_plano(
        this, "historial",
        [diario, carpeta = cfg.rec_dir()] {
            // What came since the start is on the screen already: written
            // before this read, it would show twice. Let go once the read
            // is over, however it ends.
            struct Suelta {
                std::shared_ptr<AnotadorDiario> d;
                ~Suelta() {
                    if (d) d->suelta();
                }
            } suelta{diario};
            // Only the newest days, as far back as the screen's bounds reach.
            const LecturaIndice l = lee_indice(
                carpeta, [](const LecturaIndice& x) { return historial_completo(x.entradas); }, false);
            return historial_de(l.entradas);
        },
        [this](const Historial& h) {
            if (!cerrando_) ctl.restaura(h);
        });
    // No thread: the screen starts empty, as it did before the log.
    if (!lanzada && diario) diario->suelta();
}

void Dispatcher::cerrar() {
    if (cerrando_) return;
    ctl.cerrar();
}

void Dispatcher::guarda_ventana() {
    cerrando_ = true;
    refresco_->stop();
    medidores_->stop();
    Json v = Json::object();
    v["ancho"] = width();
    v["x"] = x();
    v["y"] = y();
    cfg.ventana = std::move(v);
}

void Dispatcher::_ptt_hardware(bool pulsada) {
    // Hook thread: only the hand-over happens here.
    QMetaObject::invokeMethod(
        this, [this, pulsada] { ctl._tecla_ptt(pulsada); }, Qt::QueuedConnection);
}

// ---------------------------------------------------------------- what the controller asks

void Dispatcher::informa(const std::string& titulo, const std::string& texto) {
    cajas_->informa(this, q(titulo), q(texto));
}

void Dispatcher::error(const std::string& titulo, const std::string& texto) {
    cajas_->error(this, q(titulo), q(texto));
}

bool Dispatcher::pregunta(const std::string& titulo, const std::string& texto) {
    return cajas_->pregunta(this, q(titulo), q(texto));
}

bool Dispatcher::aviso_legal() {
    return cajas_->aviso_legal(this, cfg);
}

bool Dispatcher::dialogo_perfil(bool primera, bool nuevo) {
    return cajas_->dialogo_perfil(this, cfg, primera, nuevo);
}

void Dispatcher::programa(int ms, std::function<void()> tarea) {
    QTimer::singleShot(ms, this, std::move(tarea));
}

void Dispatcher::campos_cambiados() {
    for (const auto& c : _widgets) {
        if (!c.edit || !c.var) continue;
        const QString v = q(ctl.*(c.var));
        if (c.edit->text() != v) c.edit->setText(v);
    }
}

bool Dispatcher::_escribiendo() const {
    const QWidget* w = QApplication::focusWidget();
    if (!w) return false;
    if (es_campo(w)) return true;
    // A field embedded in the canvas holds the focus inside the scene.
    if (w == this && cv) {
        if (auto* p = dynamic_cast<QGraphicsProxyWidget*>(cv->focusItem()); p && p->widget()) {
            const QWidget* dentro = p->widget()->focusWidget();
            return es_campo(dentro ? dentro : p->widget());
        }
    }
    return false;
}

// ---------------------------------------------------------------- keys

void Dispatcher::keyPressEvent(QKeyEvent* e) {
    // A held key repeats its press: only the first one counts.
    if (!e->isAutoRepeat()) ctl._tk_tecla_down(platform::vk_de_tecla_nativa(e->nativeVirtualKey()));
    RadioShell::keyPressEvent(e);
}

void Dispatcher::keyReleaseEvent(QKeyEvent* e) {
    if (!e->isAutoRepeat()) ctl._tk_tecla_up(platform::vk_de_tecla_nativa(e->nativeVirtualKey()));
    RadioShell::keyReleaseEvent(e);
}

// ---------------------------------------------------------------- full redraw

void Dispatcher::render(std::optional<double> w) {
    // The fields go first: their values live in the controller.
    for (auto& c : _widgets) delete c.proxy;
    _widgets.clear();
    // The items go with the canvas: their views go first.
    vista_.reset();
    marco_.reset();
    RadioShell::render(w);
}

namespace {

std::unique_ptr<VistaPantalla> nueva_vista(Dispatcher& d, Vista v) {
    switch (v) {
        case Vista::sds:
            return std::make_unique<VistaSds>(d);
        case Vista::privada:
            return std::make_unique<VistaPrivada>(d);
        case Vista::logo:
            return std::make_unique<VistaLogo>(d);
        case Vista::radio:
            break;
    }
    return std::make_unique<VistaRadio>(d);
}

}  // namespace

void Dispatcher::dibujar_pantalla() {
    if (ctl.vista != Vista::logo) logo_pedido_ = false;
    marco_ = std::make_unique<Marco>(*this);
    marco_->construye();
    vista_ = nueva_vista(*this, ctl.vista);
    vista_->construye();
    marco_->construye_pestanas();
}

void Dispatcher::dibujar_controles_extra() {
    marco_->construye_controles();
    _pinta_registro();
    _pinta_estado();
}

void Dispatcher::regen_leds() {
    if (marco_) marco_->regen_leds();
    // Texts cut to fit were cut for the fonts of before the drag.
    if (vista_) vista_->reajusta();
    _pinta_registro();
    _pinta_estado();
    // After a corner drag only positions were scaled: embedded fields need
    // their new size, which only a full redraw gives them.
    if (!_widgets.empty() && !_redim) _render_job->start(0);
}

void Dispatcher::guarda_imagen(const QPixmap& p) {
    _imgs.push_back(p);
}

// ---------------------------------------------------------------- repaints

void Dispatcher::_pinta_estado() {
    if (marco_) marco_->pinta();
    if (!cerrando_ && !medidores_->isActive() && !ctl.medidores_quietos()) {
        _tick_vu();
        medidores_->start();
    }
    if (vista_) vista_->pinta();
}

void Dispatcher::_pinta_registro() {
    if (vista_) vista_->pinta_registro();
}

void Dispatcher::_tick_vu() {
    try {
        ctl._tick_vu();
        if (Medidores* m = vista_ ? vista_->medidores() : nullptr)
            m->pinta(ctl._vu_tx, ctl._pico_tx, ctl._vu_rx, ctl._pico_rx);
        // Meters at rest cost nothing: the status repaint starts them again.
        if (ctl.medidores_quietos()) medidores_->stop();
    } catch (...) {
        // The next tick comes all the same.
        anota_fallo("medidores");
    }
}

// ---------------------------------------------------------------- shared drawing helpers

QLineEdit* Dispatcher::_entry(double x, double y, double ancho, double alto, std::string Consola::*var,
                              std::function<void()> al_pulsar_intro) {
    ancho = std::max(ancho, 10.0);
    alto = std::max(alto, 10.0);
    const double borde = std::max(Z(1), 1.0);
    rr(x - 4, y - alto / 2 - 3, x + ancho + 4, y + alto / 2 + 3, Z(4),
       {QStringLiteral("#dfe6ef"), QStringLiteral("#b4c0cf"), borde, {}});

    auto* e = new CampoPantalla;
    e->setFrame(false);
    e->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    QFont f(QStringLiteral("Segoe UI"));
    f.setPointSize(std::max(static_cast<int>(Z(13)), 7));
    e->setFont(f);
    const int b = static_cast<int>(borde + 0.5);
    e->setStyleSheet(QStringLiteral("QLineEdit { background: #eef2f8; color: %1; border: %2px solid #9aa8bb;"
                                    " padding: 0 2px; selection-background-color: %3; }"
                                    " QLineEdit:focus { border-color: %3; }")
                         .arg(QLatin1String(TXT))
                         .arg(b)
                         .arg(QLatin1String(AZUL)));
    e->setFixedSize(static_cast<int>(ancho), static_cast<int>(alto));
    e->setText(q(ctl.*var));
    connect(e, &QLineEdit::textChanged, this, [this, var](const QString& t) { ctl.*var = t.toStdString(); });
    if (al_pulsar_intro) connect(e, &QLineEdit::returnPressed, this, std::move(al_pulsar_intro));

    QGraphicsProxyWidget* p = cv->addWidget(e);
    p->setPos(x, y - alto / 2);
    poner_tags(p, {TAG_UI});
    _widgets.push_back({e, p, var});
    return e;
}

std::pair<QGraphicsPathItem*, TextoItem*> Dispatcher::_boton_pant(double x0, double y0, double x1, double y1,
                                                                  const QString& texto_boton,
                                                                  const QString& color,
                                                                  std::function<void()> accion, int tam) {
    auto* caja = rr(x0, y0, x1, y1, Z(5), {color, {}, 1.0, {TAG_UI}});
    auto* t = texto((x0 + x1) / 2, (y0 + y1) / 2, texto_boton, fuente(tam, Peso::bold),
                    QStringLiteral("#ffffff"), Ancla::centro, {TAG_UI});
    click(caja, accion);
    click(t, std::move(accion));
    return {caja, t};
}

}  // namespace corvane
