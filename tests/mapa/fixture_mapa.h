#pragma once

// A small world for the map window: a data folder with its settings, a tile
// server of the test's own on 127.0.0.1 serving every tile, corvane-sim for
// the GPS resources and the session, and helpers that look at the canvas,
// answer message boxes and pick from pop-up menus as an operator would.

#include <gtest/gtest.h>

#include <QColor>
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/ajustes/config.h"
#include "core/senalizacion/senalizacion.h"
#include "servidor_teselas.h"
#include "simulador.h"
#include "temp_dir.h"
#include "ui_map/panel_mapa.h"

class QGraphicsItem;
class QPushButton;
class QLabel;

namespace corvane::test {

// A plain tile of one colour, as a tile server sends it.
std::string tesela_png(QColor color);

// Answers every message box that shows while it lives, with `respuesta`
// where the box has that button and with its only button otherwise, and
// keeps what each box said.
class Contestador {
public:
    struct Caja {
        QString titulo;
        QString texto;
        QStringList botones;  // sorted
    };
    explicit Contestador(QMessageBox::StandardButton respuesta);
    void responde(QMessageBox::StandardButton respuesta) { respuesta_ = respuesta; }
    const std::vector<Caja>& cajas() const { return cajas_; }

private:
    QTimer reloj_;
    QMessageBox::StandardButton respuesta_;
    std::vector<Caja> cajas_;
};

// Picks `opcion` from the next pop-up menu that opens and keeps the texts of
// its entries ("" for a separator).
class Menu {
public:
    explicit Menu(QString opcion);
    const QStringList& entradas() const { return entradas_; }

private:
    QTimer reloj_;
    QString opcion_;
    QStringList entradas_;
};

// Items of the canvas tagged `rol` (see Mapa::DATO_ISSI).
std::vector<QGraphicsItem*> items(const Mapa& m, const QString& rol);
// The fill of a dot.
QColor relleno(const QGraphicsItem* item);
// The dot of a unit, or nullptr when it is not drawn.
QGraphicsItem* punto_de(const Mapa& m, int64_t issi);
// Texts of the simple text items that show `rol`.
QStringList textos(const Mapa& m, const QString& rol);
// The card's button with that text, when the card shows.
QPushButton* boton_de_tarjeta(const Mapa& m, const QString& texto);
// Every label text of the card, in order.
QStringList textos_de_tarjeta(const Mapa& m);

// Mouse and wheel input on the canvas, in canvas pixels.
void pulsa(Mapa& m, QPoint p, Qt::MouseButton b = Qt::LeftButton);
void arrastra(Mapa& m, QPoint desde, QPoint hasta, int pasos);
void rueda(Mapa& m, QPoint p, int delta);

// The canvas pixel of a point at the map's current view.
QPointF pixel_de(const Mapa& m, double lat, double lon);

class MapaTest : public ::testing::Test {
protected:
    MapaTest();
    ~MapaTest() override;

    // A profile for the simulator's HTTP base and its first user.
    void perfil_para(const Simulador& sim);
    // A profile whose HTTP base is the tile server (odd GPS answers).
    void perfil_para_servidor();
    OpcionesMapa opciones() const;
    // Opens a map window over `root` and returns its panel; with the
    // fixture's settings unless given others.
    Mapa* abre(Senalizacion& cli, OpcionesMapa op, Config* otra = nullptr);
    Mapa* abre(Senalizacion& cli) { return abre(cli, opciones()); }
    // Waits (pumping events) for the first positions load to be shown.
    bool espera_unidades(Mapa& m, size_t cuantas, int ms = 15000);
    std::unique_ptr<Config> recargada() const;

    TempDir dir;
    Config cfg{dir.path()};
    ServidorTeselas srv;
    QWidget root;
    QPointer<QWidget> ventana;
};

}  // namespace corvane::test
