// The text helpers of the views: fitting a text to a width gives the same cut
// whatever length the text comes with, by a plain character-by-character
// reference, with surrogate pairs never split.
#include <gtest/gtest.h>

#include <QFont>
#include <QFontMetricsF>

#include "ui_main/pintura.h"

namespace corvane::pintura {
namespace {

// The cut as a person would make it: one character off the end at a time
// until the rest fits.
QString referencia(const QString& s, const QFont& f, double ancho) {
    const QFontMetricsF m(f);
    QString t = s;
    while (!t.isEmpty() && m.horizontalAdvance(t) > ancho) {
        t.chop(1);
        if (!t.isEmpty() && t.back().isHighSurrogate()) t.chop(1);
    }
    return t;
}

// `trozo` repeated up to `n` code units, never ending in half a pair.
QString repite(const QString& trozo, qsizetype n) {
    QString r;
    while (r.size() < n) r += trozo;
    r.truncate(n);
    if (!r.isEmpty() && r.back().isHighSurrogate()) r.chop(1);
    return r;
}

QFont letra(int puntos, bool negrita) {
    QFont f(QStringLiteral("Segoe UI"));
    f.setPointSize(puntos);
    f.setBold(negrita);
    return f;
}

TEST(Pintura, TextoLarguisimoSeCortaComoSusPrimerosCientos) {
    struct Caso {
        const char* nombre;
        QString trozo;
        int puntos;
        bool negrita;
        double ancho;
    };
    const std::vector<Caso> casos = {
        {"indicativo", QStringLiteral("EA5DEM-"), 15, true, 200},
        {"espacios y letras estrechas", QStringLiteral("il .,;|"), 6, false, 120},
        {"anchas", QStringLiteral("WMW@"), 24, true, 330},
        {"emoji (pares)", QStringLiteral("\U0001F4E1\U0001F6F0 "), 10, false, 150},
        {"sin sitio", QStringLiteral("x"), 12, false, 0},
        {"acentos y cirílico", QStringLiteral("Estación Дом "), 9, false, 410},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nombre);
        const QFont f = letra(c.puntos, c.negrita);
        const QString largo = repite(c.trozo, 50000);
        const QString cientos = repite(c.trozo, 400);
        const QString esperado = referencia(cientos, f, c.ancho);
        EXPECT_EQ(cabe_en(largo, f, c.ancho), esperado);
        EXPECT_EQ(cabe_en(cientos, f, c.ancho), esperado);
        EXPECT_LE(QFontMetricsF(f).horizontalAdvance(esperado), std::max(c.ancho, 0.0));
        EXPECT_TRUE(esperado.isEmpty() || !esperado.back().isHighSurrogate());
    }
    // What fits stays whole.
    const QFont f = letra(12, false);
    EXPECT_EQ(cabe_en(QStringLiteral("EA5DEM"), f, 500), QStringLiteral("EA5DEM"));
    EXPECT_EQ(cabe_en(QString(), f, 500), QString());
}

TEST(Pintura, CortarMideUnasPocasVecesSeaCualSeaElLargo) {
    const QFont f = letra(15, true);
    const QFontMetricsF m(f);
    for (qsizetype n : {qsizetype(10), qsizetype(300), qsizetype(20000), qsizetype(50000)}) {
        SCOPED_TRACE(n);
        int medidas = 0;
        qsizetype letras = 0;
        const QString s = repite(QStringLiteral("Estación EA5 "), n);
        const QString r = detail::cabe_en(s, 180, [&](const QString& t) {
            ++medidas;
            letras += t.size();
            return m.horizontalAdvance(t);
        });
        EXPECT_EQ(r, referencia(s.left(400), f, 180));
        // A binary search over a few hundred characters at most.
        EXPECT_LE(medidas, 12);
        EXPECT_LE(letras, 12 * 400);
    }
}

}  // namespace
}  // namespace corvane::pintura
