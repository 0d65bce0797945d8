/*
 * Shows the legal notice in a modal window and records whether the operator accepts it. caja_legal
 * builds the read-only notice box, and dialogo_legal places it under a title and above a bar with
 * two buttons. Only the accepting button stores the legal flag in the settings table, tries to
 * write the settings file, marks the local result and closes the window. corre_modal blocks until
 * the window closes, so the button's reference to the local aceptado is still valid when the
 * button runs.
 */
#include "ui_dialogs/dialogo_legal.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

#include "core/ajustes/aviso_legal.h"
#include "core/ajustes/config.h"
#include "ui_dialogs/ventanas.h"

namespace corvane {

namespace detail {

QPlainTextEdit* caja_legal(QWidget* padre, int puntos) {
    auto* texto = new QPlainTextEdit(QString::fromUtf8(LEGAL), padre);
    texto->setObjectName(QStringLiteral("legal"));
    texto->setReadOnly(true);
    texto->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    texto->setFont(fuente_ui(puntos));
    texto->setStyleSheet(
        QStringLiteral("QPlainTextEdit { background: white; border: 1px solid %1; }").arg(LINEA));
    return texto;
}

}  // namespace detail

bool dialogo_legal(QWidget* root, Config& cfg) {
    bool aceptado = false;
    QWidget* v = _ventana(root, QStringLiteral("Aviso legal"), 560, 420);

    auto* capa = new QVBoxLayout(v);
    capa->setContentsMargins(16, 14, 16, 12);
    capa->addWidget(etiqueta(v, QStringLiteral("Antes de empezar"), 13, COLOR_TITULO, true));

    QPlainTextEdit* texto = detail::caja_legal(v, 9);
    // Fourteen lines of the box's own font, so the minimum height follows the point size: at a
    // 15-pixel line spacing it is 210 pixels.
    texto->setMinimumHeight(QFontMetrics(texto->font()).lineSpacing() * 14);
    capa->addWidget(texto, 1);

    auto* barra = new QHBoxLayout();
    barra->addStretch(1);
    barra->addWidget(_boton(
        v, QStringLiteral("Salir"), [v] { v->close(); }, COLOR_NEUTRO));
    barra->addWidget(_boton(
        v, QStringLiteral("Acepto y soy radioaficionado con licencia"),
        [v, &cfg, &aceptado] {
            // The flag goes into the in-memory table before the save, so it is set whether or not
            // guardar throws.
            cfg.audio.pon(ajuste::LEGAL_OK, true);
            try {
                cfg.guardar();
            } catch (const std::exception&) {
                // The acceptance holds for this session; the store keeps the
                // old file intact and the next save writes it.
            }
            // Set after the save attempt, so the call reports acceptance even when the file could
            // not be written.
            aceptado = true;
            v->close();
        },
        VERDE));
    capa->addLayout(barra);

    detail::corre_modal(v);
    return aceptado;
}

}  // namespace corvane
