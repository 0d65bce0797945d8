// The settings window driven as an operator would, on the offscreen
// platform: what it shows from the settings, what "Guardar" writes and hands
// to the push-to-talk hook and the server (corvane-sim on 127.0.0.1), what
// "Cancelar" and the frame leave alone, the device lists, the name boxes,
// the consent question, and whether every text fits at the window's size.
// The hook runs its real thread over the fake desktop keyboard; the real X11
// keyboard is in ajustes_x11_test.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QRadioButton>
#include <QSlider>
#include <QTabWidget>
#include <QUrl>
#include <condition_variable>
#include <future>
#include <mutex>

#include "core/ajustes/aviso_legal.h"
#include "core/ajustes/config.h"
#include "core/ptt/hotkey.h"
#include "fixture.h"
#include "net/dispatch_client.h"
#include "operador.h"
#include "platform/fake/ptt_fake.h"
#include "platform/fake/wave_fake.h"
#include "simulador.h"
#include "temp_dir.h"
#include "ui_dialogs/dialogo_ajustes.h"
#include "ui_dialogs/ventanas.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using platform::WaveDeviceEntry;
using platform::WaveDirection;
using test::boton;
using test::espera_hasta;
using test::Mensaje;
using test::responde_caja;
using test::Simulador;

// The codes the tests use for the keys F9, F12 and A.
constexpr int F9 = 120;
constexpr int F12 = 123;
constexpr int A = 65;

// The two "Micro USB" entries, at indices 3 and 5, let the tests check that a chosen name is
// stored as the first device with that name. -1 is the default row.
const std::vector<WaveDeviceEntry> MICROS = {
    {-1, "Predeterminado"}, {3, "Micro USB"}, {5, "Micro USB"}, {6, "Auriculares"}};
const std::vector<WaveDeviceEntry> ALTAVOCES = {{-1, "Predeterminado"}, {0, "Altavoces"}, {2, "HDMI"}};

// Receives what the window asks the desktop to open.
class Escritorio : public QObject {
    Q_OBJECT
public:
    std::vector<QUrl> abiertas;
public slots:
    void abre(const QUrl& url) { abiertas.push_back(url); }
};

// Every start of the hook gets the same fake keyboard. pulsos records each PTT press (true) and
// release (false) that the hook reports, under m.
class AjustesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The window is placed from root's geometry. AbreConLoQueHayGuardado expects x = 100 +
        // (1000 − 520) / 2 = 340 and y = 110, which is 60 below root's top.
        root.setGeometry(100, 50, 1000, 600);
        sonido->poner_lista(WaveDirection::captura, MICROS);
        sonido->poner_lista(WaveDirection::reproduccion, ALTAVOCES);
        hook.start();
        // The keyboard must be installed before a test presses keys on it.
        ASSERT_TRUE(teclado->esperar_instalado(5s));
    }
    // v is null if the window already closed itself, and deleting null does nothing.
    void TearDown() override { delete v.data(); }

    // Opens the window and waits for the device lists.
    void abre() {
        // The microphone box is enabled only once the device lists have come in (see
        // ListasQueTardan).
        v = detail::dialogo_ajustes(&root, cli, cfg, hook, sonido);
        ASSERT_TRUE(v);
        ASSERT_TRUE(espera_hasta([&] { return de<QComboBox>("mic_dev")->isEnabled(); }));
    }
    template <class T>
    T* de(const char* nombre) {
        T* w = v->findChild<T*>(QString::fromLatin1(nombre));
        EXPECT_TRUE(w) << nombre;
        return w;
    }
    QLineEdit* campo(const char* nombre) { return de<QLineEdit>(nombre); }
    QCheckBox* casilla(const char* nombre) { return de<QCheckBox>(nombre); }
    QString tecla() { return de<QLabel>("tecla")->text(); }
    QString color_tecla() { return de<QLabel>("tecla")->styleSheet(); }

    void pulsa(const QString& texto) {
        QPushButton* b = boton(v, texto);
        ASSERT_TRUE(b) << texto.toStdString();
        b->click();
    }
    // "Guardar" or "Cancelar", and the window goes.
    void cierra_con(const QString& texto) {
        pulsa(texto);
        EXPECT_TRUE(espera_hasta([&] { return !v; }));
    }

    // A fresh Config loaded from the folder shows what was written to the file, not only what is
    // in memory.
    std::unique_ptr<Config> recargada() {
        auto c = std::make_unique<Config>(dir.path());
        c->cargar();
        return c;
    }
    // Returns a copy taken under the lock, since the hook appends from its callback.
    std::vector<bool> ptt() {
        std::lock_guard g(m);
        return pulsos;
    }

    test::TempDir dir;
    Config cfg{dir.path()};
    QWidget root;
    DispatchClient cli{cfg};
    std::shared_ptr<platform::FakeWave> sonido = std::make_shared<platform::FakeWave>();
    std::shared_ptr<platform::fake::TecladoFake> teclado = std::make_shared<platform::fake::TecladoFake>();
    std::mutex m;
    std::vector<bool> pulsos;
    PttHook hook{[this](bool p) {
                     std::lock_guard g(m);
                     pulsos.push_back(p);
                 },
                 [this] { return teclado; }};
    QPointer<QWidget> v;
};

TEST_F(AjustesTest, AbreConLoQueHayGuardado) {
    abre();
    EXPECT_EQ(v->windowTitle(), "Ajustes");
    EXPECT_EQ(v->size(), QSize(520, 560));
    // 340 = 100 + 240, and 110 is root's top plus 60.
    EXPECT_EQ(v->pos(), QPoint(100 + (1000 - 520) / 2, 110));
    EXPECT_TRUE(v->isVisible());
    EXPECT_FALSE(v->isModal());
    EXPECT_TRUE(v->testAttribute(Qt::WA_DeleteOnClose));

    auto* pestanas = de<QTabWidget>("pestanas");
    QStringList titulos;
    for (int i = 0; i < pestanas->count(); ++i) titulos << pestanas->tabText(i);
    EXPECT_EQ(titulos, QStringList({"Audio", "Red y escaneo", "PTT", "Ubicación", "Nombres", "Acerca de"}));

    auto* mic = de<QComboBox>("mic_dev");
    QStringList nombres;
    for (int i = 0; i < mic->count(); ++i) nombres << mic->itemText(i);
    EXPECT_EQ(nombres, QStringList({"Predeterminado", "Micro USB", "Micro USB", "Auriculares"}));
    EXPECT_FALSE(mic->isEditable());
    EXPECT_EQ(mic->currentIndex(), 0);
    EXPECT_EQ(de<QComboBox>("spk_dev")->currentText(), "Predeterminado");

    // The defaults of a fresh settings file.
    EXPECT_EQ(de<QSlider>("mic_gain")->value(), 10);
    // The sliders show a gain times ten: 16 is a gain of 1.6 within 0.2 to 4.0.
    EXPECT_EQ(de<QSlider>("rx_gain")->value(), 16);
    EXPECT_EQ(de<QSlider>("rx_gain")->minimum(), 2);
    EXPECT_EQ(de<QSlider>("rx_gain")->maximum(), 40);
    EXPECT_EQ(de<QSlider>("rx_gain")->width(), 260);
    const std::map<std::string, bool> casillas = {
        {"agc", true},           {"hpf", true},        {"limiter", true},
        {"roger", false},        {"ptt_hold", true},   {"grabar", false},
        {"aviso_sds", true},     {"popup_sds", true},  {"timbre_llamada", true},
        {"verificar_tls", true}, {"ptt_global", true}, {"gps_compartir", false}};
    for (const auto& [clave, marcada] : casillas)
        EXPECT_EQ(casilla(clave.c_str())->isChecked(), marcada) << clave;
    EXPECT_TRUE(de<QRadioButton>("roger_mode_1")->isChecked());
    EXPECT_EQ(campo("tot")->text(), "180");
    EXPECT_EQ(campo("scan_hang")->text(), "0");
    EXPECT_EQ(campo("emergencia_issi")->text(), "214112");
    EXPECT_EQ(tecla(), "(sin asignar)");
    EXPECT_EQ(de<QLabel>("posicion")->text(),
              "Sin posición fijada (fíjala en el mapa con el botón derecho).");
    QString carpeta = de<QLabel>("carpeta")->text();
    // The label may hold U+200B characters, which are removed before comparing.
    carpeta.remove(QChar(0x200B));
    EXPECT_EQ(carpeta, "Carpeta de datos: " + QString::fromStdString(dir.path().string()));
    EXPECT_EQ(de<QPlainTextEdit>("tg_names")->toPlainText(), "");
    EXPECT_EQ(de<QPlainTextEdit>("legal")->toPlainText(), QString::fromUtf8(LEGAL));
    EXPECT_TRUE(de<QPlainTextEdit>("legal")->isReadOnly());
    EXPECT_TRUE(boton(v, "Abrir carpeta de datos") && boton(v, "Capturar botón") && boton(v, "Quitar"));
    // The window is deleted so that it can open again on the values stored below.
    delete v.data();

    // Stored values of every kind.
    cfg.audio.set("mic_dev", 6);
    cfg.audio.set("spk_dev", 9);  // a device that has gone
    cfg.audio.set("mic_gain", 2.5);
    cfg.audio.set("rx_gain", 7.0);  // beyond the slider
    cfg.audio.set("roger", true);
    cfg.audio.set("roger_mode", 0);
    cfg.audio.set("ptt_global", false);
    // A null time-out opens as "0".
    cfg.audio.set("tot", nullptr);
    cfg.audio.set("emergencia_issi", "214999");
    cfg.audio.set("ptt_vk", F9);
    cfg.audio.set("gps_lat", 40.4168);
    cfg.audio.set("gps_lon", -3.70381);
    // A number as a name shows as its text, and the names keep the order in which they were
    // stored.
    cfg.tg_names = Json::parse(R"({"214": "Nacional EA", "0214": "Cero", "9": 12})");
    cfg.issi_names = Json::parse(R"({"214001": "EA1ABC"})");
    abre();
    EXPECT_EQ(de<QComboBox>("mic_dev")->currentText(), "Auriculares");
    // The stored speaker 9 is not listed, so row 0 is shown.
    EXPECT_EQ(de<QComboBox>("spk_dev")->currentIndex(), 0);
    // 2.5 becomes 25. 7.0 would be 70, so it is held at the maximum of 40.
    EXPECT_EQ(de<QSlider>("mic_gain")->value(), 25);
    EXPECT_EQ(de<QSlider>("rx_gain")->value(), 40);
    EXPECT_TRUE(casilla("roger")->isChecked());
    EXPECT_TRUE(de<QRadioButton>("roger_mode_0")->isChecked());
    EXPECT_FALSE(casilla("ptt_global")->isChecked());
    EXPECT_EQ(campo("tot")->text(), "0");
    EXPECT_EQ(campo("emergencia_issi")->text(), "214999");
    EXPECT_EQ(tecla(), "F9");
    // Coordinates are shown with five decimals.
    EXPECT_EQ(de<QLabel>("posicion")->text(), "Posición fijada: 40.41680, -3.70381");
    EXPECT_EQ(de<QPlainTextEdit>("tg_names")->toPlainText(), "214 = Nacional EA\n0214 = Cero\n9 = 12");
    EXPECT_EQ(de<QPlainTextEdit>("issi_names")->toPlainText(), "214001 = EA1ABC");
}

// A stored value that cannot be read opens as what the console uses: the
// setting's default, not a value of the window's own.
TEST_F(AjustesTest, UnValorIlegibleAbreComoLoUsaLaConsola) {
    cfg.audio.set("emergencia_issi", "abc");
    cfg.audio.set("tot", true);
    cfg.audio.set("rx_gain", "alto");
    abre();
    EXPECT_EQ(campo("emergencia_issi")->text(), "214112");
    EXPECT_EQ(campo("tot")->text(), "180");
    EXPECT_EQ(de<QSlider>("rx_gain")->value(), 16);
}

// The About tab names the diagnostic log's file; a long path gives up its
// middle, and never widens the window.
TEST_F(AjustesTest, AcercaDeDiceDondeEstaElRegistroDeDiagnostico) {
    abre();
    de<QTabWidget>("pestanas")->setCurrentIndex(5);
    // EtiquetaRuta keeps the full path in completo(), while text() is what fits.
    auto* linea = dynamic_cast<EtiquetaRuta*>(de<QLabel>("diagnostico"));
    ASSERT_TRUE(linea);
    EXPECT_EQ(linea->textFormat(), Qt::PlainText);
    const QString completo = QString::fromStdString((dir.path() / "diagnostico.log").string());
    EXPECT_EQ(linea->completo(), completo);
    EXPECT_EQ(linea->text(), completo);  // it fits at the window's width

    const int ancho = v->width();
    // Half the path's width forces the middle out.
    linea->resize(QFontMetrics(linea->font()).horizontalAdvance(completo) / 2, linea->height());
    // Both ends stay, the middle goes.
    EXPECT_TRUE(linea->text().contains(QChar(0x2026))) << linea->text().toStdString();
    EXPECT_TRUE(linea->text().endsWith(completo.right(5))) << linea->text().toStdString();
    EXPECT_TRUE(linea->text().startsWith(completo.left(5))) << linea->text().toStdString();
    EXPECT_LE(QFontMetrics(linea->font()).horizontalAdvance(linea->text()), linea->width());
    EXPECT_EQ(v->width(), ancho);
}

TEST_F(AjustesTest, CancelarYElMarcoNoEscribenNadaYAcabanElAprendizaje) {
    cfg.audio.set("ptt_vk", F12);
    cfg.tg_names = Json::parse(R"({"214": "Nacional EA"})");
    cfg.guardar();
    hook.vk = F12;
    const std::string archivo = dir.read("config.json");
    const Json tabla = cfg.audio.copia();
    // The same edits are discarded twice: once through «Cancelar» and once by closing the frame.
    for (bool marco : {false, true}) {
        SCOPED_TRACE(marco ? "marco" : "Cancelar");
        abre();
        casilla("agc")->setChecked(false);
        campo("tot")->setText("5");
        de<QComboBox>("mic_dev")->setCurrentIndex(3);
        de<QPlainTextEdit>("tg_names")->setPlainText("");
        pulsa("Quitar");
        pulsa("Capturar botón");
        if (marco) {
            v->close();
            EXPECT_TRUE(espera_hasta([&] { return !v; }));
        } else {
            cierra_con("Cancelar");
        }
        // Learn mode is over: a key goes back to whoever has the focus.
        EXPECT_EQ(teclado->pulsar(A), false);
        EXPECT_EQ(dir.read("config.json"), archivo);
        EXPECT_EQ(cfg.audio.copia(), tabla);
        EXPECT_EQ(cfg.tg_names, Json::parse(R"({"214": "Nacional EA"})"));
        EXPECT_EQ(hook.vk, F12);
    }
}

TEST_F(AjustesTest, GrabadoraYSuModo) {
    struct Caso {
        bool grabar;
        Json modo;
        bool marcar;
        Json guardado;
    };
    const std::vector<Caso> casos = {
        {true, "todo", false, "off"},   {false, "off", true, "todo"}, {true, "seleccion", true, "seleccion"},
        {false, nullptr, true, "todo"}, {false, "", true, "todo"},    {true, "seleccion", false, "off"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.modo.dump() + (c.marcar ? " marcada" : " desmarcada"));
        cfg.audio.set("grabar", c.grabar);
        cfg.audio.set("grabar_modo", c.modo);
        abre();
        EXPECT_EQ(casilla("grabar")->isChecked(), c.grabar);
        casilla("grabar")->setChecked(c.marcar);
        cierra_con("Guardar");
        EXPECT_EQ(cfg.audio.get("grabar_modo"), c.guardado);
        EXPECT_EQ(cfg.audio.get("grabar"), c.marcar);
        // The file on disk agrees with memory.
        EXPECT_EQ(recargada()->audio.get("grabar_modo"), c.guardado);
    }
}

// Whole numbers within their ranges: a time-out or scanner hang from 0 to
// 3600 s, an ISSI of 24 bits. Anything else is refused with the field named,
// the window stays open and nothing is written.
TEST_F(AjustesTest, NumerosFueraDeRangoSeRechazanNombrandoElCampo) {
    const QString TOT = QStringLiteral("«TOT — corte de TX (segundos)»");
    const QString HANG = QStringLiteral("«Espera del escáner en el TG (s)»");
    const QString ISSI = QStringLiteral("«ISSI de las alarmas de emergencia»");
    struct Caso {
        const char *tot, *hang, *issi;
        // An empty campo means the case is expected to save. The three numbers are only checked in
        // those cases.
        QString campo;  // empty: saved
        const char* rango;
        int64_t tot_g, hang_g, issi_g;
    };
    // Stored before each case: 180, 3, 214112.
    const std::vector<Caso> casos = {
        {"-5", "3", "214112", TOT, "0 a 3600", 0, 0, 0},
        {"99999", "3", "214112", TOT, "0 a 3600", 0, 0, 0},
        {"abc", "3", "214112", TOT, "0 a 3600", 0, 0, 0},
        {"1.5", "3", "214112", TOT, "0 a 3600", 0, 0, 0},
        {"99999999999999999999", "3", "214112", TOT, "0 a 3600", 0, 0, 0},
        {"60", "3601", "214112", HANG, "0 a 3600", 0, 0, 0},
        {"60", "-1", "214112", HANG, "0 a 3600", 0, 0, 0},
        {"60", "9s", "214112", HANG, "0 a 3600", 0, 0, 0},
        {"60", "9", "16777216", ISSI, "0 a 16777215", 0, 0, 0},
        {"60", "9", "-214", ISSI, "0 a 16777215", 0, 0, 0},
        {"60", "9", "1e3", ISSI, "0 a 16777215", 0, 0, 0},
        {"", "  ", "", {}, nullptr, 0, 0, 0},
        {" +7 ", "3600", "16777215", {}, nullptr, 7, 3600, 16777215},
        {"3600", "0", "0", {}, nullptr, 3600, 0, 0},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(std::string(c.tot) + " | " + c.hang + " | " + c.issi);
        // Values are reset and written each time, so that comparing the file shows nothing new was
        // written.
        cfg.audio.set("tot", 180);
        cfg.audio.set("scan_hang", 3);
        cfg.audio.set("emergencia_issi", 214112);
        cfg.guardar();
        const std::string archivo = dir.read("config.json");
        abre();
        campo("tot")->setText(c.tot);
        campo("scan_hang")->setText(c.hang);
        campo("emergencia_issi")->setText(c.issi);
        if (c.campo.isEmpty()) {
            cierra_con("Guardar");
            const auto g = recargada();
            EXPECT_EQ(g->audio.get("tot"), c.tot_g);
            EXPECT_EQ(g->audio.get("scan_hang"), c.hang_g);
            EXPECT_EQ(g->audio.get("emergencia_issi"), c.issi_g);
            continue;
        }
        // The next message box is answered with Ok, and its title and text are recorded.
        auto caja = responde_caja(QMessageBox::Ok);
        pulsa("Guardar");
        ASSERT_TRUE(espera_hasta([&] { return caja->has_value(); }));
        EXPECT_EQ((*caja)->titulo, "Ajustes");
        EXPECT_TRUE((*caja)->texto.startsWith(c.campo)) << (*caja)->texto.toStdString();
        EXPECT_TRUE((*caja)->texto.contains(QString::fromLatin1(c.rango))) << (*caja)->texto.toStdString();
        // Still open, on the field to mend; nothing written.
        ASSERT_TRUE(v);
        EXPECT_TRUE(v->isVisible());
        // Tab 1, "Red y escaneo", holds the three fields.
        EXPECT_EQ(de<QTabWidget>("pestanas")->currentIndex(), 1);
        EXPECT_EQ(dir.read("config.json"), archivo);
        EXPECT_EQ(cfg.audio.get("tot"), 180);
        EXPECT_EQ(cfg.audio.get("scan_hang"), 3);
        EXPECT_EQ(cfg.audio.get("emergencia_issi"), 214112);
        cierra_con("Cancelar");
    }
}

// The window is not modal: while it is open the recorder menu, the MODO PTT
// switch, the map's consent or another window may change settings. "Guardar"
// writes only what was changed in this window and keeps the rest as it
// stands at that moment.
TEST_F(AjustesTest, GuardarSoloEscribeLoQueSeCambioEnLaVentana) {
    // These are the values both on disk and in the window as it opens.
    cfg.audio.set("grabar", false);
    cfg.audio.set("grabar_modo", "off");
    cfg.audio.set("ptt_hold", true);
    cfg.audio.set("gps_compartir", false);
    cfg.audio.set("tot", 180);
    cfg.audio.set("mic_gain", 1.0);
    cfg.audio.set("aviso_sds", true);
    cfg.audio.set("scan_hang", 0);
    cfg.audio.set("ptt_vk", F9);
    cfg.tg_names = Json::parse(R"({"214": "Nacional EA"})");
    cfg.guardar();
    abre();

    // Meanwhile, elsewhere.
    cfg.audio.set("grabar", true);
    cfg.audio.set("grabar_modo", "todo");
    cfg.audio.set("ptt_hold", false);
    cfg.audio.set("gps_compartir", true);
    cfg.audio.set("tot", 77);
    cfg.audio.set("mic_gain", 2.5);
    cfg.audio.set("ptt_vk", F12);
    cfg.tg_names = Json::parse(R"({"214": "Otra"})");
    // The window opened showing F9, but its key was never touched, so the hook must keep F12.
    hook.vk = F12;

    // In the window: two changes only.
    campo("scan_hang")->setText("12");
    casilla("aviso_sds")->setChecked(false);
    cierra_con("Guardar");

    const auto leido = recargada();
    // Both memory and the reloaded file must show the outside changes and the window's two edits.
    for (const Config* c : {&cfg, leido.get()}) {
        SCOPED_TRACE(c == &cfg ? "en memoria" : "en el archivo");
        EXPECT_EQ(c->audio.get("grabar"), true);
        EXPECT_EQ(c->audio.get("grabar_modo"), "todo");
        EXPECT_EQ(c->audio.get("ptt_hold"), false);
        EXPECT_EQ(c->audio.get("gps_compartir"), true);
        EXPECT_EQ(c->audio.get("tot"), 77);
        EXPECT_EQ(c->audio.get("mic_gain"), 2.5);
        EXPECT_EQ(c->audio.get("ptt_vk"), F12);
        EXPECT_EQ(c->tg_names, Json::parse(R"({"214": "Otra"})"));
        EXPECT_EQ(c->audio.get("scan_hang"), 12);
        EXPECT_EQ(c->audio.get("aviso_sds"), false);
    }
    EXPECT_EQ(hook.vk, F12);
}

// Where no global hook runs (Wayland without XWayland, no X server) there is
// nothing to learn the key with: "Capturar botón" says so instead of waiting
// for ever.
TEST_F(AjustesTest, CapturarSinGanchoActivoLoDice) {
    // A keyboard built with false never becomes an active hook: the hook's run ends and it reports
    // Motor::ninguno.
    auto sin_gancho = std::make_shared<platform::fake::TecladoFake>(false);
    PttHook parado([](bool) {}, [sin_gancho] { return sin_gancho; });
    parado.start();
    ASSERT_TRUE(sin_gancho->esperar_fin(5s));
    ASSERT_TRUE(espera_hasta([&] { return parado.teclado().motor == platform::Motor::ninguno; }));
    // The window is opened on the stopped hook rather than the fixture's.
    v = detail::dialogo_ajustes(&root, cli, cfg, parado, sonido);
    ASSERT_TRUE(espera_hasta([&] { return de<QComboBox>("mic_dev")->isEnabled(); }));
    de<QTabWidget>("pestanas")->setCurrentIndex(2);
    auto caja = responde_caja(QMessageBox::Ok);
    pulsa("Capturar botón");
    ASSERT_TRUE(espera_hasta([&] { return caja->has_value(); }));
    EXPECT_EQ((*caja)->titulo, "PTT");
    EXPECT_EQ((*caja)->texto, "El hook de teclado no está activo.");
    EXPECT_EQ(tecla(), "(sin asignar)");
    // The window is deleted so abre can open one on the running hook.
    delete v.data();

    // With a running hook the same button waits for the key.
    abre();
    de<QTabWidget>("pestanas")->setCurrentIndex(2);
    pulsa("Capturar botón");
    EXPECT_EQ(tecla(), "Pulsa ahora la tecla o el botón…");
    // true: the learning step consumed the press.
    EXPECT_EQ(teclado->pulsar(F9), true);
    EXPECT_TRUE(espera_hasta([&] { return tecla() == "F9"; }));
}

TEST(AjustesNombres, ParseaCadaLinea) {
    struct Caso {
        const char* texto;
        const char* tabla;
    };
    // Keys must be ASCII digits and are kept as text, leading zeros included. Lines with an empty
    // key, an empty name or no '=' are dropped. The name is everything after the first '=',
    // trimmed of spaces, tabs and CR, and HTML in it is left as written. A repeated key takes the
    // last name but keeps its first place.
    const std::vector<Caso> casos = {
        {"214 = Nacional EA", R"({"214": "Nacional EA"})"},
        {"0214 = Cero", R"({"0214": "Cero"})"},
        {"215 =\n216 =   \n = Sin clave", "{}"},
        {"21a = Letra\n-214 = Signo\n2 14 = Blanco\n\uff12\uff11\uff14 = Anchos", "{}"},
        {"217 = A = B", R"({"217": "A = B"})"},
        {"218 = Uno\n219 = Otro\n218 = Dos", R"({"218": "Dos", "219": "Otro"})"},
        {"sin igual\n\n", "{}"},
        {"\t220\t=\t Tab \r\n221=Pegado\r", R"({"220": "Tab", "221": "Pegado"})"},
        {"222 = <b>negrita</b>", R"({"222": "<b>negrita</b>"})"},
    };
    for (const Caso& c : casos) {
        const Json t = detail::parsea(QString::fromUtf8(c.texto));
        EXPECT_EQ(t, Json::parse(c.tabla)) << c.texto;
        // Comparing the dumps also pins down the order of the keys.
        EXPECT_EQ(t.dump(), Json::parse(c.tabla).dump()) << "orden: " << c.texto;
    }
}

TEST_F(AjustesTest, LasCajasDeNombresReemplazanLasTablas) {
    cfg.tg_names = Json::parse(R"({"214": "Nacional EA", "21469": "Local"})");
    cfg.issi_names = Json::parse(R"({"214001": "EA1ABC", "214002": "EA2BCD"})");
    abre();
    auto* tg = de<QPlainTextEdit>("tg_names");
    EXPECT_EQ(tg->toPlainText(), "214 = Nacional EA\n21469 = Local");
    // The text replaces the whole table: 214 is removed, and 21470 has no name, so it is dropped.
    tg->setPlainText("21469 = Local\n0214 = Cero\n21470 =\n21471 = Uno = Dos");
    de<QPlainTextEdit>("issi_names")->setPlainText("214002 = EA2BCD");
    cierra_con("Guardar");
    const auto g = recargada();
    EXPECT_EQ(g->tg_names.dump(), R"({"21469":"Local","0214":"Cero","21471":"Uno = Dos"})");
    EXPECT_EQ(g->issi_names.dump(), R"({"214002":"EA2BCD"})");
    // Names that were removed give an empty string.
    EXPECT_EQ(g->nombre_tg(214), "");
    EXPECT_EQ(g->nombre_issi(214001), "");
}

TEST_F(AjustesTest, DispositivoPorElPrimerNombreIgual) {
    struct Caso {
        Json guardado;
        int fila;     // the row shown at opening
        int elegir;   // -1: leave it
        Json indice;  // saved
    };
    // A device left alone keeps what is stored, even one no longer listed;
    // a chosen one is stored by the first device of its name.
    const std::vector<Caso> casos = {
        {5, 2, -1, 5}, {3, 1, -1, 3}, {6, 3, -1, 6},      {-1, 0, 3, 6},     {9, 0, -1, 9},
        {9, 0, 3, 6},  {-1, 0, 2, 3}, {nullptr, 0, 2, 3}, {"x", 0, -1, "x"}, {5, 2, 0, -1},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.guardado.dump());
        cfg.audio.set("mic_dev", c.guardado);
        cfg.audio.set("spk_dev", 2);
        abre();
        auto* mic = de<QComboBox>("mic_dev");
        EXPECT_EQ(mic->currentIndex(), c.fila);
        if (c.elegir >= 0) mic->setCurrentIndex(c.elegir);
        EXPECT_EQ(de<QComboBox>("spk_dev")->currentText(), "HDMI");
        cierra_con("Guardar");
        EXPECT_EQ(cfg.audio.get("mic_dev"), c.indice);
        EXPECT_EQ(cfg.audio.get("spk_dev"), 2);
    }
    // An unknown name or an empty list gives -1.
    EXPECT_EQ(detail::indice_dispositivo(MICROS, "Otro"), -1);
    EXPECT_EQ(detail::indice_dispositivo({}, "Predeterminado"), -1);
}

// A sound system that answers the device lists only when the test lets it.
class SonidoLento : public platform::FakeWave {
public:
    std::vector<WaveDeviceEntry> listar(WaveDirection sentido) override {
        std::unique_lock l(m_);
        ++preguntas_;
        cv_.notify_all();
        // suelto_ stays true once set, so later calls go straight through.
        cv_.wait(l, [this] { return suelto_; });
        return FakeWave::listar(sentido);
    }
    void suelta() {
        std::lock_guard l(m_);
        suelto_ = true;
        cv_.notify_all();
    }
    bool preguntado() {
        std::unique_lock l(m_);
        return cv_.wait_for(l, 5s, [this] { return preguntas_ > 0; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool suelto_ = false;
    int preguntas_ = 0;
};

TEST_F(AjustesTest, ListasQueTardan) {
    // Index 4 is in no list, which shows that an untouched stored device is kept without being
    // checked against the lists.
    cfg.audio.set("mic_dev", 4);
    cfg.audio.set("spk_dev", 2);

    // Saved before the lists arrive: the stored devices stay.
    auto lento = std::make_shared<SonidoLento>();
    v = detail::dialogo_ajustes(&root, cli, cfg, hook, lento);
    ASSERT_TRUE(lento->preguntado());
    // The microphone box stays disabled while the lists are pending.
    EXPECT_FALSE(de<QComboBox>("mic_dev")->isEnabled());
    campo("tot")->setText("33");
    cierra_con("Guardar");
    EXPECT_EQ(cfg.audio.get("tot"), 33);
    EXPECT_EQ(cfg.audio.get("mic_dev"), 4);
    EXPECT_EQ(cfg.audio.get("spk_dev"), 2);
    // This releases the worker still blocked in listar.
    lento->suelta();

    // Lists that arrive after the window has gone find nothing to fill.
    lento = std::make_shared<SonidoLento>();
    // The weak pointer tells when the last owner of the sound system lets go.
    std::weak_ptr<SonidoLento> vigia = lento;
    v = detail::dialogo_ajustes(&root, cli, cfg, hook, lento);
    ASSERT_TRUE(lento->preguntado());
    delete v.data();
    lento->suelta();
    // Only the worker can still hold the sound system.
    lento.reset();
    // The worker lets go of the sound system once it has handed its lists over.
    EXPECT_TRUE(espera_hasta([&] { return vigia.expired(); }));
    // A short wait lets any late delivery to the deleted window run.
    test::espera(50);
}

TEST_F(AjustesTest, QuitarYGuardarDejaSinTecla) {
    cfg.audio.set("ptt_vk", F12);
    hook.vk = F12;
    abre();
    EXPECT_EQ(tecla(), "F12");
    pulsa("Quitar");
    EXPECT_EQ(tecla(), "(sin asignar)");
    // The key box is back in its normal colour.
    EXPECT_TRUE(color_tecla().contains(COLOR_TITULO));
    EXPECT_EQ(hook.vk, F12);  // not before "Guardar"
    cierra_con("Guardar");
    EXPECT_EQ(cfg.audio.get("ptt_vk"), 0);
    EXPECT_EQ(recargada()->audio.get("ptt_vk"), 0);
    EXPECT_EQ(hook.vk, 0);
    // With no key, F12 is not consumed and no PTT edge is reported.
    EXPECT_EQ(teclado->pulsar(F12), false);
    EXPECT_EQ(teclado->soltar(F12), false);
    EXPECT_TRUE(ptt().empty());
}

TEST_F(AjustesTest, TeclaDeRepetirUltimo) {
    // None by default, and a file that never had the key does not get one.
    abre();
    auto* repetir = de<QComboBox>("repetir_vk");
    ASSERT_TRUE(repetir);
    EXPECT_EQ(repetir->currentText(), "(ninguna)");
    // 13 rows, with "(ninguna)" first.
    EXPECT_EQ(repetir->count(), 13);
    cierra_con("Guardar");
    // Saving an untouched window does not add the key to a file that never had it.
    EXPECT_FALSE(recargada()->audio.contiene("repetir_vk"));

    // Chosen and saved; open again it shows it; "(ninguna)" takes it away.
    abre();
    repetir = de<QComboBox>("repetir_vk");
    repetir->setCurrentIndex(repetir->findText("F10"));
    cierra_con("Guardar");
    // F10 is stored as 0x79, one more than F9's 120.
    EXPECT_EQ(recargada()->audio.get("repetir_vk"), 0x79);
    abre();
    repetir = de<QComboBox>("repetir_vk");
    EXPECT_EQ(repetir->currentText(), "F10");
    repetir->setCurrentIndex(0);
    cierra_con("Guardar");
    // Choosing "(ninguna)" stores 0 rather than removing the key.
    EXPECT_EQ(recargada()->audio.get("repetir_vk"), 0);
}

TEST_F(AjustesTest, LaTeclaAprendidaSoloCuentaAlGuardar) {
    hook.vk = F12;
    cfg.audio.set("ptt_vk", F12);
    abre();
    pulsa("Capturar botón");
    EXPECT_EQ(tecla(), "Pulsa ahora la tecla o el botón…");
    // The box turns red while it waits for a key.
    EXPECT_TRUE(color_tecla().contains(ROJO));
    EXPECT_EQ(teclado->pulsar(F9), true);  // consumed by learn mode
    // Only the press is consumed, and the release is not.
    EXPECT_EQ(teclado->soltar(F9), false);
    ASSERT_TRUE(espera_hasta([&] { return tecla() == "F9"; }));
    EXPECT_TRUE(color_tecla().contains(COLOR_TITULO));
    EXPECT_EQ(hook.vk, F12);
    // Learn mode took one key only; the old key still talks.
    EXPECT_EQ(teclado->pulsar(A), false);
    // The hook still talks on F12 until «Guardar», and pulsos gets a press and a release.
    EXPECT_EQ(teclado->pulsar(F12), true);
    EXPECT_EQ(teclado->soltar(F12), true);
    EXPECT_EQ(ptt(), (std::vector<bool>{true, false}));

    cierra_con("Guardar");
    EXPECT_EQ(hook.vk, F9);
    EXPECT_EQ(cfg.audio.get("ptt_vk"), F9);
    EXPECT_EQ(teclado->pulsar(F9), true);
    EXPECT_EQ(teclado->soltar(F9), true);
    EXPECT_EQ(ptt(), (std::vector<bool>{true, false, true, false}));
}

TEST_F(AjustesTest, TeclaQueLlegaTrasCerrarSeDescarta) {
    abre();
    pulsa("Capturar botón");
    // The press is handed over, and the window dies before the hand-over
    // is delivered.
    EXPECT_EQ(teclado->pulsar(F9), true);
    // The window is deleted while the learned key is still on its way.
    delete v.data();
    test::espera(50);
    // The key that arrives late changes neither the hook nor the settings.
    EXPECT_EQ(hook.vk, 0);
    EXPECT_EQ(cfg.audio.get("ptt_vk"), 0);
}

TEST_F(AjustesTest, SegundoPlanoDecideElFrente) {
    for (bool global : {false, true}) {
        abre();
        casilla("ptt_global")->setChecked(global);
        cierra_con("Guardar");
        // The hook works only in the foreground exactly when ptt_global is off.
        EXPECT_EQ(hook.solo_primer_plano, !global);
        EXPECT_EQ(cfg.audio.get("ptt_global"), global);
    }
}

TEST_F(AjustesTest, ConsentimientoDeUbicacion) {
    struct Caso {
        QMessageBox::StandardButton respuesta;
        bool marcada;
    };
    for (const Caso& c : {Caso{QMessageBox::No, false}, Caso{QMessageBox::Yes, true}}) {
        SCOPED_TRACE(c.marcada);
        cfg.audio.set("gps_compartir", false);
        abre();
        // The consent box is answered with the case's button.
        auto caja = responde_caja(c.respuesta);
        casilla("gps_compartir")->click();
        ASSERT_TRUE(caja && *caja);
        EXPECT_EQ((*caja)->titulo, "Compartir ubicación");
        EXPECT_EQ((*caja)->texto,
                  "¿Autorizas a enviar tu ubicación al servidor QUORLIN EA?\n\n"
                  "Se publicará en el mapa de unidades y en APRS.");
        // No leaves the box unticked, and Yes ticks it.
        EXPECT_EQ(casilla("gps_compartir")->isChecked(), c.marcada);
        EXPECT_EQ(cfg.audio.get("gps_compartir"), false);  // not before "Guardar"
        cierra_con("Guardar");
        EXPECT_EQ(recargada()->audio.get("gps_compartir"), c.marcada);
    }
    // Unticking asks nothing.
    abre();
    ASSERT_TRUE(casilla("gps_compartir")->isChecked());
    // This waits at most 300 ms for a box. The longer sleep after the click shows that none
    // appeared.
    auto caja = responde_caja(QMessageBox::No, 300ms);
    casilla("gps_compartir")->click();
    test::espera(400);
    EXPECT_FALSE(*caja);
    EXPECT_FALSE(casilla("gps_compartir")->isChecked());
}

TEST_F(AjustesTest, AbrirCarpetaDeDatosDejaLaVentanaAbierta) {
    Escritorio escritorio;
    // The window's request to open a file URL goes to the slot "abre".
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &escritorio, "abre");
    abre();
    pulsa("Abrir carpeta de datos");
    // The handler is removed before the assertions, so an early return cannot leave it installed.
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    ASSERT_EQ(escritorio.abiertas.size(), 1u);
    EXPECT_EQ(escritorio.abiertas[0], QUrl::fromLocalFile(QString::fromStdString(dir.path().string())));
    test::espera(50);
    EXPECT_TRUE(v && v->isVisible());
}

TEST_F(AjustesTest, ArchivoQueNoSePuedeEscribirSeAvisa) {
    // The data folder's place is taken by a file.
    dir.write("ocupado", "");
    Config bloqueada(dir / "ocupado");
    v = detail::dialogo_ajustes(&root, cli, bloqueada, hook, sonido);
    campo("tot")->setText("42");
    auto caja = responde_caja(QMessageBox::Ok);
    pulsa("Guardar");
    ASSERT_TRUE(caja && *caja);
    EXPECT_EQ((*caja)->titulo, "No se pudo guardar");
    // The window still closes after the warning.
    EXPECT_TRUE(espera_hasta([&] { return !v; }));
    // The settings hold for this session.
    EXPECT_EQ(bloqueada.audio.get("tot"), 42);
}

// Every text shows whole at the window's size, in every tab.
TEST_F(AjustesTest, TextosCabenEnCadaPestana) {
    // Negative values and a three-digit longitude give the longest position text.
    cfg.audio.set("gps_lat", -33.123456);
    cfg.audio.set("gps_lon", -151.123456);
    abre();
    auto* pestanas = de<QTabWidget>("pestanas");
    const QRect ventana = v->rect();
    auto dentro = [&](QWidget* w) {
        const QRect r(w->mapTo(v.data(), QPoint(0, 0)), w->size());
        return ventana.contains(r);
    };
    for (int i = 0; i < pestanas->count(); ++i) {
        pestanas->setCurrentIndex(i);
        // A short wait lets the new page lay itself out.
        test::espera(30);
        SCOPED_TRACE(pestanas->tabText(i).toStdString());
        QWidget* pagina = pestanas->widget(i);
        int vistos = 0;
        for (QWidget* w : v->findChildren<QWidget*>()) {
            if (!w->isVisible()) continue;
            const auto* l = qobject_cast<QLabel*>(w);
            const auto* b = qobject_cast<QAbstractButton*>(w);
            if (!l && !b) continue;
            // Widgets on other pages are skipped, while widgets outside the tabs, such as the
            // window's buttons, are checked on every page.
            if (!pagina->isAncestorOf(w) && pestanas->isAncestorOf(w)) continue;
            ++vistos;
            const std::string que = (l ? l->text() : b->text()).toStdString();
            EXPECT_TRUE(dentro(w)) << que;
            if (l && l->wordWrap())
                EXPECT_GE(l->height(), l->heightForWidth(l->width())) << que;
            else
                EXPECT_GE(w->width(), w->sizeHint().width()) << que;
            EXPECT_GE(w->height(), w->minimumSizeHint().height()) << que;
        }
        EXPECT_GT(vistos, 3);
    }
    EXPECT_LE(v->minimumSizeHint().width(), 520);
    EXPECT_LE(v->minimumSizeHint().height(), 560);

    // The longest text of the key box, while it waits for a key.
    pestanas->setCurrentIndex(2);
    pulsa("Capturar botón");
    auto* caja = de<QLabel>("tecla");
    EXPECT_TRUE(caja->wordWrap());
    EXPECT_GE(caja->height(), caja->heightForWidth(caja->width()));
    // The box must be wide enough for at least the first words of the waiting text.
    EXPECT_GE(caja->width(),
              QFontMetrics(caja->font()).horizontalAdvance(QStringLiteral("Pulsa ahora la tecla o")));
}

class AjustesSimTest : public AjustesTest {
protected:
    void SetUp() override {
        // The test is skipped when the simulator binary is not available.
        if (!Simulador::disponible()) GTEST_SKIP() << "corvane-sim no está construido";
        AjustesTest::SetUp();
        sim = std::make_unique<Simulador>();
        // This profile points at the simulator on the local address, without TLS, using its ISSI
        // and password.
        perfil.nombre = "Sim";
        perfil.servidor = "127.0.0.1";
        perfil.puerto = sim->puerto();
        perfil.tls = false;
        perfil.usuario = std::to_string(Simulador::ISSI);
        perfil.password = Simulador::CLAVE;
        perfil.gssis = "214";
    }
    bool recibido(const std::string& texto, size_t desde) {
        // Looks for the message among those received from index desde on, with a longer wait than
        // the default.
        return espera_hasta(
            [&] {
                const auto r = sim->recibidos(desde);
                return std::find(r.begin(), r.end(), texto) != r.end();
            },
            10000);
    }
    std::unique_ptr<Simulador> sim;
    Perfil perfil;
};

TEST_F(AjustesSimTest, EsperaDelEscanerSoloSeEnviaConectadoYLuegoAlConectar) {
    cfg.audio.set("scan_hang", 0);
    abre();
    campo("scan_hang")->setText("7");
    cierra_con("Guardar");
    EXPECT_EQ(cfg.audio.get("scan_hang"), 7);
    test::espera(200);
    // While not connected, nothing is sent to the server.
    EXPECT_TRUE(sim->recibidos().empty());

    cli.connect(perfil);
    // Connecting sends the stored hang time.
    ASSERT_TRUE(recibido(R"({"t": "scan-hang", "seconds": 7})", 0));
    ASSERT_TRUE(espera_hasta([&] { return cli.conectado(); }));

    // Messages received before this point are not searched.
    const size_t desde = sim->cuantos();
    abre();
    campo("scan_hang")->setText(" 9 ");
    cierra_con("Guardar");
    // While connected, saving sends the new value with its spaces trimmed.
    EXPECT_TRUE(recibido(R"({"t": "scan-hang", "seconds": 9})", desde));
    cli.disconnect();
}

}  // namespace
}  // namespace corvane

#include "ajustes_test.moc"
