#pragma once

// The logo view: the operator's logo and the station's identity; the whole
// screen is one button back to the radio view.

#include "ui_main/vista.h"

namespace corvane {

class VistaLogo : public VistaPantalla {
public:
    using VistaPantalla::VistaPantalla;

    void construye() override;
};

}  // namespace corvane
