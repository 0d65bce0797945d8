#pragma once

// Small drawing and text helpers of the dispatcher's views: canvas items in
// photograph coordinates, property changes that touch an item only when the
// value really changes (so the 200 ms repaint costs next to nothing while
// nothing happens), and the text rules of rows and captions.

#include <QFont>
#include <QString>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "core/comun/json_util.h"
#include "net/ruta_qt.h"
#include "ui_shell/lienzo.h"

class QAbstractGraphicsShapeItem;
class QGraphicsEllipseItem;
class QGraphicsLineItem;
class QGraphicsRectItem;

namespace corvane {

class RadioShell;

namespace pintura {

// The status light beside the screen's top box, off: its disc and its sign.
// The radio and private views share the light and its place.
inline constexpr const char* LUZ_APAGADA = "#e9edf2";
inline constexpr const char* SIGNO_APAGADO = "#9aa3ae";

// Items at photograph coordinates; an empty colour is none.
QGraphicsLineItem* linea(RadioShell& s, double x0, double y0, double x1, double y1, const QString& color);
QGraphicsEllipseItem* circulo(RadioShell& s, double x0, double y0, double x1, double y1,
                              const QString& relleno, const QString& borde = {});
QGraphicsRectItem* rectangulo(RadioShell& s, double x0, double y0, double x1, double y1,
                              const QString& relleno);

// A two-way choice button of the forms (addressing, duplex), at photograph
// coordinates: the chosen one AZUL with white text, the other light with
// grey text; a click runs `accion`.
void boton_modo(RadioShell& s, double x0, double y0, double x1, double y1, const QString& texto, bool elegido,
                std::function<void()> accion);

// Items that act while held: `accion(true)` on the press, `accion(false)` on
// the release (wherever the pointer is by then); a hand over them.
void mantener(std::initializer_list<QGraphicsItem*> items, const std::function<void(bool)>& accion);

// Each does nothing for a null item or an unchanged value.
void pon_texto(TextoItem* t, const QString& s);
void pon_color(TextoItem* t, const QString& color);
void pon_relleno(QAbstractGraphicsShapeItem* i, const QString& color);  // empty: no fill
void pon_borde(QAbstractGraphicsShapeItem* i, const QString& color);

// Blinking at 2 Hz: lit while the whole number of half-seconds is even.
bool medio_segundo_par(double epoch);

// The first n characters (code points, never half of one).
QString primeros(const QString& s, int n);
// Line breaks and tabs as blanks: a row or caption holds one line.
QString una_linea(const QString& s);
// At most as many code units of `s` as could ever show in `ancho` pixels
// (a visible character is wider than half a pixel in every font the views
// use), never half of a surrogate pair. A text from the network may be of
// any length: cut first, it costs no more to measure than a short one.
QString acota(const QString& s, double ancho);
// `s` losing characters at its end until it fits `ancho` pixels in `f`. A
// search over the cut of acota(s): a few measurements, none much longer than
// what fits, whatever the length of `s`.
QString cabe_en(const QString& s, const QFont& f, double ancho);

// `s` with its own line breaks while every line fits `ancho` pixels in `f`;
// otherwise its words wrapped again to that width (a word wider than it
// stands alone on its line).
QString en_lineas(const QString& s, const QFont& f, double ancho);

// Paths go to Qt as UTF-16 (net/ruta_qt.h).
using corvane::texto_ruta;

// Local time of a moment as HH:MM:SS (HH:MM without `segundos`); the
// current time for 0.
QString hora_local(double epoch, bool segundos = true);
// A message's time in seconds: the server's milliseconds (above 10^11) or
// seconds as they are.
double ts_segundos(double ts);

namespace detail {
// cabe_en with any measure of a text's width.
QString cabe_en(const QString& s, double ancho, const std::function<double(const QString&)>& medida);
}  // namespace detail

}  // namespace pintura
}  // namespace corvane
