// corvane-arte: renders the radio front from its SVG source, and shows the
// result as the console's window will.
//
//   corvane-arte [--sin-grano] ENTRADA.svg SALIDA.png
//   corvane-arte --logo ENTRADA.svg SALIDA.png
//   corvane-arte --icono LADO ENTRADA.png SALIDA.png
//   corvane-arte --vista ANCHO [--sin-maqueta] FOTO.png SALIDA.png
//   corvane-arte --guia FOTO.png SALIDA.png
// --lupa X,Y,W,H keeps only that part of the result, enlarged three times.
#include <QGuiApplication>
#include <QImage>
#include <QRect>
#include <QStringList>
#include <cstdio>
#include <cstdlib>

#include "arte.h"
#include "consola.h"
#include "ui_shell/artwork.h"

namespace {

// Exit code 2 means bad usage, kept apart from falla's 1 for a failed read, render or write.
int uso() {
    std::fputs(
        "uso: corvane-arte [--sin-grano] ENTRADA.svg SALIDA.png\n"
        "     corvane-arte --logo ENTRADA.svg SALIDA.png\n"
        "     corvane-arte --icono LADO ENTRADA.png SALIDA.png\n"
        "     corvane-arte --vista ANCHO [--sin-maqueta] FOTO.png SALIDA.png\n"
        "     corvane-arte --guia FOTO.png SALIDA.png\n"
        "     --lupa X,Y,W,H: only that part of the result, enlarged three times\n",
        stderr);
    return 2;
}

int falla(const QString& texto) {
    std::fprintf(stderr, "corvane-arte: %s\n", qPrintable(texto));
    return 1;
}

// Set by --lupa; while it is empty, guarda writes the whole image.
QRect lupa;

bool guarda(const QImage& img, const QString& ruta) {
    if (lupa.isEmpty()) return img.save(ruta, "PNG");
    const QImage trozo = img.copy(lupa);
    // FastTransformation turns each source pixel into a plain 3 × 3 block; a W,H of 100,50 gives a
    // 300 × 150 PNG.
    return trozo.scaled(trozo.size() * 3, Qt::IgnoreAspectRatio, Qt::FastTransformation).save(ruta, "PNG");
}

}  // namespace

int main(int argc, char** argv) {
    // Set before QGuiApplication is built so the tool runs without a display; a value already in
    // the environment wins.
    if (!std::getenv("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);

    enum class Modo { render, vista, guia } modo = Modo::render;
    bool grano = true, maqueta = true, logo = false;
    int icono = 0;
    int ancho = 0;
    QStringList rutas;
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a == QLatin1String("--sin-grano")) {
            grano = false;
        } else if (a == QLatin1String("--logo")) {
            logo = true;
        } else if (a == QLatin1String("--icono") && i + 1 < args.size()) {
            // A non-numeric LADO becomes 0 and fails the range check.
            icono = args[++i].toInt();
            if (icono < 16 || icono > 1024) return falla(QStringLiteral("LADO va de 16 a 1024"));
        } else if (a == QLatin1String("--sin-maqueta")) {
            maqueta = false;
        } else if (a == QLatin1String("--lupa") && i + 1 < args.size()) {
            const QStringList v = args[++i].split(u',');
            if (v.size() != 4) return uso();
            // Non-numeric parts become 0; a zero width or height leaves lupa empty, so the whole
            // image is saved.
            lupa = QRect(v[0].toInt(), v[1].toInt(), v[2].toInt(), v[3].toInt());
        } else if (a == QLatin1String("--guia")) {
            modo = Modo::guia;
        } else if (a == QLatin1String("--vista") && i + 1 < args.size()) {
            modo = Modo::vista;
            bool ok = false;
            ancho = args[++i].toInt(&ok);
            if (!ok || ancho < 620 || ancho > 1500) return falla(QStringLiteral("ANCHO va de 620 a 1500"));
        } else if (a.startsWith(QLatin1String("--"))) {
            return uso();
        } else {
            rutas << a;
        }
    }
    // Exactly two paths, input then output, in every mode.
    if (rutas.size() != 2) return uso();

    // The icon is handled before any mode and saved without guarda, so --vista, --guia and --lupa
    // have no effect on it.
    if (icono > 0) {
        // The desktop menu's icon: the emblem, square, at one size.
        const QImage img(rutas[0]);
        if (img.isNull()) return falla(QStringLiteral("no se puede leer %1").arg(rutas[0]));
        // Fits within LADO × LADO keeping its proportions.
        const QImage lado = img.scaled(icono, icono, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        return lado.save(rutas[1], "PNG") ? 0 : falla(QStringLiteral("no se puede escribir %1").arg(rutas[1]));
    }

    if (modo == Modo::render) {
        QString error;
        const QImage img = corvane::arte::renderiza(rutas[0], grano, error);
        if (img.isNull()) return falla(error);
        // The emblem of the logo view: any size, transparent around it.
        if (logo) return guarda(img.convertToFormat(QImage::Format_ARGB32), rutas[1])
                             ? 0
                             : falla(QStringLiteral("no se puede escribir %1").arg(rutas[1]));
        // Only the radio front must meet the console's minimum size; the logo returns before this
        // check and keeps its alpha as ARGB32.
        if (img.width() < corvane::FOTO_MIN_W || img.height() < corvane::FOTO_MIN_H) {
            return falla(QStringLiteral("el dibujo mide %1 × %2; hacen falta al menos %3 × %4")
                             .arg(img.width())
                             .arg(img.height())
                             .arg(corvane::FOTO_MIN_W)
                             .arg(corvane::FOTO_MIN_H));
        }
        // RGB888 drops any alpha and gives a three-channel PNG.
        if (!guarda(img.convertToFormat(QImage::Format_RGB888), rutas[1])) {
            return falla(QStringLiteral("no se puede escribir %1").arg(rutas[1]));
        }
        return 0;
    }

    QImage foto(rutas[0]);
    if (foto.isNull()) return falla(QStringLiteral("no se puede leer %1").arg(rutas[0]));
    // vista and guia take the rendered photograph and reject one smaller than the console's
    // minimum.
    if (foto.width() < corvane::FOTO_MIN_W || foto.height() < corvane::FOTO_MIN_H) {
        return falla(QStringLiteral("%1 es demasiado pequeña").arg(rutas[0]));
    }
    const QImage out =
        modo == Modo::vista ? corvane::arte::vista(foto, ancho, maqueta) : corvane::arte::guia(foto);
    if (!guarda(out, rutas[1])) return falla(QStringLiteral("no se puede escribir %1").arg(rutas[1]));
    return 0;
}
