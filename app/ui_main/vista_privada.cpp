// The private-call view: the call record of the client shown on the radio's
// screen, the dial form, the half-duplex talk bar and the unit list.

#include <QFontMetricsF>
#include <QGraphicsEllipseItem>
#include <QGraphicsPathItem>
#include <QGraphicsRectItem>
#include <QVariant>

#include "ui_main/dispatcher.h"
#include "ui_main/pintura.h"

namespace corvane {

using namespace pintura;

namespace {

constexpr const char* LUZ_ENTRANTE = "#ffd9a0";
constexpr const char* LUZ_CONECTADA = "#d8f0dd";

// The ISSI a unit row stands for, kept on its text item by the repaint.
constexpr int DATO_ISSI = 1;

QString texto_fase(const std::string& fase) {
    if (fase == "calling") return QStringLiteral("Llamando…");
    if (fase == "incoming") return QStringLiteral("LLAMADA ENTRANTE");
    if (fase == "ringing") return QStringLiteral("Dando tono…");
    if (fase == "connected") return QStringLiteral("En conversación");
    return QString::fromStdString(fase);
}

}  // namespace

// ---------------------------------------------------------------- view

void Dispatcher::_vista_privada() {
    rr(X(G1.x0), Y(G1.y0), X(G1.x1), Y(G1.y1), Z(5), {GALLETA, {}, 1.0, {}});
    texto(X(374), Y(250), QStringLiteral("LLAMADA PRIVADA · ISSI"), fuente(11), TXT_GRIS, Ancla::w);
    priv_issi = texto(X(374), Y(276), QStringLiteral("—"), fuente(26, Peso::bold), TXT, Ancla::w);
    priv_nom = texto(X(578), Y(278), QString(), fuente(16, Peso::bold), AZUL, Ancla::w);
    priv_estado = texto(X(374), Y(301), QStringLiteral("Sin llamada"), fuente(15), TXT_GRIS, Ancla::w);
    linea(*this, 748, 244, 748, 302, LINEA);
    priv_luz = circulo(*this, 770, 261, 796, 287, LUZ_APAGADA);
    priv_luz_t = texto(X(783), Y(274), QStringLiteral("☎"), fuente(11, Peso::bold), SIGNO_APAGADO);

    rr(X(G2.x0), Y(G2.y0), X(G2.x1), Y(G2.y1), Z(5), {GALLETA, {}, 1.0, {}});
    rectangulo(*this, 356, 326, 363, 480, AZUL);
    // Lifted a little, as over the SDS text: the field below is taller.
    texto(X(374), Y(337), QStringLiteral("LLAMAR A"), fuente(11), TXT_GRIS, Ancla::w);
    _entry(X(374), Y(366), X(520) - X(374), Z(30), &Consola::v_priv_issi, [this] { ctl._priv_llamar(); });
    boton_modo(*this, 534, 352, 620, 380, QStringLiteral("FDX dúplex"), !ctl.priv_half,
               [this] { ctl._priv_modo(false); });
    boton_modo(*this, 626, 352, 712, 380, QStringLiteral("HDX simplex"), ctl.priv_half,
               [this] { ctl._priv_modo(true); });
    _boton_pant(
        X(374), Y(392), X(486), Y(422), QStringLiteral("LLAMAR"), VERDE, [this] { ctl._priv_llamar(); }, 11);
    _boton_pant(
        X(496), Y(392), X(608), Y(422), QStringLiteral("CONTESTAR"), AZUL, [this] { ctl._priv_contestar(); },
        11);
    _boton_pant(
        X(618), Y(392), X(730), Y(422), QStringLiteral("COLGAR"), ROJO, [this] { ctl._priv_colgar(); }, 11);

    // The bar asks for the floor itself: it does not go through the
    // push-to-talk rules (the key does).
    priv_ptt = rr(X(374), Y(432), X(730), Y(474), Z(6), {QStringLiteral("#eef2f7"), LINEA, 1.0, {TAG_UI}});
    priv_ptt_t = texto(X(552), Y(453), QStringLiteral("MANTÉN PARA HABLAR"), fuente(13, Peso::bold), TXT_GRIS,
                       Ancla::centro, {TAG_UI});
    mantener({priv_ptt, priv_ptt_t}, [this](bool on) { ctl._priv_floor(on); });

    linea(*this, 740, 338, 740, 468, LINEA);
    texto(X(750), Y(345), QStringLiteral("VOZ"), fuente(11), TXT_GRIS, Ancla::w);
    vu_tx = _vu(750, 352, 812, 364);
    vu_rx = _vu(750, 380, 812, 392);
    // Fonts stop shrinking at six points: in a narrow window the note is
    // wrapped again to stay inside the panel, and left out when even that
    // cannot fit above the panel's bottom.
    const QString nota = en_lineas(QStringLiteral("FDX abre el micro\nal conectar; usa\nauriculares."),
                                   fuente(8), X(G2.x1 - 4) - X(750));
    if ((nota.count(QLatin1Char('\n')) + 1) * QFontMetricsF(fuente(8)).lineSpacing() <= Y(G2.y1 - 2) - Y(410))
        texto(X(750), Y(410), nota, fuente(8), TXT_GRIS, Ancla::nw);

    _panel(QStringLiteral("UNIDADES"));
    for (int y = 274; y < LOG.y1 - 14 && priv_lista.size() < 18; y += 17) {
        auto* t =
            texto(X(LOG.x0 + 12), Y(y), QString(), fuente(10), QStringLiteral("#dbe6f5"), Ancla::w, {TAG_UI});
        click(t, [this, t] {
            const QVariant issi = t->data(DATO_ISSI);
            if (!issi.isValid() || issi.toLongLong() <= 0) return;
            ctl.v_priv_issi = std::to_string(issi.toLongLong());
            campos_cambiados();
        });
        priv_lista.push_back(t);
    }
}

// ---------------------------------------------------------------- repaint

void Dispatcher::_pinta_privada() {
    if (!priv_issi) return;
    const Llamada ll = cli.llamada();

    QString issi = QStringLiteral("—"), nombre, estado = QStringLiteral("Sin llamada");
    QString c_estado = TXT_GRIS, luz = LUZ_APAGADA, signo = SIGNO_APAGADO;
    if (ll.activa) {
        issi = QString::number(ll.issi);
        nombre =
            una_linea(acota(QString::fromStdString(ctl.nombre_issi(ll.issi, ll.callsign)), X(742) - X(578)));
        estado = texto_fase(ll.fase) + QStringLiteral(" · ") +
                 (ll.half ? QStringLiteral("HDX") : QStringLiteral("FDX"));
        c_estado = ll.conectada ? VERDE : AZUL;
        if (ll.entrante && !ll.conectada) {
            luz = medio_segundo_par(ctl.ahora()) ? LUZ_ENTRANTE : LUZ_APAGADA;
            signo = ROJO;
        } else if (ll.conectada) {
            luz = LUZ_CONECTADA;
            signo = VERDE;
        }
    }
    pon_texto(priv_issi, issi);
    // A long name stops short of the light.
    pon_texto(priv_nom, cabe_en(nombre, priv_nom->font(), X(742) - X(578)));
    // The phase comes from the server as it is: it stops at the divider.
    pon_texto(priv_estado, cabe_en(una_linea(acota(estado, X(740) - X(374))), priv_estado->font(),
                                   X(740) - priv_estado->pos().x()));
    pon_color(priv_estado, c_estado);
    pon_relleno(priv_luz, luz);
    pon_color(priv_luz_t, signo);

    QString relleno, borde, texto_barra, c_barra;
    if (ll.activa && ll.floor.value_or(false)) {
        relleno = QStringLiteral("#fbe9e7");
        borde = ROJO;
        texto_barra = QStringLiteral("● HABLANDO");
        c_barra = ROJO;
    } else if (ll.activa && ll.conectada && ll.half) {
        relleno = QStringLiteral("#eef7ee");
        borde = VERDE;
        texto_barra = QStringLiteral("MANTÉN PARA HABLAR");
        c_barra = VERDE;
    } else {
        relleno = QStringLiteral("#f2f4f7");
        borde = LINEA;
        texto_barra = QStringLiteral("MANTÉN PARA HABLAR (solo en HDX)");
        c_barra = TXT_GRIS;
    }
    pon_relleno(priv_ptt, relleno);
    pon_borde(priv_ptt, borde);
    pon_texto(priv_ptt_t, texto_barra);
    pon_color(priv_ptt_t, c_barra);

    const auto lista = cli.lista_unidades();
    for (size_t i = 0; i < priv_lista.size(); ++i) {
        TextoItem* t = priv_lista[i];
        if (!lista || i >= lista->size()) {
            pon_texto(t, QString());
            if (t->data(DATO_ISSI).isValid()) t->setData(DATO_ISSI, QVariant());
            continue;
        }
        const Unidad& u = (*lista)[i];
        QString n = QString::fromStdString(ctl.nombre_issi(u.issi, u.callsign));
        if (n.isEmpty()) n = QString::number(u.issi);
        pon_fila(t, QString::number(u.issi) + QStringLiteral("  ") + primeros(una_linea(n), 14));
        if (t->data(DATO_ISSI) != QVariant(static_cast<qlonglong>(u.issi)))
            t->setData(DATO_ISSI, static_cast<qlonglong>(u.issi));
    }
}

}  // namespace corvane
