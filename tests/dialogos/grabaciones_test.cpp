// The recordings window on the offscreen platform, over real day folders: the
// list read on a worker, filters as the operator types, gone recordings
// greyed with their reason, replay and seeking through what the console
// gives it, export to a folder, and a station's data folder.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QTableView>
#include <QMouseEvent>
#include <fstream>
#include <sstream>

#include "core/voz/registro_diario.h"
#include "platform/hora.h"
#include "platform/sistema.h"
#include "temp_dir.h"
#include "ui_dialogs/ventana_grabaciones.h"
#include "wav_prueba.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

template <class F>
bool hasta(F&& cond, int ms = 5000) {
    QElapsedTimer t;
    t.start();
    while (!cond()) {
        if (t.elapsed() > ms) return cond();
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

std::string lee(const fs::path& ruta) {
    std::ifstream f(ruta, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

Escuchado recepcion(int64_t gssi, int64_t source, std::optional<std::string> cs, double ts,
                    std::optional<fs::path> archivo) {
    Escuchado e;
    e.gssi = gssi;
    e.source = source;
    e.callsign = std::move(cs);
    e.seconds = 3;
    e.ts = ts;
    if (archivo) e.archivo = platform::ruta_utf8(*archivo);
    return e;
}

// Around noon UTC, so that the day is the same in any time zone the tests run in.
constexpr double T1 = 1709640000, T2 = T1 + 58, T3 = T1 + 118, T4 = 1709726400;

// The local time of `ts` as the export names it.
std::string hora_nombre(double ts) {
    const auto l = platform::hora_local(std::chrono::system_clock::from_time_t(static_cast<std::time_t>(ts)));
    char t[16];
    std::snprintf(t, sizeof t, "%02d-%02d-%02d", l.hora, l.minuto, l.segundo);
    return t;
}

class VentanaGrabaciones : public ::testing::Test {
protected:
    void SetUp() override {
        RegistroDiario r(rec);
        // 20240305: recorded and on disk, recorded and gone, not recorded,
        // an SDS each way, and a line cut by a power loss.
        grabada = rec / "20240305" / "101502_2145_2145101.wav";
        test::escribe_grabacion(grabada, 8000);
        ASSERT_TRUE(r.anota_recepcion(recepcion(2145, 2145101, "EA5AAA", T1, grabada)));
        ASSERT_TRUE(r.anota_recepcion(
            recepcion(2145, 2145102, "EA5BBB", T2, rec / "20240305" / "101600_2145_2145102.wav")));
        ASSERT_TRUE(r.anota_recepcion(recepcion(214, 2145103, std::nullopt, T3, std::nullopt)));
        RegistroSds s;
        s.in = true;
        s.issi = 2145104;
        s.callsign = "EA5CCC";
        s.text = "Hola desde Peñíscola\ncambio";
        ASSERT_TRUE(r.anota_sds(s, {2024, 3, 5, 10, 20, 0}));
        s.in = false;
        s.group = true;
        s.issi = 2145;
        s.callsign.reset();
        s.text = std::string(200000, 'x');  // any length costs a row no more than a short one
        ASSERT_TRUE(r.anota_sds(s, {2024, 3, 5, 10, 21, 0}));
        std::ofstream(rec / "20240305" / RegistroDiario::NOMBRE, std::ios::app | std::ios::binary)
            << "{\"tipo\": \"rx\", \"hora\": \"10:2";
        // 20240306: one more recording.
        otra = rec / "20240306" / "090000_214_2145101.wav";
        test::escribe_grabacion(otra, 4000);
        ASSERT_TRUE(r.anota_recepcion(recepcion(214, 2145101, "EA5AAA", T4, otra)));
    }

    void abre(fs::path carpeta) {
        EnlaceGrabaciones e;
        e.carpeta = std::move(carpeta);
        e.nombre_grupo = [](int64_t g) { return g == 2145 ? std::string("Levante") : std::string(); };
        e.nombre_unidad = [](int64_t i, const std::optional<std::string>&) {
            return i == 2145103 ? std::string("María") : std::string();
        };
        e.reproduce = [this](const std::string& a, double desde) -> const char* {
            if (negar) return "Sin repetición: transmites";
            pedidas.emplace_back(a, desde);
            rep.archivo = a;
            rep.activa = true;
            rep.progreso = desde;
            ++rep.turno;
            return nullptr;
        };
        e.para = [this] {
            pedidas.emplace_back("para", 0);
            rep.activa = false;
        };
        e.estado = [this] { return rep; };
        e.informa = [this](QWidget*, const QString& t, const QString& x) { avisos << t + ": " + x; };
        e.elige_carpeta = [this](QWidget*, const QString&) { return elegida; };
        v = ventana_grabaciones(nullptr, std::move(e));
        ASSERT_TRUE(v);
        tabla = v->findChild<QTableView*>("lista");
        ASSERT_TRUE(tabla);
        modelo = qobject_cast<ModeloGrabaciones*>(tabla->model());
        ASSERT_TRUE(modelo);
    }

    void TearDown() override {
        if (v) delete v.data();
    }

    QString celda(int fila, int col, int rol = Qt::DisplayRole) const {
        return modelo->data(modelo->index(fila, col), rol).toString();
    }
    // A click of the left button on a cell.
    void clic(int fila, int col) {
        const QPoint p = tabla->visualRect(modelo->index(fila, col)).center();
        for (auto tipo : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
            QMouseEvent e(tipo, p, tabla->viewport()->mapToGlobal(p), Qt::LeftButton,
                          tipo == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(tabla->viewport(), &e);
        }
    }
    QString cuenta() const { return v->findChild<QLabel*>("cuenta")->text(); }
    void escribe(const char* campo, const QString& texto) {
        auto* c = v->findChild<QLineEdit*>(campo);
        ASSERT_TRUE(c) << campo;
        c->clear();
        // One character at a time, as typed.
        for (const QChar ch : texto) c->insert(QString(ch));
    }

    test::TempDir tmp;
    fs::path rec = tmp.path() / "grabaciones";
    fs::path grabada, otra;
    QPointer<QWidget> v;
    QTableView* tabla = nullptr;
    ModeloGrabaciones* modelo = nullptr;
    std::vector<std::pair<std::string, double>> pedidas;
    EstadoRepeticion rep;
    bool negar = false;
    QStringList avisos;
    std::optional<fs::path> elegida;
};

TEST_F(VentanaGrabaciones, ListaLasEntradasConLasBorradasEnGris) {
    abre(tmp.path());  // the data folder: its grabaciones/ is read
    ASSERT_TRUE(hasta([&] { return modelo->rowCount() == 6; })) << modelo->rowCount();
    EXPECT_EQ(cuenta(), "6 de 6 entradas en 2 días · 1 líneas dañadas del registro no se muestran");
    // Newest first.
    EXPECT_EQ(celda(0, ModeloGrabaciones::DIA), "06/03/2024");
    EXPECT_EQ(celda(0, ModeloGrabaciones::GRUPO), "214");
    EXPECT_EQ(celda(0, ModeloGrabaciones::UNIDAD), "EA5AAA (2145101)");
    EXPECT_EQ(celda(0, ModeloGrabaciones::REPRODUCIR), "▶");
    EXPECT_EQ(celda(1, ModeloGrabaciones::HORA), "10:21:00");
    EXPECT_EQ(celda(1, ModeloGrabaciones::GRUPO), "Levante (2145)");
    const QString largo = celda(1, ModeloGrabaciones::DETALLE);
    EXPECT_TRUE(largo.startsWith("SDS enviado: xxx"));
    EXPECT_LE(largo.size(), ModeloGrabaciones::MAX_CELDA + 20);
    EXPECT_EQ(celda(2, ModeloGrabaciones::DETALLE), "SDS recibido: Hola desde Peñíscola cambio");
    EXPECT_EQ(celda(3, ModeloGrabaciones::UNIDAD), "María (2145103)");
    EXPECT_EQ(celda(3, ModeloGrabaciones::REPRODUCIR), "sin grabar");
    // The gone recording: grey all along its row, and why.
    EXPECT_EQ(celda(4, ModeloGrabaciones::REPRODUCIR), "borrada");
    for (int c = 0; c < ModeloGrabaciones::COLUMNAS; ++c)
        EXPECT_EQ(modelo->data(modelo->index(4, c), Qt::ForegroundRole).value<QColor>(), QColor("#9aa0a6"));
    EXPECT_EQ(celda(4, ModeloGrabaciones::DIA, Qt::ToolTipRole), "La grabación ya no está en la carpeta de su día.");
    EXPECT_FALSE(modelo->data(modelo->index(5, ModeloGrabaciones::DIA), Qt::ForegroundRole).isValid());
    EXPECT_EQ(celda(5, ModeloGrabaciones::UNIDAD), "EA5AAA (2145101)");
}

// At the narrowest width and a wide one: day, time, a usual unit with its
// number and the play mark fit their columns, the duration or message keeps
// the largest share, and the current row is shown whole below the list (two
// lines at most, however long its message).
TEST_F(VentanaGrabaciones, ColumnasYFilaEnteraADosAnchos) {
    // A data folder with a long name, whose path cannot show whole at 620.
    const fs::path larga = tmp.path() / "datos de la estación de escucha copiados desde la sede de Valencia";
    fs::create_directories(larga);
    fs::copy(rec, larga / "grabaciones", fs::copy_options::recursive);
    abre(larga);
    ASSERT_TRUE(hasta([&] { return modelo->rowCount() == 6; }));
    auto* detalle = v->findChild<QLabel*>("detalle");
    ASSERT_TRUE(detalle);
    const QFontMetrics fm(tabla->font());
    for (int ancho : {620, 1500}) {
        v->resize(ancho, 520);
        QApplication::processEvents();
        ASSERT_TRUE(hasta([&] { return tabla->viewport()->width() > ancho - 80; })) << ancho;
        const int libre = tabla->viewport()->width();
        int suma = 0;
        for (int c = 0; c < ModeloGrabaciones::COLUMNAS; ++c) suma += tabla->columnWidth(c);
        EXPECT_LE(suma, libre + 1) << ancho << ": no sideways scrolling";
        for (int c : {ModeloGrabaciones::DIA, ModeloGrabaciones::HORA, ModeloGrabaciones::UNIDAD,
                      ModeloGrabaciones::REPRODUCIR})
            EXPECT_GT(tabla->columnWidth(c), fm.horizontalAdvance(celda(5, c)) + 4) << ancho << " column " << c;
        EXPECT_GT(tabla->columnWidth(ModeloGrabaciones::DETALLE), tabla->columnWidth(ModeloGrabaciones::UNIDAD))
            << ancho;
        // The folder's path: whole, or without its middle, within its place.
        auto* ruta = v->findChild<QLabel*>("carpeta");
        EXPECT_LE(QFontMetrics(ruta->font()).horizontalAdvance(ruta->text()), ruta->width()) << ancho;
        EXPECT_TRUE(ruta->text().endsWith("grabaciones")) << ancho;

        clic(2, ModeloGrabaciones::DIA);
        EXPECT_EQ(detalle->text(),
                  "05/03/2024 10:20:00 · SDS recibido de EA5CCC (2145104): Hola desde Peñíscola cambio");
        clic(1, ModeloGrabaciones::DIA);  // 200 000 characters
        EXPECT_TRUE(detalle->text().startsWith("05/03/2024 10:21:00 · SDS enviado a Levante (2145): xxx"));
        EXPECT_LE(QFontMetrics(detalle->font()).horizontalAdvance(detalle->text()), 2 * detalle->width()) << ancho;
        clic(4, ModeloGrabaciones::DIA);
        EXPECT_EQ(detalle->text(), "05/03/2024 " + celda(4, ModeloGrabaciones::HORA) +
                                       " · EA5BBB (2145102) en Levante (2145) · 3 s · "
                                       "La grabación ya no está en la carpeta de su día.");
    }
}

TEST_F(VentanaGrabaciones, FiltrosMientrasSeEscribe) {
    abre(rec);
    ASSERT_TRUE(hasta([&] { return modelo->rowCount() == 6; }));
    struct Caso {
        const char* campo;
        const char* texto;
        int filas;
    };
    const std::vector<Caso> casos = {
        {"grupo", "levante", 3},     {"grupo", "214", 5},        {"grupo", "2145", 3},
        {"unidad", "ea5aaa", 2},     {"unidad", "maria", 1},     {"unidad", "2145104", 1},
        {"texto", "peniscola", 1},   {"texto", "xxxx", 1},       {"desde", "2024-03-06", 1},
        {"desde", "2024-03", 6},     {"hasta", "05/03/2024", 5}, {"hasta", "20240304", 0},
    };
    for (const Caso& c : casos) {
        escribe(c.campo, QString::fromUtf8(c.texto));
        // No waiting: the list follows the keys.
        EXPECT_EQ(modelo->rowCount(), c.filas) << c.campo << " = " << c.texto;
        escribe(c.campo, "");
        EXPECT_EQ(modelo->rowCount(), 6);
    }
    escribe("grupo", "levante");
    escribe("unidad", "EA5BBB");
    EXPECT_EQ(modelo->rowCount(), 1);
    EXPECT_EQ(cuenta(), "1 de 6 entradas en 2 días · 1 líneas dañadas del registro no se muestran");
}

TEST_F(VentanaGrabaciones, ReproduceYMueveElPuntoPorLaRepeticion) {
    abre(rec);
    ASSERT_TRUE(hasta([&] { return modelo->rowCount() == 6; }));
    auto* boton = v->findChild<QPushButton*>("reproducir");
    auto* avance = v->findChild<QSlider*>("avance");
    ASSERT_TRUE(boton && avance);

    // The play mark of a recorded row.
    clic(5, ModeloGrabaciones::REPRODUCIR);
    ASSERT_EQ(pedidas.size(), 1u);
    EXPECT_EQ(pedidas[0], std::make_pair(platform::ruta_utf8(grabada), 0.0));
    ASSERT_TRUE(hasta([&] { return boton->text() == "■ Parar"; }));
    EXPECT_EQ(celda(5, ModeloGrabaciones::REPRODUCIR), "■");

    // The bar follows the replay, and moving it starts from there.
    rep.progreso = 0.25;
    ASSERT_TRUE(hasta([&] { return avance->value() == 250; }));
    avance->setSliderDown(true);
    avance->setValue(600);
    avance->setSliderDown(false);
    ASSERT_EQ(pedidas.size(), 2u);
    EXPECT_EQ(pedidas[1], std::make_pair(platform::ruta_utf8(grabada), 0.6));

    // The button stops it; the end of a replay puts the button back.
    boton->click();
    ASSERT_EQ(pedidas.size(), 3u);
    EXPECT_EQ(pedidas[2].first, "para");
    ASSERT_TRUE(hasta([&] { return boton->text() == "▶ Reproducir"; }));

    // Gone, unrecorded and SDS rows never reach the speaker; the gone one says why.
    for (int fila : {3, 2, 4}) clic(fila, ModeloGrabaciones::REPRODUCIR);
    EXPECT_EQ(pedidas.size(), 3u);
    EXPECT_EQ(cuenta(), "La grabación ya no está en la carpeta de su día.");

    // What the console refuses, the window tells.
    negar = true;
    tabla->selectRow(0);
    tabla->setCurrentIndex(modelo->index(0, 0));
    boton->click();
    EXPECT_EQ(pedidas.size(), 3u);
    EXPECT_EQ(cuenta(), "Sin repetición: transmites");
}

TEST_F(VentanaGrabaciones, ExportaLasElegidasConNombresLegibles) {
    abre(rec);
    ASSERT_TRUE(hasta([&] { return modelo->rowCount() == 6; }));
    auto* exportar = v->findChild<QPushButton*>("exportar");
    ASSERT_TRUE(exportar);
    // Nothing chosen yet.
    exportar->click();
    EXPECT_EQ(avisos, QStringList{"Exportar: Selecciona una o más recepciones grabadas."});
    avisos.clear();

    const fs::path destino = tmp.path() / "para ti";
    elegida = destino;
    tabla->selectAll();  // the gone, unrecorded and SDS rows are left out
    exportar->click();
    ASSERT_TRUE(hasta([&] { return !avisos.isEmpty(); }));
    EXPECT_EQ(avisos.front(), "Exportar: Se han exportado 2 grabaciones a " +
                                  QString::fromStdString(platform::ruta_utf8(destino)) + ".");
    const fs::path a = destino / ("2024-03-05_" + hora_nombre(T1) + "_Levante-2145_EA5AAA.wav");
    const fs::path b = destino / ("2024-03-06_" + hora_nombre(T4) + "_214_EA5AAA.wav");
    ASSERT_TRUE(fs::exists(a));
    ASSERT_TRUE(fs::exists(b));
    EXPECT_EQ(lee(a), lee(grabada));
    EXPECT_EQ(lee(b), lee(otra));
}

TEST_F(VentanaGrabaciones, AbreLaCarpetaDeUnaEstacion) {
    abre(rec);
    ASSERT_TRUE(hasta([&] { return modelo->rowCount() == 6; }));
    // A station's data folder, as corvane-monitor lays it out.
    const fs::path estacion = tmp.path() / "estacion";
    RegistroDiario r(estacion / "grabaciones");
    const fs::path suya = estacion / "grabaciones" / "20250101" / "000001_21469_2146901.wav";
    test::escribe_grabacion(suya, 800);
    ASSERT_TRUE(r.anota_recepcion(recepcion(21469, 2146901, "EA7ZZZ", 1735686001, suya)));
    elegida = estacion;
    v->findChild<QPushButton*>("otra_carpeta")->click();
    ASSERT_TRUE(hasta([&] { return modelo->rowCount() == 1; }));
    EXPECT_EQ(celda(0, ModeloGrabaciones::UNIDAD), "EA7ZZZ (2146901)");
    EXPECT_EQ(celda(0, ModeloGrabaciones::REPRODUCIR), "▶");
    EXPECT_TRUE(v->findChild<QLabel*>("carpeta")->text().endsWith(
        QString::fromStdString(platform::ruta_utf8(estacion / "grabaciones"))));
}

}  // namespace
}  // namespace corvane
