/*
 * Builds the connection-profile form and runs it modally. Formulario starts from a copy of the
 * selected profile, or from the defaults when making a new one or when none is selected, and shows
 * one field for each editable member. recoge reads the fields back onto that starting copy, so
 * members without a field keep their values. probar sends a login test built from the fields
 * without touching the store, while guardar and borrar write through Config and set hecho, which
 * dialogo_perfil returns once corre_modal ends.
 */
#include "ui_dialogs/dialogo_perfil.h"

#include <QCheckBox>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

#include "core/ajustes/config.h"
#include "net/dispatch_client.h"
#include "ui_dialogs/prueba_conexion.h"
#include "ui_dialogs/ventanas.h"

namespace corvane {

namespace {

// The account portal of the network, where the password is set.
const char* const PORTAL = "tu cuenta QUORLIN";

// The status line, to which connection tests answer while it lives.
class LineaEstado : public QLabel {
public:
    explicit LineaEstado(QWidget* padre) : QLabel(padre) {
        // It shows what the server answered (the ISSI, error texts).
        setTextFormat(Qt::PlainText);
        setObjectName(QStringLiteral("estado"));
        setFont(fuente_ui(9));
        // Starts empty in the neutral colour until a test reports something.
        pon({}, COLOR_NEUTRO);
    }

    void pon(const QString& texto, const QString& color) {
        setText(texto);
        setStyleSheet(QStringLiteral("color: %1;").arg(color));
    }
};

// Its widgets belong to the window v; the object itself must outlive the modal run, because every
// button lambda captures this.
class Formulario {
public:
    Formulario(QWidget* root, Config& cfg, bool primera, bool nuevo);

    // Set by guardar and borrar even when writing the file failed.
    bool hecho = false;
    QWidget* v;

private:
    QLineEdit* campo(QGridLayout* rejilla, int fila, const QString& etiqueta, const char* nombre,
                     const std::string& valor);
    std::optional<Perfil> recoge() const;
    void probar();
    void guardar();
    void borrar();

    Config& cfg_;
    // The profile the form started from; recoge lays the fields over it.
    Perfil copia_;
    // Original name of the edited profile, passed to upsert and borrar as the one to replace or
    // remove; empty for a new profile, which also hides "Borrar perfil".
    std::string viejo_;
    QLineEdit *nombre_, *servidor_, *puerto_, *usuario_, *password_, *gssis_, *callsign_;
    QCheckBox* tls_;
    LineaEstado* estado_;
};

// 8226 is the code point of the bullet (U+2022) that masks password characters.
QString estilo_campo() {
    return QStringLiteral(
               "QLineEdit { background: white; border: 1px solid %1; padding: 2px;"
               " lineedit-password-character: 8226; }")
        .arg(LINEA);
}

Formulario::Formulario(QWidget* root, Config& cfg, bool primera, bool nuevo) : cfg_(cfg) {
    const auto actual = cfg.actual();
    // A new profile never inherits the selected one's data, its password included.
    if (nuevo || !actual) {
        copia_ = PERFIL_DEF();
    } else {
        copia_ = *actual;
        viejo_ = actual->nombre;
    }
    // Numbered after the current count: with two profiles the new one is named "Perfil 3".
    if (nuevo) copia_.nombre = "Perfil " + std::to_string(cfg.perfiles.size() + 1);

    v = _ventana(root, QStringLiteral("Conexión al servidor TETRA"), 460, 470);
    auto* capa = new QVBoxLayout(v);
    capa->setContentsMargins(18, 14, 18, 12);
    capa->addWidget(etiqueta(v, QStringLiteral("Datos de acceso"), 13, COLOR_TITULO, true));
    auto* pista = etiqueta(v,
                           QStringLiteral("Los mismos que usas en la consola web o en Vessaro:\n"
                                          "tu ISSI y la clave de %1.")
                               .arg(QString::fromUtf8(PORTAL)),
                           9, COLOR_NEUTRO);
    pista->setAlignment(Qt::AlignLeft);
    capa->addWidget(pista);
    capa->addSpacing(8);

    auto* rejilla = new QGridLayout();
    rejilla->setHorizontalSpacing(8);
    rejilla->setColumnStretch(1, 1);
    nombre_ = campo(rejilla, 0, QStringLiteral("Perfil"), "nombre", copia_.nombre);
    servidor_ = campo(rejilla, 1, QStringLiteral("Servidor (DNS)"), "servidor", copia_.servidor);

    rejilla->addWidget(etiqueta(v, QStringLiteral("Puerto"), 9, COLOR_ETIQUETA), 2, 0);
    auto* fila_puerto = new QHBoxLayout();
    puerto_ = new QLineEdit(QString::number(copia_.puerto), v);
    puerto_->setObjectName(QStringLiteral("puerto"));
    puerto_->setFont(fuente_ui(10));
    puerto_->setStyleSheet(estilo_campo());
    // Room for eight average characters plus 8 pixels: at a 7-pixel average width, 64 pixels.
    puerto_->setFixedWidth(QFontMetrics(puerto_->font()).averageCharWidth() * 8 + 8);
    tls_ = new QCheckBox(QStringLiteral("TLS (wss/https)"), v);
    tls_->setObjectName(QStringLiteral("tls"));
    tls_->setFont(fuente_ui(9));
    tls_->setChecked(copia_.tls);
    fila_puerto->addWidget(puerto_);
    fila_puerto->addSpacing(12);
    fila_puerto->addWidget(tls_);
    fila_puerto->addStretch(1);
    rejilla->addLayout(fila_puerto, 2, 1);

    usuario_ = campo(rejilla, 3, QStringLiteral("Usuario (ISSI)"), "usuario", copia_.usuario);
    password_ = campo(rejilla, 4, QStringLiteral("Contraseña"), "password", copia_.password);
    password_->setEchoMode(QLineEdit::Password);
    if (copia_.password.empty() && !copia_.clave_guardada.empty()) {
        // Settings from another PC or user account: the stored password
        // stays in the file for where it opens, until one is typed here.
        auto* aviso = etiqueta(v,
                               QStringLiteral("Hay una contraseña guardada, pero no se puede leer en este "
                                              "equipo. Escríbela para conectar desde aquí."),
                               8, COLOR_NEUTRO);
        aviso->setObjectName(QStringLiteral("clave_ilegible"));
        aviso->setWordWrap(true);
        // 112 pixels is the label column at an 8-pixel average character width (14 × 8), so the
        // note starts near the fields rather than under the labels.
        aviso->setIndent(112);
        rejilla->addWidget(aviso, 5, 0, 1, 2);
        password_->setFocus();
    }
    gssis_ = campo(rejilla, 6, QStringLiteral("Grupos GSSI"), "gssis", copia_.gssis);
    auto* pista_gssi =
        etiqueta(v, QStringLiteral("Varios grupos separados por comas: 214, 21469, 21472"), 8, COLOR_PISTA);
    pista_gssi->setIndent(112);
    rejilla->addWidget(pista_gssi, 7, 0, 1, 2);
    callsign_ = campo(rejilla, 8, QStringLiteral("Indicativo"), "callsign", copia_.callsign);
    capa->addLayout(rejilla);

    capa->addSpacing(6);
    estado_ = new LineaEstado(v);
    capa->addWidget(estado_);
    capa->addStretch(1);

    auto* barra = new QHBoxLayout();
    barra->addWidget(_boton(
        v, QStringLiteral("Probar conexión"), [this] { probar(); }, COLOR_SECUNDARIO));
    // Only a profile that already exists (viejo_ not empty) can be deleted.
    if (!viejo_.empty())
        barra->addWidget(_boton(
            v, QStringLiteral("Borrar perfil"), [this] { borrar(); }, ROJO));
    barra->addStretch(1);
    // On first use the form closes only by saving or through the window frame.
    if (!primera) {
        QWidget* w = v;
        barra->addWidget(_boton(
            v, QStringLiteral("Cancelar"), [w] { w->close(); }, COLOR_NEUTRO));
    }
    barra->addWidget(_boton(
        v, QStringLiteral("Guardar"), [this] { guardar(); }, VERDE));
    capa->addLayout(barra);
}

QLineEdit* Formulario::campo(QGridLayout* rejilla, int fila, const QString& texto, const char* nombre,
                             const std::string& valor) {
    auto* l = etiqueta(v, texto, 9, COLOR_ETIQUETA);
    // Labels take at least 14 average characters and fields 28, so the two columns line up from
    // row to row.
    l->setMinimumWidth(QFontMetrics(l->font()).averageCharWidth() * 14);
    rejilla->addWidget(l, fila, 0);
    auto* e = new QLineEdit(QString::fromStdString(valor), v);
    e->setObjectName(QString::fromLatin1(nombre));
    e->setFont(fuente_ui(10));
    e->setStyleSheet(estilo_campo());
    e->setMinimumWidth(QFontMetrics(e->font()).averageCharWidth() * 28);
    rejilla->addWidget(e, fila, 1);
    return e;
}

std::optional<Perfil> Formulario::recoge() const {
    // A port that is not a number stops both the test and the save without a message, because both
    // callers return when recoge yields nothing.
    const auto puerto = detail::lee_puerto(puerto_->text());
    if (!puerto) return std::nullopt;
    auto limpio = [](const QLineEdit* e) { return e->text().trimmed().toStdString(); };
    // Starting from copia_ keeps members the form does not show, such as clave_guardada.
    Perfil p = copia_;
    p.nombre = limpio(nombre_);
    p.servidor = limpio(servidor_);
    p.puerto = *puerto;
    p.tls = tls_->isChecked();
    p.usuario = limpio(usuario_);
    // The password is trimmed like the other fields, so blanks typed at its ends are dropped.
    p.password = limpio(password_);
    p.gssis = limpio(gssis_);
    p.callsign = limpio(callsign_);
    return p;
}

void Formulario::probar() {
    const auto p = recoge();
    if (!p) return;
    estado_->pon(QStringLiteral("Probando…"), COLOR_NEUTRO);
    LineaEstado* linea = estado_;
    // The login timeout is the client's default login_ms, and TLS verification follows the stored
    // setting; the answer reaches the operator only through the status line.
    detail::lanza_prueba(estado_, *p, cfg_.audio.lee(ajuste::VERIFICAR_TLS),
                         DispatchClient::Tiempos{}.login_ms,
                         [linea](const ResultadoPrueba& r) { linea->pon(r.texto, r.color); });
}

void Formulario::guardar() {
    const auto p = recoge();
    if (!p) return;
    // Detects whether the window was destroyed while a message box's nested event loop was
    // running, so close is never called on a deleted widget.
    QPointer<QWidget> vivo(v);
    // A blank password field fails here even when an unreadable stored password exists, because
    // only the typed value counts.
    if (p->servidor.empty() || p->usuario.empty() || p->password.empty()) {
        QMessageBox::warning(v, QStringLiteral("Faltan datos"),
                             QStringLiteral("Servidor, usuario y contraseña son obligatorios."));
        return;
    }
    try {
        // viejo_ names the profile to replace; it is empty when the profile is new.
        cfg_.upsert(*p, viejo_);
    } catch (const std::exception& e) {
        // The store holds the profile for this session; the file is the
        // old one, and the operator should know.
        QMessageBox::warning(v, QStringLiteral("No se pudo guardar"), QString::fromStdString(e.what()));
    }
    // Set even after a failed write, since the store already holds the change for this session.
    hecho = true;
    if (vivo) v->close();
}

void Formulario::borrar() {
    QPointer<QWidget> vivo(v);
    const auto r =
        QMessageBox::question(v, QStringLiteral("Borrar perfil"),
                              QStringLiteral("¿Borrar el perfil «%1»?\n\nSe pierden sus datos de conexión.")
                                  .arg(QString::fromStdString(viejo_)),
                              QMessageBox::Yes | QMessageBox::No);
    // Also stops when the window died while the question was open.
    if (r != QMessageBox::Yes || !vivo) return;
    try {
        cfg_.borrar(viejo_);
    } catch (const std::exception& e) {
        QMessageBox::warning(v, QStringLiteral("No se pudo guardar"), QString::fromStdString(e.what()));
    }
    // As in guardar, a failed file write still counts as done.
    hecho = true;
    if (vivo) v->close();
}

}  // namespace

bool dialogo_perfil(QWidget* root, Config& cfg, bool primera, bool nuevo) {
    // The form lives in this frame for the whole modal run, which keeps the this captured by its
    // buttons valid.
    Formulario f(root, cfg, primera, nuevo);
    detail::corre_modal(f.v);
    return f.hecho;
}

namespace detail {

std::optional<int64_t> lee_puerto(const QString& texto) {
    // Blank text means the default profile's port: "  " yields PERFIL_DEF().puerto, " 8443 " goes
    // to lee_entero, and "abc" yields nothing.
    if (texto.trimmed().isEmpty()) return PERFIL_DEF().puerto;
    return lee_entero(texto);
}

}  // namespace detail

}  // namespace corvane
