// The SDS view and its pop-ups on the offscreen platform: pop-up sizes and
// placement, plain text, its buttons and closing; the form's checks and
// service buttons; the lists with both time forms and undelivered messages;
// and, against corvane-sim with a second party, sending from the fields,
// an arrival's pop-up and a reply.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QGraphicsPathItem>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <fstream>

#include "core/voz/registro_diario.h"
#include "fixture.h"
#include "platform/hora.h"

namespace corvane::test {
namespace {

using namespace std::chrono_literals;

// Photograph points of the view.
constexpr double TAB_SDS_X = 495, TAB_Y = 540;
constexpr double ENVIAR_X = 785, ENVIAR_Y = 275;
constexpr double GRUPO_X = 602, ISSI_X = 540, MODO_Y = 276;
constexpr double GPS_X = 774, SERVICIO_Y = 393;
constexpr double FILA_X = 500, FILA0_Y = 436, FILA1_Y = 468;
constexpr double PANEL_X = 900, PANEL0_Y = 280;

std::vector<QFrame*> popups(Dispatcher& d) {
    std::vector<QFrame*> r;
    for (const auto& p : d.popups_sds)
        if (p && p->isVisible()) r.push_back(qobject_cast<QFrame*>(p.data()));
    return r;
}

QString cabecera(QWidget* p) {
    return p->findChild<QLabel*>()->text();
}

QPlainTextEdit* caja(QWidget* p) {
    return p->findChild<QPlainTextEdit*>();
}

QPushButton* boton(QWidget* p, const QString& texto) {
    for (auto* b : p->findChildren<QPushButton*>())
        if (b->text() == texto) return b;
    return nullptr;
}

std::string sds_in(int64_t source, const std::string& texto, double ts = 0,
                   const std::string& callsign = "EA5SIM") {
    Json m = {{"t", "sds"}, {"dir", "in"}, {"source", source}, {"sourceCallsign", callsign}, {"text", texto}};
    if (ts > 0) m["ts"] = ts;
    return m.dump();
}

// The view shown, and the window's fields ready. Without a simulator the
// start-up asks for a profile first (answered no): that box is let by.
void abre_vista(ConsolaVentana& v, bool con_simulador = false) {
    if (!con_simulador) {
        std::vector<QString> arranque;
        ASSERT_TRUE(hasta([&] {
            for (const QString& c : v.cajas->saca()) arranque.push_back(c);
            return !arranque.empty();
        }));
        ASSERT_EQ(arranque, std::vector<QString>{"perfil 1 0"});
    }
    ASSERT_TRUE(hasta([&] { return v.d->marco() != nullptr; }));
    v.clic(TAB_SDS_X, TAB_Y);
    ASSERT_EQ(v.d->ctl.vista, Vista::sds);
    ASSERT_NE(v.campo(&Consola::v_sds_dest), nullptr);
}

TEST(VistaSds, TamanoDelPopupPorLineasYSuSitio) {
    struct Caso {
        const char* nombre;
        QString texto;
        int lineas;
        bool barra;
    };
    const QString cien(100, QLatin1Char('x'));
    const QString largo = QStringLiteral("palabra ").repeated(250);
    const Caso casos[] = {
        {"100 caracteres", cien, 3, false},
        {"vacío", QString(), 2, false},
        {"44 caracteres", QString(44, QLatin1Char('y')), 2, false},
        {"tres renglones", QStringLiteral("uno\r\ndos\ntres"), 3, false},
        {"muy largo", largo, 12, true},
    };
    for (int ancho : {620, 1500}) {
        ConsolaVentana v(nullptr, ancho);
        auto& d = *v.d;
        ASSERT_TRUE(hasta([&] { return d.marco() != nullptr; }));
        for (const Caso& k : casos) {
            RegistroSds m;
            m.in = true;
            m.issi = 2145101;
            m.callsign = "EA5SIM";
            m.text = k.texto.toStdString();
            d._popup_sds(m, false);
            auto abiertos = popups(d);
            ASSERT_EQ(abiertos.size(), 1u) << k.nombre;
            QFrame* p = abiertos[0];
            gira(30);
            EXPECT_EQ(p->size(), QSize(360, 96 + 17 * k.lineas)) << k.nombre;
            EXPECT_EQ(caja(p)->height(), 17 * k.lineas + 8) << k.nombre;
            if (!k.texto.contains(QLatin1Char('\r'))) {
                EXPECT_EQ(caja(p)->toPlainText(), k.texto) << k.nombre;
            }
            EXPECT_EQ(caja(p)->verticalScrollBar()->isVisible(), k.barra) << k.nombre;
            if (k.barra) {
                EXPECT_EQ(caja(p)->verticalScrollBar()->width(), 10);
            }
            // 24 pixels below the top, the right edge 24 pixels inside.
            EXPECT_EQ(p->y(), d.y() + 24);
            EXPECT_EQ(p->x() + p->width(), d.x() + d.width() - 24) << ancho;
            // Everything inside the window: the buttons' row below the text.
            for (auto* b : p->findChildren<QPushButton*>()) {
                EXPECT_TRUE(p->rect().contains(b->geometry())) << b->text().toStdString();
                EXPECT_GE(b->y(), caja(p)->geometry().bottom()) << k.nombre;
            }
            p->close();
            gira(10);
        }
    }
}

TEST(VistaSds, PopupEnTextoPlanoConSusBotones) {
    ConsolaVentana v;
    auto& d = *v.d;
    ASSERT_TRUE(hasta([&] { return d.marco() != nullptr; }));
    RegistroSds m;
    m.in = true;
    m.issi = 2145101;
    m.callsign = "<b>EA5SIM</b>";
    m.text = "<i>hola</i> & <a href='x'>adiós</a>";
    d._popup_sds(m, false);
    ASSERT_EQ(popups(d).size(), 1u);
    QFrame* p = popups(d)[0];
    EXPECT_EQ(cabecera(p), "✉  SDS de <b>EA5SIM</b>");
    EXPECT_EQ(p->windowTitle(), "SDS de <b>EA5SIM</b>");
    EXPECT_EQ(p->findChild<QLabel*>()->textFormat(), Qt::PlainText);
    EXPECT_EQ(caja(p)->toPlainText(), QString::fromStdString(m.text));
    EXPECT_TRUE(caja(p)->isReadOnly());
    EXPECT_TRUE(p->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(p->windowFlags() & Qt::WindowStaysOnTopHint);
    // Opened by the operator: no closing by itself.
    EXPECT_EQ(p->findChild<QTimer*>(QStringLiteral("cierre_automatico")), nullptr);

    // "Ver mensajes" closes it and shows the view; a second press on the
    // view's own way in never toggles back.
    boton(p, QStringLiteral("Ver mensajes"))->click();
    gira(10);
    EXPECT_TRUE(popups(d).empty());
    EXPECT_EQ(d.ctl.vista, Vista::sds);
    d._popup_sds(m, false);
    boton(popups(d)[0], QStringLiteral("Ver mensajes"))->click();
    gira(10);
    EXPECT_EQ(d.ctl.vista, Vista::sds);

    // "Responder" prepares the reply in the fields.
    d.ctl.sds_grupo = true;
    d._popup_sds(m, false);
    boton(popups(d)[0], QStringLiteral("Responder"))->click();
    gira(10);
    EXPECT_TRUE(popups(d).empty());
    EXPECT_EQ(v.campo(&Consola::v_sds_dest)->text(), "2145101");
    EXPECT_FALSE(d.ctl.sds_grupo);

    // "Cerrar", and a right-click anywhere on it, close it.
    d._popup_sds(m, false);
    boton(popups(d)[0], QStringLiteral("Cerrar"))->click();
    gira(10);
    EXPECT_TRUE(popups(d).empty());
    for (auto donde : {0, 1, 2}) {
        d._popup_sds(m, false);
        QFrame* q = popups(d)[0];
        QWidget* w = donde == 0   ? static_cast<QWidget*>(q)
                     : donde == 1 ? caja(q)->viewport()
                                  : static_cast<QWidget*>(boton(q, QStringLiteral("Responder")));
        QMouseEvent e(QEvent::MouseButtonPress, QPointF(3, 3), QPointF(3, 3), Qt::RightButton,
                      Qt::RightButton, Qt::NoModifier);
        QCoreApplication::sendEvent(w, &e);
        gira(10);
        EXPECT_TRUE(popups(d).empty()) << donde;
    }
    // Several at once, each independent.
    d._popup_sds(m, false);
    d._popup_sds(m, false);
    EXPECT_EQ(popups(d).size(), 2u);
}

TEST(VistaSds, FormularioNoEnviaNiTocaLosCamposSinDestinoOTexto) {
    ConsolaVentana v;
    auto& d = *v.d;
    abre_vista(v);
    struct Caso {
        QString dest, texto;
        bool caja;  // reaches the "not connected" box, i.e. would send
    };
    for (const Caso& k : {Caso{"12a", "hola", false}, Caso{"214002", "", false}, Caso{"214002", "   ", false},
                          Caso{"", "hola", false}, Caso{" 214002 ", "hola", true}}) {
        v.campo(&Consola::v_sds_dest)->clear();
        v.campo(&Consola::v_sds_texto)->clear();
        teclea(v.campo(&Consola::v_sds_dest), k.dest);
        teclea(v.campo(&Consola::v_sds_texto), k.texto);
        v.clic(ENVIAR_X, ENVIAR_Y);
        teclea(v.campo(&Consola::v_sds_texto), QString(), true);  // Return sends too
        const auto cajas = v.cajas->saca();
        EXPECT_EQ(cajas.size(), k.caja ? 2u : 0u) << k.dest.toStdString();
        if (k.caja) {
            EXPECT_EQ(cajas[0], "info SDS: Hay que estar conectado.");
        }
        EXPECT_EQ(v.campo(&Consola::v_sds_dest)->text(), k.dest);
        EXPECT_EQ(v.campo(&Consola::v_sds_texto)->text(), k.texto);
    }

    // Addressing mode buttons, and the "gps" service.
    auto relleno_de = [&](double x) {
        for (auto* i : d.lienzo()->items(QPointF(d.X(x), d.Y(MODO_Y))))
            if (auto* c = dynamic_cast<QGraphicsPathItem*>(i)) return c->brush().color();
        return QColor();
    };
    EXPECT_EQ(relleno_de(ISSI_X), QColor(AZUL));
    v.clic(GRUPO_X, MODO_Y);
    EXPECT_TRUE(d.ctl.sds_grupo);
    EXPECT_EQ(relleno_de(GRUPO_X), QColor(AZUL));
    EXPECT_EQ(relleno_de(ISSI_X), QColor("#eef2f7"));
    v.clic(GPS_X, SERVICIO_Y);
    EXPECT_FALSE(d.ctl.sds_grupo);
    EXPECT_EQ(relleno_de(ISSI_X), QColor(AZUL));
    EXPECT_EQ(v.campo(&Consola::v_sds_dest)->text(), "9998");
    EXPECT_EQ(v.campo(&Consola::v_sds_texto)->text(), "gps ");
    v.clic(GPS_X - 88, SERVICIO_Y);
    EXPECT_EQ(v.campo(&Consola::v_sds_texto)->text(), "whois ");
    v.clic(GPS_X - 2 * 88, SERVICIO_Y);
    EXPECT_EQ(v.campo(&Consola::v_sds_texto)->text(), "horoscopo ");
}

TEST(VistaSds, ListasConAmbasHorasYMensajesNoEntregados) {
    ConsolaVentana v;
    auto& d = *v.d;
    d.cfg.audio.set("popup_sds", false);
    d.cfg.audio.set("aviso_sds", false);
    abre_vista(v);

    const double ms = 1700000000123.0, seg = 1700003605.0;
    auto hora = [](double s) {
        return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(s * 1000))
            .toLocalTime()
            .toString("HH:mm:ss");
    };
    const std::string largo = "Mensaje de prueba que pasa de cuarenta y cuatro letras sin parar nunca";
    d.cli._control(sds_in(2145101, largo, ms));
    d.cli._control(
        R"({"t": "sds", "dir": "out", "dest": 214009, "text": "sin destino", "ok": false, "ts": )" +
        std::to_string(static_cast<int64_t>(seg)) + "}");
    d.cli._control(sds_in(2145102, "segunda\nlínea", seg, "EA5XYZ"));
    gira(300);  // a refresh: the pump and the repaint

    ASSERT_EQ(d.vista<VistaSds>()->sds_lineas.size(), 2u);
    ASSERT_EQ(d.vista<VistaSds>()->sds_hist.size(), 9u);
    EXPECT_EQ(d.vista<VistaSds>()->sds_lineas[0].first->text(), "← EA5XYZ  segunda línea");
    EXPECT_EQ(d.vista<VistaSds>()->sds_lineas[0].first->brush().color(), QColor(TXT));
    EXPECT_EQ(d.vista<VistaSds>()->sds_lineas[0].second->text(), hora(seg));
    EXPECT_EQ(d.vista<VistaSds>()->sds_lineas[1].first->text(), "→ 214009  sin destino");
    EXPECT_EQ(d.vista<VistaSds>()->sds_lineas[1].first->brush().color(), QColor(TXT_GRIS));
    EXPECT_EQ(d.vista<VistaSds>()->sds_lineas[1].second->text(), hora(seg) + "  ✗ no entregado");
    EXPECT_EQ(d.vista<VistaSds>()->sds_lineas[1].second->brush().color(), QColor(ROJO));
    EXPECT_EQ(d.vista<VistaSds>()->sds_hist[0].first->text(), "← EA5XYZ");
    EXPECT_EQ(d.vista<VistaSds>()->sds_hist[0].second->text(), "segunda línea");
    EXPECT_EQ(d.vista<VistaSds>()->sds_hist[2].first->text(), "← EA5SIM");
    EXPECT_EQ(d.vista<VistaSds>()->sds_hist[2].second->text(), QString::fromStdString(largo).left(26));
    EXPECT_EQ(d.vista<VistaSds>()->sds_hist[2].first->brush().color(), QColor("#dbe6f5"));
    EXPECT_EQ(d.vista<VistaSds>()->sds_hist[3].first->text(), "");
    EXPECT_EQ(d.marco()->t_sds_cnt->text(), "2");

    // The millisecond form, and the cut at 44 letters of the text.
    d.cli._control(R"({"t": "sds", "dir": "out", "dest": 2145, "group": true, "text": ")" + largo +
                   R"(", "ts": )" + std::to_string(static_cast<int64_t>(ms)) + "}");
    gira(300);
    EXPECT_EQ(d.vista<VistaSds>()->sds_lineas[0].first->text(), "→ 2145  " + QString::fromStdString(largo).left(44));
    EXPECT_EQ(d.vista<VistaSds>()->sds_lineas[0].second->text(), hora(ms / 1000));
    EXPECT_EQ(d.vista<VistaSds>()->sds_hist[0].first->brush().color(), QColor("#9fb6d0"));
    EXPECT_EQ(d.vista<VistaSds>()->sds_hist[2].first->brush().color(), QColor("#f0a19b"));  // undelivered
    for (auto [arriba, abajo] : d.vista<VistaSds>()->sds_lineas) EXPECT_LE(arriba->sceneBoundingRect().right(), d.X(812) + 0.5);

    // Arrivals showed no pop-up with popup_sds off; the lists still open one
    // that stays.
    EXPECT_TRUE(popups(d).empty());
    v.clic(FILA_X, FILA1_Y);
    ASSERT_EQ(popups(d).size(), 1u);
    EXPECT_EQ(cabecera(popups(d)[0]), "✉  SDS de EA5XYZ");
    EXPECT_EQ(popups(d)[0]->findChild<QTimer*>(QStringLiteral("cierre_automatico")), nullptr);
    popups(d)[0]->close();
    v.clic(PANEL_X, PANEL0_Y + 32 * 2);
    ASSERT_EQ(popups(d).size(), 1u);
    EXPECT_EQ(cabecera(popups(d)[0]), "✉  Enviado a 214009 · no entregado");
    popups(d)[0]->close();
    v.clic(PANEL_X, PANEL0_Y + 32 * 8);  // a row without a message
    EXPECT_TRUE(popups(d).empty());

    // With popup_sds on, an arrival opens one that closes by itself after 20 s.
    d.cfg.audio.set("popup_sds", true);
    d.cli._control(sds_in(2145101, "llega"));
    ASSERT_TRUE(hasta([&] { return popups(d).size() == 1; }));
    auto* reloj = popups(d)[0]->findChild<QTimer*>(QStringLiteral("cierre_automatico"));
    ASSERT_NE(reloj, nullptr);
    EXPECT_EQ(reloj->interval(), 20000);
    EXPECT_TRUE(reloj->isActive());
    reloj->start(1);
    EXPECT_TRUE(hasta([&] { return popups(d).empty(); }));
}

TEST(VistaSds, EnviaDesdeLosCamposRecibeYResponde) {
    Simulador sim;
    ConsolaVentana v(&sim);
    OtraParte otra(sim);
    auto& d = *v.d;
    ASSERT_TRUE(hasta([&] { return d.cli.conectado() && otra.cli.conectado(); }))
        << d.cli.estado() << " " << d.cli.error().value_or("") << " / " << otra.cli.estado() << " "
        << otra.cli.error().value_or("");
    abre_vista(v, true);

    // Typed into the fields and sent with Return: the other side receives it.
    teclea(v.campo(&Consola::v_sds_dest), QString::number(Simulador::ISSI_2));
    teclea(v.campo(&Consola::v_sds_texto), QStringLiteral("¿Me recibes? <b>cambio</b>"), true);
    EXPECT_EQ(v.campo(&Consola::v_sds_texto)->text(), "");
    EXPECT_EQ(v.campo(&Consola::v_sds_dest)->text(), "214002");
    ASSERT_TRUE(hasta([&] {
        auto l = otra.cli.sds();
        return l && !l->empty() && l->front().in;
    }));
    const RegistroSds recibido = otra.cli.sds()->front();
    EXPECT_EQ(recibido.issi, Simulador::ISSI);
    EXPECT_EQ(recibido.text, "¿Me recibes? <b>cambio</b>");
    EXPECT_FALSE(recibido.group);
    ASSERT_TRUE(hasta([&] { return d.vista<VistaSds>()->sds_lineas[0].first->text().startsWith("→ "); }));
    EXPECT_TRUE(d.vista<VistaSds>()->sds_lineas[0].first->text().endsWith("  ¿Me recibes? <b>cambio</b>"));
    EXPECT_TRUE(popups(d).empty());  // an outgoing message announces nothing

    // The other side answers: the pop-up appears on its own.
    otra.cli.send_sds(Simulador::ISSI, "Te recibo 5/9\ncambio y cierro", false);
    ASSERT_TRUE(hasta([&] { return popups(d).size() == 1; }));
    QFrame* p = popups(d)[0];
    const QString nombre = QString::fromStdString(d.ctl.nombre_issi(Simulador::ISSI_2, "EA2BCD"));
    EXPECT_EQ(cabecera(p), "✉  SDS de " + (nombre.isEmpty() ? QString::number(Simulador::ISSI_2) : nombre));
    EXPECT_EQ(caja(p)->toPlainText(), "Te recibo 5/9\ncambio y cierro");
    EXPECT_EQ(p->height(), 96 + 17 * 2);
    EXPECT_NE(p->findChild<QTimer*>(QStringLiteral("cierre_automatico")), nullptr);
    EXPECT_EQ(d.marco()->t_sds_cnt->text(), "1");

    // Reply from the pop-up, sent from the view.
    d.ctl.sds_grupo = true;
    d.ctl._cambia_vista(Vista::sds);  // back to the radio view
    ASSERT_EQ(d.ctl.vista, Vista::radio);
    boton(p, QStringLiteral("Responder"))->click();
    gira(10);
    EXPECT_EQ(d.ctl.vista, Vista::sds);
    EXPECT_FALSE(d.ctl.sds_grupo);
    EXPECT_EQ(v.campo(&Consola::v_sds_dest)->text(), "214002");
    teclea(v.campo(&Consola::v_sds_texto), QStringLiteral("73"));
    v.clic(ENVIAR_X, ENVIAR_Y);
    ASSERT_TRUE(hasta([&] {
        auto l = otra.cli.sds();
        return l && l->front().in && l->front().text == "73";
    }));

    // A unit that is not connected: the echo says so and the list shows it.
    v.campo(&Consola::v_sds_dest)->clear();
    teclea(v.campo(&Consola::v_sds_dest), QStringLiteral("214009"));
    teclea(v.campo(&Consola::v_sds_texto), QStringLiteral("¿hay alguien?"), true);
    ASSERT_TRUE(hasta([&] { return d.vista<VistaSds>()->sds_lineas[0].second->text().endsWith("✗ no entregado"); }));
    EXPECT_TRUE(d.vista<VistaSds>()->sds_lineas[0].first->text().startsWith("→ 214009"));
    EXPECT_TRUE(v.cajas->saca().empty());
}

// 200 messages in one second, as they would come from a flood on the air:
// the newest shows in one pop-up that counts the rest, and every message is
// in the list and went through the log.
TEST(VistaSds, RafagaDeSdsDejaUnaVentanitaQueCuentaLasDemas) {
    ConsolaVentana v;
    auto& d = *v.d;
    abre_vista(v);
    d.ctl._cambia_vista(Vista::radio);
    for (int tanda = 0; tanda < 5; ++tanda) {
        for (int i = 0; i < 40; ++i) {
            const int n = tanda * 40 + i;
            d.cli._control(sds_in(2145000 + n, "mensaje " + std::to_string(n)));
        }
        gira(210);  // one refresh at least between the batches
    }
    ASSERT_TRUE(hasta([&] { return !d.ctl.registro.empty() && d.ctl.registro[0].texto == "mensaje 199"; }));
    gira(300);

    const auto abiertos = popups(d);
    ASSERT_EQ(abiertos.size(), 1u);
    EXPECT_EQ(caja(abiertos[0])->toPlainText(), "mensaje 199");
    EXPECT_TRUE(cabecera(abiertos[0]).endsWith("y 199 más")) << cabecera(abiertos[0]).toStdString();
    // Every message reached the list (its 200 newest) and the log (its 40 newest).
    ASSERT_TRUE(d.cli.sds());
    EXPECT_EQ(d.cli.sds()->size(), 200u);
    ASSERT_EQ(d.ctl.registro.size(), 40u);
    for (size_t i = 0; i < 40; ++i) EXPECT_EQ(d.ctl.registro[i].texto, "mensaje " + std::to_string(199 - i));

    // Closing it starts the count again: the next arrival stands alone.
    abiertos[0]->close();
    ASSERT_TRUE(hasta([&] { return popups(d).empty(); }));
    d.cli._control(sds_in(2145999, "otro"));
    ASSERT_TRUE(hasta([&] { return popups(d).size() == 1; }));
    EXPECT_EQ(cabecera(popups(d)[0]), "✉  SDS de EA5SIM");
    // A message opened from the list is the operator's own and stays beside it.
    d.ctl._abre_mensaje(3);
    EXPECT_EQ(popups(d).size(), 2u);
}

// The history of the last run is read from the daily log at start, while
// the first messages may already be arriving: each shows once, not again as
// history too. Today's log is long, so that the read lasts.
TEST(VistaSds, LoLlegadoAlArrancarNoVuelveComoHistoria) {
    auto antes = [](const std::filesystem::path& datos) {
        const std::filesystem::path grabaciones = datos / "grabaciones";
        RegistroSds viejo;
        viejo.in = true;
        viejo.issi = 2146000;
        viejo.text = "de antes";
        ASSERT_TRUE(RegistroDiario(grabaciones).anota_sds(viejo, platform::hora_local_ahora()));
        const auto dia = *std::filesystem::directory_iterator(grabaciones);
        const std::filesystem::path log = dia.path() / RegistroDiario::NOMBRE;
        std::string linea;
        std::getline(std::ifstream(log), linea);
        std::ofstream f(log, std::ios::binary | std::ios::app);
        for (int i = 0; i < 20000; ++i) f << linea << '\n';
    };
    ConsolaVentana v(nullptr, {1000, nullptr, {}}, {}, antes);
    auto& d = *v.d;
    for (int i = 0; i < 5; ++i) d.cli._control(sds_in(2145000 + i, "al arrancar " + std::to_string(i)));
    d.ctl._drena_eventos();
    ASSERT_TRUE(d.ctl.diario());
    ASSERT_TRUE(hasta([&] { return d.ctl.diario()->espera(0ms); }, 30000));
    ASSERT_TRUE(hasta([&] { return d.cli.sds() && d.cli.sds()->size() == MAX_SDS; }, 30000));
    size_t lista = 0, lineas = 0;
    for (const auto& m : *d.cli.sds()) lista += m.text.starts_with("al arrancar");
    for (const auto& r : d.ctl.registro) lineas += r.texto.starts_with("al arrancar");
    EXPECT_EQ(lista, 5u);
    EXPECT_EQ(lineas, 5u);
}

}  // namespace
}  // namespace corvane::test
