#pragma once

// The connected-units window: the full list of the last "state" message that
// the client holds, rebuilt every 3 seconds. Not modal; several may be open,
// each refreshing on its own until it closes. It asks the server nothing.

#include <QString>
#include <array>

#include "core/senalizacion/unidades.h"

class QWidget;

namespace corvane {

class Config;
class Senalizacion;

// Opens the window and returns it at once; it deletes itself when closed.
// `cli` must outlive it.
// `cfg` is not used.
QWidget* dialogo_unidades(QWidget* root, const Senalizacion& cli, Config& cfg);

namespace detail {

// One unit's row: ISSI, flag/callsign/name, groups, origin, each as the
// server sent it.
std::array<QString, 4> fila_unidad(const Unidad& unidad);

}  // namespace detail

}  // namespace corvane
