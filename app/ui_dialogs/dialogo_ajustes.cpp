/*
 * Builds the non-modal settings window. An Ajustes object, owned by the window, fills six tab
 * pages in the order they are built. Each row builder reads the current value from cfg_.audio and
 * records what its control shows at that moment. The audio device lists come later from a
 * background thread. Guardar checks the three whole-number fields, writes only the settings whose
 * control now shows something else, updates the PTT hook and restarts it when the key source
 * changed, then saves the configuration and closes. A close by any path cancels a pending key
 * capture. The helpers in detail convert the name tables between text and JSON.
 */
#include "ui_dialogs/dialogo_ajustes.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QEvent>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QStringList>
#include <QTabWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <map>

#include "core/ajustes/config.h"
#include "core/ajustes/limites.h"
#include "core/comun/diagnostico.h"
#include "core/ptt/hotkey.h"
#include "core/sonido/audio.h"
#include "net/dispatch_client.h"
#include "net/ruta_qt.h"
#include "platform/sistema.h"
#include "ui_dialogs/cajas.h"
#include "ui_dialogs/dialogo_legal.h"
#include "ui_dialogs/origen_ptt.h"
#include "ui_dialogs/texto_json.h"
#include "ui_dialogs/ventanas.h"
#include "ui_shell/segundo_plano.h"

namespace corvane {

namespace {

using platform::WaveDeviceEntry;

// These are the window size passed to _ventana.
constexpr int ANCHO = 520;
constexpr int ALTO = 560;
constexpr int AJUSTE = 440;  // wrap width of the longer hints

const char* const CREDITO =
    "Consola de despacho para la red QUORLIN EA \u00b7 hecha por y para sus radioaficionados";
const char* const GRACIAS =
    "Gracias a toda la comunidad de la red QUORLIN EA: a quienes montan y cuidan repetidores y "
    "pasarelas, a quienes mantienen el servidor y a cada operador que prueba la consola y cuenta qu\u00e9 "
    "falla o qu\u00e9 echa en falta.";
// The example line in the label of the radios' name box.
const char* const EJEMPLO_ISSI = "214001 = EA1ABC";

// This question is asked each time the operator ticks location sharing.
const char* const CONSENTIMIENTO =
    "\u00bfAutorizas a enviar tu ubicaci\u00f3n al servidor QUORLIN EA?\n\n"
    "Se publicar\u00e1 en el mapa de unidades y en APRS.";

// Widths given in characters count the font's digit zero.
int caracteres(const QFont& f, int n) {
    // For example, if the zero is 7 pixels wide, 12 characters give 84 pixels.
    return QFontMetrics(f).horizontalAdvance(QLatin1Char('0')) * n;
}

QFont monoespaciada(int puntos) {
    // The lambda runs once per process, so the fallbacks for a missing Consolas are registered
    // only once.
    static const bool sustituida = [] {
        QFont::insertSubstitutions(QStringLiteral("Consolas"),
                                   {QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Liberation Mono")});
        return true;
    }();
    (void)sustituida;
    QFont f(QStringLiteral("Consolas"), puntos);
    // If none of the named families is installed, the style hint still asks for some fixed-width
    // font.
    f.setStyleHint(QFont::Monospace);
    return f;
}

// A label that wraps at `ancho` pixels or at the page's edge.
QLabel* parrafo(QWidget* padre, const QString& texto, int puntos, const QString& color, int ancho = AJUSTE) {
    QLabel* l = etiqueta(padre, texto, puntos, color);
    l->setWordWrap(true);
    // The acerca page passes QWIDGETSIZE_MAX, so its paragraphs wrap only at the page's edge.
    l->setMaximumWidth(ancho);
    return l;
}

QString ruta_q(const std::filesystem::path& p) {
    // The path shown uses the system's separators, which are backslashes on Windows.
    return QDir::toNativeSeparators(texto_ruta(p));
}

// A setting's control is named after the setting.
template <typename K>
QString nombre_objeto(const K& clave) {
    return QString::fromLatin1(clave.nombre.data(), static_cast<qsizetype>(clave.nombre.size()));
}

// Holds the background thread's result; a failed or failing listing gives two empty lists.
struct Listas {
    std::vector<WaveDeviceEntry> micros, altavoces;
};

// Parented to the window in the constructor, so it is deleted along with the window; its lambdas
// capture this and die with it.
class Ajustes : public QObject {
public:
    Ajustes(QWidget* root, DispatchClient& cli, Config& cfg, PttHook& hook,
            std::shared_ptr<platform::WaveBackend> sonido, detail::ListaEntradas entradas);

    QWidget* v;

protected:
    // Watches the window for its close event.
    bool eventFilter(QObject* objeto, QEvent* e) override;

private:
    // The four row builders; each returns its control.
    QComboBox* combo(QWidget* pagina, const QString& etiqueta, const Clave<int64_t>& clave);
    QSlider* slider(QWidget* pagina, const QString& etiqueta, const Clave<double>& clave, double desde,
                    double hasta, double res);
    QCheckBox* check(QWidget* pagina, const QString& etiqueta, const Clave<bool>& clave);
    QLineEdit* entero(QWidget* pagina, const QString& etiqueta, const Clave<int64_t>& clave, RangoEntero rango,
                      int ancho = 8);

    QWidget* pagina(const QString& titulo);
    void audio();
    void red();
    void ptt();
    void ubicacion();
    void nombres();
    void acerca();
    void barra(QVBoxLayout* capa);

    void lee_dispositivos(std::shared_ptr<platform::WaveBackend> sonido);
    void pon_listas(const Listas& l);
    void capturar();
    void recibido(int vk);
    void aplicar();
    void quitar();
    void toggle_gps(bool marcado);
    void abrir_carpeta();
    void guardar();

    DispatchClient& cli_;
    Config& cfg_;
    PttHook& hook_;

    // Each control with what it showed at opening: only a control that
    // shows something else by "Guardar" writes its setting.
    QTabWidget* pestanas_;
    // Stays empty until pon_listas runs, and while it is empty guardar leaves both stored devices
    // alone.
    std::optional<Listas> listas_;
    // vk_actual_ is the key shown and pending; vk_antes_ is the stored key at opening. Only a
    // difference between them writes PTT_VK.
    int vk_actual_, vk_antes_;
    QComboBox *mic_ = nullptr, *spk_ = nullptr;
    QString mic_antes_, spk_antes_;
    // paso is the slider's resolution; antes is its position in steps after the stored value was
    // set.
    struct Deslizador {
        QSlider* control;
        double paso;
        int antes;
    };
    // Keyed by the settings' names.
    std::map<std::string_view, Deslizador> sliders_;
    std::map<std::string_view, QCheckBox*> checks_;
    std::map<std::string_view, bool> checks_antes_;
    // etiqueta names the field in the range warning; antes is the opening text read as a number,
    // or nothing if it was not one.
    struct Entero {
        QLineEdit* control;
        QString etiqueta;
        RangoEntero rango;
        std::optional<int64_t> antes;
    };
    std::map<std::string_view, Entero> enteros_;
    QButtonGroup* roger_modo_ = nullptr;
    // Stays -1 when the stored mode matches none of the three buttons.
    int roger_antes_ = -1;
    QLabel* tecla_ = nullptr;
    int repetir_antes_ = 0;
    detail::OrigenPtt* origen_ = nullptr;  // where the key comes from
    QComboBox* repetir_ = nullptr;         // the "repetir último" key, 0 for none
    QPlainTextEdit *tg_ = nullptr, *issi_ = nullptr;
    QString tg_antes_, issi_antes_;
};

// A whole-number field's text: 0 when empty; nothing when it is no whole number.
std::optional<int64_t> numero_de(const QString& texto) {
    // A blank or whitespace-only field reads as 0; any other text is judged by lee_entero.
    return texto.trimmed().isEmpty() ? std::optional<int64_t>(0) : detail::lee_entero(texto);
}

// The order matters: ptt() uses origen_, so origen_ is created before it, and the tabs appear in
// the order the pages are built.
Ajustes::Ajustes(QWidget* root, DispatchClient& cli, Config& cfg, PttHook& hook,
                 std::shared_ptr<platform::WaveBackend> sonido, detail::ListaEntradas entradas)
    : v(_ventana(root, QStringLiteral("Ajustes"), ANCHO, ALTO)),
      cli_(cli),
      cfg_(cfg),
      hook_(hook),
      vk_actual_(int(cfg.audio.lee(ajuste::PTT_VK))),
      vk_antes_(vk_actual_) {
    // Being deleted with the window is what ends this object; the filter lets it see the window's
    // close.
    setParent(v);
    v->installEventFilter(this);

    auto* capa = new QVBoxLayout(v);
    capa->setContentsMargins(10, 10, 10, 10);
    pestanas_ = new QTabWidget(v);
    pestanas_->setObjectName(QStringLiteral("pestanas"));
    capa->addWidget(pestanas_, 1);
    audio();
    red();
    origen_ = new detail::OrigenPtt(v, cfg.audio, hook, std::move(entradas));
    ptt();
    ubicacion();
    nombres();
    acerca();
    barra(capa);

    // The call returns at once; the device combos stay disabled until the lists arrive.
    lee_dispositivos(std::move(sonido));
}

QWidget* Ajustes::pagina(const QString& titulo) {
    auto* p = new QWidget(pestanas_);
    // capa_de later casts this layout back, so every page must come from here.
    auto* capa = new QVBoxLayout(p);
    capa->setContentsMargins(12, 10, 12, 8);
    capa->setSpacing(6);
    pestanas_->addTab(p, titulo);
    return p;
}

QVBoxLayout* capa_de(QWidget* pagina) {
    // This is only valid for a widget built by pagina(), whose layout is a QVBoxLayout.
    return static_cast<QVBoxLayout*>(pagina->layout());
}

QLabel* rotulo(QWidget* pagina, const QString& texto, int ancho_caracteres) {
    QLabel* l = etiqueta(pagina, texto, 9, COLOR_TITULO);
    // A minimum width counted in characters lines the controls up in a column: 12 for combos and
    // sliders, 26 for number fields.
    l->setMinimumWidth(caracteres(l->font(), ancho_caracteres));
    return l;
}

// Reads no stored value now; pon_listas selects the stored device once the list is known.
QComboBox* Ajustes::combo(QWidget* pagina, const QString& texto, const Clave<int64_t>& clave) {
    auto* fila = new QHBoxLayout();
    fila->addWidget(rotulo(pagina, texto, 12));
    auto* c = new QComboBox(pagina);
    c->setObjectName(nombre_objeto(clave));
    c->setEditable(false);
    c->setMinimumContentsLength(34);
    c->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    c->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Filled when the device lists arrive.
    c->setEnabled(false);
    fila->addWidget(c, 1);
    capa_de(pagina)->addLayout(fila);
    return c;
}

QSlider* Ajustes::slider(QWidget* pagina, const QString& texto, const Clave<double>& clave, double desde,
                         double hasta, double res) {
    auto* fila = new QHBoxLayout();
    fila->addWidget(rotulo(pagina, texto, 12));
    auto* s = new QSlider(Qt::Horizontal, pagina);
    s->setObjectName(nombre_objeto(clave));
    // Settings are held as whole steps of res. With res 0.1, the range 0.2..4.0 becomes 2..40, a
    // page step is 5, and a stored 1.6 becomes 16.
    const auto pasos = [res](double x) { return int(std::lround(x / res)); };
    s->setRange(pasos(desde), pasos(hasta));
    s->setSingleStep(1);
    s->setPageStep(pasos(0.5));
    s->setFixedWidth(260);
    s->setValue(pasos(cfg_.audio.lee(clave)));
    // The number itself, beside the slider.
    QLabel* valor = etiqueta(pagina, {}, 9, COLOR_NEUTRO);
    valor->setMinimumWidth(caracteres(valor->font(), 4));
    // Shows the steps as a value with one decimal, so 16 appears as "1.6".
    const auto muestra = [valor, res](int n) { valor->setText(QString::number(n * res, 'f', 1)); };
    muestra(s->value());
    connect(s, &QSlider::valueChanged, valor, muestra);
    fila->addWidget(s);
    fila->addWidget(valor);
    fila->addStretch(1);
    capa_de(pagina)->addLayout(fila);
    // antes is taken after setValue, which clamps into the range. A stored 5.0 shows as 40, so an
    // untouched slider does not overwrite 5.0 with 4.0.
    sliders_[clave.nombre] = {s, res, s->value()};
    return s;
}

QCheckBox* Ajustes::check(QWidget* pagina, const QString& texto, const Clave<bool>& clave) {
    auto* c = new QCheckBox(texto, pagina);
    c->setObjectName(nombre_objeto(clave));
    c->setChecked(cfg_.audio.lee(clave));
    capa_de(pagina)->addWidget(c);
    checks_[clave.nombre] = c;
    // The checkbox's state at opening is kept, so that Guardar writes only a box the operator
    // changed.
    checks_antes_[clave.nombre] = c->isChecked();
    return c;
}

QLineEdit* Ajustes::entero(QWidget* pagina, const QString& texto, const Clave<int64_t>& clave,
                           RangoEntero rango, int ancho) {
    auto* fila = new QHBoxLayout();
    fila->addWidget(rotulo(pagina, texto, 26));
    // The value the console uses, which for an unreadable stored value is the default.
    auto* e = new QLineEdit(QString::number(cfg_.audio.lee(clave)), pagina);
    e->setObjectName(nombre_objeto(clave));
    // The field's width is ancho zero-characters plus 10 pixels of margin.
    e->setFixedWidth(caracteres(e->font(), ancho) + 10);
    fila->addWidget(e);
    fila->addStretch(1);
    capa_de(pagina)->addLayout(fila);
    // antes is read back from the field's own text, so Guardar compares like with like.
    enteros_[clave.nombre] = {e, texto, rango, numero_de(e->text())};
    return e;
}

void Ajustes::audio() {
    QWidget* p = pagina(QStringLiteral("Audio"));
    mic_ = combo(p, QStringLiteral("Micrófono"), ajuste::MIC_DEV);
    spk_ = combo(p, QStringLiteral("Altavoz"), ajuste::SPK_DEV);
    slider(p, QStringLiteral("Ganancia mic"), ajuste::MIC_GAIN, 0.2, 4.0, 0.1);
    slider(p, QStringLiteral("Volumen RX"), ajuste::RX_GAIN, 0.2, 4.0, 0.1);
    check(p, QStringLiteral("AGC de micrófono (nivel constante)"), ajuste::AGC);
    check(p, QStringLiteral("Filtro de graves + realce (recomendado)"), ajuste::HPF);
    check(p, QStringLiteral("Compresor / limitador (evita saturar el códec)"), ajuste::LIMITER);
    check(p, QStringLiteral("Roger beep"), ajuste::ROGER);

    auto* fila = new QHBoxLayout();
    fila->addSpacing(30);
    // The button ids 0..2 are the stored ROGER_MODE values; checkedId gives -1 when no button is
    // checked.
    roger_modo_ = new QButtonGroup(p);
    const int modo = int(cfg_.audio.lee(ajuste::ROGER_MODE));
    const QString opciones[] = {QStringLiteral("al pulsar"), QStringLiteral("al soltar"),
                                QStringLiteral("ambos")};
    for (int i = 0; i < 3; ++i) {
        auto* r = new QRadioButton(opciones[i], p);
        r->setObjectName(QStringLiteral("roger_mode_%1").arg(i));
        r->setFont(fuente_ui(8));
        r->setChecked(i == modo);
        if (i == modo) roger_antes_ = i;
        roger_modo_->addButton(r, i);
        fila->addWidget(r);
    }
    fila->addStretch(1);
    capa_de(p)->addLayout(fila);

    check(p, QStringLiteral("PTT mantenido (si no: pulsar para hablar / pulsar para parar)"), ajuste::PTT_HOLD);
    check(p, QStringLiteral("Grabadora activa (elige qué grabar en el botón GRABADORA)"), ajuste::GRABAR);
    check(p, QStringLiteral("Pitido al llegar un SDS"), ajuste::AVISO_SDS);
    check(p, QStringLiteral("Ventanita de aviso al llegar un SDS"), ajuste::POPUP_SDS);
    check(p, QStringLiteral("Tono de teléfono en las llamadas entrantes"), ajuste::TIMBRE_LLAMADA);
    capa_de(p)->addStretch(1);
}

void Ajustes::red() {
    QWidget* p = pagina(QStringLiteral("Red y escaneo"));
    QVBoxLayout* capa = capa_de(p);
    // Each number field carries its range, which Guardar enforces before anything is written.
    entero(p, QStringLiteral("TOT — corte de TX (segundos)"), ajuste::TOT, RANGO_TOT);
    entero(p, QStringLiteral("Espera del escáner en el TG (s)"), ajuste::SCAN_HANG, RANGO_SCAN_HANG);
    capa->addWidget(parrafo(p,
                            QStringLiteral("Al acabar un comunicado la pantalla se queda en ese grupo esos "
                                           "segundos: el PTT contesta ahí (0 = volver enseguida)."),
                            8, COLOR_PISTA));
    capa->addSpacing(6);
    entero(p, QStringLiteral("ISSI de las alarmas de emergencia"), ajuste::EMERGENCIA_ISSI, RANGO_ISSI,
           10);
    capa->addWidget(parrafo(p, QStringLiteral("Un SDS de esa ISSI hace parpadear la pantalla en naranja."), 8,
                            COLOR_PISTA));
    capa->addSpacing(6);
    check(p, QStringLiteral("Verificar el certificado TLS del servidor"), ajuste::VERIFICAR_TLS);
    capa->addWidget(parrafo(
        p, QStringLiteral("Desactiva la verificación solo si usas un certificado propio."), 8, COLOR_PISTA));
    capa->addSpacing(12);
    // A zero-width space after every separator lets a long path wrap.
    QString ruta = ruta_q(cfg_.carpeta());
    // For example, C:\a\b becomes C:\, a zero-width space, a\, another zero-width space, then b.
    ruta.replace(QDir::separator(), QString(QDir::separator()) + QChar(0x200B));
    QLabel* carpeta = parrafo(p, QStringLiteral("Carpeta de datos: %1").arg(ruta), 8, COLOR_NEUTRO);
    carpeta->setObjectName(QStringLiteral("carpeta"));
    capa->addWidget(carpeta);
    capa->addStretch(1);
}

void Ajustes::ptt() {
    QWidget* p = pagina(QStringLiteral("PTT"));
    QVBoxLayout* capa = capa_de(p);
    capa->addWidget(etiqueta(p, QStringLiteral("Botón de PTT"), 11, COLOR_TITULO, true));
    QLabel* sirve = etiqueta(p,
                             QStringLiteral("Funciona aunque la ventana no tenga el foco, y sirve para\n"
                                            "mandos PTT por Bluetooth (se ven como teclas multimedia)."),
                             9, COLOR_NEUTRO);
    capa->addWidget(sirve);
    origen_->solo_teclado(sirve);
    capa->addSpacing(2);
    capa->addWidget(origen_->linea_motor());
    capa->addWidget(origen_->fila());
    // The pending key was the other source's.
    origen_->al_cambiar = [this] {
        // When the key source changes, a pending key of the new source's kind is kept. Otherwise
        // the stored key is taken if it is of that kind, and 0 if not. For example, switching to
        // the keyboard with a device key both pending and stored leaves 0.
        const int guardada = int(cfg_.audio.lee(ajuste::PTT_VK));
        const bool de_dispositivo = origen_->dispositivo_elegido();
        if (vk_actual_ == 0 || platform::es_tecla_entrada(vk_actual_) != de_dispositivo)
            vk_actual_ = platform::es_tecla_entrada(guardada) == de_dispositivo ? guardada : 0;
        aplicar();
    };

    tecla_ = etiqueta(p, {}, 12, COLOR_TITULO, true);
    tecla_->setObjectName(QStringLiteral("tecla"));
    tecla_->setAlignment(Qt::AlignCenter);
    tecla_->setWordWrap(true);
    const QFontMetrics fm(tecla_->font());
    // The fixed size holds 26 characters across and two lines, so neither a long key name nor the
    // capture prompt resizes the page.
    tecla_->setFixedSize(caracteres(tecla_->font(), 26) + 8, fm.lineSpacing() * 2 + 10);
    capa->addWidget(tecla_);
    // Shows the key that was stored when the window opened.
    aplicar();

    auto* botones = new QHBoxLayout();
    botones->addWidget(_boton(
        p, QStringLiteral("Capturar botón"), [this] { capturar(); }, AZUL));
    botones->addWidget(_boton(
        p, QStringLiteral("Quitar"), [this] { quitar(); }, COLOR_NEUTRO));
    botones->addStretch(1);
    capa->addLayout(botones);

    // A device knows nothing of windows: for it the box would mean nothing.
    origen_->solo_teclado(
        check(p, QStringLiteral("Funciona también con la consola en segundo plano"), ajuste::PTT_GLOBAL));
    QLabel* pista = etiqueta(p,
                             QStringLiteral("De fábrica no hay ninguna tecla asignada, para no quitártela\n"
                                            "al resto de programas. Elige una tecla DEDICADA (F9, F12, un\n"
                                            "botón del mando…): mientras la consola esté abierta se la\n"
                                            "queda ella. Si eliges la barra espaciadora, no la tendrás en\n"
                                            "otros programas salvo que desmarques la casilla de arriba.\n"
                                            "Escribiendo en un cuadro de texto de la consola nunca se toca."),
                             8, COLOR_PISTA);
    capa->addWidget(pista);
    origen_->solo_teclado(pista);
    capa->addWidget(origen_->opciones());

    // A window key of the console, not a global one: it needs no hook.
    capa->addSpacing(6);
    capa->addWidget(etiqueta(p, QStringLiteral("Repetir último"), 11, COLOR_TITULO, true));
    auto* fila = new QHBoxLayout();
    fila->addWidget(rotulo(p, QStringLiteral("Tecla"), 12));
    repetir_ = new QComboBox(p);
    repetir_->setObjectName(nombre_objeto(ajuste::REPETIR_VK));
    // The item data is the key code, with 0 meaning no key.
    repetir_->addItem(QStringLiteral("(ninguna)"), 0);
    for (int vk = 0x70; vk <= 0x7B; ++vk)  // F1 … F12
        repetir_->addItem(QString::fromStdString(nombre_tecla(vk)), vk);
    const int guardada = static_cast<int>(cfg_.audio.lee(ajuste::REPETIR_VK));
    // A stored key outside F1–F12 gets an item of its own, so it is shown and is kept on save.
    if (repetir_->findData(guardada) < 0)
        repetir_->addItem(QString::fromStdString(nombre_tecla(guardada)), guardada);
    repetir_->setCurrentIndex(repetir_->findData(guardada));
    // Only a different choice at Guardar writes REPETIR_VK.
    repetir_antes_ = guardada;
    fila->addWidget(repetir_);
    fila->addStretch(1);
    capa->addLayout(fila);
    capa->addWidget(etiqueta(p,
                             QStringLiteral("Con la consola delante, vuelve a escuchar la última grabación\n"
                                            "del registro. Solo suena aquí: nunca se transmite."),
                             8, COLOR_PISTA));
    capa->addStretch(1);
}

void Ajustes::ubicacion() {
    QWidget* p = pagina(QStringLiteral("Ubicación"));
    QVBoxLayout* capa = capa_de(p);
    capa->addWidget(etiqueta(p, QStringLiteral("Compartir mi ubicación"), 11, COLOR_TITULO, true));
    capa->addWidget(etiqueta(p,
                             QStringLiteral("Si lo activas, la consola enviará tu posición al servidor y\n"
                                            "aparecerás en el mapa y en APRS como una unidad más.\n"
                                            "Está DESACTIVADO salvo que lo autorices expresamente."),
                             9, COLOR_NEUTRO));
    QCheckBox* gps = check(p, QStringLiteral("Autorizo compartir mi ubicación"), ajuste::GPS_COMPARTIR);
    // Only the operator's own ticking asks.
    connect(gps, &QCheckBox::clicked, this, [this](bool marcado) { toggle_gps(marcado); });

    // Both coordinates are optional; a position is shown only when both exist, with five decimals.
    const auto lat = cfg_.audio.lee(ajuste::GPS_LAT);
    const auto lon = cfg_.audio.lee(ajuste::GPS_LON);
    const QString posicion =
        lat && lon ? QStringLiteral("Posición fijada: %1, %2")
                         .arg(QString::number(*lat, 'f', 5), QString::number(*lon, 'f', 5))
            : QStringLiteral("Sin posición fijada (fíjala en el mapa con el botón derecho).");
    QLabel* linea = etiqueta(p, posicion, 9, COLOR_TITULO);
    linea->setObjectName(QStringLiteral("posicion"));
    capa->addWidget(linea);
    capa->addStretch(1);
}

void Ajustes::nombres() {
    QWidget* p = pagina(QStringLiteral("Nombres"));
    QVBoxLayout* capa = capa_de(p);
    capa->addWidget(
        etiqueta(p,
                 QStringLiteral("Los nombres de TG y de equipos se toman del servidor QUORLIN EA.\n"
                                "Aquí solo hace falta poner los que quieras cambiar o los que no estén."),
                 8, COLOR_NEUTRO));
    capa->addSpacing(4);
    // Each box is filled from its JSON table and grows with the page.
    auto caja = [&](const QString& rotulo_caja, const char* nombre, const Json& tabla) {
        capa->addWidget(etiqueta(p, rotulo_caja, 9, COLOR_TITULO));
        auto* t = new QPlainTextEdit(detail::lineas_nombres(tabla), p);
        t->setObjectName(QString::fromLatin1(nombre));
        t->setFont(monoespaciada(9));
        t->setLineWrapMode(QPlainTextEdit::NoWrap);
        // The minimum height keeps eight lines visible, plus the frame and margins.
        t->setMinimumHeight(QFontMetrics(t->font()).lineSpacing() * 8 + 2 * t->frameWidth() + 8);
        capa->addWidget(t, 1);
        return t;
    };
    tg_ = caja(QStringLiteral("Grupos (una línea por TG:  214 = Nacional EA)"), "tg_names", cfg_.tg_names);
    issi_ = caja(QStringLiteral("Equipos (una línea por ISSI:  %1)").arg(QString::fromUtf8(EJEMPLO_ISSI)),
                 "issi_names", cfg_.issi_names);
    // The texts are compared at Guardar, so an untouched box never rewrites its table, even where
    // reparsing would drop or change entries.
    tg_antes_ = tg_->toPlainText();
    issi_antes_ = issi_->toPlainText();
}

void Ajustes::acerca() {
    QWidget* p = pagina(QStringLiteral("Acerca de"));
    QVBoxLayout* capa = capa_de(p);
    capa->setSpacing(4);
    capa->addWidget(etiqueta(p, QStringLiteral("Corvane"), 14, COLOR_TITULO, true));
    capa->addWidget(parrafo(p, QString::fromUtf8(CREDITO), 9, COLOR_NEUTRO, QWIDGETSIZE_MAX));
    capa->addSpacing(8);

    capa->addWidget(etiqueta(p, QStringLiteral("Registro de diagnóstico"), 11, COLOR_TITULO, true));
    capa->addWidget(parrafo(p,
                            QStringLiteral("Los fallos de los que la consola se recupera sola quedan anotados "
                                           "en este archivo. Si avisas de un problema, adjúntalo:"),
                            8, COLOR_NEUTRO, QWIDGETSIZE_MAX));
    auto* diagnostico = new EtiquetaRuta(p, 9, COLOR_TITULO);
    diagnostico->setObjectName(QStringLiteral("diagnostico"));
    // Shows where the diagnostic log lives in the data folder.
    diagnostico->pon(ruta_q(cfg_.carpeta() / RegistroDiagnostico::NOMBRE));
    capa->addWidget(diagnostico);
    capa->addSpacing(8);

    capa->addWidget(etiqueta(p, QStringLiteral("Agradecimientos"), 11, COLOR_TITULO, true));
    // The box spans the page; its text wraps at 440 pixels.
    auto* caja = new QFrame(p);
    caja->setObjectName(QStringLiteral("caja_gracias"));
    // The selector names the frame, so the rule does not reach the QLabel inside it, which is
    // itself a QFrame.
    caja->setStyleSheet(
        QStringLiteral("QFrame#caja_gracias { background: white; border: 1px solid %1; }").arg(LINEA));
    auto* dentro = new QHBoxLayout(caja);
    dentro->setContentsMargins(10, 8, 10, 8);
    QLabel* gracias = parrafo(caja, QString::fromUtf8(GRACIAS), 9, COLOR_TITULO);
    gracias->setObjectName(QStringLiteral("gracias"));
    // The text takes the width up to its wrap; only what is left over goes
    // to the stretch.
    dentro->addWidget(gracias, 1);
    dentro->addStretch(0);
    capa->addWidget(caja);
    capa->addSpacing(8);

    capa->addWidget(etiqueta(p, QStringLiteral("Aviso legal"), 11, COLOR_TITULO, true));
    QPlainTextEdit* legal = detail::caja_legal(p, 8);
    // The legal text box is fixed at nine lines tall.
    legal->setFixedHeight(QFontMetrics(legal->font()).lineSpacing() * 9 + 10);
    capa->addWidget(legal);
    capa->addStretch(1);
}

void Ajustes::barra(QVBoxLayout* capa) {
    auto* fila = new QHBoxLayout();
    fila->addWidget(_boton(
        v, QStringLiteral("Abrir carpeta de datos"), [this] { abrir_carpeta(); }, COLOR_SECUNDARIO));
    fila->addStretch(1);
    QWidget* w = v;
    // Cancelar only closes the window; nothing has been written, because settings are written only
    // in guardar.
    fila->addWidget(_boton(
        v, QStringLiteral("Cancelar"), [w] { w->close(); }, COLOR_NEUTRO));
    fila->addWidget(_boton(
        v, QStringLiteral("Guardar"), [this] { guardar(); }, VERDE));
    capa->addSpacing(4);
    capa->addLayout(fila);
}

// The work runs on a thread named "dispositivos", and its result comes back to pon_listas.
void Ajustes::lee_dispositivos(std::shared_ptr<platform::WaveBackend> sonido) {
    // Without a thread there are no lists: the combos stay empty and the
    // stored devices stay.
    en_segundo_plano(
        this, "dispositivos",
        [sonido] {
            Listas l;
            try {
                l.micros = listar_micros(sonido);
                l.altavoces = listar_altavoces(sonido);
            } catch (...) {
                // A listing that throws is noted in the diagnostic log, and both lists come back
                // empty.
                anota_fallo("ajustes.dispositivos");
                l = {};
            }
            return l;
        },
        [this](const Listas& l) { pon_listas(l); });
}

void Ajustes::pon_listas(const Listas& l) {
    listas_ = l;
    auto llena = [this](QComboBox* c, const std::vector<WaveDeviceEntry>& lista, const Clave<int64_t>& clave) {
        // An empty list leaves its combo empty and disabled.
        if (lista.empty()) return;
        const int64_t guardado = cfg_.audio.lee(clave);
        for (const auto& [indice, nombre] : lista) c->addItem(QString::fromStdString(nombre));
        const auto es = std::find_if(lista.begin(), lista.end(),
                                     [guardado](const auto& d) { return d.first == guardado; });
        // A stored index missing from the list shows the first entry.
        c->setCurrentIndex(es == lista.end() ? 0 : int(es - lista.begin()));
        c->setEnabled(true);
    };
    llena(mic_, l.micros, ajuste::MIC_DEV);
    llena(spk_, l.altavoces, ajuste::SPK_DEV);
    // The texts are taken after that fallback choice. For a stored 3 that has gone, the combo
    // shows entry 0, yet Guardar sees no change and keeps 3.
    mic_antes_ = mic_->currentText();
    spk_antes_ = spk_->currentText();
}

void Ajustes::aplicar() {
    // The normal colours; capturar shows the prompt in red while it waits for a key.
    tecla_->setText(origen_->nombre(vk_actual_));
    tecla_->setStyleSheet(QStringLiteral("QLabel { color: %1; background: white; border: 1px solid %2; }")
                              .arg(COLOR_TITULO, LINEA));
}

void Ajustes::capturar() {
    // Without a running hook no key would ever come from the keyboard (no X
    // server, Wayland without a portal).
    if (!origen_->dispositivo_elegido() && hook_.teclado().motor == platform::Motor::ninguno) {
        caja_info(v, QStringLiteral("PTT"), QStringLiteral("El hook de teclado no está activo."));
        return;
    }
    tecla_->setText(origen_->invitacion());
    tecla_->setStyleSheet(
        QStringLiteral("QLabel { color: %1; background: white; border: 1px solid %2; }").arg(ROJO, LINEA));
    // The captured key becomes pending only; it is written at Guardar.
    origen_->aprender([this](int vk) { recibido(vk); });
}

void Ajustes::recibido(int vk) {
    vk_actual_ = vk;
    aplicar();
}

void Ajustes::quitar() {
    // 0 means no key.
    vk_actual_ = 0;
    aplicar();
}

void Ajustes::toggle_gps(bool marcado) {
    // Unticking never asks.
    if (!marcado) return;
    // The modal question runs its own event loop, during which the window may be destroyed.
    QPointer<QWidget> vivo(v);
    const auto r =
        QMessageBox::question(v, QStringLiteral("Compartir ubicación"), QString::fromUtf8(CONSENTIMIENTO),
                              QMessageBox::Yes | QMessageBox::No);
    // Any answer but Yes unticks the box again; a dead window is left alone.
    if (vivo && r != QMessageBox::Yes) checks_.at(ajuste::GPS_COMPARTIR.nombre)->setChecked(false);
}

void Ajustes::abrir_carpeta() {
    QDesktopServices::openUrl(QUrl::fromLocalFile(texto_ruta(cfg_.carpeta())));
}

// All checks come before any write. Then each setting whose control changed is written, the hook
// is updated, the file is saved, and the window closes.
void Ajustes::guardar() {
    // Every whole number within its range first: the first one that is not
    // is named, and nothing is written.
    std::vector<std::pair<const Clave<int64_t>*, int64_t>> numeros;
    // For example, "abc" in the TOT field switches to its tab, selects the text, warns, and
    // returns without writing anything.
    for (const Clave<int64_t>* clave : {&ajuste::TOT, &ajuste::SCAN_HANG, &ajuste::EMERGENCIA_ISSI}) {
        const Entero& e = enteros_.at(clave->nombre);
        const auto n = numero_de(e.control->text());
        if (!n || !e.rango.contiene(*n)) {
            // The field was created on its page, and that page is the tab.
            pestanas_->setCurrentWidget(e.control->parentWidget());
            e.control->setFocus();
            e.control->selectAll();
            caja_aviso(v, QStringLiteral("Ajustes"),
                       QStringLiteral("«%1»: escribe un número entero de %2 a %3.")
                           .arg(e.etiqueta)
                           .arg(e.rango.minimo)
                           .arg(e.rango.maximo));
            return;
        }
        numeros.emplace_back(clave, *n);
    }

    TablaAjustes& a = cfg_.audio;
    // Without the lists (they have not arrived) the stored devices stay.
    if (listas_) {
        if (!listas_->micros.empty() && mic_->currentText() != mic_antes_)
            a.pon(ajuste::MIC_DEV, detail::indice_dispositivo(listas_->micros, mic_->currentText()));
        if (!listas_->altavoces.empty() && spk_->currentText() != spk_antes_)
            a.pon(ajuste::SPK_DEV, detail::indice_dispositivo(listas_->altavoces, spk_->currentText()));
    }
    for (const Clave<double>* clave : {&ajuste::MIC_GAIN, &ajuste::RX_GAIN}) {
        // Positions are compared in steps. For 3 steps of 0.1, multiplying gives
        // 0.30000000000000004, while 3 / 10 gives 0.3.
        const Deslizador& d = sliders_.at(clave->nombre);
        // Divided rather than multiplied, so that 16 tenths are stored as 1.6.
        if (d.control->value() != d.antes)
            a.pon(*clave, double(d.control->value()) / std::round(1.0 / d.paso));
    }
    auto cambiada = [&](const Clave<bool>& clave) {
        return checks_.at(clave.nombre)->isChecked() != checks_antes_.at(clave.nombre);
    };
    // GRABAR is handled apart below, because its mode must change with it.
    for (const Clave<bool>* clave :
         {&ajuste::AGC, &ajuste::HPF, &ajuste::LIMITER, &ajuste::ROGER, &ajuste::PTT_HOLD, &ajuste::AVISO_SDS,
          &ajuste::POPUP_SDS, &ajuste::TIMBRE_LLAMADA, &ajuste::VERIFICAR_TLS, &ajuste::PTT_GLOBAL,
          &ajuste::GPS_COMPARTIR})
        if (cambiada(*clave)) a.pon(*clave, checks_.at(clave->nombre)->isChecked());
    if (cambiada(ajuste::GRABAR)) {
        const bool grabar = checks_.at(ajuste::GRABAR.nombre)->isChecked();
        a.pon(ajuste::GRABAR, grabar);
        a.set(ajuste::GRABAR_MODO.nombre, detail::grabar_modo(grabar, a.get(ajuste::GRABAR_MODO.nombre)));
    }
    // -1 on either side means no button, so a mode is written only for a checked button that
    // differs from the opening one.
    if (const int modo = roger_modo_->checkedId(); modo >= 0 && modo != roger_antes_)
        a.pon(ajuste::ROGER_MODE, modo);
    for (const auto& [clave, n] : numeros)
        if (std::optional<int64_t>(n) != enteros_.at(clave->nombre).antes) a.pon(*clave, n);
    if (vk_actual_ != vk_antes_) a.pon(ajuste::PTT_VK, vk_actual_);
    if (const int repetir = repetir_->currentData().toInt(); repetir != repetir_antes_)
        a.pon(ajuste::REPETIR_VK, repetir);
    // Only an edited box is reparsed and replaces its table.
    if (tg_->toPlainText() != tg_antes_) cfg_.tg_names = detail::parsea(tg_->toPlainText());
    if (issi_->toPlainText() != issi_antes_) cfg_.issi_names = detail::parsea(issi_->toPlainText());

    // The hook as the settings now stand.
    hook_.vk = static_cast<int>(a.lee(ajuste::PTT_VK));
    // The hook's foreground-only flag is the inverse of PTT_GLOBAL.
    hook_.solo_primer_plano = !a.lee(ajuste::PTT_GLOBAL);
    // A pending capture is ended before the source settings are saved.
    origen_->cancelar_aprender();
    // Another source: the hook starts again and the factory takes it.
    if (origen_->guardar(a)) {
        hook_.stop();
        hook_.start();
    }

    // The warning's event loop may destroy the window.
    QPointer<QWidget> vivo(v);
    try {
        cfg_.guardar();
    } catch (const std::exception& e) {
        // The settings hold for this session; the old file stays intact and
        // the next save writes them.
        QMessageBox::warning(v, QStringLiteral("No se pudo guardar"), QString::fromStdString(e.what()));
        // If the window is gone, the rest of the save is skipped.
        if (!vivo) return;
    }

    // The scan hang time reaches the server only while the client is connected.
    if (cli_.conectado()) cli_.set_scan_hang(a.lee(ajuste::SCAN_HANG));
    v->close();
}

bool Ajustes::eventFilter(QObject* objeto, QEvent* e) {
    // "Cancelar", the frame and "Guardar" all end in a close. A window that
    // goes with its main window gets no close event: the hook may be gone.
    if (objeto == v && e->type() == QEvent::Close) origen_->cancelar_aprender();
    return QObject::eventFilter(objeto, e);
}

}  // namespace

QWidget* dialogo_ajustes(QWidget* root, DispatchClient& cli, Config& cfg, PttHook& hook) {
    // The public entry uses the system's wave backend.
    return detail::dialogo_ajustes(root, cli, cfg, hook, platform::wave_backend());
}

namespace detail {

QWidget* dialogo_ajustes(QWidget* root, DispatchClient& cli, Config& cfg, PttHook& hook,
                         std::shared_ptr<platform::WaveBackend> sonido) {
    // The input-device lister defaults to the platform's.
    return dialogo_ajustes(root, cli, cfg, hook, std::move(sonido), platform::listar_entradas);
}

QWidget* dialogo_ajustes(QWidget* root, DispatchClient& cli, Config& cfg, PttHook& hook,
                         std::shared_ptr<platform::WaveBackend> sonido, ListaEntradas entradas) {
    // Ownership passes to the window through setParent in the constructor, so nothing here deletes
    // a.
    auto* a = new Ajustes(root, cli, cfg, hook, std::move(sonido), std::move(entradas));
    a->v->show();
    return a->v;
}

// "214 = Nacional EA" gives {"214": "Nacional EA"}. A line with no '=', a key that is not all
// ASCII digits, or an empty name is skipped. The split is at the first '=', so "214 = a = b" names
// "a = b", and a repeated key keeps its last line.
Json parsea(const QString& texto) {
    Json tabla = Json::object();
    for (const QString& linea : texto.split(QLatin1Char('\n'))) {
        const qsizetype igual = linea.indexOf(QLatin1Char('='));
        if (igual < 0) continue;
        const QString clave = linea.left(igual).trimmed();
        const QString nombre = linea.mid(igual + 1).trimmed();
        const bool digitos = !clave.isEmpty() && std::all_of(clave.begin(), clave.end(), [](QChar c) {
            return c >= QLatin1Char('0') && c <= QLatin1Char('9');
        });
        if (!digitos || nombre.isEmpty()) continue;
        tabla[clave.toStdString()] = nombre.toStdString();
    }
    return tabla;
}

QString lineas_nombres(const Json& tabla) {
    // A table that is not an object gives empty text; each entry becomes a "key = name" line.
    QStringList lineas;
    if (tabla.is_object())
        for (const auto& [clave, nombre] : tabla.items())
            lineas << QStringLiteral("%1 = %2").arg(QString::fromStdString(clave), texto_json(nombre));
    return lineas.join(QLatin1Char('\n'));
}

Json grabar_modo(bool grabar, const Json& guardado) {
    if (!grabar) return "off";
    if (guardado.is_null() || guardado == "off" || guardado == "") return "todo";
    return guardado;
}

int indice_dispositivo(const std::vector<platform::WaveDeviceEntry>& lista, const QString& nombre) {
    // The first entry with an equal name wins; no match gives -1.
    for (const auto& [indice, texto] : lista)
        if (QString::fromStdString(texto) == nombre) return indice;
    return -1;
}

}  // namespace detail

}  // namespace corvane
