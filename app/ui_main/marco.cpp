// The chrome every view shares: header, tab row, lights, switch, pilots and
// the hot zones over the radio front's controls.

#include "ui_main/marco.h"

#include <QGraphicsEllipseItem>
#include <QGraphicsPathItem>
#include <QGraphicsPixmapItem>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <algorithm>

#include "ui_main/dispatcher.h"
#include "ui_main/pintura.h"
#include "ui_shell/artwork.h"

namespace corvane {

using namespace pintura;

// The LED images are remade only when the first one's width differs from the side haz_leds would
// use now. Both places compute that side the same way (Z(30) as an int, never under 14), so the
// two formulas must stay equal or the images would be remade on every redraw.
Marco::Marco(Dispatcher& d) : VistaPantalla(d) {
    // The LEDs are made for the size being drawn, whatever changed it.
    if (d.leds[0].width() != std::max(static_cast<int>(Z(30)), 14)) haz_leds();
}

// The index order is the one pinta uses for the led value: 0 connected, 1 connecting, 2 anything
// else.
void Marco::haz_leds() {
    const int lado = std::max(static_cast<int>(Z(30)), 14);
    d.leds[0] = QPixmap::fromImage(led_img(lado, QColor(54, 200, 92), true));
    d.leds[1] = QPixmap::fromImage(led_img(lado, QColor(224, 150, 20), true));
    d.leds[2] = QPixmap::fromImage(led_img(lado, QColor(120, 128, 138), false));
}

// The offset of minus half the width and height centres the picture on the item's position, set in
// construye_pestanas. The led index is not range-checked here; callers pass 0 to 2.
void Marco::pon_led(int led) {
    const QPixmap& p = d.leds[static_cast<size_t>(led)];
    led_item->setPixmap(p);
    led_item->setOffset(-p.width() / 2.0, -p.height() / 2.0);
}

// The item keeps the shown index plus one in data(0), and the clamp turns that back into an index
// for the new images. For example, the initial 3 becomes index 2. A missing value reads as 0, and
// -1 clamps to 0.
void Marco::regen_leds() {
    haz_leds();
    if (led_item) pon_led(std::clamp(led_item->data(0).toInt() - 1, 0, 2));
}

// ---------------------------------------------------------------- header and tab row

void Marco::construye() {
    // The clock and the header text are only placed here; pinta replaces their text on every
    // status repaint.
    t_hora = texto(X(352), Y(213), hora_local(ctl.ahora(), false), fuente(13), QStringLiteral("#ffffff"),
                   Ancla::w);
    t_cab = texto(X(1006), Y(212), QStringLiteral("TETRA"), fuente(11), QStringLiteral("#ffffff"), Ancla::e);
}

// The tab row is five equal columns across G3. borde(i) is the x of the i-th boundary: G3.x0 for
// i=0 and G3.x1 for i=5. Only the four inner boundaries get a separator line.
void Marco::construye_pestanas() {
    rr(X(G3.x0), Y(G3.y0), X(G3.x1), Y(G3.y1), Z(5), {GALLETA, {}, 1.0, {}});
    auto borde = [](int i) { return G3.x0 + (G3.x1 - G3.x0) * i / 5.0; };
    for (int i = 1; i < 5; ++i) linea(d, borde(i), 506, borde(i), 563, LINEA);

    // vista is set only for tabs that switch the view. Only those can show as active; the others
    // open a menu or a window.
    struct Columna {
        QString icono, etiqueta;
        std::optional<Vista> vista;
        std::function<void()> accion;
    };
    // The click actions capture the Dispatcher itself, not this Marco, so they keep working for as
    // long as the Dispatcher lives.
    Dispatcher& w = d;
    const Columna columnas[5] = {
        {{}, QStringLiteral("Conexión"), std::nullopt, [&w] { w._menu_conexion(); }},
        {QStringLiteral("✉"), QStringLiteral("SDS"), Vista::sds, [&w] { w.ctl._cambia_vista(Vista::sds); }},
        {QStringLiteral("☎"), QStringLiteral("Privada"), Vista::privada,
         [&w] { w.ctl._cambia_vista(Vista::privada); }},
        {QStringLiteral("🗺"), QStringLiteral("Mapa"), std::nullopt, [&w] { w._abrir_mapa(); }},
        {QStringLiteral("⚙"), QStringLiteral("Ajustes"), std::nullopt, [&w] { w._abrir_ajustes(); }},
    };
    for (int i = 0; i < 5; ++i) {
        const Columna& c = columnas[i];
        const double centro = (borde(i) + borde(i + 1)) / 2;
        // Conexión, Mapa and Ajustes have no vista, so they are never drawn as active.
        const bool activa = c.vista && *c.vista == ctl.vista;
        // An invisible rectangle covers the whole column, so a click anywhere in it runs the
        // action, not only a click on the icon or label.
        auto* zona = d.lienzo()->addRect(
            QRectF(QPointF(X(borde(i)), Y(G3.y0)), QPointF(X(borde(i + 1)), Y(G3.y1))), Qt::NoPen, Qt::NoBrush);
        poner_tags(zona, {TAG_UI});
        click(zona, c.accion);
        // The highlight is inset 3 units on each side. It also carries the action, so a click on
        // it is not lost.
        if (activa)
            click(rr(X(borde(i) + 3), Y(502), X(borde(i + 1) - 3), Y(567), Z(5),
                     {QStringLiteral("#e7f0fb"), {}, 1.0, {TAG_UI}}),
                  c.accion);
        // Column 0 shows the connection LED instead of an icon. It starts on the off image with
        // data 3 (index 2 plus one), so pinta swaps the image only when the state differs.
        if (i == 0) {
            led_item = d.lienzo()->addPixmap(d.leds[2]);
            led_item->setOffset(-d.leds[2].width() / 2.0, -d.leds[2].height() / 2.0);
            led_item->setPos(X(centro), Y(521));
            led_item->setData(0, 3);
            poner_tags(led_item, {TAG_UI});
            click(led_item, c.accion);
        } else {
            click(texto(X(centro), Y(521), c.icono, fuente(17, activa ? Peso::bold : Peso::normal),
                        activa ? QStringLiteral("#0b4f9e") : QString(AZUL), Ancla::centro, {TAG_UI}),
                  c.accion);
        }
        auto* etiqueta =
            texto(X(centro), Y(553), c.etiqueta, fuente(10, activa ? Peso::bold : Peso::normal),
                  activa ? QStringLiteral("#0b4f9e") : QString(TXT_GRIS), Ancla::centro, {TAG_UI});
        click(etiqueta, c.accion);
        // t_conex and t_sds_cnt are the only items of the row that pinta changes later. The unread
        // count sits up and to the right of the SDS icon, empty until the first repaint.
        if (i == 0) t_conex = etiqueta;
        if (i == 1) {
            t_sds_cnt = texto(X(centro + 22), Y(512), QString(), fuente(9, Peso::bold), ROJO, Ancla::centro,
                              {TAG_UI});
            click(t_sds_cnt, c.accion);
        }
    }
}

// ---------------------------------------------------------------- the radio's body

void Marco::construye_controles() {
    // The hot zones are drawn with no pen and no brush, so they stay invisible over the controls
    // already drawn on the radio's front and only catch clicks.
    Dispatcher& w = d;
    auto zona_circulo = [this](double x0, double y0, double x1, double y1, std::function<void()> accion) {
        auto* z = d.lienzo()->addEllipse(QRectF(QPointF(X(x0), Y(y0)), QPointF(X(x1), Y(y1))), Qt::NoPen,
                                         Qt::NoBrush);
        poner_tags(z, {TAG_UI});
        click(z, std::move(accion));
    };
    auto zona_rr = [this](double x0, double y0, double x1, double y1, double r, std::function<void()> accion) {
        click(rr(X(x0), Y(y0), X(x1), Y(y1), r, {{}, {}, 1.0, {TAG_UI}}), std::move(accion));
    };
    auto zona_rect = [this](double x0, double y0, double x1, double y1, std::function<void()> accion) {
        auto* z = d.lienzo()->addRect(QRectF(QPointF(X(x0), Y(y0)), QPointF(X(x1), Y(y1))), Qt::NoPen,
                                      Qt::NoBrush);
        poner_tags(z, {TAG_UI});
        click(z, std::move(accion));
    };
    const QString gris_tecla = QStringLiteral("#9aa0a6");

    zona_circulo(130, 183, 214, 267, [&w] { w._menu_conexion(); });
    zona_circulo(1138, 180, 1224, 266, [&w] { w.ctl._emergencia(); });
    zona_rr(1132, 300, 1230, 355, Z(20), [&w] { w.ctl._toggle_unidades(); });
    texto(X(1181), Y(368), QStringLiteral("UNIDADES"), fuente(8), gris_tecla);
    zona_rr(1132, 395, 1230, 450, Z(20), [&w] { w._menu_grabar(); });
    texto(X(1181), Y(463), QStringLiteral("GRABADORA"), fuente(8), gris_tecla);
    zona_rect(455, 645, 560, 705, [&w] { w._abrir_datos(); });
    zona_rect(565, 645, 670, 705, [&w] { w._ver_grabaciones(); });
    zona_rr(1133, 480, 1230, 615, Z(8), [&w] { w.ctl._toggle_logo(); });

    // The emergency and recorder lights start with no fill; pinta colours them.
    sos_luz = circulo(d, 1210, 186, 1230, 206, {});
    sos_txt = texto(X(1180), Y(278), QString(), fuente(11, Peso::bold), ROJO);
    rec_luz = circulo(d, 1140, 404, 1156, 420, {});

    texto(X(867), Y(646), QStringLiteral("MODO PTT"), fuente(8, Peso::bold), QStringLiteral("#8a9099"));
    sw_pista = rr(X(826), Y(655), X(908), Y(681), Z(13),
                  {QStringLiteral("#20242a"), QStringLiteral("#3a4048"), std::max(Z(1), 1.0), {TAG_UI}});
    sw_bola = circulo(d, 829, 658, 853, 678, QStringLiteral("#dfe3e8"), QStringLiteral("#9aa0a6"));
    poner_tags(sw_bola, {TAG_UI});
    sw_txt = texto(X(867), Y(696), QString(), fuente(9, Peso::bold), QStringLiteral("#c9ccd1"), Ancla::centro,
                   {TAG_UI});
    // The track, the ball and the caption share one action, so a click on any part toggles the
    // push-to-talk mode.
    for (QGraphicsItem* i : {static_cast<QGraphicsItem*>(sw_pista), static_cast<QGraphicsItem*>(sw_bola),
                             static_cast<QGraphicsItem*>(sw_txt)})
        click(i, [&w] { w.ctl._toggle_modo_ptt(); });

    pil_con = rr(X(128), Y(335), X(170), Y(347), Z(3), {QStringLiteral("#1d2a3d"), {}, 1.0, {}});
    pil_act = rr(X(178), Y(335), X(220), Y(347), Z(3), {QStringLiteral("#1d3326"), {}, 1.0, {}});
    texto(X(149), Y(377), QStringLiteral("RED"), fuente(8), gris_tecla);
    texto(X(199), Y(377), QStringLiteral("AUDIO"), fuente(8), gris_tecla);
}

// ---------------------------------------------------------------- status repaint

void Marco::pinta() {
    // par flips every half second. The recorder light uses it to blink.
    const bool par = medio_segundo_par(ctl.ahora());
    pon_texto(t_hora, hora_local(ctl.ahora(), false));

    // The state is compared with CONNECTED, CONNECTING and the literal "error". Any other value
    // counts as no connection and keeps the LED off.
    const std::string estado = cli.estado();
    QString cab, pil;
    int led = 2;
    if (estado == CONNECTED) {
        // An ISSI of 0 means none is known, so the header shows EN LÍNEA instead of a number.
        const int64_t propio = cli.issi.load();
        cab = propio ? QStringLiteral("TETRA · ISSI %1").arg(propio) : QStringLiteral("TETRA · EN LÍNEA");
        led = 0;
        pil = QStringLiteral("#2f9e44");
    } else if (estado == CONNECTING) {
        cab = QStringLiteral("TETRA · CONECTANDO");
        led = 1;
        pil = QStringLiteral("#c58b00");
    } else if (estado == "error") {
        cab = QStringLiteral("TETRA · ERROR");
        pil = QStringLiteral("#5a1f1f");
    } else {
        cab = QStringLiteral("TETRA · SIN CONEXIÓN");
        pil = QStringLiteral("#1d2a3d");
    }
    pon_texto(t_cab, cab);
    // The LED picture changes only when the state's index differs from the one stored (plus one)
    // in data(0), which keeps each repaint cheap.
    if (led_item && led_item->data(0).toInt() != led + 1) {
        pon_led(led);
        led_item->setData(0, led + 1);
    }
    pon_texto(t_conex, QStringLiteral("Conexión"));
    pon_relleno(pil_con, pil);

    // The activity light on the body shows in every view.
    const bool tx = cli.tx_activo.load();
    // Transmitting wins over receiving: if both are true the light shows the transmit colour.
    const bool rx = cli.rx().has_value();
    pon_relleno(pil_act, tx   ? QStringLiteral("#8f2b25")
                         : rx ? QStringLiteral("#2f9e44")
                              : QStringLiteral("#1d3326"));

    const bool momentaneo = ctl.momentaneo();
    // The ball sits on the left in momentary mode and on the right in hold mode. setRect is called
    // only when the rectangle actually changes.
    if (sw_bola) {
        const QRectF bola = momentaneo ? QRectF(QPointF(X(829), Y(658)), QPointF(X(853), Y(678)))
                                       : QRectF(QPointF(X(881), Y(658)), QPointF(X(905), Y(678)));
        if (sw_bola->rect() != bola) sw_bola->setRect(bola);
    }
    pon_relleno(sw_pista, momentaneo ? QStringLiteral("#20242a") : QStringLiteral("#1e4d2b"));
    pon_texto(sw_txt, momentaneo ? QStringLiteral("PUSH · mantener") : QStringLiteral("HOLD · toque/toque"));
    pon_color(sw_txt, momentaneo ? QStringLiteral("#c9ccd1") : QStringLiteral("#7ee39b"));

    const bool sos = cli.emergencia.load();
    pon_relleno(sos_luz, sos ? QString(ROJO) : QString());
    pon_texto(sos_txt, sos ? QStringLiteral("EMERGENCIA") : QString());

    QString rec;
    // With recording off, the light gets the empty fill. With recording set but not running, it
    // shows a steady dark colour. While recording, it alternates between ROJO and the empty fill
    // with par.
    if (d.cfg.audio.modo_grabacion() != "off") rec = !cli.grabando() ? QStringLiteral("#5a1f1f") : par ? ROJO : "";
    pon_relleno(rec_luz, rec);

    // An unread count of 0 shows no text at all, not "0".
    const int sin_leer = ctl.sds_sin_leer();
    pon_texto(t_sds_cnt, sin_leer ? QString::number(sin_leer) : QString());
}

}  // namespace corvane
