#pragma once

// The private-call view: the call on the top box, the dial form, the
// half-duplex talk bar, the meters and the unit list.

#include <vector>

#include "ui_main/vista.h"

class QGraphicsEllipseItem;

namespace corvane {

class VistaPrivada : public VistaPantalla {
public:
    using VistaPantalla::VistaPantalla;

    void construye() override;
    void pinta() override;
    Medidores* medidores() override { return &vu; }

    TextoItem *priv_issi = nullptr, *priv_nom = nullptr, *priv_estado = nullptr;
    QGraphicsEllipseItem* priv_luz = nullptr;
    TextoItem* priv_luz_t = nullptr;
    Barra ptt;
    Medidores vu;
    std::vector<TextoItem*> priv_lista;
};

}  // namespace corvane
