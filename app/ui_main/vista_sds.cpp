// The SDS view (form, the two-row list and the right-hand history) and the
// SDS pop-up window.

#include <QEvent>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QFrame>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "ui_dialogs/ventanas.h"
#include "ui_main/dispatcher.h"
#include "ui_main/vista_sds.h"
#include "ui_main/pintura.h"

namespace corvane {

using namespace pintura;

namespace {

constexpr int POPUP_ANCHO = 360;
constexpr int POPUP_BASE = 96;        // heading, buttons and margins
constexpr int POPUP_LINEA = 17;       // pixels per line of text
constexpr int POPUP_MARGEN = 24;      // from the main window's top and right edges
constexpr int CARACTERES_LINEA = 44;  // characters counted as one line of the pop-up
constexpr int POPUP_AUTO_MS = 20000;

constexpr const char* PANEL_ENTRANTE = "#dbe6f5";
constexpr const char* PANEL_SALIENTE = "#9fb6d0";
constexpr const char* PANEL_FALLIDO = "#f0a19b";
constexpr const char* PANEL_ABAJO = "#7fa0c8";

struct Servicio {
    const char* boton;
    const char* texto;
};
constexpr Servicio SERVICIOS[] = {
    {"wx", "wx "}, {"horóscopo", "horoscopo "}, {"whois", "whois "}, {"gps", "gps "}};

// The other party as the lists and the pop-up name it.
QString nombre_parte(const Consola& ctl, const RegistroSds& m) {
    const std::string n = ctl.nombre_issi(m.issi, m.callsign);
    return n.empty() ? QString::number(m.issi) : una_linea(QString::fromStdString(n));
}

QString flecha(const RegistroSds& m) {
    return m.in ? QStringLiteral("←") : QStringLiteral("→");
}

// A sent message the server could not deliver.
bool fallido(const RegistroSds& m) {
    return !m.in && !m.ok;
}

// Lines of text the pop-up makes room for: each line of the message counts
// its length over 44, plus one; 2 to 12 in all.
int lineas_popup(const QString& texto) {
    int n = 0;
    for (const QString& l : texto.split(QLatin1Char('\n'))) {
        QString linea = l;
        if (linea.endsWith(QLatin1Char('\r'))) linea.chop(1);
        n += static_cast<int>(linea.toUcs4().size()) / CARACTERES_LINEA + 1;
        if (n >= 12) break;
    }
    return std::clamp(n, 2, 12);
}

// Closes its window on a right-click over any part of it.
class CierraConDerecho : public QObject {
public:
    explicit CierraConDerecho(QWidget* ventana) : QObject(ventana), ventana_(ventana) {}

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::MouseButtonPress &&
            static_cast<QMouseEvent*>(e)->button() == Qt::RightButton) {
            ventana_->close();
            return true;
        }
        return false;
    }

private:
    QWidget* ventana_;
};

}  // namespace

// ---------------------------------------------------------------- view

void VistaSds::construye() {
    rr(X(G1.x0), Y(G1.y0), X(G1.x1), Y(G1.y1), Z(5), {GALLETA, {}, 1.0, {}});
    texto(X(374), Y(250), QStringLiteral("MENSAJE SDS · DESTINO"), fuente(11), TXT_GRIS, Ancla::w);
    d._entry(X(374), Y(276), X(500) - X(374), Z(26), &Consola::v_sds_dest, [this] { ctl._envia_sds(); });
    boton_modo(d, 512, 264, 568, 288, QStringLiteral("ISSI"), !ctl.sds_grupo,
               [this] { ctl._sds_tipo(false); });
    boton_modo(d, 574, 264, 630, 288, QStringLiteral("GRUPO"), ctl.sds_grupo,
               [this] { ctl._sds_tipo(true); });
    linea(d, 748, 244, 748, 302, LINEA);
    d._boton_pant(
        X(758), Y(258), X(812), Y(292), QStringLiteral("ENVIAR"), VERDE, [this] { ctl._envia_sds(); }, 10);

    rr(X(G2.x0), Y(G2.y0), X(G2.x1), Y(G2.y1), Z(5), {GALLETA, {}, 1.0, {}});
    rectangulo(d, 356, 326, 363, 480, AZUL);
    // A little above the other views' captions: the message field below is taller.
    texto(X(374), Y(337), QStringLiteral("TEXTO"), fuente(11), TXT_GRIS, Ancla::w);
    d._entry(X(374), Y(364), X(812) - X(374), Z(30), &Consola::v_sds_texto, [this] { ctl._envia_sds(); });
    // The smallest fonts do not shrink below six points: the caption is cut
    // short of the first button rather than run under it.
    texto(X(374), Y(392),
          QFontMetricsF(fuente(9)).elidedText(QStringLiteral("SERVICIOS 9998:"), Qt::ElideRight,
                                              X(466) - X(374)),
          fuente(9), TXT_GRIS, Ancla::w);
    double x = 470;
    for (const Servicio& s : SERVICIOS) {
        d._boton_pant(
            X(x), Y(382), X(x + 80), Y(404), QString::fromUtf8(s.boton), QStringLiteral("#4b5563"),
            [this, t = std::string(s.texto)] { ctl._sds_servicio(t); }, 9);
        x += 88;
    }
    linea(d, 374, 416, 812, 416, LINEA);

    // Each row is one band that opens its message, texts included.
    auto fila = [this](double x0, double y0, double x1, double y1, std::initializer_list<TextoItem*> textos,
                       size_t i) {
        auto* banda =
            d.lienzo()->addRect(QRectF(QPointF(X(x0), Y(y0)), QPointF(X(x1), Y(y1))), Qt::NoPen, Qt::NoBrush);
        poner_tags(banda, {TAG_UI});
        click(banda, [this, i] { ctl._abre_mensaje(i); });
        for (TextoItem* t : textos) click(t, [this, i] { ctl._abre_mensaje(i); });
    };
    for (int y = 430; y < 474; y += 32) {
        auto* arriba = texto(X(374), Y(y), QString(), fuente(11), TXT, Ancla::w, {TAG_UI});
        auto* abajo = texto(X(374), Y(y + 14), QString(), fuente(9), TXT_GRIS, Ancla::w, {TAG_UI});
        fila(370, y - 10, 816, y + 22, {arriba, abajo}, sds_lineas.size());
        sds_lineas.emplace_back(arriba, abajo);
    }

    panel(QStringLiteral("MENSAJES"));
    for (int y = 272; y < LOG.y1 - 20 && sds_hist.size() < 14; y += 32) {
        auto* arriba = texto(X(LOG.x0 + 12), Y(y), QString(), fuente(10), PANEL_ENTRANTE, Ancla::w, {TAG_UI});
        auto* abajo = texto(X(LOG.x0 + 12), Y(y + 15), QString(), fuente(8), PANEL_ABAJO, Ancla::w, {TAG_UI});
        fila(LOG.x0 + 4, y - 10, LOG.x1 - 4, y + 22, {arriba, abajo}, sds_hist.size());
        sds_hist.emplace_back(arriba, abajo);
    }
}

// ---------------------------------------------------------------- repaint

void VistaSds::pinta() {
    const auto lista = cli.sds();
    auto mensaje = [&lista](size_t i) -> const RegistroSds* {
        return lista && i < lista->size() ? &(*lista)[i] : nullptr;
    };
    auto vacia = [](std::pair<TextoItem*, TextoItem*> f) {
        pon_texto(f.first, QString());
        pon_texto(f.second, QString());
    };

    // Long names and wide letters are cut at the panel's edge.
    const double ancho_centro = X(812) - X(374);
    for (size_t i = 0; i < sds_lineas.size(); ++i) {
        auto [arriba, abajo] = sds_lineas[i];
        const RegistroSds* m = mensaje(i);
        if (!m) {
            vacia(sds_lineas[i]);
            continue;
        }
        const QString linea = flecha(*m) + QLatin1Char(' ') + nombre_parte(ctl, *m) + QStringLiteral("  ") +
                              primeros(una_linea(QString::fromStdString(m->text)), 44);
        pon_texto(arriba, cabe_en(linea, arriba->font(), ancho_centro));
        pon_color(arriba, m->in ? TXT : TXT_GRIS);
        const QString hora = hora_local(ts_segundos(m->ts));
        pon_texto(abajo, fallido(*m) ? hora + QStringLiteral("  ✗ no entregado") : hora);
        pon_color(abajo, fallido(*m) ? ROJO : TXT_GRIS);
    }

    for (size_t i = 0; i < sds_hist.size(); ++i) {
        auto [arriba, abajo] = sds_hist[i];
        const RegistroSds* m = mensaje(i);
        if (!m) {
            vacia(sds_hist[i]);
            continue;
        }
        pon_fila(arriba, flecha(*m) + QLatin1Char(' ') + primeros(nombre_parte(ctl, *m), 18));
        pon_color(arriba, m->in ? PANEL_ENTRANTE : fallido(*m) ? PANEL_FALLIDO : PANEL_SALIENTE);
        pon_fila(abajo, primeros(una_linea(QString::fromStdString(m->text)), 26));
    }
}

// ---------------------------------------------------------------- pop-up

void Dispatcher::_popup_sds(const RegistroSds& m, bool automatico, int mas) {
    std::erase_if(popups_sds, [](const QPointer<QWidget>& p) { return p.isNull(); });
    // One announcement at a time: the newer takes the older's place.
    if (automatico && anuncio_) {
        QWidget* viejo = anuncio_;
        reemplazando_ = viejo;
        delete viejo;
        reemplazando_ = nullptr;
    }

    const QString texto_sds = QString::fromStdString(m.text);
    const int lineas = lineas_popup(texto_sds);

    auto* v = new QFrame(this, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    v->setAttribute(Qt::WA_DeleteOnClose);
    // An arrival must not take the keyboard from what the operator is typing.
    if (automatico) v->setAttribute(Qt::WA_ShowWithoutActivating);
    v->setObjectName(QStringLiteral("popup_sds"));
    v->setFixedSize(POPUP_ANCHO, POPUP_BASE + POPUP_LINEA * lineas);
    v->setStyleSheet(QStringLiteral("QFrame#popup_sds { background: %1; border: 2px solid %2; }")
                         .arg(QLatin1String(LOG_FONDO), QLatin1String(LOG_BORDE)));

    auto* col = new QVBoxLayout(v);
    col->setContentsMargins(12, 8, 10, 10);
    col->setSpacing(6);

    // Names and texts come from other users: plain text only, never markup.
    // A name may be of any length: only what the heading could show is
    // measured, and the count of the others always shows.
    auto* cabecera = etiqueta(v, QString(), 10, QStringLiteral("#8fb8e8"), true);
    const int ancho_texto = POPUP_ANCHO - 4 - 22;
    QString asunto = (m.in ? QStringLiteral("SDS de ") : QStringLiteral("Enviado a ")) +
                     acota(nombre_parte(ctl, m), ancho_texto);
    if (fallido(m)) asunto += QStringLiteral(" · no entregado");
    const QString cuenta = mas > 0 ? QStringLiteral(" · y %1 más").arg(mas) : QString();
    const QFontMetrics fm(cabecera->font());
    cabecera->setText(fm.elidedText(QStringLiteral("✉  ") + asunto, Qt::ElideRight,
                                    ancho_texto - fm.horizontalAdvance(cuenta)) +
                      cuenta);
    col->addWidget(cabecera);
    // Never drawn (the pop-up has no frame), but window lists and screen
    // readers name it by this rather than by the program's name.
    v->setWindowTitle(primeros(asunto, 120));

    auto* caja = new QPlainTextEdit(v);
    caja->setReadOnly(true);
    caja->setFocusPolicy(Qt::NoFocus);
    caja->setContextMenuPolicy(Qt::NoContextMenu);
    caja->setFrameShape(QFrame::NoFrame);
    caja->setFont(fuente_ui(9));
    caja->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    caja->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    caja->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    caja->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    caja->setStyleSheet(
        QStringLiteral("QPlainTextEdit { background: %1; color: #ffffff; border: none; }"
                       "QScrollBar:vertical { width: 10px; background: %1; margin: 0; }"
                       "QScrollBar::handle:vertical { background: %2; min-height: 16px; border-radius: 4px; }"
                       "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
                       "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }")
            .arg(QLatin1String(LOG_FONDO), QLatin1String(LOG_BORDE)));
    caja->setPlainText(texto_sds);
    caja->setFixedHeight(POPUP_LINEA * lineas + 2 * static_cast<int>(caja->document()->documentMargin()));
    col->addWidget(caja);
    col->addStretch(1);

    QPointer<QFrame> yo(v);
    auto cierra = [yo] {
        if (yo) yo->close();
    };
    auto* fila = new QHBoxLayout;
    fila->setSpacing(6);
    fila->addWidget(_boton(
        v, QStringLiteral("Ver mensajes"),
        [this, cierra] {
            cierra();
            ctl._ver_sds();
        },
        AZUL));
    fila->addWidget(_boton(
        v, QStringLiteral("Responder"),
        [this, cierra, m] {
            cierra();
            ctl._responder_sds(m);
        },
        COLOR_SECUNDARIO));
    fila->addStretch(1);
    fila->addWidget(_boton(v, QStringLiteral("Cerrar"), cierra, COLOR_SECUNDARIO));
    col->addLayout(fila);

    auto* filtro = new CierraConDerecho(v);
    v->installEventFilter(filtro);
    for (QWidget* w : v->findChildren<QWidget*>()) w->installEventFilter(filtro);

    const QRect r = geometry();
    v->move(std::max(r.x(), r.x() + r.width() - POPUP_MARGEN - POPUP_ANCHO), r.y() + POPUP_MARGEN);
    if (automatico) {
        anuncio_ = v;
        // Closed by the operator or its timer, it no longer counts arrivals.
        connect(v, &QObject::destroyed, this, [this](QObject* o) {
            if (o != reemplazando_) ctl._anuncio_cerrado();
        });
        auto* reloj = new QTimer(v);
        reloj->setObjectName(QStringLiteral("cierre_automatico"));
        reloj->setSingleShot(true);
        connect(reloj, &QTimer::timeout, v, cierra);
        reloj->start(POPUP_AUTO_MS);
    }
    v->show();
    if (!automatico) {
        v->raise();
        v->activateWindow();
    }
    popups_sds.emplace_back(v);
}

}  // namespace corvane
