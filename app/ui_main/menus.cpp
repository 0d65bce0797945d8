// The pop-up menus of the radio front and the windows they open.

#include "ui_main/dispatcher.h"

namespace corvane {

void Dispatcher::_menu_conexion() {}
void Dispatcher::_menu_grabar() {}
void Dispatcher::_elegir_gssis_grabar() {}
void Dispatcher::_abrir_datos() {}
void Dispatcher::_abrir_grabaciones() {}
void Dispatcher::_abrir_mapa() {}
void Dispatcher::_abrir_ajustes() {}
void Dispatcher::_abrir_unidades() {}

}  // namespace corvane
