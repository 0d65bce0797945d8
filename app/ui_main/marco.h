#pragma once

// What every view shares around the screen and on the radio's body: the
// header (clock, network), the tab row with the connection LED and the
// unread count, the emergency and recorder lights, the push-to-talk
// switch, the network and audio pilots, and the hot zones over the front's
// controls. Made anew by each full redraw, like the views.

#include "ui_main/vista.h"

class QGraphicsEllipseItem;
class QGraphicsPixmapItem;

namespace corvane {

class Marco : public VistaPantalla {
public:
    explicit Marco(Dispatcher& d);

    // Built in three steps, around the view, so that what lies over what
    // stays as it was: the header before the view, the tabs after it, and
    // the body's controls once the shell has drawn its own.
    void construye() override;
    void construye_pestanas();
    void construye_controles();
    void pinta() override;
    // The LEDs made again for a new size.
    void regen_leds();

    TextoItem *t_hora = nullptr, *t_cab = nullptr;
    QGraphicsPathItem *pil_con = nullptr, *pil_act = nullptr;
    QGraphicsEllipseItem *sos_luz = nullptr, *rec_luz = nullptr;
    TextoItem* sos_txt = nullptr;
    QGraphicsPathItem* sw_pista = nullptr;
    QGraphicsEllipseItem* sw_bola = nullptr;
    TextoItem* sw_txt = nullptr;
    QGraphicsPixmapItem* led_item = nullptr;
    TextoItem *t_conex = nullptr, *t_sds_cnt = nullptr;

private:
    void haz_leds();
    void pon_led(int led);
};

}  // namespace corvane
