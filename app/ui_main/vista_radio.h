#pragma once

// The radio view: who talks, the talkgroup, the talk bar, the meters and the
// right-hand panel (the log with its play marks, or the unit list).

#include <QString>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "ui_main/vista.h"

class QGraphicsEllipseItem;

namespace corvane {

class VistaRadio : public VistaPantalla {
public:
    using VistaPantalla::VistaPantalla;

    void construye() override;
    void pinta() override;
    void pinta_registro() override;
    void reajusta() override;
    Medidores* medidores() override { return &vu; }

    // The play marks and progress bars from the log and the replay's state;
    // cheap, run by every status repaint.
    void pinta_marcas();
    void pinta_unidades();
    // The files of the log's recorded rows.
    std::vector<std::string> archivos_del_registro() const;

    QGraphicsPathItem* g1_fondo = nullptr;
    TextoItem* leyenda_issi = nullptr;
    TextoItem *t_issi = nullptr, *t_issi_nom = nullptr, *t_estado = nullptr;
    QGraphicsEllipseItem* luz_rx = nullptr;
    TextoItem* t_rx = nullptr;
    QGraphicsRectItem* barra_estado = nullptr;
    TextoItem *t_gssi = nullptr, *t_tgnom = nullptr, *t_scan = nullptr;
    Barra ptt;
    Medidores vu;
    TextoItem *t_tot = nullptr, *t_mute = nullptr;
    // The panel: the log's rows (with, per row, the play mark of a recorded
    // reception and the bar of its replay's progress), or the units' rows.
    std::vector<std::pair<TextoItem*, TextoItem*>> log_items, uni_items;
    std::vector<TextoItem*> log_marcas;
    std::vector<QGraphicsRectItem*> log_avance;

private:
    void pon_indicativo(const QString& texto);

    QString estado_crudo_;  // the activity line before it was cut
    std::optional<std::pair<QString, double>> nombre_puesto_;  // the name last fitted, at its scale
    std::shared_ptr<const std::vector<Unidad>> unidades_pintadas_;
};

}  // namespace corvane
