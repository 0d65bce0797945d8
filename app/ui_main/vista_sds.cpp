// The SDS view and the SDS pop-up.

#include "ui_main/dispatcher.h"

namespace corvane {

void Dispatcher::_vista_sds() {}

void Dispatcher::_pinta_sds() {}

void Dispatcher::_popup_sds(const RegistroSds&, bool) {}

}  // namespace corvane
