// The radio view, the log and unit panels, and the look at the log's
// recordings on disk.

#include "ui_main/vista_radio.h"

#include <QFontMetricsF>
#include <QGraphicsEllipseItem>
#include <QGraphicsPathItem>
#include <QGraphicsRectItem>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <utility>

#include "platform/sistema.h"
#include "ui_main/dispatcher.h"
#include "ui_main/pintura.h"
#include "ui_shell/segundo_plano.h"

namespace corvane {

using namespace pintura;

namespace {

// Play marks of the log: ready, playing (with its progress), file gone.
constexpr const char* MARCA_LISTA = "#8fb8e8";
// Colour of the mark, and of its progress bar, while that row's recording is the one being
// replayed.
constexpr const char* MARCA_VIVA = "#7ee39b";
// Colour of the mark for a recording that the last look on disk reported as missing.
constexpr const char* MARCA_AUSENTE = "#566f91";
// Seconds between looks at the log's recordings on disk: with the last look at 100.0 s on the
// monotonic clock, a repaint at 105.2 starts another and one at 104.9 does not.
constexpr double COMPROBAR_S = 5.0;

// Which of the files exist (a stat each); run off the user-interface thread.
std::vector<std::pair<std::string, bool>> existen(const std::vector<std::string>& archivos) {
    // Only files whose state was settled get a pair, so a file whose look failed for another
    // reason keeps whatever presence was recorded for it before.
    std::vector<std::pair<std::string, bool>> r;
    for (const auto& a : archivos) {
        std::error_code ec;
        const auto estado = std::filesystem::status(platform::ruta_de_utf8(a), ec);
        // The type is tested before the error code, so a missing file counts as absent whether or
        // not `ec` was also set for it.
        if (estado.type() == std::filesystem::file_type::not_found)
            r.emplace_back(a, false);
        else if (!ec)  // a look that fails says nothing either way
            r.emplace_back(a, true);
    }
    return r;
}

}  // namespace

// ---------------------------------------------------------------- drawing

void VistaRadio::construye() {
    // Kept so that the repaint can recolour the top box for an emergency; a click anywhere on it
    // acknowledges the emergency.
    g1_fondo = rr(X(G1.x0), Y(G1.y0), X(G1.x1), Y(G1.y1), Z(5), {GALLETA, {}, 1.0, {TAG_UI}});
    click(g1_fondo, [this] { ctl._reconoce_emergencia(); });
    // Kept because `pon_indicativo` measures where this caption really ends before placing a long
    // name after it.
    leyenda_issi =
        texto(X(374), Y(250), QStringLiteral("EQUIPO QUE HABLA · ISSI"), fuente(11), TXT_GRIS, Ancla::w);
    t_issi = texto(X(374), Y(276), QStringLiteral("—"), fuente(26, Peso::bold), TXT, Ancla::w);
    t_issi_nom = texto(X(578), Y(278), QString(), fuente(18, Peso::bold), AZUL, Ancla::w);
    t_estado = texto(X(374), Y(301), QStringLiteral("Sin actividad"), fuente(15), TXT_GRIS, Ancla::w);
    linea(d, 748, 244, 748, 302, LINEA);
    luz_rx = circulo(d, 770, 261, 796, 287, LUZ_APAGADA);
    t_rx = texto(X(783), Y(274), QStringLiteral("RX"), fuente(10, Peso::bold), SIGNO_APAGADO);

    rr(X(G2.x0), Y(G2.y0), X(G2.x1), Y(G2.y1), Z(5), {GALLETA, {}, 1.0, {}});
    // The side bar is kept so the repaint can colour it by the activity state.
    barra_estado = rectangulo(d, 356, 326, 363, 480, AZUL);
    texto(X(374), Y(340), QStringLiteral("GRUPO · GSSI"), fuente(11), TXT_GRIS, Ancla::w);
    t_gssi = texto(X(374), Y(366), QStringLiteral("—"), fuente(21, Peso::bold), TXT, Ancla::w);
    t_tgnom = texto(X(374), Y(392), QString(), fuente(15), AZUL, Ancla::w);
    // The two arrows step the talk group back or forward by one through `_cambia_tg`.
    auto* atras =
        texto(X(648), Y(345), QStringLiteral("◀"), fuente(18, Peso::bold), AZUL, Ancla::centro, {TAG_UI});
    auto* adelante =
        texto(X(690), Y(345), QStringLiteral("▶"), fuente(18, Peso::bold), AZUL, Ancla::centro, {TAG_UI});
    click(atras, [this] { ctl._cambia_tg(-1); });
    click(adelante, [this] { ctl._cambia_tg(+1); });
    // The repaint replaces this label's text and colour with the scan mode or the hang countdown.
    t_scan =
        texto(X(669), Y(372), QStringLiteral("SCAN"), fuente(10, Peso::bold), VERDE, Ancla::centro, {TAG_UI});
    click(t_scan, [this] { ctl._toggle_scan(); });

    // The bar hands every press and release to `_ptt_raton`.
    ptt = haz_barra(374, 410, 700, 470, QStringLiteral("PULSA PARA HABLAR"), 15,
                    [this](bool pulsado) { ctl._ptt_raton(pulsado); });

    linea(d, 707, 338, 707, 468, LINEA);
    texto(X(716), Y(345), QStringLiteral("TX"), fuente(11), TXT_GRIS, Ancla::w);
    texto(X(716), Y(385), QStringLiteral("RX"), fuente(11), TXT_GRIS, Ancla::w);
    vu = haz_medidores(716, 808, 352, 392);
    t_tot = texto(X(716), Y(425), QString(), fuente(12, Peso::bold), ROJO, Ancla::w);
    // Read here so that the mute label is right even before the first repaint.
    const bool mudo = cli.muted();
    t_mute = texto(X(716), Y(450), mudo ? QStringLiteral("🔇 silenciado") : QStringLiteral("🔊 audio"),
                   fuente(11), mudo ? ROJO : TXT_GRIS, Ancla::w, {TAG_UI});
    click(t_mute, [this] { ctl._toggle_mute(); });

    // Only one panel is built per construction, chosen by `ctl.panel` at that moment; the other's
    // vectors stay empty, and the repaint methods rely on that emptiness.
    const bool unidades = ctl.panel == Panel::unidades;
    panel(unidades ? QStringLiteral("UNIDADES") : QStringLiteral("REGISTRO"));
    const double x = X(LOG.x0 + 12);
    if (!unidades) {
        // Rows sit 32 apart from y = 272, up to 14: the fourteenth would be at 272 + 13·32 = 688,
        // so it appears only when `LOG.y1 - 20` is above 688.
        for (int y = 272; y < LOG.y1 - 20 && log_items.size() < 14; y += 32) {
            // The row's index is taken before the push, so each mark's click passes the position
            // of its row, not an entry; the entry replayed is whichever sits in that row when
            // clicked.
            const size_t fila = log_items.size();
            log_items.emplace_back(
                texto(x, Y(y), QString(), fuente(10), QStringLiteral("#dbe6f5"), Ancla::w),
                texto(x, Y(y + 15), QString(), fuente(8), QStringLiteral("#7fa0c8"), Ancla::w));
            auto* marca = texto(X(LOG.x1 - 10), Y(y + 7), QString(), fuente(11, Peso::bold), MARCA_LISTA,
                                Ancla::e, {TAG_UI});
            click(marca, [this, fila] { ctl._repite(fila); });
            log_marcas.push_back(marca);
            // The progress bar starts with zero width and hidden; `pinta_marcas` sizes and shows
            // it only while its row's file is playing.
            auto* avance = rectangulo(d, LOG.x0 + 12, y + 22, LOG.x0 + 12, y + 24, MARCA_VIVA);
            avance->setVisible(false);
            log_avance.push_back(avance);
        }
    } else {
        // Unit rows sit 27 apart, up to 18, with room left below for the detail link.
        for (int y = 272; y < LOG.y1 - 32 && uni_items.size() < 18; y += 27)
            uni_items.emplace_back(
                texto(x, Y(y), QString(), fuente(10), QStringLiteral("#dbe6f5"), Ancla::w),
                texto(x, Y(y + 12), QString(), fuente(8), QStringLiteral("#7fa0c8"), Ancla::w));
        auto* mas = texto(X((LOG.x0 + LOG.x1) / 2.0), Y(LOG.y1 - 14), QStringLiteral("MÁS DETALLE ▸"),
                          fuente(9, Peso::bold), QStringLiteral("#8fb8e8"), Ancla::centro, {TAG_UI});
        click(mas, [this] { d._abrir_unidades(); });
    }
}

// ---------------------------------------------------------------- status repaint

void VistaRadio::pinta() {
    // Flips every half second; it drives the emergency blink and the TOT warning blink.
    const bool par = medio_segundo_par(ctl.ahora());
    const LineaActividad a = ctl.actividad();

    // The state's colours: text, light, its letters, the side bar.
    QString c_estado = TXT_GRIS, luz = LUZ_APAGADA, letra = QStringLiteral("RX"), c_letra = SIGNO_APAGADO,
            barra = AZUL, g1 = GALLETA, c_issi = TXT;
    switch (a.estado) {
        case Actividad::reposo:
            break;
        case Actividad::privada:
            c_estado = AZUL;
            break;
        case Actividad::recibe:
            c_estado = c_letra = barra = VERDE;
            luz = QStringLiteral("#d8f0dd");
            break;
        case Actividad::transmite:
            c_estado = c_letra = barra = ROJO;
            luz = QStringLiteral("#f5d9d7");
            letra = QStringLiteral("TX");
            break;
        case Actividad::emergencia:
            // An emergency blinks the whole top box between two oranges each half second.
            g1 = par ? QStringLiteral("#ff9f1a") : QStringLiteral("#ffe0b0");
            c_issi = c_estado = QStringLiteral("#7a2e00");
            luz = QStringLiteral("#ffffff");
            letra = QStringLiteral("SOS");
            c_letra = ROJO;
            barra = QStringLiteral("#ff7a00");
            break;
    }
    pon_relleno(g1_fondo, g1);
    pon_texto(t_issi, a.issi ? QString::number(*a.issi) : QStringLiteral("—"));
    pon_color(t_issi, c_issi);
    pon_indicativo(QString::fromStdString(a.nombre));
    // The activity line stops at the divider, whatever the alarm's text: a
    // long one is cut to what could ever show before it is measured.
    const QString estado = primeros(QString::fromStdString(a.texto), 53);
    // The raw text of the last update is cached, so unchanged text is not measured again;
    // `reajusta` clears the cache to force a re-fit.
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

    // A running hang countdown takes the scan label's place and shows the seconds left in amber.
    if (const int64_t hang = ctl._hang_restante(); hang > 0) {
        pon_texto(t_scan, QStringLiteral("⏸ %1s").arg(hang));
        pon_color(t_scan, AMBAR);
    } else {
        pon_texto(t_scan, ctl.scan ? QStringLiteral("SCAN") : QStringLiteral("1 TG"));
        pon_color(t_scan, ctl.scan ? VERDE : TXT_GRIS);
    }

    ptt.pinta(ctl.barra_radio());

    if (const auto tot = ctl.tot()) {
        // Once the warning is set, the TOT text gains a sign and blinks between red and amber.
        pon_texto(t_tot, QStringLiteral("TOT %1s").arg(tot->segundos) + (tot->aviso ? QStringLiteral(" ⚠") : QString()));
        pon_color(t_tot, tot->aviso ? (par ? ROJO : AMBAR) : TXT_GRIS);
    } else {
        pon_texto(t_tot, QString());
    }

    const bool mudo = cli.muted();
    pon_texto(t_mute, mudo ? QStringLiteral("🔇 silenciado") : QStringLiteral("🔊 audio"));
    pon_color(t_mute, mudo ? ROJO : TXT_GRIS);

    // Called on every repaint, so the progress bar follows the replay between log changes.
    pinta_marcas();
    // The unit list changes with the server's messages, not the log.
    if (!uni_items.empty() && cli.lista_unidades() != unidades_pintadas_) pinta_unidades();
}

// Both caches are dropped, so the next repaint fits the name and the state line again, for
// instance after the scale changes.
void VistaRadio::reajusta() {
    nombre_puesto_.reset();
    estado_crudo_.clear();
}

void VistaRadio::pon_indicativo(const QString& texto_nombre) {
    // Whatever its length, no more of it than the wider box could show.
    const QString t = una_linea(acota(texto_nombre, X(742) - X(530)));
    // Fitting is skipped when both the text and the scale match the last call.
    if (nombre_puesto_ && nombre_puesto_->first == t && nombre_puesto_->second == d.escala()) return;
    nombre_puesto_ = std::make_pair(t, d.escala());
    if (t.isEmpty()) {
        t_issi_nom->setText(QString());
        return;
    }
    const double libre = X(742) - X(560);
    // The first bold size from 24 down to 14 that fits between x 560 and 742 is used,
    // left-anchored on the ISSI's line.
    for (int tam : {24, 22, 20, 18, 16, 14}) {
        const QFont& f = fuente(tam, Peso::bold);
        if (QFontMetricsF(f).horizontalAdvance(t) <= libre) {
            d.ligar_fuente(t_issi_nom, f);
            t_issi_nom->set_ancla(Ancla::w);
            t_issi_nom->setPos(X(560), Y(278));
            t_issi_nom->setText(t);
            return;
        }
    }
    // Too long for any size: cut, on the caption's line, clear of the light.
    const QFont& f = fuente(15, Peso::bold);
    d.ligar_fuente(t_issi_nom, f);
    t_issi_nom->set_ancla(Ancla::e);
    t_issi_nom->setPos(X(742), Y(250));
    // Where the caption is wider than it was drawn for (other fonts), the
    // name starts after it.
    const double desde = std::max(X(530), leyenda_issi->sceneBoundingRect().right() + Z(8));
    t_issi_nom->setText(cabe_en(t, f, X(742) - desde));
}

// ---------------------------------------------------------------- panels

void VistaRadio::pinta_registro() {
    // With the units panel up, a log repaint paints the units instead.
    if (ctl.panel == Panel::unidades) {
        pinta_unidades();
        return;
    }
    for (size_t i = 0; i < log_items.size(); ++i) {
        auto [arriba, abajo] = log_items[i];
        // Rows past the end of the log are emptied, so entries that have gone leave no stale text.
        if (i >= ctl.registro.size()) {
            pon_texto(arriba, QString());
            pon_texto(abajo, QString());
            continue;
        }
        const EntradaRegistro& e = ctl.registro[i];
        const QString hora = hora_local(e.ts);
        // An `rx` entry, an `sds` message and anything else (shown as a warning) each get their
        // own two-line form.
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
    // A repaint of the log may bring new files, so it asks for a look on disk before refreshing
    // the marks.
    d.comprueba_grabaciones();
    pinta_marcas();
}

std::vector<std::string> VistaRadio::archivos_del_registro() const {
    std::vector<std::string> archivos;
    // In the units panel the list is empty, which makes `comprueba_grabaciones` return without
    // starting any work.
    if (ctl.panel != Panel::registro) return archivos;
    // Only entries that have a mark row on screen are listed.
    for (size_t i = 0; i < log_marcas.size() && i < ctl.registro.size(); ++i)
        if (ctl.registro[i].archivo) archivos.push_back(*ctl.registro[i].archivo);
    return archivos;
}

void VistaRadio::pinta_marcas() {
    // No marks exist when the units panel was built.
    if (log_marcas.empty()) return;
    const EstadoRepeticion rep = cli.repeticion();
    for (size_t i = 0; i < log_marcas.size(); ++i) {
        TextoItem* marca = log_marcas[i];
        QGraphicsRectItem* avance = i < log_avance.size() ? log_avance[i] : nullptr;
        const EntradaRegistro* e = i < ctl.registro.size() ? &ctl.registro[i] : nullptr;
        // Only a recorded reception in the log panel gets a mark.
        const bool grabada = e && ctl.panel == Panel::registro && e->tipo == "rx" && e->archivo;
        // A recording counts as absent only once a look has reported it missing.
        const bool ausente = grabada && ctl.grabaciones_ausentes.count(*e->archivo);
        // It is playing only when the client's replay is active and its file is this entry's file.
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
        // The tooltip and cursor are set on every repaint, but the tooltip is only written when
        // its text changed.
        if (marca->toolTip() != ayuda) marca->setToolTip(ayuda);
        // A mark for a file that is gone does nothing (Consola::_repite).
        marca->setCursor(grabada && !ausente ? Qt::PointingHandCursor : Qt::ArrowCursor);
        if (avance) {
            avance->setVisible(sonando);
            if (sonando) {
                // Just under the row's lower line, whatever the fonts' sizes.
                const double x0 = X(LOG.x0 + 12), x1 = X(LOG.x1 - 10);
                // The bar goes under the row's lower line, measured from where that text is
                // actually drawn, or else stays where the bar already is.
                const double y0 = i < log_items.size() && log_items[i].second
                                      ? log_items[i].second->sceneBoundingRect().bottom()
                                      : avance->rect().top();
                // The width follows the progress clamped to [0, 1]: 0.25 over a 200-unit row gives
                // 50; the height is at least 1.5.
                const QRectF r(x0, y0, (x1 - x0) * std::clamp(rep.progreso, 0.0, 1.0), std::max(Z(2), 1.5));
                if (avance->rect() != r) avance->setRect(r);
            }
        }
    }
    // Repaints also start a look on disk once `COMPROBAR_S` has passed since the last one.
    if (d.comprobar_toca()) d.comprueba_grabaciones();
}

bool Dispatcher::comprobar_toca() const {
    // The time is measured from when the last look was started, not from when it finished.
    return ctl.monotono() - comprobado_ > COMPROBAR_S;
}

void Dispatcher::comprueba_grabaciones() {
    const auto* radio = vista<VistaRadio>();
    if (!radio) return;
    std::vector<std::string> archivos = radio->archivos_del_registro();
    if (archivos.empty()) return;
    // At most one look runs at a time; a request made during one sets `recomprobar_` so that
    // exactly one more runs afterwards.
    if (comprobando_) {
        recomprobar_ = true;
        return;
    }
    comprobando_ = true;
    // The time is stamped when the look starts, so repaints do not queue new ones while it runs.
    comprobado_ = ctl.monotono();
    const bool lanzada = en_segundo_plano(
        this, "grabaciones", [archivos = std::move(archivos)] { return existen(archivos); },
        [this](const std::vector<std::pair<std::string, bool>>& r) {
            comprobando_ = false;
            bool cambia = false;
            // `pon_presencia` is written first so the `||` never skips it: every result is
            // recorded, even after a change was found.
            for (const auto& [archivo, hay] : r) cambia = ctl.pon_presencia(archivo, hay) || cambia;
            // The view is fetched again because it may have been rebuilt while the files were
            // examined; its marks are only redrawn if a presence changed.
            if (auto* v = vista<VistaRadio>(); v && cambia) v->pinta_marcas();
            // The flag is cleared before the rerun, so that rerun can set it again.
            if (std::exchange(recomprobar_, false)) comprueba_grabaciones();
        });
    // If the work could not be launched, the busy flag is dropped so a later call can try again.
    if (!lanzada) comprobando_ = false;
}

void VistaRadio::pinta_unidades() {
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

}  // namespace corvane
