// The private-call view: the call record of the client shown on the radio's
// screen, the dial form, the half-duplex talk bar and the unit list.

#include <QFontMetricsF>
#include <QGraphicsEllipseItem>
#include <QGraphicsPathItem>
#include <QGraphicsRectItem>
#include <QVariant>

#include "ui_main/dispatcher.h"
#include "ui_main/vista_privada.h"
#include "ui_main/pintura.h"

namespace corvane {

using namespace pintura;

namespace {

constexpr const char* LUZ_ENTRANTE = "#ffd9a0";
constexpr const char* LUZ_CONECTADA = "#d8f0dd";

// The ISSI a unit row stands for, kept on its text item by the repaint.
constexpr int DATO_ISSI = 1;

}  // namespace

// ---------------------------------------------------------------- view

void VistaPrivada::construye() {
    rr(X(G1.x0), Y(G1.y0), X(G1.x1), Y(G1.y1), Z(5), {GALLETA, {}, 1.0, {}});
    texto(X(374), Y(250), QStringLiteral("LLAMADA PRIVADA · ISSI"), fuente(11), TXT_GRIS, Ancla::w);
    priv_issi = texto(X(374), Y(276), QStringLiteral("—"), fuente(26, Peso::bold), TXT, Ancla::w);
    priv_nom = texto(X(578), Y(278), QString(), fuente(16, Peso::bold), AZUL, Ancla::w);
    priv_estado = texto(X(374), Y(301), QStringLiteral("Sin llamada"), fuente(15), TXT_GRIS, Ancla::w);
    linea(d, 748, 244, 748, 302, LINEA);
    priv_luz = circulo(d, 770, 261, 796, 287, LUZ_APAGADA);
    priv_luz_t = texto(X(783), Y(274), QStringLiteral("☎"), fuente(11, Peso::bold), SIGNO_APAGADO);

    rr(X(G2.x0), Y(G2.y0), X(G2.x1), Y(G2.y1), Z(5), {GALLETA, {}, 1.0, {}});
    rectangulo(d, 356, 326, 363, 480, AZUL);
    // Lifted a little, as over the SDS text: the field below is taller.
    texto(X(374), Y(337), QStringLiteral("LLAMAR A"), fuente(11), TXT_GRIS, Ancla::w);
    d._entry(X(374), Y(366), X(520) - X(374), Z(30), &Consola::v_priv_issi, [this] { ctl._priv_llamar(); });
    boton_modo(d, 534, 352, 620, 380, QStringLiteral("FDX dúplex"), !ctl.priv_half,
               [this] { ctl._priv_modo(false); });
    boton_modo(d, 626, 352, 712, 380, QStringLiteral("HDX simplex"), ctl.priv_half,
               [this] { ctl._priv_modo(true); });
    d._boton_pant(
        X(374), Y(392), X(486), Y(422), QStringLiteral("LLAMAR"), VERDE, [this] { ctl._priv_llamar(); }, 11);
    d._boton_pant(
        X(496), Y(392), X(608), Y(422), QStringLiteral("CONTESTAR"), AZUL, [this] { ctl._priv_contestar(); },
        11);
    d._boton_pant(
        X(618), Y(392), X(730), Y(422), QStringLiteral("COLGAR"), ROJO, [this] { ctl._priv_colgar(); }, 11);

    // The bar asks for the floor itself: it does not go through the
    // push-to-talk rules (the key does).
    ptt = haz_barra(374, 432, 730, 474, QStringLiteral("MANTÉN PARA HABLAR"), 13,
                    [this](bool on) { ctl._priv_floor(on); });

    linea(d, 740, 338, 740, 468, LINEA);
    texto(X(750), Y(345), QStringLiteral("VOZ"), fuente(11), TXT_GRIS, Ancla::w);
    vu = haz_medidores(750, 812, 352, 380);
    // Fonts stop shrinking at six points: in a narrow window the note is
    // wrapped again to stay inside the panel, and left out when even that
    // cannot fit above the panel's bottom.
    const QString nota = en_lineas(QStringLiteral("FDX abre el micro\nal conectar; usa\nauriculares."),
                                   fuente(8), X(G2.x1 - 4) - X(750));
    if ((nota.count(QLatin1Char('\n')) + 1) * QFontMetricsF(fuente(8)).lineSpacing() <= Y(G2.y1 - 2) - Y(410))
        texto(X(750), Y(410), nota, fuente(8), TXT_GRIS, Ancla::nw);

    panel(QStringLiteral("UNIDADES"));
    for (int y = 274; y < LOG.y1 - 14 && priv_lista.size() < 18; y += 17) {
        auto* t =
            texto(X(LOG.x0 + 12), Y(y), QString(), fuente(10), QStringLiteral("#dbe6f5"), Ancla::w, {TAG_UI});
        click(t, [this, t] {
            const QVariant issi = t->data(DATO_ISSI);
            if (!issi.isValid() || issi.toLongLong() <= 0) return;
            ctl.v_priv_issi = std::to_string(issi.toLongLong());
            d.campos_cambiados();
        });
        priv_lista.push_back(t);
    }
}

// ---------------------------------------------------------------- repaint

void VistaPrivada::pinta() {
    const LineaLlamada ll = ctl.llamada_en_pantalla();
    QString c_estado = TXT_GRIS, luz = LUZ_APAGADA, signo = SIGNO_APAGADO;
    switch (ll.fase) {
        case FaseLlamada::ninguna:
            break;
        case FaseLlamada::saliente:
            c_estado = AZUL;
            break;
        case FaseLlamada::entrante:
            c_estado = AZUL;
            luz = medio_segundo_par(ctl.ahora()) ? LUZ_ENTRANTE : LUZ_APAGADA;
            signo = ROJO;
            break;
        case FaseLlamada::conectada:
            c_estado = VERDE;
            luz = LUZ_CONECTADA;
            signo = VERDE;
            break;
    }
    pon_texto(priv_issi, ll.issi ? QString::number(*ll.issi) : QStringLiteral("—"));
    // A long name stops short of the light.
    pon_texto(priv_nom, cabe_en(una_linea(acota(QString::fromStdString(ll.nombre), X(742) - X(578))),
                                priv_nom->font(), X(742) - X(578)));
    // The phase comes from the server as it is: it stops at the divider.
    pon_texto(priv_estado, cabe_en(una_linea(acota(QString::fromStdString(ll.texto), X(740) - X(374))),
                                   priv_estado->font(), X(740) - priv_estado->pos().x()));
    pon_color(priv_estado, c_estado);
    pon_relleno(priv_luz, luz);
    pon_color(priv_luz_t, signo);

    ptt.pinta(ctl.barra_privada());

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
