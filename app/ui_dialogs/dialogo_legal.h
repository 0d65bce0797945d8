#pragma once

// The legal notice that the operator accepts once before connecting.

class QPlainTextEdit;
class QWidget;

namespace corvane {

class Config;

// Modal: true when the operator accepted; legal_ok is then true and the
// settings file has been written. Leaving by "Salir" or the frame changes
// nothing.
bool dialogo_legal(QWidget* root, Config& cfg);

namespace detail {

// The notice in a read-only, word-wrapped white box at `puntos` points, as
// the legal dialog and the settings window show it.
QPlainTextEdit* caja_legal(QWidget* padre, int puntos);

}  // namespace detail

}  // namespace corvane
