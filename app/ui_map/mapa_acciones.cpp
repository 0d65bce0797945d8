// The map panel's actions: cards, the track, loading positions, the side
// list, and the own position with its consent (see panel_mapa.h).
#include <QDesktopServices>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>
#include <cmath>
#include <stdexcept>

#include "core/ajustes/config.h"
#include "core/senalizacion/senalizacion.h"
#include "ui_dialogs/cajas.h"
#include "ui_dialogs/ventanas.h"
#include "ui_map/panel_mapa.h"

namespace corvane {

namespace {

// The first check runs at once from `_espera_ack`, the later ones every 500 ms on `ack_`; with 21
// checks in all the wait for the server's answer lasts about 20 × 500 ms = 10 s.
constexpr int ACK_CADA_MS = 500;
constexpr int ACK_COMPROBACIONES = 21;

constexpr const char* COLOR_TITULO_FICHA = "#10233c";
constexpr const char* COLOR_GOOGLE = "#1a73e8";
constexpr const char* COLOR_STREET = "#34a853";

// A card label: given point size and weight, colour set by style sheet, and no background or
// border, so the card's own shows through.
QLabel* etiqueta(QWidget* padre, const std::string& t, int puntos, bool negrita, const char* color) {
    // Texts from the server are never read as markup.
    auto* l = new QLabel(QString::fromStdString(t), padre);
    l->setTextFormat(Qt::PlainText);
    l->setFont(fuente_ui(puntos, negrita));
    l->setStyleSheet(QStringLiteral("color: %1; background: transparent; border: none;").arg(color));
    return l;
}

// A view over the reply's bytes for the parsers, with no copy; it is valid only while `b` lives,
// here the request closure's body.
std::string_view vista(const QByteArray& b) {
    return std::string_view(b.constData(), size_t(b.size()));
}

}  // namespace

// GET options for map requests: TLS from the profile, certificate checking from the stored
// setting, and this panel's own time limit.
detail::OpcionesGet Mapa::opciones_get(const Perfil& perfil) const {
    detail::OpcionesGet op;
    op.tls = perfil.tls;
    op.verificar = cfg_.audio.lee(ajuste::VERIFICAR_TLS);
    op.limite_ms = limite_ms_;
    return op;
}

void Mapa::aviso(const QString& titulo, const QString& texto) {
    caja_info(window(), titulo, texto);
}

// Failures become a warning box rather than an exception, so each caller carries on after it.
void Mapa::guarda_ajustes() {
    try {
        cfg_.guardar();
    } catch (const std::exception& e) {
        // The change stays in memory and goes out with the next save.
        caja_aviso(window(), QStringLiteral("No se pudo guardar"), QString::fromStdString(e.what()));
    }
}

// ---------------------------------------------------------------- cards

void Mapa::_tarjeta(const Ficha& f, const std::vector<Accion>& acciones) {
    // Rebuilt hidden, so that the new card shows whole at once; the old
    // card's widgets may be running the click that got here.
    panel_->hide();
    // Every card widget is made with `panel_` as parent, so its direct children cover them all;
    // hiding takes them off screen now, deleteLater destroys them once control is back in the
    // event loop.
    for (QWidget* w : panel_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        w->hide();
        w->deleteLater();
    }
    // A widget takes a new layout only when it has none, so the old one is deleted first.
    delete panel_->layout();

    auto* capa = new QVBoxLayout(panel_);
    capa->setContentsMargins(12, 10, 12, 10);
    capa->setSpacing(3);
    // SetFixedSize sizes the card to its contents, so a card with fewer rows or actions shrinks
    // instead of keeping the last card's size.
    capa->setSizeConstraint(QLayout::SetFixedSize);
    capa->addWidget(etiqueta(panel_, f.titulo, 11, true, COLOR_TITULO_FICHA));
    if (!f.subtitulo.empty()) capa->addWidget(etiqueta(panel_, f.subtitulo, 8, false, COLOR_NEUTRO));

    auto* filas = new QGridLayout();
    filas->setHorizontalSpacing(6);
    filas->setVerticalSpacing(2);
    const QFont f8 = fuente_ui(8);
    // The name column is at least ten digit widths of the 8-point font, so values line up from row
    // to row even with short names.
    const int ancho_nombre = QFontMetrics(f8).horizontalAdvance(QLatin1Char('0')) * 10;
    int i = 0;
    for (const FilaFicha& fila : f.filas) {
        auto* n = etiqueta(panel_, fila.nombre, 8, false, COLOR_NEUTRO);
        n->setMinimumWidth(ancho_nombre);
        filas->addWidget(n, i, 0);
        filas->addWidget(etiqueta(panel_, fila.valor, 9, false, COLOR_TITULO_FICHA), i, 1);
        ++i;
    }
    capa->addSpacing(4);
    capa->addLayout(filas);
    capa->addSpacing(6);

    // The first three actions on one line, the rest on a second.
    QHBoxLayout* linea = nullptr;
    // Rows start at actions 0 and 3 and get a stretch after action 2 and after the last: five
    // actions give rows of 3 + 2, four give 3 + 1, two give a single row of 2.
    for (size_t k = 0; k < acciones.size(); ++k) {
        if (k == 0 || k == 3) {
            linea = new QHBoxLayout();
            linea->setSpacing(6);
            capa->addLayout(linea);
        }
        linea->addWidget(_boton(panel_, acciones[k].texto, acciones[k].hacer, acciones[k].color));
        if (k + 1 == acciones.size() || k == 2) linea->addStretch(1);
    }
    // Placed at the map's top-left corner and raised so it stays above the map under it.
    panel_->move(10, 10);
    panel_->show();
    panel_->raise();
}

void Mapa::ficha(const PosicionUnidad& u) {
    if (cerrado_) return;
    // The first button's wording follows whether this unit's track is the one shown;
    // `alterna_traza` rebuilds the card to update it.
    const bool con_traza = traza_issi == u.issi;
    _tarjeta(ficha_unidad(u, _nombre(u.issi)),
             {{con_traza ? QStringLiteral("Ocultar traza") : QStringLiteral("Ver traza"), AZUL,
               [this, u] { alterna_traza(u); }},
              {QStringLiteral("Centrar"), COLOR_SECUNDARIO, [this, u] { _centra(u.lat, u.lon); }},
              {QStringLiteral("Cerrar"), COLOR_NEUTRO, [this] { cierra_ficha(); }},
              {QStringLiteral("Google Maps"), COLOR_GOOGLE, [this, u] { abre_google(u.lat, u.lon); }},
              {QStringLiteral("Street View"), COLOR_STREET, [this, u] { abre_street(u.lat, u.lon); }}});
}

void Mapa::ficha_punto(const PuntoTraza& p) {
    if (cerrado_) return;
    const int64_t issi = traza_issi.value_or(0);
    _tarjeta(corvane::ficha_punto(p, _nombre(issi), issi),
             {{QStringLiteral("Centrar"), COLOR_SECUNDARIO, [this, p] { _centra(p.lat, p.lon); }},
              {QStringLiteral("Cerrar"), COLOR_NEUTRO, [this] { cierra_ficha(); }},
              {QStringLiteral("Google Maps"), COLOR_GOOGLE, [this, p] { abre_google(p.lat, p.lon); }},
              {QStringLiteral("Street View"), COLOR_STREET, [this, p] { abre_street(p.lat, p.lon); }}});
}

void Mapa::cierra_ficha() {
    panel_->hide();
}

void Mapa::abre_google(double la, double lo) {
    // The longitude is normalised before the link is built, as it is for stored positions.
    QDesktopServices::openUrl(QUrl(QString::fromStdString(url_google(la, lon_normal(lo)))));
}

void Mapa::abre_street(double la, double lo) {
    QDesktopServices::openUrl(QUrl(QString::fromStdString(url_street(la, lon_normal(lo)))));
}

// ---------------------------------------------------------------- track

void Mapa::alterna_traza(const PosicionUnidad& u) {
    if (cerrado_) return;
    // Asking again for the shown track turns it off; the card is rebuilt so its button offers the
    // track again.
    if (traza_issi == u.issi) {
        traza.clear();
        traza_issi.reset();
        _pinta(false);
        ficha(u);
        return;
    }
    // The unit is recorded before the request and the old track dropped at once, so `_pon_traza`
    // can tell a stale answer and no card shows another unit's track.
    traza_issi = u.issi;
    traza.clear();
    _pinta(false);
    const auto perfil = cfg_.actual();
    if (!perfil) return;
    const std::string url = http_base(*perfil) + ruta_historia(u.issi);
    // The fetch runs through `peticiones_` and its result returns to the panel as a closure handed
    // to the mailbox; a failed fetch becomes an empty list, handled as a unit without history.
    detail::Peticiones::lanza(peticiones_, "gps", opciones_get(*perfil),
                              [buzon = buzon_, url, u, this](const detail::Peticiones::Get& get) {
                                  const auto cuerpo = get(url);
                                  auto puntos =
                                      cuerpo ? lee_historia(vista(*cuerpo)) : std::vector<PuntoTraza>{};
                                  buzon->entrega([this, u, puntos = std::move(puntos)]() mutable {
                                      _pon_traza(u.issi, u, std::move(puntos));
                                  });
                              });
}

void Mapa::_pon_traza(int64_t issi, const PosicionUnidad& u, std::vector<PuntoTraza> puntos) {
    // Another unit's track was asked for, or this one turned off, meanwhile.
    if (cerrado_ || traza_issi != issi) return;
    traza = std::move(puntos);
    if (traza.empty()) {
        // Nothing to hide: the card offers the track again.
        traza_issi.reset();
        _pinta(false);
        aviso(QStringLiteral("Traza"), QStringLiteral("Esa unidad no tiene histórico de posiciones."));
        return;
    }
    _pinta(false);
    ficha(u);
}

// ---------------------------------------------------------------- positions

void Mapa::carga_unidades() {
    if (cerrado_) return;
    const auto perfil = cfg_.actual();
    if (!perfil) return;
    // Each load gets a rising number, kept with its request, that `_pon_unidades` compares with
    // the last one applied.
    const uint64_t carga = ++cargas_pedidas_;
    const std::string url = http_base(*perfil) + std::string(RUTA_POSICIONES);
    const bool lanzada = detail::Peticiones::lanza(
        peticiones_, "gps", opciones_get(*perfil),
        [buzon = buzon_, url, carga, this](const detail::Peticiones::Get& get) {
            const auto cuerpo = get(url);
            auto nuevas = cuerpo ? lee_posiciones(vista(*cuerpo)) : std::vector<PosicionUnidad>{};
            buzon->entrega([this, carga, nuevas = std::move(nuevas)]() mutable {
                _pon_unidades(carga, std::move(nuevas));
            });
        });
    // No worker to be had: like a failed load, try again in 20 seconds.
    if (!lanzada && !cerrado_) programada_.start(recarga_ms_);
}

void Mapa::_pon_unidades(uint64_t carga, std::vector<PosicionUnidad> nuevas) {
    // A slower answer to an older request must not undo a newer one.
    if (cerrado_ || carga < carga_aplicada_) return;
    carga_aplicada_ = carga;
    // An empty answer, failed or not, keeps the units already shown; the list and map are still
    // repainted and the reload rescheduled.
    if (!nuevas.empty()) {
        unidades = std::move(nuevas);
        // The view centres on the units once, on the first non-empty load, and not at all while
        // the operator's own position is set.
        if (!centrado_ && !mi_pos) {
            centrado_ = true;
            const PuntoGeo c = *centro_de(unidades);
            lat = c.lat;
            lon = lon_normal(c.lon);
        }
    }
    _pinta_lista();
    _pinta(true);
    // One schedule only: a reload restarts the period.
    if (!cerrado_) programada_.start(recarga_ms_);
}

void Mapa::_pinta_lista() {
    // Blocked so that clearing and refilling the list emits none of its selection signals.
    const QSignalBlocker quieto(lista_);
    const int fila = lista_->currentRow();
    lista_->clear();
    for (const PosicionUnidad& u : unidades)
        lista_->addItem(QString::fromStdString(fila_lista(u, _nombre(u.issi))));
    // The selection is kept by row number, not by unit: after a reload it marks whichever unit now
    // sits there, and none if the list got shorter.
    if (fila >= 0 && fila < lista_->count()) lista_->setCurrentRow(fila);
}

void Mapa::_elige_lista(int fila) {
    if (cerrado_ || fila < 0 || size_t(fila) >= unidades.size()) return;
    const PosicionUnidad u = unidades[size_t(fila)];
    _centra(u.lat, u.lon);
    ficha(u);
}

// ---------------------------------------------------------------- own position

bool Mapa::consentimiento() {
    // Consent, once given, is stored and not asked again; a refusal is not stored, so the question
    // comes back next time.
    if (cfg_.audio.lee(ajuste::GPS_COMPARTIR)) return true;
    if (!caja_pregunta(window(), QStringLiteral("Compartir ubicación"),
                       QStringLiteral("¿Autorizas a enviar tu ubicación al servidor QUORLIN EA?\n\n"
                                      "Aparecerás en el mapa de unidades y en APRS, igual que una radio.\n"
                                      "Puedes revocarlo en Ajustes → Ubicación.")))
        return false;
    cfg_.audio.pon(ajuste::GPS_COMPARTIR, true);
    guarda_ajustes();
    return true;
}

void Mapa::_ubicar_al_abrir() {
    if (mi_pos || cerrado_ || !cli_.conectado()) return;
    // The panel may be destroyed while the question box is open, so the guarded pointer is checked
    // before acting on the answer.
    QPointer<Mapa> vivo(this);
    const bool si =
        caja_pregunta(window(), QStringLiteral("Tu ubicación"),
                      QStringLiteral("Todavía no tienes una ubicación fijada.\n\n"
                                     "¿Quieres ubicarte de forma aproximada por tu IP pública?\n"
                                     "El servidor la calculará y la publicará como tu posición.\n\n"
                                     "También puedes fijarla a mano: botón derecho sobre el mapa."));
    if (vivo && si) ubicar_por_ip();
}

void Mapa::ubicar_por_ip() {
    if (cerrado_) return;
    if (!cli_.conectado()) {
        aviso(QStringLiteral("Ubicación"), QStringLiteral("Hay que estar conectado."));
        return;
    }
    QPointer<Mapa> vivo(this);
    // The server publishes what it works out: never asked without consent.
    if (!consentimiento() || !vivo || cerrado_) return;
    cli_.pedir_ubicacion_ip();
    _espera_ack();
}

void Mapa::_espera_ack() {
    // Restarts the count, so a new request gets its full set of checks even if an older wait was
    // running.
    ack_.stop();
    comprobaciones_ = 0;
    comprueba_ack();
    // The timer starts only if the first check decided nothing: a decided answer sets the count to
    // 21.
    if (comprobaciones_ > 0 && comprobaciones_ < ACK_COMPROBACIONES) ack_.start(ACK_CADA_MS);
}

void Mapa::comprueba_ack() {
    if (cerrado_) {
        ack_.stop();
        return;
    }
    ++comprobaciones_;
    // Three outcomes: ok with a valid place stores and centres it, not ok ends the wait with a
    // notice, anything else keeps polling.
    const std::optional<Json> a = cli_.gps_ack();
    if (a && a->is_object()) {
        const bool ok = es_verdadero(a->value("ok", Json()));
        const double la = real_o(a->value("lat", Json()), NAN);
        const double lo = real_o(a->value("lon", Json()), NAN);
        // Only a place on Earth is kept, and sent later on.
        if (ok && posicion_valida(la, lo)) {
            ack_.stop();
            comprobaciones_ = ACK_COMPROBACIONES;
            mi_pos = PuntoGeo{la, lon_normal(lo)};
            // The latitude is stored as received and the longitude normalised, matching `mi_pos`.
            cfg_.audio.pon(ajuste::GPS_LAT, la);
            cfg_.audio.pon(ajuste::GPS_LON, mi_pos->lon);
            QPointer<Mapa> vivo(this);
            guarda_ajustes();
            if (vivo) _centra(mi_pos->lat, mi_pos->lon);
            return;
        }
        if (!ok) {
            ack_.stop();
            comprobaciones_ = ACK_COMPROBACIONES;
            aviso(QStringLiteral("Ubicación"),
                  QStringLiteral(
                      "El servidor no ha podido ubicarte por IP.\nFíjala a mano con el botón derecho."));
            return;
        }
    }
    // No answer yet, or one without a position: look again, up to the last check.
    if (comprobaciones_ >= ACK_COMPROBACIONES) ack_.stop();
}

void Mapa::fijar(double la, double lo) {
    if (cerrado_) return;
    mi_pos = PuntoGeo{la, lon_normal(lo)};
    // Stored at once, whatever the consent; only sending needs it.
    cfg_.audio.pon(ajuste::GPS_LAT, mi_pos->lat);
    cfg_.audio.pon(ajuste::GPS_LON, mi_pos->lon);
    QPointer<Mapa> vivo(this);
    guarda_ajustes();
    // Saving may show a warning box, so the panel is checked again before repainting.
    if (!vivo || cerrado_) return;
    _pinta(false);
    // Sending may still stop for lack of consent or connection; the position set here stays stored
    // either way.
    if (consentimiento() && vivo && !cerrado_) enviar();
}

void Mapa::enviar() {
    if (cerrado_) return;
    // Checks in order: a position to send, the operator's consent (which may ask), and a live
    // connection; each failure but a refused consent shows a notice.
    if (!mi_pos) {
        aviso(QStringLiteral("Ubicación"),
              QStringLiteral("Primero fija tu posición: botón derecho sobre el mapa."));
        return;
    }
    QPointer<Mapa> vivo(this);
    if (!consentimiento() || !vivo || cerrado_) return;
    if (!cli_.conectado()) {
        aviso(QStringLiteral("Ubicación"), QStringLiteral("Hay que estar conectado."));
        return;
    }
    cli_.send_gps(mi_pos->lat, mi_pos->lon);
}

}  // namespace corvane
