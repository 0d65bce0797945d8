/*
 * Builds the pieces of the console's framed windows: the "Segoe UI" font, a dialog-type child
 * window over the main one, plain-text labels, a path label that gives up its middle to fit, and a
 * flat coloured button. The window from `_ventana` deletes itself on close, which is what lets
 * `detail::corre_modal` wait for its destruction as the end of a modal run. `lee_entero` turns
 * typed text into a whole number or nothing.
 */
#include "ui_dialogs/ventanas.h"

#include <QEnterEvent>
#include <QEventLoop>
#include <QFontMetrics>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QWidget>
#include <algorithm>

namespace corvane {

QFont fuente_ui(int puntos, bool negrita) {
    sustituye_segoe_ui();
    QFont f(QStringLiteral("Segoe UI"), puntos);
    f.setBold(negrita);
    return f;
}

QWidget* _ventana(QWidget* root, const QString& titulo, int w, int h) {
    // A dialog-type child window: transient for root, no taskbar entry.
    auto* v = new QWidget(root, Qt::Dialog);
    v->setWindowTitle(titulo);
    v->setAttribute(Qt::WA_DeleteOnClose);
    v->setAutoFillBackground(true);
    QPalette pal = v->palette();
    pal.setColor(QPalette::Window, QColor(FONDO));
    v->setPalette(pal);
    v->setFont(fuente_ui(9));
    v->resize(w, h);
    // Example: root 1000 wide, w 400 gives root.x + 300; a window wider than root starts at root's
    // left edge, not to its left.
    if (root) v->move(root->x() + std::max(0, root->width() - w) / 2, root->y() + 60);
    return v;
}

QLabel* etiqueta(QWidget* padre, const QString& texto, int puntos, const QString& color, bool negrita) {
    auto* l = new QLabel(padre);
    l->setTextFormat(Qt::PlainText);
    l->setText(texto);
    l->setFont(fuente_ui(puntos, negrita));
    l->setStyleSheet(QStringLiteral("color: %1;").arg(color));
    return l;
}

EtiquetaRuta::EtiquetaRuta(QWidget* padre, int puntos, const QString& color) : QLabel(padre) {
    setTextFormat(Qt::PlainText);
    setFont(fuente_ui(puntos));
    setStyleSheet(QStringLiteral("color: %1;").arg(color));
    // Ignored horizontally: the text's length never sets the label's width, so a long path cannot
    // widen the window.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void EtiquetaRuta::pon(const QString& completo) {
    completo_ = completo;
    muestra();
}

void EtiquetaRuta::resizeEvent(QResizeEvent* e) {
    QLabel::resizeEvent(e);
    // Each new width cuts the full text again, never the already shortened one.
    muestra();
}

void EtiquetaRuta::muestra() {
    // The cut always starts from `completo_`, so widening the label brings back what an earlier
    // cut dropped.
    setText(QFontMetrics(font()).elidedText(completo_, Qt::ElideMiddle, width()));
}

namespace {

// The lighter colour follows the pointer's own enter and leave, which every
// platform reports, and the pressed state.
class BotonPlano : public QPushButton {
public:
    BotonPlano(const QString& texto, QWidget* parent, const QString& color)
        : QPushButton(texto, parent), color_(color) {
        pinta(false);
    }

protected:
    void enterEvent(QEnterEvent* e) override {
        pinta(true);
        QPushButton::enterEvent(e);
    }
    void leaveEvent(QEvent* e) override {
        pinta(false);
        QPushButton::leaveEvent(e);
    }

private:
    void pinta(bool encima) {
        // The same lighter shade serves both hover and the pressed state.
        const QString claro = mezcla(color_, 0.15);
        setStyleSheet(QStringLiteral("QPushButton { background-color: %1; color: white; border: none;"
                                     " padding: 5px 12px 5px 12px; }"
                                     "QPushButton:pressed { background-color: %2; color: white; }")
                          .arg(encima ? claro : color_, claro));
    }

    QString color_;
};

}  // namespace

QPushButton* _boton(QWidget* parent, const QString& texto, std::function<void()> accion,
                    const QString& color) {
    auto* b = new BotonPlano(texto, parent, color);
    b->setFont(fuente_ui(9, true));
    b->setCursor(Qt::PointingHandCursor);
    b->setFlat(true);
    // The button is the context object, so the connection and its stored action go with the
    // button.
    if (accion) QObject::connect(b, &QPushButton::clicked, b, [accion = std::move(accion)] { accion(); });
    return b;
}

namespace detail {

std::optional<int64_t> lee_entero(const QString& texto) {
    bool ok = false;
    // Base 10 only; empty or blank text fails `ok` and gives nothing.
    const qlonglong n = texto.trimmed().toLongLong(&ok, 10);
    if (!ok) return std::nullopt;
    return int64_t(n);
}

void corre_modal(QWidget* ventana) {
    QPointer<QWidget> v(ventana);
    QEventLoop bucle;
    // Destruction, not hiding, ends the loop.
    QObject::connect(ventana, &QObject::destroyed, &bucle, &QEventLoop::quit);
    ventana->setWindowModality(Qt::ApplicationModal);
    ventana->show();
    ventana->raise();
    ventana->activateWindow();
    // A window already destroyed while being shown would never emit `destroyed` again, and the
    // loop would wait forever.
    if (v) bucle.exec(QEventLoop::DialogExec);
    // A loop ended by the application's exit leaves the window behind; its
    // actions refer to the caller's frame, which is about to go.
    delete v.data();
}

}  // namespace detail

}  // namespace corvane
