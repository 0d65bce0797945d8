#pragma once

// The legal notice that the operator accepts once before connecting.

class QWidget;

namespace corvane {

class Config;

// Modal: true when the operator accepted; legal_ok is then true and the
// settings file has been written. Leaving by "Salir" or the frame changes
// nothing.
bool dialogo_legal(QWidget* root, Config& cfg);

}  // namespace corvane
