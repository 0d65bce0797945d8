#pragma once

// Message boxes and yes/no questions of the console. Their texts may carry
// what the server or another user sent (an error text, a name), so they are
// always shown as plain text.

#include <QString>

class QWidget;

namespace corvane {

void caja_info(QWidget* padre, const QString& titulo, const QString& texto);
void caja_aviso(QWidget* padre, const QString& titulo, const QString& texto);
void caja_error(QWidget* padre, const QString& titulo, const QString& texto);
// True for "Sí".
bool caja_pregunta(QWidget* padre, const QString& titulo, const QString& texto);

}  // namespace corvane
