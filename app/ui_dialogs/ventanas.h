#pragma once

// The two helpers every framed window of the console is built with: a
// framed window placed over the main window, and the flat coloured button.
// User-interface thread only.

#include <QFont>
#include <QLabel>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>

#include "ui_shell/paleta.h"

class QPushButton;
class QWidget;

namespace corvane {

// Background of every dialog window and of what it holds.
inline constexpr const char* FONDO = "#f4f6f9";

inline constexpr const char* COLOR_TITULO = "#1c1c1e";      // dialog headings
inline constexpr const char* COLOR_ETIQUETA = "#374151";    // field labels
inline constexpr const char* COLOR_NEUTRO = "#6b7280";      // hints, status, "Salir"/"Cancelar"/"Cerrar"
inline constexpr const char* COLOR_SECUNDARIO = "#4b5563";  // secondary actions
inline constexpr const char* COLOR_PISTA = "#9aa0a6";       // small hints under fields

// "Segoe UI" at `puntos` points.
QFont fuente_ui(int puntos, bool negrita = false);

// A new framed window owned by `root` (kept above it, no taskbar entry of its
// own), w × h pixels, centred horizontally over `root` when `root` is wider
// and 60 pixels below its top. It takes no input grab.
QWidget* _ventana(QWidget* root, const QString& titulo, int w, int h);

// The flat button: white bold text on `color`, lighter (mezcla 0.15) while
// hovered or pressed; a click runs `accion`.
QPushButton* _boton(QWidget* parent, const QString& texto, std::function<void()> accion,
                    const QString& color = AZUL);

// A label: "Segoe UI" at `puntos` points in `color`. Always plain text:
// names, callsigns, SDS and error texts come from the server, from files or
// from other users, and must never be read as HTML. Every label of a dialog
// is made here.
QLabel* etiqueta(QWidget* padre, const QString& texto, int puntos, const QString& color,
                 bool negrita = false);

// A label for one long line, a path above all: as much of it as the label's
// width holds, the middle given up first, so that the file's or folder's own
// name still shows. It never widens its window. Plain text, like `etiqueta`.
class EtiquetaRuta : public QLabel {
public:
    EtiquetaRuta(QWidget* padre, int puntos, const QString& color);
    void pon(const QString& completo);
    const QString& completo() const { return completo_; }

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    void muestra();
    QString completo_;
};

namespace detail {

// A whole decimal number typed into a field: blanks around it and a sign
// allowed; nothing when the text is anything else (empty text included).
std::optional<int64_t> lee_entero(const QString& texto);

// Shows `ventana` with the input of the whole application and runs the event
// loop until the window is destroyed (closing it destroys it).
void corre_modal(QWidget* ventana);

}  // namespace detail

}  // namespace corvane
