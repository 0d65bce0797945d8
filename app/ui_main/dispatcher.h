#pragma once

// Dispatcher: the console's main window and controller, on the radio shell.
// It sizes and places the window from the stored geometry, asks for the
// first full redraw once the window exists, and on closing stores the
// geometry and ends the program. The screen's views draw through the
// shell's hooks.

#include "core/config.h"
#include "ui_shell/radio_shell.h"

namespace corvane {

class Dispatcher : public RadioShell {
    Q_OBJECT
public:
    explicit Dispatcher(Config& cfg, Opciones opciones = {});

    // Stores the window's width and position as `ventana`, saves the settings
    // (a failure is ignored) and destroys the window 150 ms later.
    void cerrar() override;

    // Width to build with: the stored `ancho`, or 1000 when it is absent or
    // zero, kept within MIN_W … MAX_W.
    static int ancho_inicial(const Config& cfg);

    Config& cfg;

private:
    bool cerrando_ = false;
};

}  // namespace corvane
