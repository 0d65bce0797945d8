/*
 * Shows modal message boxes with Spanish button texts. Every kind goes through one helper that
 * builds a QMessageBox on the stack, forces plain text, renames any Ok, Yes or No button, and
 * blocks in exec until the box is answered.
 */
#include "ui_dialogs/cajas.h"

#include <QAbstractButton>
#include <QMessageBox>

namespace corvane {

namespace {

int muestra(QWidget* padre, QMessageBox::Icon icono, const QString& titulo, const QString& texto,
            QMessageBox::StandardButtons botones) {
    QMessageBox caja(icono, titulo, texto, botones, padre);
    // With plain text, markup inside a server or user text is shown as written rather than
    // rendered.
    caja.setTextFormat(Qt::PlainText);
    // Only buttons the box actually has are renamed, and button() returns null for the rest.
    if (auto* b = caja.button(QMessageBox::Ok)) b->setText(QStringLiteral("Aceptar"));
    if (auto* b = caja.button(QMessageBox::Yes)) b->setText(QStringLiteral("Sí"));
    if (auto* b = caja.button(QMessageBox::No)) b->setText(QStringLiteral("No"));
    // exec returns the standard button that closed the box.
    return caja.exec();
}

}  // namespace

void caja_info(QWidget* padre, const QString& titulo, const QString& texto) {
    muestra(padre, QMessageBox::Information, titulo, texto, QMessageBox::Ok);
}

void caja_aviso(QWidget* padre, const QString& titulo, const QString& texto) {
    muestra(padre, QMessageBox::Warning, titulo, texto, QMessageBox::Ok);
}

void caja_error(QWidget* padre, const QString& titulo, const QString& texto) {
    muestra(padre, QMessageBox::Critical, titulo, texto, QMessageBox::Ok);
}

bool caja_pregunta(QWidget* padre, const QString& titulo, const QString& texto) {
    // Any answer other than "Sí" gives false.
    return muestra(padre, QMessageBox::Question, titulo, texto, QMessageBox::Yes | QMessageBox::No) ==
           QMessageBox::Yes;
}

}  // namespace corvane
