#pragma once

// The "Grabaciones" window: the receptions and SDS of the daily logs
// (core/voz/indice.h), newest first, with filters applied as the operator
// types, replay of a row through the console's instant replay with a bar
// that shows and moves the place, and export of the chosen recordings to a
// folder. Not modal; the console keeps one.
//
// Threads: the logs are read, and the export copied, on a short-lived worker
// each ("grabaciones"); their result comes back to the user-interface thread
// by a queued call that is dropped when the window is gone. Filtering runs
// on the user-interface thread over what is already in memory, the names
// worked out once per reading.

#include <QAbstractTableModel>
#include <QString>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/voz/indice.h"
#include "core/voz/repeticion.h"

class QWidget;

namespace corvane {

// What the window asks of the console; every call on the user-interface thread.
struct EnlaceGrabaciones {
    std::filesystem::path carpeta;  // what it shows first: a recordings or a data folder
    std::function<std::string(int64_t gssi)> nombre_grupo;
    std::function<std::string(int64_t issi, const std::optional<std::string>& callsign)> nombre_unidad;
    // Starts a replay at `desde` (0..1); the reason it may not, or null.
    std::function<const char*(const std::string& archivo, double desde)> reproduce;
    std::function<void()> para;
    std::function<EstadoRepeticion()> estado;
    // Message boxes and the folder choice (tests answer them); null: Qt's own.
    std::function<void(QWidget* padre, const QString& titulo, const QString& texto)> informa;
    std::function<std::optional<std::filesystem::path>(QWidget* padre, const QString& titulo)> elige_carpeta;
};

// One row as the table shows it.
struct FilaGrabacion {
    EntradaIndice e;
    std::string grupo;   // the group's name, "" when none
    std::string unidad;  // the unit's name, "" when none
};

class ModeloGrabaciones : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Columna { DIA, HORA, GRUPO, UNIDAD, DETALLE, REPRODUCIR, COLUMNAS };
    // Texts from outside are cut to this many characters in a cell.
    static constexpr int MAX_CELDA = 160;

    using QAbstractTableModel::QAbstractTableModel;

    void pon_filas(std::vector<FilaGrabacion> filas);
    void filtra(const FiltroIndice& f);
    // The row shown at `fila`, or null.
    const FilaGrabacion* fila(int fila) const;
    int total() const { return static_cast<int>(filas_.size()); }
    // The recording playing now (its row is marked).
    void pon_sonando(const std::string& archivo);

    int rowCount(const QModelIndex& padre = {}) const override;
    int columnCount(const QModelIndex& padre = {}) const override;
    QVariant data(const QModelIndex& i, int rol) const override;
    QVariant headerData(int seccion, Qt::Orientation o, int rol) const override;

    // Why a row cannot play; empty when it can.
    static QString motivo(const EntradaIndice& e);

private:
    std::vector<FilaGrabacion> filas_;
    std::vector<int> visibles_;
    std::string sonando_;
};

// Opens the window and returns it at once; it deletes itself when closed.
QWidget* ventana_grabaciones(QWidget* root, EnlaceGrabaciones enlace);

}  // namespace corvane
