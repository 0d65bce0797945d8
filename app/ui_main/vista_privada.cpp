// The private-call view.

#include "ui_main/dispatcher.h"

namespace corvane {

void Dispatcher::_vista_privada() {}

void Dispatcher::_pinta_privada() {}

}  // namespace corvane
