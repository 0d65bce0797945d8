// The map window offscreen: its opening and centring, the units' colours and
// the own marker, zoom, drag and the wrapping world, tracks, cards, links,
// the side list, odd answers of the GPS resources and the single schedule.
// Positions and tracks come from corvane-sim or, where the simulator never
// answers that way, from the test's own server; tiles always from the latter.
#include <QApplication>
#include <QDesktopServices>
#include <QFrame>
#include <QGraphicsItem>
#include <QGraphicsView>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QUrl>
#include <set>

#include "fixture.h"
#include "fixture_mapa.h"
#include "net/dispatch_client.h"
#include "ui_shell/paleta.h"

namespace corvane::test {

// Keeps the web pages the map asks the desktop to open.
class Navegador : public QObject {
    Q_OBJECT
public:
    Navegador() {
        QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "abre");
        QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "abre");
    }
    ~Navegador() override {
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    }
    QStringList abiertas;
public slots:
    void abre(const QUrl& url) { abiertas << url.toString(); }
};

namespace {

using namespace std::chrono_literals;

// The simulator's own units (tools/sim/unidades.json).
constexpr int64_t VALENCIA = 2145101, MADRID = 2144101;
constexpr double MEDIA_LAT = (39.4699 + 40.4168 + 37.3891 + 41.6488 + 43.3623) / 5;
constexpr double MEDIA_LON = (-0.3763 - 3.7038 - 5.9845 - 0.8891 - 8.4115) / 5;

int peticiones_posiciones(Simulador& sim) {
    int n = 0;
    for (const auto& e : sim.vistos())
        n += e.datos.value("evento", "") == "http" &&
             e.datos.value("ruta", "") == "/api/quorlin/gps/positions";
    return n;
}

// Every visible tile shows its real image.
bool teselas_completas(const Mapa& m) {
    return !items(m, "tesela").empty() && items(m, "provisional").empty();
}

// A unit row of the positions resource.
Json fila(int64_t issi, double lat, double lon, Json extra = Json::object()) {
    Json f = {{"issi", issi}, {"latitude", lat}, {"longitude", lon}};
    for (auto& [k, v] : extra.items()) f[k] = v;
    return f;
}

class PanelTest : public MapaTest {
protected:
    void SetUp() override {
        if (!Simulador::disponible()) GTEST_SKIP() << "corvane-sim no está construido";
    }
};

TEST_F(PanelTest, AbreEnValenciaYSeCentraUnaSolaVezEnLaMedia) {
    Simulador sim;
    perfil_para(sim);
    Senalizacion cli;
    Mapa* m = abre(cli);
    EXPECT_EQ(ventana->windowTitle(), "Mapa de unidades");
    EXPECT_EQ(ventana->size(), QSize(980, 660));
    EXPECT_FALSE(ventana->isModal());
    QStringList botones;
    for (auto* b : ventana->findChildren<QPushButton*>()) botones << b->text();
    EXPECT_EQ(botones, (QStringList{"Recargar", "Ubicarme", "Enviar mi ubicación", "Cerrar"}));
    QStringList capas;
    for (auto* r : ventana->findChildren<QRadioButton*>()) capas << r->text() + (r->isChecked() ? "*" : "");
    EXPECT_EQ(capas, (QStringList{"Mapa*", "Satélite", "Topo"}));
    EXPECT_EQ(m->lista()->parentWidget()->width(), 190);

    EXPECT_EQ(m->z, 11);
    EXPECT_DOUBLE_EQ(m->lat, 39.47);
    EXPECT_DOUBLE_EQ(m->lon, -0.38);
    ASSERT_TRUE(espera_unidades(*m, 5));
    EXPECT_EQ(m->z, 11);
    EXPECT_NEAR(m->lat, MEDIA_LAT, 1e-9);
    EXPECT_NEAR(m->lon, MEDIA_LON, 1e-9);
    ASSERT_EQ(m->lista()->count(), 5);
    // The simulator answers in ISSI order: A Coruña first.
    EXPECT_TRUE(m->lista()->item(0)->text().startsWith("EA1SIM       "))
        << m->lista()->item(0)->text().toStdString();
    EXPECT_TRUE(m->carga_programada());
    EXPECT_GT(m->ms_hasta_carga(), 15000);

    // Moved by hand, then loaded again: the map stays where the operator put it.
    arrastra(*m, {300, 300}, {200, 250}, 5);
    const double lat = m->lat, lon = m->lon;
    const int antes = peticiones_posiciones(sim);
    for (auto* b : ventana->findChildren<QPushButton*>())
        if (b->text() == "Recargar") b->click();
    ASSERT_TRUE(espera_hasta([&] { return peticiones_posiciones(sim) == antes + 1; }, 5000));
    espera(500);
    EXPECT_EQ(m->lat, lat);
    EXPECT_EQ(m->lon, lon);
}

TEST_F(PanelTest, ConPosicionPropiaAbreEnEllaYNoSeCentraEnLasUnidades) {
    Simulador sim;
    perfil_para(sim);
    cfg.audio.set("gps_lat", 41.0);
    cfg.audio.set("gps_lon", 2.0);
    Senalizacion cli;
    cli.issi = VALENCIA;  // the console itself reports as one of the units
    Mapa* m = abre(cli);
    EXPECT_DOUBLE_EQ(m->lat, 41.0);
    EXPECT_DOUBLE_EQ(m->lon, 2.0);
    ASSERT_TRUE(espera_unidades(*m, 5));
    espera(300);
    EXPECT_DOUBLE_EQ(m->lat, 41.0);
    EXPECT_DOUBLE_EQ(m->lon, 2.0);

    // Zoomed out so that every unit is in view: the own ISSI is not drawn as
    // a unit but stays in the list.
    for (int i = 0; i < 6; ++i) rueda(*m, {m->tam_lienzo().width() / 2, m->tam_lienzo().height() / 2}, -120);
    EXPECT_EQ(m->z, 5);
    EXPECT_FALSE(punto_de(*m, VALENCIA));
    EXPECT_TRUE(punto_de(*m, MADRID));
    EXPECT_EQ(items(*m, "unidad").size(), 4u);
    EXPECT_EQ(m->lista()->count(), 5);
    EXPECT_EQ(textos(*m, "yo_etiqueta"), QStringList{"YO"});
    ASSERT_EQ(items(*m, "yo").size(), 1u);
    EXPECT_EQ(relleno(items(*m, "yo")[0]), QColor(VERDE));
    const QPointF yo = pixel_de(*m, 41.0, 2.0);
    EXPECT_NEAR(items(*m, "yo")[0]->sceneBoundingRect().center().x(), yo.x(), 1.0);

    auto yo_dice = [&](const char* texto, const char* color) {
        const int k = m->latidos();
        EXPECT_TRUE(espera_hasta([&] { return m->latidos() > k; }, 2000));
        EXPECT_EQ(textos(*m, "yo_etiqueta"), QStringList{texto});
        EXPECT_EQ(relleno(items(*m, "yo")[0]), QColor(color));
    };
    cli.tx_activo = true;
    yo_dice("YO ● TX", ROJO);
    cli.tx_activo = false;
    yo_dice("YO", VERDE);
    // Holding the floor of a half-duplex private call counts as transmitting.
    cli._control(R"({"t": "call", "state": "calling", "issi": 214002, "half": true})");
    cli._control(R"({"t": "call", "state": "connected", "issi": 214002})");
    yo_dice("YO", VERDE);
    cli._control(R"({"t": "call", "state": "floor", "grant": true})");
    yo_dice("YO ● TX", ROJO);
    cli._control(R"({"t": "call", "state": "ended"})");
    yo_dice("YO", VERDE);
}

TEST_F(PanelTest, LaUnidadQueHablaEnRojoDesdeElLatidoSiguiente) {
    Simulador sim;
    perfil_para(sim);
    DispatchClient cli(cfg);
    cli.connect(*cfg.actual());
    ASSERT_TRUE(espera_hasta([&] { return cli.conectado(); }, 15000));
    cfg.audio.set("gps_lat", 40.0);  // no "Tu ubicación" question meanwhile
    cfg.audio.set("gps_lon", -3.0);
    Mapa* m = abre(cli);
    ASSERT_TRUE(espera_unidades(*m, 5));
    for (int i = 0; i < 4; ++i) rueda(*m, {m->tam_lienzo().width() / 2, m->tam_lienzo().height() / 2}, -120);
    ASSERT_TRUE(punto_de(*m, VALENCIA) && punto_de(*m, MADRID));
    EXPECT_EQ(relleno(punto_de(*m, VALENCIA)), QColor(AZUL));

    // A reception starts: the heartbeat after the client learnt of it paints
    // the talking unit red, and only that one.
    auto recibe = [&](const Json& m_rx, bool en_curso) {
        sim.cmd({{"cmd", "enviar"}, {"issi", Simulador::ISSI}, {"texto", m_rx.dump()}});
        EXPECT_TRUE(espera_hasta([&] { return cli.rx().has_value() == en_curso; }, 5000));
        const int k = m->latidos();
        EXPECT_TRUE(espera_hasta([&] { return m->latidos() > k; }, 2000));
    };
    recibe({{"t", "rx"}, {"on", true}, {"gssi", 214}, {"source", VALENCIA}, {"callsign", "EA5SIM"}}, true);
    EXPECT_EQ(relleno(punto_de(*m, VALENCIA)), QColor(ROJO));
    EXPECT_EQ(relleno(punto_de(*m, MADRID)), QColor(AZUL));
    recibe({{"t", "rx"}, {"on", false}, {"gssi", 214}, {"source", VALENCIA}}, false);
    EXPECT_EQ(relleno(punto_de(*m, VALENCIA)), QColor(AZUL));
    cli.disconnect();
}

TEST_F(PanelTest, RuedaEntreTresYElMaximoYElCambioDeCapa) {
    Senalizacion cli;  // no profile: nothing is loaded
    Mapa* m = abre(cli);
    ASSERT_TRUE(espera_hasta([&] { return teselas_completas(*m); }, 10000));
    const QSize t = m->tam_lienzo();
    const QPoint puntero(123, 77);
    const auto c = detail::lonlat_a_pixel(m->lat, m->lon, m->z);
    const auto bajo = detail::pixel_a_lonlat(c.x - t.width() / 2.0 + puntero.x(),
                                             c.y - t.height() / 2.0 + puntero.y(), m->z);

    // A step in shows the placeholders of the parent tiles at once.
    rueda(*m, puntero, 120);
    EXPECT_EQ(m->z, 12);
    EXPECT_TRUE(items(*m, "tesela").empty());
    EXPECT_FALSE(items(*m, "provisional").empty());
    const QPointF ahora = pixel_de(*m, bajo.lat, bajo.lon);
    EXPECT_NEAR(ahora.x(), puntero.x(), 1e-6);
    EXPECT_NEAR(ahora.y(), puntero.y(), 1e-6);
    // The size of the movement does not matter.
    rueda(*m, puntero, -15);
    EXPECT_EQ(m->z, 11);
    EXPECT_NEAR(pixel_de(*m, bajo.lat, bajo.lon).x(), puntero.x(), 1e-6);

    for (int i = 0; i < 12; ++i) rueda(*m, puntero, -120);
    EXPECT_EQ(m->z, 3);
    const int pintados = m->pintados();
    rueda(*m, puntero, -120);
    EXPECT_EQ(m->z, 3);
    EXPECT_EQ(m->pintados(), pintados);  // nothing happens at the limit
    for (int i = 0; i < 20; ++i) rueda(*m, puntero, 120);
    EXPECT_EQ(m->z, 19);
    for (int i = 0; i < 1; ++i) rueda(*m, puntero, -120);
    EXPECT_EQ(m->z, 18);

    auto capa = [&](const char* nombre) {
        for (auto* r : ventana->findChildren<QRadioButton*>())
            if (r->text() == nombre) r->click();
    };
    EXPECT_EQ(textos(*m, "atribucion"), QStringList{"© OpenStreetMap"});
    capa("Topo");
    EXPECT_EQ(m->tes.capa(), "Topo");
    EXPECT_EQ(m->z, 16);
    EXPECT_EQ(textos(*m, "atribucion"), QStringList{"© OpenTopoMap"});
    rueda(*m, puntero, 120);
    EXPECT_EQ(m->z, 16);
    capa("Satélite");
    EXPECT_EQ(m->z, 16);
    EXPECT_EQ(textos(*m, "atribucion"), QStringList{"© Esri, Maxar"});
    // The credit sits in the bottom-right corner, 6 pixels in.
    const QRectF r = items(*m, "atribucion")[0]->sceneBoundingRect();
    EXPECT_NEAR(r.right(), t.width() - 6, 0.5);
    EXPECT_NEAR(r.bottom(), t.height() - 6, 0.5);
    ASSERT_TRUE(espera_hasta([&] { return teselas_completas(*m); }, 10000));
    EXPECT_GT(srv.peticiones("/ArcGIS/rest/services/World_Imagery/MapServer/tile/16/" +
                             std::to_string(int(detail::lonlat_a_pixel(m->lat, m->lon, 16).y) / TILE) + "/" +
                             std::to_string(int(detail::lonlat_a_pixel(m->lat, m->lon, 16).x) / TILE)),
              0);
}

TEST_F(PanelTest, ElArrastreMueveLasTeselasSinRehacerlas) {
    Senalizacion cli;
    Mapa* m = abre(cli);
    // A loaded machine may paint once before the canvas has its final size:
    // wait for tiles that cover the whole canvas.
    const auto cubierto = [&] {
        const QSize t = m->tam_lienzo();
        const size_t minimo = size_t((t.width() + TILE - 1) / TILE) * size_t((t.height() + TILE - 1) / TILE);
        return teselas_completas(*m) && items(*m, "tesela").size() >= minimo;
    };
    ASSERT_TRUE(espera_hasta(cubierto, 10000));
    const QSize t = m->tam_lienzo();
    const double lat = m->lat, lon = m->lon;
    std::set<QGraphicsItem*> antes;
    for (auto* i : items(*m, "tesela")) antes.insert(i);
    const size_t por_columna = size_t(t.height() / TILE + 2);

    arrastra(*m, {400, 300}, {440, 300}, 4);
    // The map follows the pointer.
    const QPointF donde = pixel_de(*m, lat, lon);
    EXPECT_NEAR(donde.x(), t.width() / 2.0 + 40, 1e-6);
    EXPECT_NEAR(donde.y(), t.height() / 2.0, 1e-6);
    size_t mismos = 0;
    for (auto* i : items(*m, "tesela")) mismos += antes.count(i);
    for (auto* i : items(*m, "provisional")) mismos += antes.count(i);
    EXPECT_GE(mismos, antes.size() - por_columna);
    EXPECT_GE(mismos, 1u);
}

TEST_F(PanelTest, LaPrecargaNoPideLoQueYaEstaEnDisco) {
    Senalizacion cli;
    Mapa* m = abre(cli);
    ASSERT_TRUE(espera_hasta([&] { return teselas_completas(*m); }, 10000));
    const auto quieto = [&] {
        int antes;
        do {
            antes = srv.peticiones();
            espera(400);
        } while (srv.peticiones() != antes);
        return antes;
    };
    const int vistas = quieto();
    // A click releases the button: the ring around the view is fetched ...
    pulsa(*m, {400, 300});
    const int con_anillo = quieto();
    EXPECT_GT(con_anillo, vistas);
    // ... and only once: the second time it is on disk.
    pulsa(*m, {400, 300});
    EXPECT_EQ(quieto(), con_anillo);
}

TEST_F(PanelTest, ElMundoSeRepiteAlEsteYAlOeste) {
    perfil_para_servidor();
    srv.pon("/api/quorlin/gps/positions",
            {200, Json::array({fila(7, 0.0, -179.0, {{"callsign", "ESTE"}})}).dump()});
    cfg.audio.set("gps_lat", 0.0);
    cfg.audio.set("gps_lon", 179.0);
    Senalizacion cli;
    Mapa* m = abre(cli);
    ASSERT_TRUE(espera_unidades(*m, 1));
    const QSize t = m->tam_lienzo();
    for (int i = 0; i < 8; ++i) rueda(*m, {t.width() / 2, t.height() / 2}, -120);
    ASSERT_EQ(m->z, 3);
    ASSERT_TRUE(espera_hasta([&] { return teselas_completas(*m); }, 10000));
    // Both edges of the world side by side.
    EXPECT_GT(srv.peticiones("/3/7/3.png"), 0);
    EXPECT_GT(srv.peticiones("/3/0/3.png"), 0);
    // The unit just across the line is drawn beside the own position, not a
    // world away.
    QGraphicsItem* d = punto_de(*m, 7);
    ASSERT_TRUE(d);
    const QPointF yo = items(*m, "yo")[0]->sceneBoundingRect().center();
    EXPECT_NEAR(d->sceneBoundingRect().center().x() - yo.x(), 2.0 / 360 * 2048, 1.0);
}

TEST_F(PanelTest, TrazaFichasYEnlaces) {
    Simulador sim;
    perfil_para(sim);
    Senalizacion cli;
    Navegador web;
    Mapa* m = abre(cli);
    ASSERT_TRUE(espera_unidades(*m, 5));
    // The side list centres on a unit and shows its card.
    int fila = 0;
    while (m->unidades[size_t(fila)].issi != VALENCIA) ++fila;
    m->lista()->setCurrentRow(fila);
    EXPECT_NEAR(m->lat, 39.4699, 1e-9);
    EXPECT_NEAR(m->lon, -0.3763, 1e-9);
    ASSERT_TRUE(m->tarjeta()->isVisible());
    EXPECT_EQ(m->tarjeta()->pos(), QPoint(10, 10));
    const QStringList t = textos_de_tarjeta(*m);
    ASSERT_GE(t.size(), 6);
    EXPECT_EQ(t[0], "EA5SIM");
    EXPECT_EQ(t[1], "Móvil Valencia · ISSI 2145101");
    // Speed and heading as the server wrote them.
    EXPECT_EQ(t.mid(2, 6),
              (QStringList{"Posición", "39.46990, -0.37630", "Velocidad", "40.0 km/h", "Rumbo", "45°"}));

    boton_de_tarjeta(*m, "Google Maps")->click();
    boton_de_tarjeta(*m, "Street View")->click();
    EXPECT_EQ(
        web.abiertas,
        (QStringList{"https://www.google.com/maps/search/?api=1&query=39.469900,-0.376300",
                     "https://www.google.com/maps/@?api=1&map_action=pano&viewpoint=39.469900,-0.376300"}));

    m->cierra_ficha();
    const QPointF p = pixel_de(*m, 39.4699, -0.3763);
    // Clicking the dot shows the same card; "Ver traza" loads 12 reports.
    pulsa(*m, p.toPoint());
    ASSERT_TRUE(boton_de_tarjeta(*m, "Ver traza"));
    boton_de_tarjeta(*m, "Ver traza")->click();
    ASSERT_TRUE(espera_hasta([&] { return m->traza.size() == 12; }, 10000));
    EXPECT_EQ(m->traza_issi, VALENCIA);
    ASSERT_TRUE(espera_hasta([&] { return boton_de_tarjeta(*m, "Ocultar traza") != nullptr; }, 2000));
    EXPECT_EQ(items(*m, "traza").size(), 1u);
    const auto puntos = items(*m, "punto");
    EXPECT_GE(puntos.size(), 2u);
    EXPECT_LE(puntos.size(), 12u);

    // A track dot opens its own card (the last one lies under the unit).
    pulsa(*m, puntos[puntos.size() - 2]->sceneBoundingRect().center().toPoint());
    const QStringList tp = textos_de_tarjeta(*m);
    ASSERT_GE(tp.size(), 2);
    EXPECT_EQ(tp[0], "Punto de la traza");
    EXPECT_EQ(tp[1], "ISSI 2145101");
    EXPECT_TRUE(tp.contains("Momento"));
    EXPECT_FALSE(boton_de_tarjeta(*m, "Ver traza"));
    EXPECT_TRUE(boton_de_tarjeta(*m, "Centrar"));

    m->ficha(m->unidades[size_t(fila)]);
    boton_de_tarjeta(*m, "Ocultar traza")->click();
    EXPECT_TRUE(m->traza.empty());
    EXPECT_FALSE(m->traza_issi);
    EXPECT_TRUE(items(*m, "traza").empty());
    EXPECT_TRUE(items(*m, "punto").empty());
    EXPECT_TRUE(boton_de_tarjeta(*m, "Ver traza"));
    boton_de_tarjeta(*m, "Cerrar")->click();
    EXPECT_FALSE(m->tarjeta()->isVisible());
}

TEST_F(PanelTest, TrazaDeUnPuntoRespuestaAtrasadaYSinHistorico) {
    perfil_para_servidor();
    srv.pon("/api/quorlin/gps/positions",
            {200, Json::array({fila(1, 39.5, -0.4), fila(2, 39.6, -0.3), fila(3, 39.4, -0.5)}).dump()});
    const Json tres = Json::array({fila(0, 39.5, -0.4), fila(0, 39.51, -0.41), fila(0, 39.52, -0.42)});
    srv.pon("/api/quorlin/gps/history/1?limit=200", {200, tres.dump(), 800ms});
    srv.pon("/api/quorlin/gps/history/2?limit=200", {200, Json::array({fila(0, 39.6, -0.3)}).dump()});
    srv.pon("/api/quorlin/gps/history/3?limit=200", {500, tres.dump()});
    Senalizacion cli;
    Mapa* m = abre(cli);
    ASSERT_TRUE(espera_unidades(*m, 3));

    // Unit 2's answer arrives first; unit 1's, later, belongs to a request
    // that no longer matters.
    m->alterna_traza(m->unidades[0]);
    m->alterna_traza(m->unidades[1]);
    ASSERT_TRUE(espera_hasta([&] { return m->traza.size() == 1; }, 5000));
    espera(1200);
    EXPECT_EQ(srv.peticiones("/api/quorlin/gps/history/1?limit=200"), 1);
    EXPECT_EQ(m->traza_issi, 2);
    ASSERT_EQ(m->traza.size(), 1u);
    // One point draws nothing; the card still offers to hide it.
    EXPECT_TRUE(items(*m, "traza").empty());
    EXPECT_TRUE(items(*m, "punto").empty());
    EXPECT_TRUE(boton_de_tarjeta(*m, "Ocultar traza"));

    // A failed history is an empty one.
    Contestador si(QMessageBox::Ok);
    m->alterna_traza(m->unidades[2]);
    ASSERT_TRUE(espera_hasta([&] { return !si.cajas().empty(); }, 5000));
    EXPECT_EQ(si.cajas()[0].titulo, "Traza");
    EXPECT_EQ(si.cajas()[0].texto, "Esa unidad no tiene histórico de posiciones.");
    EXPECT_TRUE(m->traza.empty());
    m->ficha(m->unidades[2]);
    EXPECT_TRUE(boton_de_tarjeta(*m, "Ver traza"));
}

TEST_F(PanelTest, FilasMalasSeSaltanYLasRespuestasVaciasNoBorran) {
    perfil_para_servidor();
    const Json filas = Json::array({
        fila(1, 39.5, -0.4, {{"callsign", "UNO"}, {"speed", 0}, {"created_at", "2024-03-01T10:20:30"}}),
        {{"issi", 2}, {"longitude", -0.3}},
        {{"issi", 3}, {"latitude", "treinta"}, {"longitude", -0.3}},
        fila(4, 39.45, -0.35, {{"callsign", "SINHORA"}}),
        {{"issi", "5"}, {"latitude", "39.55"}, {"longitude", "-0.45"}},
    });
    srv.pon("/api/quorlin/gps/positions", {200, filas.dump()});
    Senalizacion cli;
    auto op = opciones();
    op.recarga_ms = 300;
    Mapa* m = abre(cli, op);
    ASSERT_TRUE(espera_unidades(*m, 3));
    EXPECT_EQ(m->unidades[0].issi, 1);
    EXPECT_EQ(m->unidades[1].issi, 4);
    EXPECT_EQ(m->unidades[2].issi, 5);
    ASSERT_EQ(m->lista()->count(), 3);
    EXPECT_EQ(m->lista()->item(0)->text(), "UNO          10:20:30");
    EXPECT_EQ(m->lista()->item(1)->text(), "SINHORA      —");
    m->ficha(m->unidades[0]);
    EXPECT_TRUE(textos_de_tarjeta(*m).join("|").contains("Velocidad|0 km/h"));
    m->ficha(m->unidades[1]);
    EXPECT_TRUE(textos_de_tarjeta(*m).join("|").endsWith("Reportado|—"));

    for (const ServidorTeselas::Respuesta& r :
         {ServidorTeselas::Respuesta{200, "{}"}, ServidorTeselas::Respuesta{500, filas.dump()},
          ServidorTeselas::Respuesta{200, "[]"}, ServidorTeselas::Respuesta{200, "no es JSON"}}) {
        srv.pon("/api/quorlin/gps/positions", r);
        const int antes = srv.peticiones("/api/quorlin/gps/positions");
        ASSERT_TRUE(
            espera_hasta([&] { return srv.peticiones("/api/quorlin/gps/positions") >= antes + 2; }, 5000));
        EXPECT_EQ(m->unidades.size(), 3u) << r.cuerpo;
        EXPECT_EQ(m->lista()->count(), 3) << r.cuerpo;
    }
}

// Rows no place on Earth has, among good ones, and an own position stored
// out of range: the map neither lists, nor draws, nor centres on them, and
// nothing it works out from them overflows (the test build stops at any
// undefined behaviour, such as a pixel beyond every integer).
TEST_F(PanelTest, PosicionesFueraDelGloboNiSeMuestranNiMuevenElMapa) {
    perfil_para_servidor();
    srv.pon(
        "/api/quorlin/gps/positions",
        {200, Json::array({fila(1, 1e300, 1e308), fila(2, 91, 0), fila(3, 0, 1.7e308), fila(4, 0, 1.7e308),
                           fila(5, 39.5, -0.4), fila(6, 39.3, -0.2), fila(7, -90.5, -181)})
                  .dump()});
    Senalizacion cli;
    Mapa* m = abre(cli);
    ASSERT_TRUE(espera_unidades(*m, 2));
    EXPECT_EQ(m->unidades[0].issi, 5);
    EXPECT_EQ(m->unidades[1].issi, 6);
    EXPECT_NEAR(m->lat, 39.4, 1e-9);
    EXPECT_NEAR(m->lon, -0.3, 1e-9);
    EXPECT_EQ(m->lista()->count(), 2);
    espera(300);
    EXPECT_EQ(items(*m, "unidad").size(), 2u);
    ventana->close();

    // A settings file edited by hand: no own position, and none sent.
    cfg.audio.set("gps_lat", 1e300);
    cfg.audio.set("gps_lon", -3.0);
    Senalizacion otro;
    Mapa* n = abre(otro);
    EXPECT_FALSE(n->mi_pos);
    EXPECT_DOUBLE_EQ(n->lat, 39.47);
}

TEST_F(PanelTest, RecargarDejaUnaSolaCargaProgramada) {
    perfil_para_servidor();
    srv.pon("/api/quorlin/gps/positions", {200, Json::array({fila(1, 39.5, -0.4)}).dump()});
    Senalizacion cli;
    auto op = opciones();
    op.recarga_ms = 700;
    Mapa* m = abre(cli, op);
    ASSERT_TRUE(espera_unidades(*m, 1));
    for (int i = 0; i < 4; ++i) m->carga_unidades();
    const auto peticiones = [&] { return srv.peticiones("/api/quorlin/gps/positions"); };
    ASSERT_TRUE(espera_hasta([&] { return peticiones() >= 5; }, 5000));
    espera(200);
    const int desde = peticiones();
    espera(2100);
    // One load every 0.7 s: three in 2.1 s (a fourth at the edge), not one
    // chain per press.
    EXPECT_GE(peticiones() - desde, 2);
    EXPECT_LE(peticiones() - desde, 4);

    // Closed while a load runs: no result, no repaint, no later load.
    srv.pon("/api/quorlin/gps/positions",
            {200, Json::array({fila(1, 10, 10), fila(2, 11, 11)}).dump(), 1500ms});
    const int antes = peticiones();
    ASSERT_TRUE(espera_hasta([&] { return peticiones() > antes; }, 3000));
    m->cerrar();
    const int pintados = m->pintados();
    EXPECT_TRUE(espera_hasta([&] { return m->consultas_activas() == 0; }, 3000))
        << "the request was not aborted";
    espera(2000);
    EXPECT_EQ(m->unidades.size(), 1u);
    EXPECT_EQ(m->pintados(), pintados);
    EXPECT_EQ(peticiones(), antes + 1);
    EXPECT_FALSE(m->carga_programada());
}

TEST_F(PanelTest, MenuContextual) {
    Simulador sim;
    perfil_para(sim);
    Senalizacion cli;
    Navegador web;
    Mapa* m = abre(cli);
    ASSERT_TRUE(espera_unidades(*m, 5));
    const QPoint aqui(200, 150);
    const QSize t = m->tam_lienzo();
    const auto c = detail::lonlat_a_pixel(m->lat, m->lon, m->z);
    const auto g =
        detail::pixel_a_lonlat(c.x - t.width() / 2.0 + aqui.x(), c.y - t.height() / 2.0 + aqui.y(), m->z);
    {
        Menu menu("Abrir en Google Maps");
        pulsa(*m, aqui, Qt::RightButton);
        EXPECT_EQ(menu.entradas(),
                  (QStringList{"Fijar aquí mi posición", "Centrar aquí", "", "Abrir en Google Maps",
                               "Abrir en Street View", "", "Recargar unidades"}));
    }
    ASSERT_EQ(web.abiertas.size(), 1);
    EXPECT_EQ(web.abiertas[0].toStdString(), url_google(g.lat, g.lon));
    {
        Menu menu("Centrar aquí");
        pulsa(*m, aqui, Qt::RightButton);
    }
    EXPECT_NEAR(m->lat, g.lat, 1e-9);
    EXPECT_NEAR(m->lon, g.lon, 1e-9);
    const int antes = peticiones_posiciones(sim);
    {
        Menu menu("Recargar unidades");
        pulsa(*m, aqui, Qt::RightButton);
    }
    EXPECT_TRUE(espera_hasta([&] { return peticiones_posiciones(sim) == antes + 1; }, 5000));
}

}  // namespace
}  // namespace corvane::test

#include "panel_test.moc"
