/*
 * Builds and drives the push-to-talk source controls of the settings page. OrigenPtt creates the
 * backend line, the device row and the device options, then polls the hook every 400 ms through
 * refresca. refresca rewrites the backend text only when the keyboard state changed, and shows or
 * hides the options, the permission help and the keyboard-only widgets according to whether a
 * device is chosen. The device list comes from listar on a worker thread and reaches pon_lista,
 * which rebuilds the combo without firing its change signal. aprender returns learned codes
 * through the shared Buzon, and guardar writes the source's keys and reports whether the hook must
 * restart.
 */
#include "ui_dialogs/origen_ptt.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>

#include "core/ajustes/config.h"
#include "core/comun/diagnostico.h"
#include "core/ptt/hotkey.h"
#include "net/peticiones_http.h"
#include "platform/sistema.h"
#include "ui_dialogs/ventanas.h"
#include "ui_shell/segundo_plano.h"

namespace corvane::detail {

namespace {

using platform::DispositivoEntrada;
using platform::EstadoTeclado;
using platform::Motor;

constexpr int ANCHO_TEXTO = 470;
constexpr int MAX_CARACTERES = 160;  // of a name or a reason shown: a kernel's or a file's text

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

// Cut to a sane length, and breakable after every slash and inside any long
// run without blanks, so that a path or an odd name wraps.
QString para_mostrar(QString s) {
    constexpr int TRAMO = 24;
    // Truncation comes first: a 200-character text becomes its first 160 characters plus an
    // ellipsis.
    if (s.size() > MAX_CARACTERES) s = s.left(MAX_CARACTERES) + QStringLiteral("…");
    QString r;
    int seguidos = 0;
    for (const QChar c : s) {
        r += c;
        seguidos = c.isSpace() ? 0 : seguidos + 1;
        // A zero-width space after each slash, or after every 24 characters without a blank, gives
        // the label a place to wrap; the count restarts at each blank and each inserted break.
        if (c == QLatin1Char('/') || seguidos >= TRAMO) {
            r += QChar(0x200B);
            seguidos = 0;
        }
    }
    return r;
}

QLabel* parrafo(QWidget* padre, int puntos, const QString& color) {
    QLabel* l = etiqueta(padre, {}, puntos, color);
    l->setWordWrap(true);
    l->setMaximumWidth(ANCHO_TEXTO);
    return l;
}

}  // namespace

// Each named backend returns its own line; ninguno, and any value the switch does not name, falls
// through to the reason text.
QString texto_motor(const EstadoTeclado& e) {
    switch (e.motor) {
        case Motor::pendiente:
            return QStringLiteral("Tecla global: comprobando…");
        case Motor::windows:
            return QStringLiteral("Tecla global: Windows");
        case Motor::x11:
            return QStringLiteral("Tecla global: X11");
        case Motor::portal:
            return e.atajo.empty()
                       ? QStringLiteral(
                             "Tecla global: portal del escritorio (sin atajo: pulsa «Capturar botón»)")
                       : QStringLiteral("Tecla global: portal del escritorio (atajo: %1)").arg(q(e.atajo));
        case Motor::entrada:
            return QStringLiteral("Tecla global: pedal o pulsador «%1»").arg(q(e.dispositivo));
        case Motor::ninguno:
            break;
    }
    return QStringLiteral("Sin tecla global: %1").arg(q(e.motivo));
}

QString regla_udev(const DispositivoEntrada& d) {
    // Accepts exactly four hexadecimal digits in either case: "046d" passes, while "46d" and
    // "046g" do not.
    auto numero = [](const std::string& s) {
        return s.size() == 4 && std::all_of(s.begin(), s.end(), [](char c) {
                   return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
               });
    };
    // A device that is not on USB, or whose ids are malformed, gets an empty rule, which makes
    // refresca hide both rule lines.
    if (!d.usb || !numero(d.vendedor) || !numero(d.producto)) return {};
    return QStringLiteral(
               R"(SUBSYSTEM=="input", ATTRS{idVendor}=="%1", ATTRS{idProduct}=="%2", TAG+="uaccess")")
        .arg(q(d.vendedor).toLower(), q(d.producto).toLower());
}

OrigenPtt::OrigenPtt(QWidget* pagina, const TablaAjustes& ajustes, PttHook& hook, ListaEntradas listar)
    : QObject(pagina),
      hook_(hook),
      buzon_(std::make_shared<Buzon>()),
      inicial_(ajustes.lee(ajuste::PTT_DISPOSITIVO)),
      exclusivo_inicial_(ajustes.lee(ajuste::PTT_EXCLUSIVO)),
      atajo_guardado_(ajustes.lee(ajuste::PTT_ATAJO)) {
    // The mailbox is shared with learning callbacks that may outlive this object; the destructor
    // closes it.
    buzon_->destino = this;

    motor_ = parrafo(pagina, 9, COLOR_TITULO);
    motor_->setObjectName(QStringLiteral("motor_ptt"));

    fila_ = new QWidget(pagina);
    auto* capa_fila = new QHBoxLayout(fila_);
    capa_fila->setContentsMargins(0, 0, 0, 0);
    QLabel* rotulo = etiqueta(fila_, QStringLiteral("Origen"), 9, COLOR_TITULO);
    // Twelve digit widths, so the "Origen" label keeps a steady width whatever the font.
    rotulo->setMinimumWidth(QFontMetrics(rotulo->font()).horizontalAdvance(QLatin1Char('0')) * 12);
    capa_fila->addWidget(rotulo);
    origen_ = new QComboBox(fila_);
    origen_->setObjectName(QStringLiteral("ptt_dispositivo"));
    // A long device name must not widen the window.
    origen_->setMinimumContentsLength(34);
    origen_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    origen_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    capa_fila->addWidget(origen_, 1);
    // Hidden where the platform reads no devices, but still built, so fila() and the combo always
    // exist.
    fila_->setVisible(platform::lee_entradas());

    opciones_ = new QWidget(pagina);
    auto* capa_op = new QVBoxLayout(opciones_);
    capa_op->setContentsMargins(0, 0, 0, 0);
    capa_op->setSpacing(4);
    exclusivo_ = new QCheckBox(
        QStringLiteral("Solo para la consola: ningún otro programa recibe el dispositivo"), opciones_);
    exclusivo_->setObjectName(QStringLiteral("ptt_exclusivo"));
    exclusivo_->setChecked(exclusivo_inicial_);
    capa_op->addWidget(exclusivo_);
    // Without permission: the group, or a rule for this device alone, each
    // with the exact line to type.
    permiso_ = new QWidget(opciones_);
    permiso_->setObjectName(QStringLiteral("permiso"));
    auto* capa_permiso = new QVBoxLayout(permiso_);
    capa_permiso->setContentsMargins(0, 0, 0, 0);
    capa_permiso->setSpacing(2);
    auto orden = [&](const QString& texto) {
        QLabel* l = parrafo(permiso_, 8, COLOR_TITULO);
        // Monospaced and selectable so that the command can be copied exactly.
        l->setFont(QFont(QStringLiteral("DejaVu Sans Mono"), 8));
        l->setTextInteractionFlags(Qt::TextSelectableByMouse);
        l->setText(texto);
        return l;
    };
    QLabel* grupo = parrafo(permiso_, 8, ROJO);
    grupo->setText(
        QStringLiteral("No tienes permiso para leer este dispositivo. Añade tu usuario al grupo "
                       "«input» y vuelve a entrar en la sesión:"));
    capa_permiso->addWidget(grupo);
    capa_permiso->addWidget(orden(QStringLiteral("sudo usermod -aG input $USER")));
    regla_intro_ = parrafo(permiso_, 8, ROJO);
    regla_intro_->setText(
        QStringLiteral("o da permiso solo a este dispositivo con esta línea en "
                       "/etc/udev/rules.d/70-corvane-pedal.rules:"));
    capa_permiso->addWidget(regla_intro_);
    regla_ = orden({});
    regla_->setObjectName(QStringLiteral("regla_udev"));
    capa_permiso->addWidget(regla_);
    capa_op->addWidget(permiso_);

    // Where no device is read, a stored one (a settings file from Linux)
    // is neither shown nor touched.
    llena(platform::lee_entradas() ? inicial_ : std::string());
    // A change of source cancels any learning in progress, since the pending key belonged to the
    // old source; the page then refreshes and is told.
    connect(origen_, &QComboBox::currentIndexChanged, this, [this] {
        cancelar_aprender();
        refresca();
        if (al_cambiar) al_cambiar();
    });

    // The hook's state is read by polling, so the backend line and its shortcut follow it within
    // 400 ms.
    reloj_ = new QTimer(this);
    reloj_->setInterval(400);
    connect(reloj_, &QTimer::timeout, this, [this] { refresca(); });
    reloj_->start();
    refresca();

    // When devices are not read or no lister was given, no worker is started and the combo keeps
    // what llena put in it.
    if (!platform::lee_entradas() || !listar) return;
    // Without a thread there is no list: the stored choice stays as it is.
    en_segundo_plano(
        this, "entradas",
        [listar = std::move(listar)] {
            std::vector<DispositivoEntrada> lista;
            // An exception from listar is noted under "ptt.entradas", and an empty list is
            // delivered in its place.
            try {
                lista = listar();
            } catch (...) {
                anota_fallo("ptt.entradas");
            }
            return lista;
        },
        [this](const std::vector<DispositivoEntrada>& lista) { pon_lista(lista); });
}

OrigenPtt::~OrigenPtt() {
    // Closes the mailbox that learning callbacks still hold.
    buzon_->cierra();
}

void OrigenPtt::solo_teclado(QWidget* w) {
    solo_teclado_.push_back(w);
    // Hidden at once when a device is already chosen; refresca keeps it in step after that.
    w->setVisible(!dispositivo_elegido());
}

std::string OrigenPtt::ruta() const {
    return origen_->currentData().toString().toStdString();
}

bool OrigenPtt::dispositivo_elegido() const {
    return !ruta().empty();
}

// Points into lista_, so the pointer is valid only until the next pon_lista; it is null for a
// chosen device that is not in the list.
const DispositivoEntrada* OrigenPtt::elegido() const {
    const std::string r = ruta();
    for (const auto& d : lista_)
        if (d.ruta == r) return &d;
    return nullptr;
}

void OrigenPtt::pon_lista(const std::vector<DispositivoEntrada>& lista) {
    // Keeps the current selection across the rebuild; the blocker stops the rebuild's index
    // changes from cancelling learning or calling al_cambiar.
    lista_ = lista;
    const std::string actual = ruta();
    const QSignalBlocker quieto(origen_);
    llena(actual);
    refresca();
}

// The keyboard first, then every device by name; the chosen one stays chosen
// even when it is not plugged in now.
void OrigenPtt::llena(const std::string& elegida) {
    origen_->clear();
    origen_->addItem(QStringLiteral("Teclado del escritorio"), QString());
    // An empty choice means the keyboard, which is always the first entry, so it never needs a
    // placeholder.
    bool esta = elegida.empty();
    for (const auto& d : lista_) {
        // Names are shortened like any other shown text, but the break marks are removed because a
        // combo box does not wrap.
        QString texto = para_mostrar(q(d.nombre)).remove(QChar(0x200B));
        if (!d.legible) texto += QStringLiteral(" (sin permiso)");
        origen_->addItem(texto, q(d.ruta));
        esta = esta || d.ruta == elegida;
    }
    // A chosen device that is missing from the list, such as a stored pedal that is unplugged,
    // gets its own entry under its path.
    if (!esta) origen_->addItem(QStringLiteral("%1 (no conectado)").arg(q(elegida)), q(elegida));
    // findData returns -1 when nothing matches; max turns that into the keyboard entry.
    origen_->setCurrentIndex(std::max(0, origen_->findData(q(elegida))));
}

void OrigenPtt::refresca() {
    const EstadoTeclado e = hook_.teclado();
    // Text and colour are rewritten only when the hook's state differs from the one shown, so the
    // 400 ms poll does not reset the label on every tick.
    if (!mostrado_ || *mostrado_ != e) {
        mostrado_ = e;
        motor_->setText(para_mostrar(texto_motor(e)));
        motor_->setStyleSheet(
            QStringLiteral("color: %1;").arg(e.motor == Motor::ninguno ? ROJO : COLOR_TITULO));
    }

    const bool dispositivo = dispositivo_elegido();
    opciones_->setVisible(dispositivo);
    for (QWidget* w : solo_teclado_) w->setVisible(!dispositivo);
    const DispositivoEntrada* d = elegido();
    // A chosen device that is absent from the list shows no permission help, because its
    // readability is unknown.
    const bool sin_permiso = dispositivo && d && !d->legible;
    permiso_->setVisible(sin_permiso);
    const QString regla = sin_permiso ? regla_udev(*d) : QString();
    regla_intro_->setVisible(!regla.isEmpty());
    regla_->setVisible(!regla.isEmpty());
    regla_->setText(regla);
}

QString OrigenPtt::nombre(int vk) const {
    if (vk != platform::TECLA_ATAJO) return q(nombre_tecla(vk));
    // The hook's live shortcut comes first; the one saved when the window opened is the fallback.
    const std::string atajo = hook_.teclado().atajo.empty() ? atajo_guardado_ : hook_.teclado().atajo;
    if (atajo.empty()) return q(nombre_tecla(vk));
    return QStringLiteral("%1: %2").arg(q(nombre_tecla(vk)), para_mostrar(q(atajo)));
}

QString OrigenPtt::invitacion() const {
    if (dispositivo_elegido()) return QStringLiteral("Pisa ahora el pedal o pulsa el botón…");
    if (hook_.teclado().motor == Motor::portal)
        return QStringLiteral("Elige la tecla en la ventana del escritorio…");
    return QStringLiteral("Pulsa ahora la tecla o el botón…");
}

void OrigenPtt::aprender(std::function<void(int)> recibido) {
    cancelar_aprender();
    // Runs on a hook's thread: it only hands the code over.
    auto entrega = [buzon = buzon_, recibido = std::move(recibido), this](int vk) {
        buzon->entrega([this, recibido, vk] {
            aprendiz_.reset();
            recibido(vk);
        });
    };
    const std::string r = ruta();
    // The keyboard, or the device the console's hook already reads, learns through that hook.
    if (r.empty() || r == inicial_) {
        hook_.aprender(std::move(entrega));
        return;
    }
    // A device the console's hook does not read yet: a hook of its own reads
    // it, without taking it from anyone, until a key comes.
    aprendiz_ =
        std::make_unique<PttHook>([](bool) {},
                                  [r] {
                                      return platform::teclado_global(platform::OpcionesTeclado{r, false});
                                  });
    aprendiz_->aprender(std::move(entrega));
    // Learning is armed before the hook starts, so the first key it reads is taken.
    aprendiz_->start();
}

void OrigenPtt::cancelar_aprender() {
    // Both learning paths are stopped, because it is not known which one is active.
    hook_.cancelar_aprender();
    aprendiz_.reset();
}

bool OrigenPtt::guardar(TablaAjustes& a) {
    // Where devices are not read, nothing is written and no restart is asked.
    if (!platform::lee_entradas()) return false;
    const std::string r = ruta();
    // With the keyboard chosen, the exclusive flag keeps its stored value, because the checkbox
    // matters only for a device.
    const bool exclusivo = r.empty() ? exclusivo_inicial_ : exclusivo_->isChecked();
    // A file that never had these keys keeps not having them while nothing is chosen.
    if (!r.empty() || a.contiene(ajuste::PTT_DISPOSITIVO.nombre)) a.pon(ajuste::PTT_DISPOSITIVO, r);
    if (exclusivo || a.contiene(ajuste::PTT_EXCLUSIVO.nombre)) a.pon(ajuste::PTT_EXCLUSIVO, exclusivo);
    const EstadoTeclado e = hook_.teclado();
    // The portal's shortcut is stored whenever the portal reports one, so nombre can show it the
    // next time the window opens.
    if (e.motor == Motor::portal && !e.atajo.empty()) a.pon(ajuste::PTT_ATAJO, e.atajo);
    // Restarts when the source changed, or when a device stays chosen but its exclusivity flipped:
    // the same stored device with the box newly checked gives true.
    return r != inicial_ || (!r.empty() && exclusivo != exclusivo_inicial_);
}

}  // namespace corvane::detail
