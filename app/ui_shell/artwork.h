#pragma once

// The radio front's artwork: the assets folder, the prepared photograph with
// its reduced copy and outline mask, the window's background at two
// qualities, and the LED images of the dispatcher screen.
//
// Photograph coordinates are pixels of the radio front image counted from
// its top-left corner; the window shows the part from (CX0, CY0) to
// (CX1, CY1).

#include <QColor>
#include <QImage>
#include <QRawFont>
#include <QRegion>
#include <filesystem>
#include <optional>
#include <vector>

#include "ui_shell/paleta.h"

namespace corvane {

inline constexpr int CX0 = 98, CY0 = 74, CX1 = 1257, CY1 = 724;
inline constexpr int BASE_W = CX1 - CX0;  // 1159: window width at scale 1
inline constexpr int BASE_H = CY1 - CY0;  // 650
inline constexpr double ASPECT = static_cast<double>(BASE_W) / BASE_H;
inline constexpr int MIN_W = 620, MAX_W = 1500;
// The patches read up to here.
inline constexpr int FOTO_MIN_W = 1311, FOTO_MIN_H = 730;
inline constexpr int LITE_W = 637, LITE_H = 357;  // int(1159 · 0.55) × int(650 · 0.55)

inline constexpr const char* MARCA = "Vessaro";
inline constexpr Caja MARCA_CAJA{576, 96, 784, 130};
inline constexpr int MARCA_ALTO = 17;  // tallest capital "T", pixels
inline constexpr QRgb MARCA_COLOR = 0xffe8e9ebu;
inline constexpr QRgb MARCA_SOMBRA = 0xff18181au;

inline constexpr const char* NOMBRE_FOTO = "radio_frontal.png";

// (source box, destination top-left): plain surface taken from nearby over
// the top strip of the display and two areas of the body. In this order:
// each reads the changes of the ones before it.
struct Parche {
    Caja desde;
    int x, y;
};
inline constexpr Parche PARCHES[] = {
    {{430, 198, 560, 232}, 340, 198},    {{760, 198, 890, 232}, 890, 198}, {{820, 198, 890, 232}, 950, 198},
    {{1240, 640, 1311, 730}, 1145, 640}, {{118, 268, 238, 328}, 118, 330},
};
// The outline's rounded rectangle in window coordinates at scale 1.
inline constexpr Caja SILUETA{14, 18, 1147, 638};
inline constexpr int SILUETA_RADIO = static_cast<int>(0.05 * BASE_W);  // 57

// The folder that holds the artwork (also the logo image), looked up once
// per call, first holder of the radio front wins: the installed resource
// folder's "assets" and the resource folder itself (Windows: the program's
// folder; Linux: <prefix>/share/corvane), "assets" beside the program,
// "assets" one level above the program's folder, the program's folder, and
// the source tree's assets folder (a build tree). Without one: the source
// tree's folder when the build knows it, else "assets" one level above the
// program's folder, whether or not it exists.
std::filesystem::path assets_dir();
// The radio front image: assets_dir() / "radio_frontal.png", fixed at first use.
const std::filesystem::path& FOTO();

// The prepared images. Each is null when it could not be made.
struct Fondo {
    QImage foto;       // RGB32, 1159 × 650: the cleaned front, cropped
    QImage foto_lite;  // RGB32, 637 × 357: bilinear copy at 0.55 for fast redraws
    QImage mask;       // Grayscale8, 1159 × 650: 255 inside the outline, 0 outside
};

// Loads and prepares the front image; a null `foto` when the file is
// missing, unreadable or smaller than 1311 × 730.
Fondo cargar_fondo(const std::filesystem::path& archivo);
// Its two halves. `lee_foto` reads the file and makes the plain-pixel
// repairs (RGB32; null when cargar_fondo's would be): it uses no font and may
// run on any thread. `prepara_fondo` prints the mark, which needs the fonts
// (the user-interface thread), and makes the three images.
QImage lee_foto(const std::filesystem::path& archivo);
Fondo prepara_fondo(QImage leida);

// Rebuilds a zone of the front from its surroundings: each row runs from the
// mean of 12 columns on its left to the mean of 12 on its right, with
// Gaussian grain of σ 7 that comes out identical at every start.
void _tapa_zona(QImage& imagen, Caja caja);

// Clears MARCA_CAJA and prints MARCA with a one-pixel shadow.
void _grabar_marca(QImage& imagen);
void _grabar_marca(QImage& imagen, const std::vector<std::filesystem::path>& fuentes);

// Copies every patch over a photograph, in order.
void aplica_parches(QImage& foto);

// Whether the pixel (x, y) of the window at scale 1 lies inside the outline:
// its centre inside SILUETA with corners of radius SILUETA_RADIO.
bool dentro_de_silueta(int x, int y);
// The outline: 255 where dentro_de_silueta, of a 1159 × 650 picture.
QImage _silueta();

// The window's background at scale `sc`: bilinear from `foto` (calidad) or
// nearest-neighbour from `foto_lite`, cut hard to the mask onto TRANSP.
// With `forma`, also the region of its pixels inside the outline.
QImage _bg_photo(const Fondo& fondo, double sc, bool calidad, QRegion* forma = nullptr);

// Region of the pixels of `imagen` that are not TRANSP_RGB: what a
// colour-keyed window would show.
QRegion region_opaca(const QImage& imagen);

// One LED, lit or dark, as a premultiplied ARGB square of side `size`,
// drawn at three times that size and brought down with Lanczos.
QImage led_img(int size, QColor rgb, bool encendido);

namespace detail {

// The candidate folders of assets_dir, in order, for a resource folder (if
// any), the program's folder and the source tree's assets folder (if known).
std::vector<std::filesystem::path> carpetas_assets(const std::optional<std::filesystem::path>& recursos,
                                                   const std::filesystem::path& carpeta_exe,
                                                   const std::filesystem::path& fuente);
std::filesystem::path elegir_assets(const std::optional<std::filesystem::path>& recursos,
                                    const std::filesystem::path& carpeta_exe,
                                    const std::filesystem::path& fuente);

// The mark's font: the first file (and then the toolkit's default font) with
// a size from 30 down to 13 pixels whose "T" is at most MARCA_ALTO tall.
struct FuenteMarca {
    QRawFont fuente;
    std::filesystem::path archivo;  // empty for a face found by family or the default font
    int px = 0;
    double t_arriba = 0.0;  // top of the "T" box, from the line's top
    double t_alto = 0.0;    // height of the "T" box
};
FuenteMarca elegir_fuente_marca(const std::vector<std::filesystem::path>& fuentes);

// led_img before its reduction: the square of side max(3 · size, 24).
QImage led_lienzo(int size, QColor rgb, bool encendido);

}  // namespace detail

}  // namespace corvane
