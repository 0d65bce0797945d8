/*
 * Lightens "#rrggbb" colours and maps "Segoe UI" onto families that are available locally.
 */
#include "ui_shell/paleta.h"

#include <QFont>
#include <QStringList>
#include <algorithm>
#include <cctype>
#include <cmath>

namespace corvane {

QString mezcla(const QString& color, double f) {
    if (color.size() != 7 || color[0] != u'#' || !std::isfinite(f)) return color;
    for (int i = 1; i < 7; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(color[i].toLatin1()))) return color;
    bool ok = false;
    const uint v = color.mid(1).toUInt(&ok, 16);
    if (!ok) return color;
    int c[3] = {int(v >> 16) & 0xff, int(v >> 8) & 0xff, int(v) & 0xff};
    // Example: "#1b6ec2" at f = 0.15 gives channels 61, 131 and 203, that is "#3d83cb".
    for (int& x : c) x = std::clamp(static_cast<int>(std::trunc(x + (255 - x) * f)), 0, 255);
    return QString::asprintf("#%02x%02x%02x", c[0], c[1], c[2]);
}

void sustituye_segoe_ui() {
    // A static initialised once: only the first call inserts the substitutes, so the list never
    // grows.
    static const bool hecho = [] {
        QFont::insertSubstitutions(QStringLiteral("Segoe UI"),
                                   {QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")});
        return true;
    }();
    (void)hecho;
}

}  // namespace corvane
