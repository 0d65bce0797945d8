#pragma once

// The operator's hand in the dialog tests: finding windows and controls,
// acting inside modal loops, answering message boxes.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace corvane::test {

using namespace std::chrono_literals;

inline QWidget* ventana(const QString& titulo) {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowTitle() == titulo) return w;
    return nullptr;
}

inline QPushButton* boton(QWidget* v, const QString& texto) {
    for (auto* b : v->findChildren<QPushButton*>())
        if (b->text() == texto) return b;
    return nullptr;
}

inline QLineEdit* campo(QWidget* v, const char* nombre) {
    return v->findChild<QLineEdit*>(QString::fromLatin1(nombre));
}

// Runs `pasos` from inside the modal loop once the window titled `titulo`
// shows; gives up after a few seconds so that a missing window fails the
// test instead of hanging it.
inline void al_abrirse(const QString& titulo, std::function<void(QWidget*)> pasos) {
    auto* t = new QTimer();
    auto inicio = std::chrono::steady_clock::now();
    QObject::connect(t, &QTimer::timeout, [t, titulo, pasos, inicio] {
        QWidget* v = ventana(titulo);
        if (!v && std::chrono::steady_clock::now() - inicio < 5s) return;
        t->stop();
        t->deleteLater();
        if (v)
            pasos(v);
        else
            ADD_FAILURE() << "no se abrió " << titulo.toStdString();
    });
    t->start(5);
}

struct Mensaje {
    QString titulo, texto;
};

// Answers the next message box with `respuesta` and keeps what it said.
inline std::shared_ptr<std::optional<Mensaje>> responde_caja(QMessageBox::StandardButton respuesta,
                                                             std::chrono::milliseconds limite = 3s) {
    auto vista = std::make_shared<std::optional<Mensaje>>();
    auto* t = new QTimer();
    auto inicio = std::chrono::steady_clock::now();
    QObject::connect(t, &QTimer::timeout, [t, vista, respuesta, inicio, limite] {
        auto* caja = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!caja && std::chrono::steady_clock::now() - inicio < limite) return;
        t->stop();
        t->deleteLater();
        if (!caja) return;
        *vista = Mensaje{caja->windowTitle(), caja->text()};
        caja->button(respuesta)->click();
    });
    t->start(5);
    return vista;
}

}  // namespace corvane::test
