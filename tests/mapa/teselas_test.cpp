// The tile store against a tile server of the test's own on 127.0.0.1.
#include "ui_map/teselas.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <fstream>
#include <iterator>
#include <thread>

#include "esperar.h"
#include "servidor_teselas.h"
#include "temp_dir.h"

namespace corvane {
namespace {

using detail::Teselas;
using test::esperar;
using test::ServidorTeselas;
using namespace std::chrono_literals;

std::string codifica(const QImage& img, const char* formato = "PNG") {
    QByteArray datos;
    QBuffer buf(&datos);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, formato);
    return datos.toStdString();
}

std::string lisa(QColor c, const char* formato = "PNG") {
    QImage img(TILE, TILE, QImage::Format_ARGB32);
    img.fill(c);
    return codifica(img, formato);
}

void escribe(const std::filesystem::path& ruta, const std::string& datos) {
    std::filesystem::create_directories(ruta.parent_path());
    std::ofstream(ruta, std::ios::binary) << datos;
}

std::string lee(const std::filesystem::path& ruta) {
    std::ifstream f(ruta, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

std::vector<std::string> ficheros(const std::filesystem::path& dir) {
    std::vector<std::string> v;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec))
        v.push_back(e.path().filename().string());
    return v;
}

class TeselasTest : public ::testing::Test {
protected:
    Teselas* nuevo(int limite_ms = 12000, std::chrono::milliseconds pausa = 300ms,
                   uint64_t limite_disco = 0) {
        Teselas::Opciones op;
        op.datos = dir.path();
        for (const auto& c : CAPAS) op.bases[std::string(c.nombre)] = srv.base();
        op.limite_ms = limite_ms;
        op.pausa_inicial = pausa;
        op.limite_disco = limite_disco;
        almacenes.push_back(std::make_unique<Teselas>(std::move(op)));
        return almacenes.back().get();
    }

    // What the map's repaints do: ask until the tile is there.
    QImage espera_tesela(Teselas& t, int z, int x, int y, std::chrono::milliseconds limite = 5s) {
        QImage img;
        esperar([&] { return !(img = t.get(z, x, y)).isNull(); }, limite, 2ms);
        return img;
    }
    QImage espera_placeholder(Teselas& t, int z, int x, int y, std::chrono::milliseconds limite = 5s) {
        QImage img;
        esperar([&] { return !(img = t.placeholder(z, x, y)).isNull(); }, limite, 2ms);
        return img;
    }

    void TearDown() override {
        // No worker outlives the test (nor touches the server after it).
        for (auto& t : almacenes) {
            t->cerrar();
            EXPECT_TRUE(esperar([&] { return t->parado(); }, 20s));
        }
    }

    std::filesystem::path tiles() const { return dir.path() / "tiles"; }

    test::TempDir dir;
    ServidorTeselas srv;
    std::vector<std::unique_ptr<Teselas>> almacenes;
};

TEST_F(TeselasTest, DescargaGuardaEnDiscoYSirveDeMemoria) {
    const std::string roja = lisa(Qt::red);
    srv.pon("/5/10/12.png", {200, roja});
    auto t = nuevo();
    EXPECT_EQ(t->capa(), "Mapa");
    EXPECT_TRUE(t->get(5, 10, 12).isNull());
    const QImage img = espera_tesela(*t, 5, 10, 12);
    ASSERT_FALSE(img.isNull());
    EXPECT_EQ(img.size(), QSize(TILE, TILE));
    EXPECT_EQ(img.format(), QImage::Format_RGB888);
    EXPECT_EQ(img.pixelColor(100, 100), QColor(Qt::red));
    EXPECT_EQ(lee(tiles() / "Mapa" / "5_10_12.png"), roja);  // the bytes as sent
    EXPECT_EQ(ficheros(tiles() / "Mapa").size(), 1u);

    // From memory: no file and no new request needed.
    std::filesystem::remove(tiles() / "Mapa" / "5_10_12.png");
    EXPECT_FALSE(t->get(5, 10, 12).isNull());
    EXPECT_EQ(srv.peticiones("/5/10/12.png"), 1);
    EXPECT_EQ(srv.agentes(), std::vector<std::string>{UA});
}

TEST_F(TeselasTest, OtroAlmacenLeeDelDiscoSinPedir) {
    // A JPEG under the .png name: the format comes from the content.
    escribe(tiles() / "Mapa" / "7_1_2.png", lisa(Qt::blue, "JPEG"));
    auto t = nuevo();
    const QImage img = espera_tesela(*t, 7, 1, 2);
    ASSERT_FALSE(img.isNull());
    const QColor c = img.pixelColor(128, 128);
    EXPECT_LT(c.red(), 10);
    EXPECT_GT(c.blue(), 245);
    EXPECT_EQ(srv.peticiones(), 0);
}

TEST_F(TeselasTest, FallosNoDejanFicheroYSeReintentanTrasUnaPausa) {
    struct Caso {
        const char* nombre;
        ServidorTeselas::Respuesta r;
    };
    const Caso casos[] = {
        {"404", {404, "no existe"}},
        {"200 vacío", {200, ""}},
        {"500", {500, lisa(Qt::red)}},
        {"sin respuesta", {200, "", 0ms, true}},
    };
    int y = 0;
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nombre);
        const std::string ruta = "/9/1/" + std::to_string(++y) + ".png";
        srv.pon(ruta, c.r);
        auto t = nuevo(400, 600ms);
        t->toma_nuevas();
        EXPECT_TRUE(t->get(9, 1, y).isNull());
        // The attempt ends and says so, even though it failed.
        ASSERT_TRUE(esperar([&] { return t->toma_nuevas(); }, 10s));
        const auto fallo = std::chrono::steady_clock::now();
        EXPECT_EQ(srv.peticiones(ruta), 1);
        EXPECT_TRUE(ficheros(tiles() / "Mapa").empty()) << ficheros(tiles() / "Mapa").front();
        // Repaints during the pause do not ask the server again; its end is
        // announced, and the repaint after it asks.
        EXPECT_FALSE(esperar(
            [&] {
                t->get(9, 1, y);
                t->pide(9, 1, y);
                return srv.peticiones(ruta) >= 2 || t->toma_nuevas();
            },
            300ms, 5ms));
        ASSERT_TRUE(esperar([&] { return t->toma_nuevas(); }, 5s));
        EXPECT_GE(std::chrono::steady_clock::now() - fallo, 550ms);
        EXPECT_TRUE(esperar([&] { return t->get(9, 1, y), srv.peticiones(ruta) >= 2; }, 10s));
        EXPECT_TRUE(t->get(9, 1, y).isNull());
    }
}

TEST_F(TeselasTest, LaPausaSeDoblaConCadaFallo) {
    srv.pon("/9/2/2.png", {404, "no"});
    auto t = nuevo(12000, 200ms);
    std::vector<std::chrono::steady_clock::time_point> intentos;
    // The map repainting all the time, as during a drag.
    esperar(
        [&] {
            t->get(9, 2, 2);
            while (static_cast<int>(intentos.size()) < srv.peticiones("/9/2/2.png"))
                intentos.push_back(std::chrono::steady_clock::now());
            return intentos.size() >= 4;
        },
        10s, 2ms);
    ASSERT_EQ(intentos.size(), 4u);
    const auto pausa = [&](int i) { return intentos[i + 1] - intentos[i]; };
    EXPECT_GE(pausa(0), 190ms);
    EXPECT_GE(pausa(1), 390ms);
    EXPECT_GE(pausa(2), 790ms);
    // The pause never stops a tile for good.
    srv.pon("/9/2/2.png", {200, lisa(Qt::green)});
    EXPECT_FALSE(espera_tesela(*t, 9, 2, 2, 5s).isNull());
}

TEST_F(TeselasTest, LaPrecargaNoVuelveABajarLoQueEstaEnDisco) {
    escribe(tiles() / "Mapa" / "2_1_1.png", lisa(Qt::red));
    srv.pon("/2/1/1.png", {200, lisa(Qt::green)});
    srv.pon("/2/1/2.png", {200, lisa(Qt::green)});
    auto t = nuevo();
    t->precarga(2, 1, 1);
    t->precarga(2, 1, 2);
    ASSERT_TRUE(esperar([&] { return std::filesystem::exists(tiles() / "Mapa" / "2_1_2.png"); }));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(srv.peticiones("/2/1/1.png"), 0);
    EXPECT_EQ(srv.peticiones("/2/1/2.png"), 1);
    EXPECT_EQ(lee(tiles() / "Mapa" / "2_1_1.png"), lisa(Qt::red));
}

TEST_F(TeselasTest, SeisConexionesComoMucho) {
    srv.por_defecto({200, lisa(Qt::red), 50ms});
    auto t = nuevo();
    for (int x = 0; x < 40; ++x) t->pide(10, x, 3);
    ASSERT_TRUE(esperar([&] { return srv.peticiones() == 40; }, 20s));
    EXPECT_LE(srv.conexiones(), 6);
    EXPECT_GE(srv.conexiones(), 1);
}

TEST_F(TeselasTest, UnFicheroQueNoEsImagenSeDescargaDeNuevo) {
    srv.pon("/4/3/3.png", {200, "esto no es una imagen"});
    auto t = nuevo();
    EXPECT_TRUE(t->get(4, 3, 3).isNull());
    // Stored as sent, then found undecodable and fetched again.
    ASSERT_TRUE(esperar([&] { return t->get(4, 3, 3), srv.peticiones("/4/3/3.png") >= 2; }, 10s));
    EXPECT_TRUE(t->get(4, 3, 3).isNull());
    srv.pon("/4/3/3.png", {200, lisa(Qt::green)});
    const QImage img = espera_tesela(*t, 4, 3, 3);
    ASSERT_FALSE(img.isNull());
    EXPECT_EQ(img.pixelColor(0, 0), QColor(Qt::green));
    EXPECT_EQ(lee(tiles() / "Mapa" / "4_3_3.png"), lisa(Qt::green));
}

// A tile of another size, or an image far larger than a tile, is refused
// like a failed download: never shown, fetched again at the next repaint.
TEST_F(TeselasTest, LoQueNoMide256x256NoEsUnaTesela) {
    auto imagen = [](int ancho, int alto) {
        QImage img(ancho, alto, QImage::Format_RGB32);
        img.fill(Qt::red);
        return codifica(img);
    };
    const struct {
        const char* ruta;
        std::string cuerpo;
        int x;
    } casos[] = {
        {"/5/1/2.png", imagen(512, 512), 1},
        {"/5/2/2.png", imagen(255, 256), 2},
        {"/5/3/2.png", imagen(256, 1), 3},
        {"/5/4/2.png", imagen(8192, 8192), 4},
    };
    auto t = nuevo();
    for (const auto& c : casos) {
        srv.pon(c.ruta, {200, c.cuerpo});
        EXPECT_TRUE(t->get(5, c.x, 2).isNull()) << c.ruta;
    }
    for (const auto& c : casos) {
        ASSERT_TRUE(esperar([&] { return t->get(5, c.x, 2), srv.peticiones(c.ruta) >= 2; }, 10s)) << c.ruta;
        EXPECT_TRUE(t->get(5, c.x, 2).isNull()) << c.ruta;
    }
    EXPECT_EQ(detail::decodifica(QByteArray::fromStdString(lisa(Qt::blue))).size(), QSize(TILE, TILE));
}

TEST_F(TeselasTest, PeticionesRepetidasBajanUnaVez) {
    srv.pon("/6/6/6.png", {200, lisa(Qt::yellow), 300ms});
    auto t = nuevo();
    for (int i = 0; i < 5; ++i) {
        t->get(6, 6, 6);
        t->pide(6, 6, 6);
    }
    ASSERT_FALSE(espera_tesela(*t, 6, 6, 6).isNull());
    t->pide(6, 6, 6);  // in memory now: nothing to fetch
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(srv.peticiones("/6/6/6.png"), 1);
}

TEST_F(TeselasTest, DosAlmacenesBajanLaMismaTeselaALaVez) {
    srv.pon("/11/5/5.png", {200, lisa(Qt::magenta), 300ms});
    auto* a = nuevo();
    auto* b = nuevo();
    a->pide(11, 5, 5);
    b->pide(11, 5, 5);
    ASSERT_TRUE(esperar([&] { return srv.peticiones("/11/5/5.png") == 2; }));
    ASSERT_FALSE(espera_tesela(*a, 11, 5, 5).isNull());
    ASSERT_FALSE(espera_tesela(*b, 11, 5, 5).isNull());
    // Downloads already running finish after a close.
    a->cerrar();
    b->cerrar();
    ASSERT_TRUE(esperar([&] { return a->parado() && b->parado(); }, 5s));
    // Each wrote through its own temporary file; one whole tile remains.
    EXPECT_EQ(ficheros(tiles() / "Mapa"), std::vector<std::string>{"11_5_5.png"});
    EXPECT_EQ(lee(tiles() / "Mapa" / "11_5_5.png"), lisa(Qt::magenta));
}

TEST_F(TeselasTest, PideVuelveABajarLoQueSoloEstaEnDisco) {
    escribe(tiles() / "Mapa" / "2_1_1.png", lisa(Qt::red));
    srv.pon("/2/1/1.png", {200, lisa(Qt::green)});
    auto t = nuevo();
    t->pide(2, 1, 1);
    ASSERT_TRUE(esperar([&] { return lee(tiles() / "Mapa" / "2_1_1.png") == lisa(Qt::green); }));
    EXPECT_EQ(srv.peticiones("/2/1/1.png"), 1);
}

// A tile prefetched with pide shows from disk while its download is slow.
TEST_F(TeselasTest, ConDescargaPendienteSeLeeElDisco) {
    escribe(tiles() / "Mapa" / "3_1_1.png", lisa(Qt::red));
    srv.pon("/3/1/1.png", {200, lisa(Qt::green), 3s});
    auto t = nuevo();
    t->pide(3, 1, 1);
    ASSERT_TRUE(esperar([&] { return srv.peticiones("/3/1/1.png") == 1; }));
    const QImage img = espera_tesela(*t, 3, 1, 1, 1500ms);
    ASSERT_FALSE(img.isNull()) << "waited for the download instead of reading the file";
    EXPECT_EQ(img.pixelColor(10, 10), QColor(Qt::red));
}

// The tile asked for while a read of it for a placeholder runs is still
// fetched when it turns out not to be on disk. The map repaints only when
// told that something arrived, as it does.
TEST_F(TeselasTest, LaTeselaPedidaDuranteLaLecturaDelPadreSeDescarga) {
    srv.pon("/4/2/2.png", {200, lisa(Qt::blue)});
    auto t = nuevo();
    t->placeholder(5, 4, 4);
    QImage img = t->get(4, 2, 2);
    EXPECT_TRUE(esperar(
        [&] {
            if (t->toma_nuevas()) img = t->get(4, 2, 2);
            return !img.isNull();
        },
        5s, 2ms));
    EXPECT_EQ(srv.peticiones("/4/2/2.png"), 1);
}

// The disk cache stays under its limit: what an earlier run left over it
// goes when a map opens, the least recently used first, and downloads that
// take it over make room the same way; a tile the map has just read from
// disk counts as used. Nothing else in the data folder is touched.
TEST_F(TeselasTest, LaCacheEnDiscoSeQuedaBajoSuLimite) {
    const std::string roja = lisa(Qt::red);
    const uint64_t s = roja.size();
    auto vieja = [&](int x) { return tiles() / "Mapa" / nombre_tesela(5, x, 1); };
    for (int x = 0; x < 12; ++x) {
        escribe(vieja(x), roja);
        std::filesystem::last_write_time(
            vieja(x), std::filesystem::file_time_type::clock::now() - std::chrono::hours(20 - x));
    }
    escribe(dir.path() / "config.json", std::string(20 * s, '{'));
    escribe(tiles() / "Mapa" / "leeme.txt", std::string(20 * s, 'x'));
    srv.por_defecto({200, roja});

    // Ten tiles allowed: the three oldest go, down to nine.
    Teselas& t = *nuevo(12000, 300ms, 10 * s);
    ASSERT_TRUE(esperar([&] { return !std::filesystem::exists(vieja(2)); }, 10s));
    for (int x = 0; x < 12; ++x) EXPECT_EQ(std::filesystem::exists(vieja(x)), x >= 3) << x;

    // The map shows the oldest left; then two new tiles come down, and the
    // cache makes room for them again from the least recently used.
    ASSERT_FALSE(espera_tesela(t, 5, 3, 1).isNull());
    ASSERT_FALSE(espera_tesela(t, 6, 0, 0).isNull());
    ASSERT_FALSE(espera_tesela(t, 6, 1, 0).isNull());
    EXPECT_TRUE(esperar([&] { return !std::filesystem::exists(vieja(5)); }, 10s));
    EXPECT_TRUE(std::filesystem::exists(vieja(3))) << "it was just read";
    EXPECT_FALSE(std::filesystem::exists(vieja(4)));
    for (int x = 6; x < 12; ++x) EXPECT_TRUE(std::filesystem::exists(vieja(x))) << x;
    EXPECT_TRUE(std::filesystem::exists(t._ruta(6, 0, 0)));
    EXPECT_TRUE(std::filesystem::exists(t._ruta(6, 1, 0)));
    EXPECT_EQ(lee(dir.path() / "config.json").size(), 20 * s);
    EXPECT_EQ(lee(tiles() / "Mapa" / "leeme.txt").size(), 20 * s);
}

TEST_F(TeselasTest, LaMemoriaGuardaLasPrimerasEnEntrarYEchaLaMasAntigua) {
    auto t = nuevo();
    QImage img(TILE, TILE, QImage::Format_RGB888);
    img.fill(Qt::gray);
    for (int i = 0; i < static_cast<int>(MAX_TILES_MEM); ++i) t->_guarda({"Mapa", 12, i, 0}, img);
    ASSERT_EQ(t->tamano_memoria(), MAX_TILES_MEM);
    // A look-up and a second store of the oldest do not make it younger.
    QImage vista = t->get(12, 0, 0);
    ASSERT_FALSE(vista.isNull());
    t->_guarda({"Mapa", 12, 0, 0}, img);
    t->_guarda({"Mapa", 12, 9999, 0}, img);
    EXPECT_EQ(t->tamano_memoria(), MAX_TILES_MEM);
    EXPECT_FALSE(t->en_memoria({"Mapa", 12, 0, 0}));
    EXPECT_TRUE(t->en_memoria({"Mapa", 12, 1, 0}));
    EXPECT_TRUE(t->en_memoria({"Mapa", 12, 9999, 0}));
    // The image handed out before stays whole.
    EXPECT_EQ(vista.pixelColor(5, 5), QColor(Qt::gray));
    EXPECT_EQ(srv.peticiones(), 0);
}

TEST_F(TeselasTest, PlaceholderDelCuartoDelPadreAmpliado) {
    // Parent (3, 2, 3): its top-right quarter is a red ramp (red = 2 × column
    // within the quarter), the rest blue.
    QImage padre(TILE, TILE, QImage::Format_RGB32);
    padre.fill(Qt::blue);
    for (int y = 0; y < 128; ++y)
        for (int x = 128; x < 256; ++x) padre.setPixelColor(x, y, QColor((x - 128) * 2, 200, 0));
    escribe(tiles() / "Mapa" / "3_2_3.png", codifica(padre));
    auto t = nuevo();

    const QImage ph = espera_placeholder(*t, 4, 5, 6);
    ASSERT_FALSE(ph.isNull());
    EXPECT_EQ(ph.size(), QSize(TILE, TILE));
    EXPECT_EQ(ph.format(), QImage::Format_RGB888);
    // Enlarged twice: child column X shows parent column 128 + X/2.
    for (int x : {2, 64, 128, 200, 250}) {
        const QColor c = ph.pixelColor(x, 100);
        EXPECT_NEAR(c.red(), x, 3) << x;
        EXPECT_EQ(c.green(), 200) << x;
    }
    // The other children of that parent take their own quarter.
    struct Caso {
        int x, y;
    };
    for (auto c : {Caso{4, 6}, Caso{4, 7}, Caso{5, 7}}) {
        const QImage otro = espera_placeholder(*t, 4, c.x, c.y);
        ASSERT_FALSE(otro.isNull()) << c.x << "," << c.y;
        EXPECT_EQ(otro.pixelColor(128, 128), QColor(Qt::blue)) << c.x << "," << c.y;
    }
    EXPECT_FALSE(t->en_memoria({"Mapa", 4, 5, 6}));  // placeholders are not cached
    EXPECT_EQ(srv.peticiones(), 0);
}

TEST_F(TeselasTest, SinPlaceholder) {
    escribe(tiles() / "Mapa" / "0_0_0.png", lisa(Qt::red));
    escribe(tiles() / "Mapa" / "5_0_0.png", "roto");
    auto t = nuevo();
    struct Caso {
        const char* porque;
        int z, x, y;
    };
    const Caso casos[] = {{"zoom 0", 0, 0, 0}, {"padre ausente", 8, 8, 8}, {"padre roto", 6, 1, 1}};
    for (const auto& c : casos)
        EXPECT_FALSE(esperar([&] { return !t->placeholder(c.z, c.x, c.y).isNull(); }, 300ms)) << c.porque;
    // Only the disk is asked for parents: nothing is downloaded.
    EXPECT_EQ(srv.peticiones(), 0);
}

TEST_F(TeselasTest, CapasYCambioDeCapaConDescargaEnCurso) {
    srv.pon("/ArcGIS/rest/services/World_Imagery/MapServer/tile/3/2/4", {200, lisa(Qt::cyan, "JPEG")});
    srv.pon("/8/1/1.png", {200, lisa(Qt::red), 400ms});
    auto t = nuevo();
    EXPECT_EQ(t->zmax(), 19);
    EXPECT_FALSE(t->pon_capa("../Mapa"));
    EXPECT_EQ(t->_ruta(8, 1, 1), tiles() / "Mapa" / "8_1_1.png");

    t->pide(8, 1, 1);
    ASSERT_TRUE(esperar([&] { return srv.peticiones("/8/1/1.png") == 1; }));
    ASSERT_TRUE(t->pon_capa("Topo"));
    EXPECT_EQ(t->zmax(), 16);
    // The running download still lands in the folder of its own layer.
    ASSERT_TRUE(esperar([&] { return std::filesystem::exists(tiles() / "Mapa" / "8_1_1.png"); }));
    EXPECT_FALSE(std::filesystem::exists(tiles() / "Topo" / "8_1_1.png"));

    ASSERT_TRUE(t->pon_capa("Satélite"));
    EXPECT_EQ(t->zmax(), 18);
    EXPECT_TRUE(std::filesystem::is_directory(t->_dir()));
    ASSERT_FALSE(espera_tesela(*t, 3, 4, 2).isNull());
    EXPECT_TRUE(std::filesystem::exists(tiles() / std::filesystem::path(u8"Satélite") / "3_4_2.png"));
    EXPECT_EQ(srv.peticiones("/ArcGIS/rest/services/World_Imagery/MapServer/tile/3/2/4"), 1);
}

TEST_F(TeselasTest, CerrarCancelaLaColaYDejaTerminarLoQueCorre) {
    srv.por_defecto({200, lisa(Qt::red), 500ms});
    auto t = nuevo();
    for (int x = 0; x < 20; ++x) t->pide(10, x, 0);
    // Six workers: six requests at a time, the rest queued.
    ASSERT_TRUE(esperar([&] { return srv.peticiones() == 6; }));
    t->cerrar();
    t->pide(10, 99, 0);
    t->get(10, 98, 0);
    ASSERT_TRUE(esperar([&] { return t->parado(); }, 10s));
    EXPECT_EQ(srv.peticiones(), 6);
    EXPECT_EQ(ficheros(tiles() / "Mapa").size(), 6u);
}

}  // namespace
}  // namespace corvane
