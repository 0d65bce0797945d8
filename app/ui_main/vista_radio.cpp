// The radio view, the status repaint shared by every view, the log and unit
// panels, the meters and the hot zones over the radio front's controls.

#include <QCoreApplication>
#include <QDateTime>
#include <QFontMetricsF>
#include <QGraphicsEllipseItem>
#include <QGraphicsLineItem>
#include <QGraphicsPathItem>
#include <QGraphicsPixmapItem>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QPen>
#include <QTimer>
#include <cmath>
#include <filesystem>

#include "core/comun/diagnostico.h"
#include "platform/sistema.h"
#include "ui_main/dispatcher.h"
#include "ui_main/pintura.h"
#include "ui_shell/segundo_plano.h"

namespace corvane {

using namespace pintura;

namespace {

constexpr const char* SEG_APAGADO = "#e5e9ef";
// Play marks of the log: ready, playing (with its progress), file gone.
constexpr const char* MARCA_LISTA = "#8fb8e8";
constexpr const char* MARCA_VIVA = "#7ee39b";
constexpr const char* MARCA_AUSENTE = "#566f91";
constexpr double COMPROBAR_S = 5.0;

// Which of the files exist (a stat each); run off the user-interface thread.
std::vector<std::pair<std::string, bool>> existen(const std::vector<std::string>& archivos) {
    std::vector<std::pair<std::string, bool>> r;
    for (const auto& a : archivos) {
        std::error_code ec;
        const auto estado = std::filesystem::status(platform::ruta_de_utf8(a), ec);
        if (estado.type() == std::filesystem::file_type::not_found)
            r.emplace_back(a, false);
        else if (!ec)  // a look that fails says nothing either way
            r.emplace_back(a, true);
    }
    return r;
}

}  // namespace

// ---------------------------------------------------------------- drawing

void Dispatcher::_panel(const QString& titulo) {
    rr(X(LOG.x0), Y(LOG.y0), X(LOG.x1), Y(LOG.y1), Z(6), {LOG_FONDO, LOG_BORDE, std::max(Z(1), 1.0), {}});
    t_panel_titulo =
        texto(X((LOG.x0 + LOG.x1) / 2.0), Y(248), titulo, fuente(10, Peso::bold), QStringLiteral("#8fb8e8"));
    linea(*this, LOG.x0 + 10, 260, LOG.x1 - 10, 260, LOG_BORDE);
}

void Dispatcher::_vista_radio() {
    g1_fondo = rr(X(G1.x0), Y(G1.y0), X(G1.x1), Y(G1.y1), Z(5), {GALLETA, {}, 1.0, {TAG_UI}});
    click(g1_fondo, [this] { ctl._reconoce_emergencia(); });
    leyenda_issi_ =
        texto(X(374), Y(250), QStringLiteral("EQUIPO QUE HABLA · ISSI"), fuente(11), TXT_GRIS, Ancla::w);
    t_issi = texto(X(374), Y(276), QStringLiteral("—"), fuente(26, Peso::bold), TXT, Ancla::w);
    t_issi_nom = texto(X(578), Y(278), QString(), fuente(18, Peso::bold), AZUL, Ancla::w);
    nombre_puesto_.reset();
    t_estado = texto(X(374), Y(301), QStringLiteral("Sin actividad"), fuente(15), TXT_GRIS, Ancla::w);
    linea(*this, 748, 244, 748, 302, LINEA);
    luz_rx = circulo(*this, 770, 261, 796, 287, LUZ_APAGADA);
    t_rx = texto(X(783), Y(274), QStringLiteral("RX"), fuente(10, Peso::bold), SIGNO_APAGADO);

    rr(X(G2.x0), Y(G2.y0), X(G2.x1), Y(G2.y1), Z(5), {GALLETA, {}, 1.0, {}});
    barra_estado = rectangulo(*this, 356, 326, 363, 480, AZUL);
    texto(X(374), Y(340), QStringLiteral("GRUPO · GSSI"), fuente(11), TXT_GRIS, Ancla::w);
    t_gssi = texto(X(374), Y(366), QStringLiteral("—"), fuente(21, Peso::bold), TXT, Ancla::w);
    t_tgnom = texto(X(374), Y(392), QString(), fuente(15), AZUL, Ancla::w);
    auto* atras =
        texto(X(648), Y(345), QStringLiteral("◀"), fuente(18, Peso::bold), AZUL, Ancla::centro, {TAG_UI});
    auto* adelante =
        texto(X(690), Y(345), QStringLiteral("▶"), fuente(18, Peso::bold), AZUL, Ancla::centro, {TAG_UI});
    click(atras, [this] { ctl._cambia_tg(-1); });
    click(adelante, [this] { ctl._cambia_tg(+1); });
    t_scan =
        texto(X(669), Y(372), QStringLiteral("SCAN"), fuente(10, Peso::bold), VERDE, Ancla::centro, {TAG_UI});
    click(t_scan, [this] { ctl._toggle_scan(); });

    ptt_caja = rr(X(374), Y(410), X(700), Y(470), Z(6), {QStringLiteral("#eef2f7"), LINEA, 1.0, {TAG_UI}});
    ptt_txt = texto(X(537), Y(440), QStringLiteral("PULSA PARA HABLAR"), fuente(15, Peso::bold), TXT_GRIS,
                    Ancla::centro, {TAG_UI});
    mantener({ptt_caja, ptt_txt}, [this](bool pulsado) { ctl._ptt_raton(pulsado); });

    linea(*this, 707, 338, 707, 468, LINEA);
    texto(X(716), Y(345), QStringLiteral("TX"), fuente(11), TXT_GRIS, Ancla::w);
    texto(X(716), Y(385), QStringLiteral("RX"), fuente(11), TXT_GRIS, Ancla::w);
    vu_tx = _vu(716, 352, 808, 364);
    vu_rx = _vu(716, 392, 808, 404);
    t_tot = texto(X(716), Y(425), QString(), fuente(12, Peso::bold), ROJO, Ancla::w);
    const bool mudo = cli.muted();
    t_mute = texto(X(716), Y(450), mudo ? QStringLiteral("🔇 silenciado") : QStringLiteral("🔊 audio"),
                   fuente(11), mudo ? ROJO : TXT_GRIS, Ancla::w, {TAG_UI});
    click(t_mute, [this] { ctl._toggle_mute(); });

    const bool unidades = ctl.panel == Panel::unidades;
    _panel(unidades ? QStringLiteral("UNIDADES") : QStringLiteral("REGISTRO"));
    const double x = X(LOG.x0 + 12);
    if (!unidades) {
        for (int y = 272; y < LOG.y1 - 20 && log_items.size() < 14; y += 32) {
            const size_t fila = log_items.size();
            log_items.emplace_back(
                texto(x, Y(y), QString(), fuente(10), QStringLiteral("#dbe6f5"), Ancla::w),
                texto(x, Y(y + 15), QString(), fuente(8), QStringLiteral("#7fa0c8"), Ancla::w));
            auto* marca = texto(X(LOG.x1 - 10), Y(y + 7), QString(), fuente(11, Peso::bold), MARCA_LISTA,
                                Ancla::e, {TAG_UI});
            click(marca, [this, fila] { ctl._repite(fila); });
            log_marcas.push_back(marca);
            auto* avance = rectangulo(*this, LOG.x0 + 12, y + 22, LOG.x0 + 12, y + 24, MARCA_VIVA);
            avance->setVisible(false);
            log_avance.push_back(avance);
        }
    } else {
        for (int y = 272; y < LOG.y1 - 32 && uni_items.size() < 18; y += 27)
            uni_items.emplace_back(
                texto(x, Y(y), QString(), fuente(10), QStringLiteral("#dbe6f5"), Ancla::w),
                texto(x, Y(y + 12), QString(), fuente(8), QStringLiteral("#7fa0c8"), Ancla::w));
        auto* mas = texto(X((LOG.x0 + LOG.x1) / 2.0), Y(LOG.y1 - 14), QStringLiteral("MÁS DETALLE ▸"),
                          fuente(9, Peso::bold), QStringLiteral("#8fb8e8"), Ancla::centro, {TAG_UI});
        click(mas, [this] { _abrir_unidades(); });
    }
}

void Dispatcher::dibujar_controles_extra() {
    auto zona_circulo = [this](double x0, double y0, double x1, double y1, std::function<void()> accion) {
        auto* z =
            cv->addEllipse(QRectF(QPointF(X(x0), Y(y0)), QPointF(X(x1), Y(y1))), Qt::NoPen, Qt::NoBrush);
        poner_tags(z, {TAG_UI});
        click(z, std::move(accion));
    };
    auto zona_rr = [this](double x0, double y0, double x1, double y1, double r,
                          std::function<void()> accion) {
        click(rr(X(x0), Y(y0), X(x1), Y(y1), r, {{}, {}, 1.0, {TAG_UI}}), std::move(accion));
    };
    auto zona_rect = [this](double x0, double y0, double x1, double y1, std::function<void()> accion) {
        auto* z = cv->addRect(QRectF(QPointF(X(x0), Y(y0)), QPointF(X(x1), Y(y1))), Qt::NoPen, Qt::NoBrush);
        poner_tags(z, {TAG_UI});
        click(z, std::move(accion));
    };
    const QString gris_tecla = QStringLiteral("#9aa0a6");

    zona_circulo(130, 183, 214, 267, [this] { _menu_conexion(); });
    zona_circulo(1138, 180, 1224, 266, [this] { ctl._emergencia(); });
    zona_rr(1132, 300, 1230, 355, Z(20), [this] { ctl._toggle_unidades(); });
    texto(X(1181), Y(368), QStringLiteral("UNIDADES"), fuente(8), gris_tecla);
    zona_rr(1132, 395, 1230, 450, Z(20), [this] { _menu_grabar(); });
    texto(X(1181), Y(463), QStringLiteral("GRABADORA"), fuente(8), gris_tecla);
    zona_rect(455, 645, 560, 705, [this] { _abrir_datos(); });
    zona_rect(565, 645, 670, 705, [this] { _ver_grabaciones(); });
    zona_rr(1133, 480, 1230, 615, Z(8), [this] { ctl._toggle_logo(); });

    sos_luz = circulo(*this, 1210, 186, 1230, 206, {});
    sos_txt = texto(X(1180), Y(278), QString(), fuente(11, Peso::bold), ROJO);
    rec_luz = circulo(*this, 1140, 404, 1156, 420, {});

    texto(X(867), Y(646), QStringLiteral("MODO PTT"), fuente(8, Peso::bold), QStringLiteral("#8a9099"));
    sw_pista = rr(X(826), Y(655), X(908), Y(681), Z(13),
                  {QStringLiteral("#20242a"), QStringLiteral("#3a4048"), std::max(Z(1), 1.0), {TAG_UI}});
    sw_bola = circulo(*this, 829, 658, 853, 678, QStringLiteral("#dfe3e8"), QStringLiteral("#9aa0a6"));
    poner_tags(sw_bola, {TAG_UI});
    sw_txt = texto(X(867), Y(696), QString(), fuente(9, Peso::bold), QStringLiteral("#c9ccd1"), Ancla::centro,
                   {TAG_UI});
    for (QGraphicsItem* i : {static_cast<QGraphicsItem*>(sw_pista), static_cast<QGraphicsItem*>(sw_bola),
                             static_cast<QGraphicsItem*>(sw_txt)})
        click(i, [this] { ctl._toggle_modo_ptt(); });

    pil_con = rr(X(128), Y(335), X(170), Y(347), Z(3), {QStringLiteral("#1d2a3d"), {}, 1.0, {}});
    pil_act = rr(X(178), Y(335), X(220), Y(347), Z(3), {QStringLiteral("#1d3326"), {}, 1.0, {}});
    texto(X(149), Y(377), QStringLiteral("RED"), fuente(8), gris_tecla);
    texto(X(199), Y(377), QStringLiteral("AUDIO"), fuente(8), gris_tecla);

    _pinta_registro();
    _pinta_estado();
}

void Dispatcher::haz_leds() {
    const int lado = std::max(static_cast<int>(Z(30)), 14);
    leds[0] = QPixmap::fromImage(led_img(lado, QColor(54, 200, 92), true));
    leds[1] = QPixmap::fromImage(led_img(lado, QColor(224, 150, 20), true));
    leds[2] = QPixmap::fromImage(led_img(lado, QColor(120, 128, 138), false));
}

void Dispatcher::regen_leds() {
    haz_leds();
    if (led_item) {
        const QPixmap& p = leds[static_cast<size_t>(std::clamp(led_item->data(0).toInt() - 1, 0, 2))];
        led_item->setPixmap(p);
        led_item->setOffset(-p.width() / 2.0, -p.height() / 2.0);
    }
    // Texts cut to fit were cut for the fonts of before the drag.
    nombre_puesto_.reset();
    estado_crudo_.clear();
    _pinta_registro();
    _pinta_estado();
    // After a corner drag only positions were scaled: embedded fields need
    // their new size, which only a full redraw gives them.
    if (!_widgets.empty() && !_redim) _render_job->start(0);
}

// ---------------------------------------------------------------- status repaint

void Dispatcher::_pinta_estado() {
    const QDateTime ahora = QDateTime::currentDateTime();
    const bool par = medio_segundo_par(ctl.ahora());
    pon_texto(t_hora, ahora.toString(QStringLiteral("HH:mm")));

    const std::string estado = cli.estado();
    QString cab, pil;
    int led = 2;
    if (estado == CONNECTED) {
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
    if (led_item && led_item->data(0).toInt() != led + 1) {
        const QPixmap& p = leds[static_cast<size_t>(led)];
        led_item->setPixmap(p);
        led_item->setOffset(-p.width() / 2.0, -p.height() / 2.0);
        led_item->setData(0, led + 1);
    }
    pon_texto(t_conex, QStringLiteral("Conexión"));
    pon_relleno(pil_con, pil);

    // The activity light on the body shows in every view.
    const bool tx = cli.tx_activo.load();
    const bool rx = cli.rx().has_value();
    pon_relleno(pil_act, tx   ? QStringLiteral("#8f2b25")
                         : rx ? QStringLiteral("#2f9e44")
                              : QStringLiteral("#1d3326"));
    if (!cerrando_ && !medidores_->isActive() && !ctl.medidores_quietos()) {
        _tick_vu();
        medidores_->start();
    }

    switch (ctl.vista) {
        case Vista::radio:
            _pinta_radio();
            _pinta_marcas();
            // The unit list changes with the server's messages, not the log.
            if (!uni_items.empty() && cli.lista_unidades() != unidades_pintadas_) _pinta_unidades();
            break;
        case Vista::sds:
            _pinta_sds();
            break;
        case Vista::privada:
            _pinta_privada();
            break;
        case Vista::logo:
            break;
    }

    const bool momentaneo = ctl.momentaneo();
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
    if (cfg.audio.modo_grabacion() != "off")
        rec = !cli.grabando() ? QStringLiteral("#5a1f1f") : par ? ROJO : "";
    pon_relleno(rec_luz, rec);

    const int sin_leer = ctl.sds_sin_leer();
    pon_texto(t_sds_cnt, sin_leer ? QString::number(sin_leer) : QString());
}

void Dispatcher::_pinta_radio() {
    if (!t_issi) return;
    const bool par = medio_segundo_par(ctl.ahora());
    const bool tx = cli.tx_activo.load();
    const auto rx = cli.rx();
    const Llamada ll = cli.llamada();

    QString issi = QStringLiteral("—"), nombre, estado = QStringLiteral("Sin actividad"), luz = LUZ_APAGADA,
            letra = QStringLiteral("RX");
    QString c_estado = TXT_GRIS, c_letra = SIGNO_APAGADO, barra = AZUL;
    if (tx) {
        issi = QString::number(cli.issi.load());
        if (auto p = cfg.actual()) nombre = QString::fromStdString(p->callsign);
        estado = QStringLiteral("Transmitiendo");
        c_estado = ROJO;
        luz = QStringLiteral("#f5d9d7");
        letra = QStringLiteral("TX");
        c_letra = ROJO;
        barra = ROJO;
    } else if (rx) {
        issi = QString::number(rx->source);
        nombre = QString::fromStdString(ctl.nombre_issi(rx->source, rx->callsign));
        estado = QStringLiteral("Recibiendo");
        c_estado = VERDE;
        luz = QStringLiteral("#d8f0dd");
        c_letra = VERDE;
        barra = VERDE;
    } else if (ll.activa) {
        estado = QStringLiteral("Llamada privada ") +
                 (ll.callsign ? QString::fromStdString(*ll.callsign) : QString::number(ll.issi));
        c_estado = AZUL;
    }
    QString g1 = GALLETA, c_issi = TXT;
    if (const auto& e = ctl.emergencia_vigente()) {
        g1 = par ? QStringLiteral("#ff9f1a") : QStringLiteral("#ffe0b0");
        issi = QString::number(e->issi);
        c_issi = QStringLiteral("#7a2e00");
        nombre = QString::fromStdString(ctl.nombre_issi(e->issi, std::nullopt));
        estado =
            QStringLiteral("⚠ EMERGENCIA — ") +
            (e->texto.empty() ? QStringLiteral("alarma") : primeros(QString::fromStdString(e->texto), 38));
        c_estado = QStringLiteral("#7a2e00");
        luz = QStringLiteral("#ffffff");
        letra = QStringLiteral("SOS");
        c_letra = ROJO;
        barra = QStringLiteral("#ff7a00");
    }
    pon_relleno(g1_fondo, g1);
    pon_texto(t_issi, issi);
    pon_color(t_issi, c_issi);
    _pon_indicativo(nombre);
    // The activity line stops at the divider, whatever the alarm's text.
    if (estado != estado_crudo_) {
        estado_crudo_ = estado;
        pon_texto(t_estado, cabe_en(una_linea(estado), t_estado->font(), X(740) - t_estado->pos().x()));
    }
    pon_color(t_estado, c_estado);
    pon_relleno(luz_rx, luz);
    pon_texto(t_rx, letra);
    pon_color(t_rx, c_letra);
    pon_relleno(barra_estado, barra);

    const auto tg = ctl.tg_activo();
    pon_texto(t_gssi, tg ? QString::number(*tg) : QStringLiteral("—"));
    // A name from the server's catalogue may be of any length: it stops at
    // the bar's edge.
    pon_texto(t_tgnom, cabe_en(una_linea(acota(QString::fromStdString(ctl.nombre_tg(tg)), X(700) - X(374))),
                               t_tgnom->font(), X(700) - t_tgnom->pos().x()));

    if (const int64_t hang = ctl._hang_restante(); hang > 0) {
        pon_texto(t_scan, QStringLiteral("⏸ %1s").arg(hang));
        pon_color(t_scan, AMBAR);
    } else {
        pon_texto(t_scan, ctl.scan ? QStringLiteral("SCAN") : QStringLiteral("1 TG"));
        pon_color(t_scan, ctl.scan ? VERDE : TXT_GRIS);
    }

    QString relleno, borde, texto_barra, c_barra;
    if (tx) {
        relleno = QStringLiteral("#fbe9e7");
        borde = ROJO;
        texto_barra = QStringLiteral("● TRANSMITIENDO");
        c_barra = ROJO;
    } else if (rx) {
        relleno = QStringLiteral("#f2f4f7");
        borde = LINEA;
        texto_barra = QStringLiteral("🔒 RECIBIENDO — espera");
        c_barra = TXT_GRIS;
    } else if (!cli.conectado()) {
        relleno = QStringLiteral("#f2f4f7");
        borde = LINEA;
        texto_barra = QStringLiteral("SIN CONEXIÓN");
        c_barra = TXT_GRIS;
    } else {
        relleno = QStringLiteral("#eef7ee");
        borde = VERDE;
        texto_barra =
            ctl.momentaneo() ? QStringLiteral("PULSA PARA HABLAR") : QStringLiteral("TOCA PARA HABLAR");
        if (const int vk = hook.vk; vk != 0)
            texto_barra += QStringLiteral(" (%1)").arg(QString::fromStdString(nombre_tecla(vk)));
        c_barra = VERDE;
    }
    pon_relleno(ptt_caja, relleno);
    pon_borde(ptt_caja, borde);
    pon_texto(ptt_txt, texto_barra);
    pon_color(ptt_txt, c_barra);

    const int64_t restante = cli.tx_restante.load();
    if (tx && restante > 0) {
        const bool aviso = restante <= 10;
        pon_texto(t_tot,
                  QStringLiteral("TOT %1s").arg(restante) + (aviso ? QStringLiteral(" ⚠") : QString()));
        pon_color(t_tot, aviso ? (par ? ROJO : AMBAR) : TXT_GRIS);
    } else {
        pon_texto(t_tot, QString());
    }

    const bool mudo = cli.muted();
    pon_texto(t_mute, mudo ? QStringLiteral("🔇 silenciado") : QStringLiteral("🔊 audio"));
    pon_color(t_mute, mudo ? ROJO : TXT_GRIS);
}

void Dispatcher::_pon_indicativo(const QString& texto_nombre) {
    if (!t_issi_nom) return;
    // Whatever its length, no more of it than the wider box could show.
    const QString t = una_linea(acota(texto_nombre, X(742) - X(530)));
    if (nombre_puesto_ && nombre_puesto_->first == t && nombre_puesto_->second == sc) return;
    nombre_puesto_ = std::make_pair(t, sc);
    if (t.isEmpty()) {
        t_issi_nom->setText(QString());
        return;
    }
    const double libre = X(742) - X(560);
    for (int tam : {24, 22, 20, 18, 16, 14}) {
        const QFont& f = fuente(tam, Peso::bold);
        if (QFontMetricsF(f).horizontalAdvance(t) <= libre) {
            ligar_fuente(t_issi_nom, f);
            t_issi_nom->set_ancla(Ancla::w);
            t_issi_nom->setPos(X(560), Y(278));
            t_issi_nom->setText(t);
            return;
        }
    }
    // Too long for any size: cut, on the caption's line, clear of the light.
    const QFont& f = fuente(15, Peso::bold);
    ligar_fuente(t_issi_nom, f);
    t_issi_nom->set_ancla(Ancla::e);
    t_issi_nom->setPos(X(742), Y(250));
    // Where the caption is wider than it was drawn for (other fonts), the
    // name starts after it.
    const double desde =
        std::max(X(530), leyenda_issi_ ? leyenda_issi_->sceneBoundingRect().right() + Z(8) : 0.0);
    t_issi_nom->setText(cabe_en(t, f, X(742) - desde));
}

// ---------------------------------------------------------------- panels

void Dispatcher::pon_fila(TextoItem* t, const QString& s, std::optional<double> hasta) {
    // At small widths the smallest font is wider than the panel's share:
    // a row never runs past the panel.
    if (t) pon_texto(t, cabe_en(s, t->font(), hasta.value_or(X(LOG.x1 - 6)) - t->pos().x()));
}

void Dispatcher::_pinta_registro() {
    if (ctl.panel == Panel::unidades) {
        _pinta_unidades();
        return;
    }
    for (size_t i = 0; i < log_items.size(); ++i) {
        auto [arriba, abajo] = log_items[i];
        if (i >= ctl.registro.size()) {
            pon_texto(arriba, QString());
            pon_texto(abajo, QString());
            continue;
        }
        const EntradaRegistro& e = ctl.registro[i];
        const QString hora = hora_local(e.ts);
        if (e.tipo == "rx") {
            QString nombre = QString::fromStdString(ctl.nombre_issi(e.issi, e.callsign));
            if (nombre.isEmpty()) nombre = QString::number(e.issi);
            // A recorded reception keeps the row's end for its play mark.
            std::optional<double> hasta;
            if (e.archivo && i < log_marcas.size())
                hasta = X(LOG.x1 - 10) -
                        QFontMetricsF(log_marcas[i]->font()).horizontalAdvance(QStringLiteral("▶")) - Z(6);
            pon_fila(arriba, una_linea(nombre) + QStringLiteral(" · %1s").arg(e.seg), hasta);
            pon_fila(abajo, hora + QStringLiteral("  TG %1").arg(e.gssi));
        } else if (e.tipo == "sds") {
            pon_fila(arriba, QStringLiteral("✉ %1").arg(e.issi));
            pon_fila(abajo, primeros(una_linea(QString::fromStdString(e.texto)), 26));
        } else {
            pon_fila(arriba, QStringLiteral("⚠ aviso"));
            pon_fila(abajo, primeros(una_linea(QString::fromStdString(e.texto)), 26));
        }
    }
    comprueba_grabaciones();
    _pinta_marcas();
}

void Dispatcher::_pinta_marcas() {
    if (log_marcas.empty()) return;
    const EstadoRepeticion rep = cli.repeticion();
    for (size_t i = 0; i < log_marcas.size(); ++i) {
        TextoItem* marca = log_marcas[i];
        QGraphicsRectItem* avance = i < log_avance.size() ? log_avance[i] : nullptr;
        const EntradaRegistro* e = i < ctl.registro.size() ? &ctl.registro[i] : nullptr;
        const bool grabada = e && ctl.panel == Panel::registro && e->tipo == "rx" && e->archivo;
        const bool ausente = grabada && ctl.grabaciones_ausentes.count(*e->archivo);
        const bool sonando = grabada && !ausente && rep.activa && rep.archivo == *e->archivo;
        pon_texto(marca, !grabada ? QString() : sonando ? QStringLiteral("■") : QStringLiteral("▶"));
        pon_color(marca, ausente ? MARCA_AUSENTE : sonando ? MARCA_VIVA : MARCA_LISTA);
        QString ayuda;
        if (ausente)
            ayuda = QStringLiteral("Grabación no encontrada: %1")
                        .arg(texto_ruta(platform::ruta_de_utf8(*e->archivo).filename()))
                        .toHtmlEscaped();
        else if (grabada)
            ayuda =
                sonando ? QStringLiteral("Parar la repetición") : QStringLiteral("Repetir esta grabación");
        if (marca->toolTip() != ayuda) marca->setToolTip(ayuda);
        // A mark for a file that is gone does nothing (Consola::_repite).
        marca->setCursor(grabada && !ausente ? Qt::PointingHandCursor : Qt::ArrowCursor);
        if (avance) {
            avance->setVisible(sonando);
            if (sonando) {
                // Just under the row's lower line, whatever the fonts' sizes.
                const double x0 = X(LOG.x0 + 12), x1 = X(LOG.x1 - 10);
                const double y0 = i < log_items.size() && log_items[i].second
                                      ? log_items[i].second->sceneBoundingRect().bottom()
                                      : avance->rect().top();
                const QRectF r(x0, y0, (x1 - x0) * std::clamp(rep.progreso, 0.0, 1.0), std::max(Z(2), 1.5));
                if (avance->rect() != r) avance->setRect(r);
            }
        }
    }
    if (ctl.monotono() - comprobado_ > COMPROBAR_S) comprueba_grabaciones();
}

void Dispatcher::comprueba_grabaciones() {
    if (ctl.panel != Panel::registro || log_marcas.empty()) return;
    std::vector<std::string> archivos;
    for (size_t i = 0; i < log_marcas.size() && i < ctl.registro.size(); ++i)
        if (ctl.registro[i].archivo) archivos.push_back(*ctl.registro[i].archivo);
    if (archivos.empty()) return;
    if (comprobando_) {
        recomprobar_ = true;
        return;
    }
    comprobando_ = true;
    comprobado_ = ctl.monotono();
    const bool lanzada = en_segundo_plano(
        this, "grabaciones", [archivos = std::move(archivos)] { return existen(archivos); },
        [this](const std::vector<std::pair<std::string, bool>>& r) {
            comprobando_ = false;
            bool cambia = false;
            for (const auto& [archivo, hay] : r) cambia = ctl.pon_presencia(archivo, hay) || cambia;
            if (cambia) _pinta_marcas();
            if (std::exchange(recomprobar_, false)) comprueba_grabaciones();
        });
    if (!lanzada) comprobando_ = false;
}

void Dispatcher::_pinta_unidades() {
    const auto lista = cli.lista_unidades();
    unidades_pintadas_ = lista;
    for (size_t i = 0; i < uni_items.size(); ++i) {
        auto [arriba, abajo] = uni_items[i];
        if (!lista || i >= lista->size()) {
            pon_texto(arriba, QString());
            pon_texto(abajo, QString());
            continue;
        }
        const Unidad& u = (*lista)[i];
        const QString nombre = QString::fromStdString(ctl.nombre_issi(u.issi, u.callsign));
        pon_fila(arriba, primeros(una_linea(QString::number(u.issi) + QStringLiteral("  ") + nombre), 26));
        QStringList grupos;
        for (size_t g = 0; g < u.groups.size() && g < 3; ++g) grupos << QString::number(u.groups[g]);
        const QString de = QString::fromStdString(origen(u.hotspot.value_or("")));
        pon_fila(abajo, primeros(una_linea(grupos.join(QStringLiteral(", ")) + QStringLiteral(" · ") + de), 30));
    }
}

// ---------------------------------------------------------------- meters

std::vector<QGraphicsRectItem*> Dispatcher::_vu(double x0, double y0, double x1, double y1) {
    std::vector<QGraphicsRectItem*> segs;
    const double paso = (x1 - x0) / VU_SEG;
    for (int i = 0; i < VU_SEG; ++i)
        segs.push_back(
            rectangulo(*this, x0 + i * paso + 0.6, y0, x0 + (i + 1) * paso - 0.6, y1, SEG_APAGADO));
    return segs;
}

void Dispatcher::_pinta_vu(const std::vector<QGraphicsRectItem*>& segs, double nivel, double pico) {
    const int n = static_cast<int>(nivel * VU_SEG + 0.5);
    const int marca = static_cast<int>(pico * VU_SEG + 0.5) - 1;
    for (int i = 0; i < static_cast<int>(segs.size()); ++i) {
        QString c = SEG_APAGADO;
        if (i < n)
            c = i < VU_SEG * 0.6 ? "#2f9e44" : i < VU_SEG * 0.85 ? "#c58b00" : "#d0342c";
        else if (i == marca)
            c = SIGNO_APAGADO;
        pon_relleno(segs[static_cast<size_t>(i)], c);
    }
}

void Dispatcher::_tick_vu() {
    try {
        ctl._tick_vu();
        if (!vu_tx.empty()) _pinta_vu(vu_tx, ctl._vu_tx, ctl._pico_tx);
        if (!vu_rx.empty()) _pinta_vu(vu_rx, ctl._vu_rx, ctl._pico_rx);
        // Meters at rest cost nothing: the status repaint starts them again.
        if (ctl.medidores_quietos()) medidores_->stop();
    } catch (...) {
        // The next tick comes all the same.
        anota_fallo("medidores");
    }
}

}  // namespace corvane
