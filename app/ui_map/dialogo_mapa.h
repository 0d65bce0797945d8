#pragma once

// The unit map window: the `Mapa` panel (ui_map/panel_mapa.h) in an ordinary
// framed window over the main window, with its button bar. Not modal: it
// returns at once and deletes itself when closed; several may be open, each
// with its own tile store, timers and schedule.

class QWidget;

namespace corvane {

class Config;
class DispatchClient;
class Senalizacion;
struct OpcionesMapa;

// `cli` and `cfg` must outlive the window.
QWidget* dialogo_mapa(QWidget* root, DispatchClient& cli, Config& cfg);
// The same with other tile servers or time limits (tests); the map reads only
// the client's signalling state.
QWidget* dialogo_mapa(QWidget* root, Senalizacion& cli, Config& cfg, const OpcionesMapa& opciones);

}  // namespace corvane
