#include <gtest/gtest.h>

#include <QFile>
#include <QPainterPath>
#include <cmath>
#include <fstream>
#include <set>

#include "fixture.h"
#include "platform/fuentes.h"
#include "temp_dir.h"
#include "ui_shell/artwork.h"
#include "ui_shell/filtros.h"
#include "ui_shell/paleta.h"

using namespace corvane;
using corvane::test::color_prueba;
using corvane::test::TempDir;
namespace fs = std::filesystem;

TEST(Mezcla, HaciaElBlanco) {
    struct Caso {
        const char* color;
        double f;
        const char* esperado;
    } casos[] = {
        {AZUL, 0.15, "#3d83cb"},     {VERDE, 0.15, "#4eac60"},      {"#1B6EC2", 0.0, "#1b6ec2"},
        {"#D0342C", 0.0, "#d0342c"}, {ROJO, 1.0, "#ffffff"},        {"#000000", 0.5, "#7f7f7f"},
        {"#ffffff", 0.3, "#ffffff"}, {"#000000", 0.999, "#fefefe"},
    };
    for (const auto& c : casos) EXPECT_EQ(mezcla(c.color, c.f), c.esperado) << c.color << " " << c.f;
    // Not a colour text: handed back as it came.
    for (const char* malo : {"", "azul", "#12345", "#12345g", "#+12345", "1b6ec2x"})
        EXPECT_EQ(mezcla(malo, 0.5), malo);
}

TEST(Filtros, GaussConservaYEsSimetrico) {
    QImage img(41, 41, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    for (int y = 17; y <= 23; ++y)
        for (int x = 17; x <= 23; ++x) img.setPixel(x, y, qRgba(255, 255, 255, 255));
    const QImage b = gaussian_blur(img, 2.0);
    ASSERT_EQ(b.size(), img.size());
    double suma = 0;
    for (int y = 0; y < 41; ++y)
        for (int x = 0; x < 41; ++x) suma += qAlpha(b.pixel(x, y));
    EXPECT_NEAR(suma, 49 * 255.0, 49 * 255.0 * 0.01);
    // The block's centre: the kernel's share over the block's 7 pixels, in
    // both directions (kernel to 3 σ = 6 pixels each side).
    double total = 0, dentro = 0;
    for (int d = -6; d <= 6; ++d) {
        const double w = std::exp(-d * d / 8.0);
        total += w;
        if (std::abs(d) <= 3) dentro += w;
    }
    EXPECT_NEAR(qAlpha(b.pixel(20, 20)), 255 * (dentro / total) * (dentro / total), 1.0);
    EXPECT_EQ(b.pixel(17, 20), b.pixel(23, 20));
    EXPECT_EQ(b.pixel(20, 17), b.pixel(20, 23));
    EXPECT_EQ(b.pixel(17, 20), b.pixel(20, 17));
    EXPECT_GT(qAlpha(b.pixel(20, 29)), 0);
    EXPECT_EQ(qAlpha(b.pixel(20, 30)), 0);  // beyond the block plus 3 σ

    QImage liso(30, 20, QImage::Format_RGB32);
    liso.fill(qRgb(10, 100, 200));
    const QImage bl = gaussian_blur(liso, 3.0);
    for (QPoint p : {QPoint(0, 0), QPoint(29, 19), QPoint(15, 10)})
        EXPECT_EQ(bl.pixel(p), qRgb(10, 100, 200));
}

TEST(Filtros, LanczosReduceSinDesplazarNiTenir) {
    QImage liso(90, 60, QImage::Format_ARGB32_Premultiplied);
    liso.fill(qRgba(40, 80, 120, 255));
    const QImage r = lanczos_resize(liso, 17, 11);
    ASSERT_EQ(r.size(), QSize(17, 11));
    for (int y = 0; y < 11; ++y)
        for (int x = 0; x < 17; ++x) ASSERT_EQ(r.pixel(x, y), qRgba(40, 80, 120, 255));

    // Same size: each output sits on its source pixel, so nothing changes.
    const QImage src =
        corvane::test::imagen_prueba(50, 30).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    EXPECT_EQ(lanczos_resize(src, 50, 30), src);

    // A fine checkerboard reduced 4× turns into its mean grey.
    QImage tablero(80, 80, QImage::Format_RGB32);
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 80; ++x) tablero.setPixel(x, y, ((x + y) % 2) ? 0xffffffff : 0xff000000);
    const QImage g = lanczos_resize(tablero, 20, 20);
    for (QPoint p : {QPoint(10, 10), QPoint(3, 15)}) EXPECT_NEAR(qRed(g.pixel(p)), 128, 3);

    // Transparent pixels lend no colour: a red disc edge stays red.
    QImage borde(30, 30, QImage::Format_ARGB32_Premultiplied);
    borde.fill(Qt::transparent);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 15; ++x) borde.setPixel(x, y, qRgba(255, 0, 0, 255));
    const QColor c = lanczos_resize(borde, 10, 10).pixelColor(4, 5);
    EXPECT_EQ(c.green(), 0);
    EXPECT_EQ(c.blue(), 0);
    EXPECT_GT(c.alpha(), 0);
}

namespace {

QImage fondo_gris(int izq, int der) {
    QImage img(400, 60, QImage::Format_RGB32);
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 400; ++x)
            img.setPixel(x, y, x < 200 ? qRgb(izq, izq + 5, izq + 10) : qRgb(der, der, der));
    return img;
}

}  // namespace

TEST(TapaZona, FilasInterpoladasConGranoSembrado) {
    // Zone 100..300: left columns 86..97 (all 100-ish), right 302..313 (160).
    QImage a = fondo_gris(100, 160), b = fondo_gris(100, 160);
    const Caja caja{100, 10, 300, 50};
    _tapa_zona(a, caja);
    _tapa_zona(b, caja);
    EXPECT_EQ(a, b);  // seeded: the same at every start

    double suma = 0, suma2 = 0;
    int n = 0;
    for (int y = caja.y0; y < caja.y1; ++y) {
        for (int i = 0; i < caja.ancho(); ++i) {
            const double t = i / double(caja.ancho() - 1);
            const QRgb p = a.pixel(caja.x0 + i, y);
            const double esperado_r = 100 * (1 - t) + 160 * t;
            const double ruido = qRed(p) - esperado_r;
            // One noise value per pixel for its three channels.
            EXPECT_NEAR(qGreen(p) - (105 * (1 - t) + 160 * t), ruido, 1.0);
            EXPECT_NEAR(qBlue(p) - (110 * (1 - t) + 160 * t), ruido, 1.0);
            suma += ruido;
            suma2 += ruido * ruido;
            ++n;
        }
    }
    const double media = suma / n, sd = std::sqrt(suma2 / n - media * media);
    // Truncation to 8 bits lowers the mean by about half a level.
    EXPECT_NEAR(media, -0.5, 0.4);
    EXPECT_NEAR(sd, 7.0, 0.4);
    // Outside the zone nothing changes.
    EXPECT_EQ(a.pixel(99, 20), qRgb(100, 105, 110));
    EXPECT_EQ(a.pixel(300, 20), qRgb(160, 160, 160));
    EXPECT_EQ(a.pixel(150, 9), qRgb(100, 105, 110));
    EXPECT_EQ(a.pixel(150, 50), qRgb(100, 105, 110));
}

TEST(TapaZona, ValoresRecortadosYBordeDeImagen) {
    // Black and white surroundings with grain must clip at 0 and 255, and a
    // zone touching the image's edge reads what exists.
    // Grain below black or above white that wrapped round would show as a
    // bright pixel at the black end or a dark one at the white end.
    QImage img = fondo_gris(0, 255);
    _tapa_zona(img, Caja{2, 0, 390, 60});
    int negros = 0, blancos = 0;
    for (int y = 0; y < 60; ++y) {
        for (int x = 2; x < 12; ++x) {
            const int r = qRed(img.pixel(x, y));
            EXPECT_LE(r, 45) << x << "," << y;
            negros += r == 0;
        }
        for (int x = 380; x < 390; ++x) {
            const int r = qRed(img.pixel(x, y));
            EXPECT_GE(r, 210) << x << "," << y;
            blancos += r == 255;
        }
    }
    // Grain pushed past the ends lands on them.
    EXPECT_GT(negros, 0);
    EXPECT_GT(blancos, 0);
    EXPECT_LT(qRed(img.pixel(2, 5)), 25);
    EXPECT_GT(qRed(img.pixel(389, 5)), 230);
}

TEST(Silueta, RectanguloRedondeadoDuro) {
    const QImage m = _silueta();
    ASSERT_EQ(m.size(), QSize(1159, 650));
    ASSERT_EQ(m.format(), QImage::Format_Grayscale8);
    auto v = [&](int x, int y) { return m.constScanLine(y)[x]; };
    EXPECT_EQ(v(580, 18), 255);
    EXPECT_EQ(v(580, 17), 0);
    EXPECT_EQ(v(580, 637), 255);
    EXPECT_EQ(v(580, 638), 0);
    EXPECT_EQ(v(14, 325), 255);
    EXPECT_EQ(v(13, 325), 0);
    EXPECT_EQ(v(1146, 325), 255);
    EXPECT_EQ(v(1147, 325), 0);
    // Corners cut with radius 57.
    EXPECT_EQ(v(14, 18), 0);
    EXPECT_EQ(v(30, 30), 0);
    EXPECT_EQ(v(71, 18), 255);
    EXPECT_EQ(v(1146, 637), 0);
    EXPECT_EQ(v(14 + 17, 18 + 17), 255);  // on the arc's inner side (57 − 57/√2 ≈ 16.7)
    int otros = 0;
    for (int y = 0; y < 650; ++y)
        for (int x = 0; x < 1159; ++x) otros += v(x, y) != 0 && v(x, y) != 255;
    EXPECT_EQ(otros, 0);
}

TEST(CargarFondo, ParchesMarcaRecorteYCopias) {
    TempDir d;
    const Fondo f = cargar_fondo(corvane::test::foto_prueba(d.path()));
    ASSERT_FALSE(f.foto.isNull());
    EXPECT_EQ(f.foto.size(), QSize(1159, 650));
    EXPECT_EQ(f.foto_lite.size(), QSize(637, 357));
    EXPECT_EQ(f.mask.size(), QSize(1159, 650));

    auto foto = [&](int px, int py) { return f.foto.pixel(px - CX0, py - CY0); };
    EXPECT_EQ(foto(700, 400), color_prueba(700, 400));    // untouched body
    EXPECT_EQ(foto(345, 203), color_prueba(435, 203));    // patch 1
    EXPECT_EQ(foto(893, 201), color_prueba(763, 201));    // patch 2
    EXPECT_EQ(foto(955, 210), color_prueba(825, 210));    // patch 3
    EXPECT_EQ(foto(1147, 642), color_prueba(1242, 642));  // patch 4
    EXPECT_EQ(foto(123, 335), color_prueba(123, 273));    // patch 5
    // The mark's zone is rebuilt: no pixel of it keeps its old colour.
    int iguales = 0;
    for (int x = MARCA_CAJA.x0; x < MARCA_CAJA.x1; x += 3) iguales += foto(x, 100) == color_prueba(x, 100);
    EXPECT_LT(iguales, 3);
    // The reduced copy is a bilinear copy of the same picture.
    const QColor lite = f.foto_lite.pixelColor(LITE_W / 2, LITE_H / 2);
    const QColor full = f.foto.pixelColor(BASE_W / 2, BASE_H / 2);
    EXPECT_NEAR(lite.blue(), full.blue(), 12);
}

TEST(CargarFondo, SinFotoUtil) {
    TempDir d;
    EXPECT_TRUE(cargar_fondo(d / "no_existe.png").foto.isNull());
    EXPECT_TRUE(cargar_fondo("").foto.isNull());
    d.write("radio_frontal.png", "esto no es una imagen");
    EXPECT_TRUE(cargar_fondo(d / "radio_frontal.png").foto.isNull());
    // Too small for the patches: no photograph rather than a broken one.
    EXPECT_TRUE(cargar_fondo(corvane::test::foto_prueba(d / "chica", 1310, 730)).foto.isNull());
    EXPECT_TRUE(cargar_fondo(corvane::test::foto_prueba(d / "baja", 1311, 729)).foto.isNull());
    EXPECT_FALSE(cargar_fondo(corvane::test::foto_prueba(d / "grande", 1400, 800)).foto.isNull());
}

TEST(Marca, FuenteYTamano) {
    const auto lista = platform::fuentes_marca();
    const auto fm = detail::elegir_fuente_marca(lista);
    ASSERT_TRUE(fm.fuente.isValid());
    // A bold italic sans of the list: from its file on Linux, by family where
    // the system offers it only so (Liberation Sans under Wine).
    const QStringList caras{"Arial", "Segoe UI", "Calibri", "Liberation Sans"};
    EXPECT_TRUE(caras.contains(fm.fuente.familyName())) << fm.fuente.familyName().toStdString();
    EXPECT_NE(fm.fuente.style(), QFont::StyleNormal);
    EXPECT_GE(fm.fuente.weight(), QFont::Bold);
    EXPECT_LE(fm.t_alto, MARCA_ALTO);
    EXPECT_GE(fm.px, 13);
    EXPECT_LT(fm.px, 30);
    // The largest size that fits: one pixel more is too tall.
    QRawFont mayor = fm.fuente;
    mayor.setPixelSize(fm.px + 1);
    const auto g = mayor.glyphIndexesForString("T");
    const QRectF r = mayor.pathForGlyph(g[0]).boundingRect();
    EXPECT_GT(std::ceil(r.bottom()) - std::floor(r.top()), MARCA_ALTO);

    // Unloadable files are skipped at once; with none, the default font.
    TempDir d;
    d.write("roto.ttf", std::string(4000, 'x'));
    std::vector<fs::path> con_roto{d / "roto.ttf", d / "falta.ttf"};
    con_roto.insert(con_roto.end(), lista.begin(), lista.end());
    EXPECT_EQ(detail::elegir_fuente_marca(con_roto).archivo, fm.archivo);
    // With no file, the same faces by family: never the default face,
    // which is not bold italic and may be a serif.
    const auto por_familia = detail::elegir_fuente_marca({d / "roto.ttf"});
    EXPECT_TRUE(por_familia.fuente.isValid());
    EXPECT_TRUE(por_familia.archivo.empty());
    EXPECT_TRUE(caras.contains(por_familia.fuente.familyName()))
        << por_familia.fuente.familyName().toStdString();
    EXPECT_NE(por_familia.fuente.style(), QFont::StyleNormal);
    EXPECT_LE(por_familia.t_alto, MARCA_ALTO);
}

TEST(Marca, CentradaEnLaCaja) {
    for (bool con_archivo : {true, false}) {
        QImage img(1311, 730, QImage::Format_RGB32);
        img.fill(qRgb(60, 60, 64));
        if (con_archivo)
            _grabar_marca(img);
        else
            _grabar_marca(img, {});
        // The letters: pixels close to the mark's colour.
        int x0 = 9999, x1 = -1, y0 = 9999, y1 = -1;
        for (int y = MARCA_CAJA.y0; y < MARCA_CAJA.y1; ++y)
            for (int x = MARCA_CAJA.x0; x < MARCA_CAJA.x1; ++x)
                if (qRed(img.pixel(x, y)) > 200) {
                    x0 = std::min(x0, x), x1 = std::max(x1, x);
                    y0 = std::min(y0, y), y1 = std::max(y1, y);
                }
        ASSERT_GE(x1, 0) << con_archivo;
        EXPECT_NEAR((x0 + x1 + 1) / 2.0, 678.0, 4.0) << con_archivo;
        EXPECT_NEAR((y0 + y1 + 1) / 2.0, 113.0, 2.0) << con_archivo;
        EXPECT_LE(y1 - y0 + 1, MARCA_ALTO + 1) << con_archivo;
        EXPECT_GT(x1 - x0, 120) << con_archivo;
        EXPECT_LT(x1 - x0, 200) << con_archivo;
        // The shadow: darker than the cleared surface, right below a letter.
        int sombra = 0;
        for (int y = MARCA_CAJA.y0; y < MARCA_CAJA.y1; ++y)
            for (int x = MARCA_CAJA.x0; x < MARCA_CAJA.x1; ++x) sombra += qRed(img.pixel(x, y)) < 40;
        EXPECT_GT(sombra, 10) << con_archivo;
    }
}

TEST(BgPhoto, CorteDuroSobreColorClaveEnVariosAnchos) {
    TempDir d;
    const Fondo f = cargar_fondo(corvane::test::foto_prueba(d.path()));
    ASSERT_FALSE(f.foto.isNull());
    for (int ancho : {620, 1000, 1159, 1500}) {
        for (bool calidad : {true, false}) {
            const double sc = ancho / double(BASE_W);
            QRegion forma;
            const QImage bg = _bg_photo(f, sc, calidad, &forma);
            ASSERT_EQ(bg.size(), QSize(int(1159 * sc), int(650 * sc))) << ancho;
            EXPECT_EQ(bg.pixel(0, 0), TRANSP_RGB);
            EXPECT_EQ(bg.pixel(bg.width() - 1, bg.height() - 1), TRANSP_RGB);
            EXPECT_NE(bg.pixel(bg.width() / 2, bg.height() / 2), TRANSP_RGB);
            // Every pixel is either the key colour outside the outline or
            // the photograph inside it.
            int errores = 0;
            for (int y = 0; y < bg.height(); y += 3)
                for (int x = 0; x < bg.width(); x += 3)
                    errores += forma.contains(QPoint(x, y)) == (bg.pixel(x, y) == TRANSP_RGB);
            EXPECT_EQ(errores, 0) << ancho << " " << calidad;
            EXPECT_EQ(region_opaca(bg), forma);
        }
    }
    // Without a mask the whole rectangle shows.
    Fondo sin_mascara = f;
    sin_mascara.mask = QImage();
    QRegion forma;
    const QImage bg = _bg_photo(sin_mascara, 1.0, false, &forma);
    EXPECT_NE(bg.pixel(0, 0), TRANSP_RGB);
    EXPECT_EQ(forma, QRegion(0, 0, 1159, 650));
    // Without the reduced copy the low quality reads the full one.
    Fondo sin_lite = f;
    sin_lite.foto_lite = QImage();
    EXPECT_EQ(_bg_photo(sin_lite, 0.8, false).size(), QSize(927, 520));
}

TEST(Led, LienzoTriple) {
    // 14 → 42 px square, r = 12.6: rim rings at 1.3 r = 16.38 and
    // 1.18 r = 14.87, lens radius int(r) = 12; read along the middle row.
    const QImage l = detail::led_lienzo(14, QColor(200, 30, 30), false);
    ASSERT_EQ(l.size(), QSize(42, 42));
    auto px = [&](int x) { return l.pixelColor(x, 21); };
    EXPECT_EQ(px(4).alpha(), 0);
    EXPECT_EQ(px(5), QColor(26, 28, 32));
    EXPECT_EQ(px(6), QColor(60, 64, 70));
    EXPECT_EQ(px(8), QColor(60, 64, 70));
    EXPECT_EQ(px(9), QColor(42, 45, 50));  // outermost lens ring of a dark LED
    EXPECT_EQ(px(37).alpha(), 0);
    EXPECT_EQ(px(36), QColor(26, 28, 32));

    for (auto [size, lado] : {std::pair{1, 24}, {5, 24}, {8, 24}, {9, 27}, {20, 60}})
        EXPECT_EQ(detail::led_lienzo(size, Qt::green, true).width(), lado) << size;
}

TEST(Led, ApagadoNoDependeDelColorYEncendidoBrilla) {
    const QImage a = led_img(14, QColor(255, 0, 0), false);
    const QImage b = led_img(14, QColor(0, 0, 255), false);
    ASSERT_EQ(a.size(), QSize(14, 14));
    EXPECT_EQ(a, b);

    const QImage rojo = led_img(14, QColor(255, 0, 0), true);
    const QImage azul = led_img(14, QColor(0, 0, 255), true);
    const QColor cr = rojo.pixelColor(7, 7), ca = azul.pixelColor(7, 7);
    EXPECT_GT(cr.red(), 200);
    EXPECT_GT(ca.blue(), 200);
    EXPECT_GT(cr.red(), cr.blue() + 100);
    // The glow reaches beyond the bezel; a dark LED has none there.
    const QImage lienzo = detail::led_lienzo(14, QColor(255, 0, 0), true);
    EXPECT_GT(lienzo.pixelColor(2, 21).alpha(), 0);
    EXPECT_EQ(detail::led_lienzo(14, QColor(255, 0, 0), false).pixelColor(2, 21).alpha(), 0);
    EXPECT_TRUE(led_img(0, Qt::red, true).isNull());
}

TEST(Assets, OrdenDeBusqueda) {
    TempDir d;
    const fs::path exe = d / "inst" / "bin";
    const fs::path recursos = d / "inst" / "share" / "corvane";
    const fs::path fuente = d / "src" / "assets";
    fs::create_directories(exe);
    auto pon = [](const fs::path& carpeta) {
        fs::create_directories(carpeta);
        std::ofstream(carpeta / "radio_frontal.png") << "x";
    };
    auto elige = [&](bool con_recursos, const fs::path& f) {
        return detail::elegir_assets(con_recursos ? std::optional<fs::path>(recursos) : std::nullopt, exe, f);
    };
    // Nothing anywhere: the source tree's folder, or assets one level up.
    EXPECT_EQ(elige(true, fuente), fuente);
    EXPECT_EQ(elige(false, ""), d / "inst" / "assets");
    // Each later holder is shadowed by an earlier one.
    const fs::path orden[] = {fuente,         exe,      d / "inst" / "assets",
                              exe / "assets", recursos, recursos / "assets"};
    for (const auto& c : orden) {
        pon(c);
        EXPECT_EQ(elige(true, fuente), c);
    }
    EXPECT_EQ(elige(false, fuente), exe / "assets");
    // Windows: the resource folder is the program's own; nothing is repeated.
    const auto lista = detail::carpetas_assets(exe, exe, fuente);
    EXPECT_EQ(std::set<fs::path>(lista.begin(), lista.end()).size(), lista.size());
    EXPECT_EQ(lista.front(), exe / "assets");

    EXPECT_EQ(FOTO().filename(), "radio_frontal.png");
    EXPECT_EQ(FOTO().parent_path(), assets_dir());
}
