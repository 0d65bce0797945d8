/*
 * Shows the recordings register in a window: a table of received calls and SDS messages, with
 * filters, a replay bar and export. Grabaciones reads the register on a detached thread. Only the
 * newest read, matched by its lectura_ turn, reaches pon_lectura, which names groups and units
 * through the enlace_ callbacks, fills ModeloGrabaciones and reapplies the filter. The model keeps
 * every row in filas_ and the positions of the shown ones in visibles_, so a view row number
 * always goes through visibles_. Replay goes through enlace_ callbacks, and a timer polls its
 * state to update the button, play mark, slider and failures.
 */
#include "ui_dialogs/ventana_grabaciones.h"

#include <QApplication>
#include <QColor>
#include <QEvent>
#include <QFontMetrics>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>
#include <system_error>
#include <thread>

#include "platform/sistema.h"
#include "ui_dialogs/ventanas.h"

namespace corvane {

namespace {

// Colour for a recording whose file is gone, and for the play column of a row that has no file.
constexpr const char* GRIS_AUSENTE = "#9aa0a6";
// Period of vigila's polling of the replay state, in milliseconds.
constexpr int VIGILA_MS = 100;

// A text from outside as one cell: line breaks as blanks, at most `max`
// characters. Only the first bytes are ever converted, however long it is.
QString celda(std::string_view s, int max = ModeloGrabaciones::MAX_CELDA) {
    // A UTF-8 character takes at most four bytes, so `max` * 4 bytes always hold at least `max`
    // characters; for max 60 that is 240 bytes.
    const std::size_t bytes = static_cast<std::size_t>(max) * 4;
    bool cortado = false;
    if (s.size() > bytes) {
        // Steps back past UTF-8 continuation bytes (10xxxxxx), so the cut falls at the start of a
        // character and never splits one.
        std::size_t n = bytes;
        while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
        s = s.substr(0, n);
        cortado = true;
    }
    QString q = QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
    for (QChar& c : q)
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QLatin1Char('\t')) c = QLatin1Char(' ');
    // Counts UTF-16 units after the line breaks have become blanks.
    if (q.size() > max) {
        q.truncate(max);
        cortado = true;
    }
    // One ellipsis marks either cut, by bytes or by characters.
    if (cortado) q += QStringLiteral("…");
    return q;
}

QString texto_dia(const std::string& d) {
    // An eight-character day is read as AAAAMMDD: "12345678" becomes "78/56/1234". Any other
    // length is shown as it is.
    if (d.size() != 8) return QString::fromStdString(d);
    return QString::fromStdString(d.substr(6, 2) + "/" + d.substr(4, 2) + "/" + d.substr(0, 4));
}

QString con_numero(const std::string& nombre, int64_t n) {
    // A zero number shows the name alone, cut to 60 characters; an empty name with a number shows
    // only the number.
    if (n == 0) return celda(nombre, 60);
    if (nombre.empty()) return QString::number(n);
    return celda(nombre, 60) + QStringLiteral(" (") + QString::number(n) + QLatin1Char(')');
}

QString texto_celda(const FilaGrabacion& f, int col, bool sonando) {
    const EntradaIndice& e = f.e;
    const bool rx = e.tipo == EntradaIndice::Tipo::rx;
    switch (col) {
        case ModeloGrabaciones::DIA:
            return texto_dia(e.dia);
        case ModeloGrabaciones::HORA:
            return QString::fromStdString(e.hora);
        case ModeloGrabaciones::GRUPO:
            return con_numero(f.grupo, e.gssi());
        case ModeloGrabaciones::UNIDAD: {
            const auto& cs = e.callsign();
            std::string nombre = f.unidad;
            // The callsign goes first unless it equals the name: callsign "CS" and name "U" give
            // "CS U", and an empty name gives "CS".
            if (cs && !cs->empty() && nombre != *cs) nombre = nombre.empty() ? *cs : *cs + " " + nombre;
            return con_numero(nombre, e.issi());
        }
        case ModeloGrabaciones::DETALLE:
            if (rx)
                return QStringLiteral("%1 s").arg(e.rx.seconds) +
                       (e.cortada ? QStringLiteral(" · cortada") : QString());
            return (e.sds.in ? QStringLiteral("SDS recibido: ") : QStringLiteral("SDS enviado: ")) +
                   celda(e.sds.text) + (e.sds.ok ? QString() : QStringLiteral(" (no entregado)"));
        // Only receptions get a play cell, in this order: no file named, file gone from the
        // folder, then the stop or play mark.
        case ModeloGrabaciones::REPRODUCIR:
            if (!rx) return {};
            if (!e.rx.archivo) return QStringLiteral("sin grabar");
            if (!e.presente) return QStringLiteral("borrada");
            return sonando ? QStringLiteral("■") : QStringLiteral("▶");
        default:
            return {};
    }
}

}  // namespace

// ---------------------------------------------------------------- model

void ModeloGrabaciones::pon_filas(std::vector<FilaGrabacion> filas) {
    // After a reset every row is shown: visibles_ holds 0, 1, 2, and so on.
    beginResetModel();
    filas_ = std::move(filas);
    visibles_.resize(filas_.size());
    for (std::size_t i = 0; i < filas_.size(); ++i) visibles_[i] = static_cast<int>(i);
    endResetModel();
}

void ModeloGrabaciones::filtra(const FiltroIndice& f) {
    beginResetModel();
    // Rebuilt from all of filas_, so a looser filter brings back rows that a stricter one hid.
    visibles_.clear();
    for (std::size_t i = 0; i < filas_.size(); ++i)
        if (pasa_filtro(filas_[i].e, f, filas_[i].grupo, filas_[i].unidad)) visibles_.push_back(static_cast<int>(i));
    endResetModel();
}

const FilaGrabacion* ModeloGrabaciones::fila(int fila) const {
    // `fila` is a view row; -1 or any row past the end gives null, which callers take as "no row".
    if (fila < 0 || fila >= static_cast<int>(visibles_.size())) return nullptr;
    return &filas_[static_cast<std::size_t>(visibles_[static_cast<std::size_t>(fila)])];
}

void ModeloGrabaciones::pon_sonando(const std::string& archivo) {
    // Returns early when nothing changed, because vigila calls this on every timer tick.
    if (archivo == sonando_) return;
    sonando_ = archivo;
    // Only the play column's text depends on sonando_, so only that column is redrawn.
    if (!visibles_.empty())
        emit dataChanged(index(0, REPRODUCIR), index(static_cast<int>(visibles_.size()) - 1, REPRODUCIR));
}

int ModeloGrabaciones::rowCount(const QModelIndex& padre) const {
    return padre.isValid() ? 0 : static_cast<int>(visibles_.size());
}

int ModeloGrabaciones::columnCount(const QModelIndex& padre) const {
    return padre.isValid() ? 0 : COLUMNAS;
}

// The reason a reception cannot be played. It is empty for an SDS and for a playable reception,
// and callers use that emptiness to decide whether to play or export.
QString ModeloGrabaciones::motivo(const EntradaIndice& e) {
    if (e.tipo != EntradaIndice::Tipo::rx) return {};
    if (!e.rx.archivo) {
        return e.nombre_archivo.empty() ? QStringLiteral("Esta recepción no se grabó.")
                                        : QStringLiteral("El registro nombra la grabación de forma no válida.");
    }
    if (!e.presente) return QStringLiteral("La grabación ya no está en la carpeta de su día.");
    return {};
}

QVariant ModeloGrabaciones::data(const QModelIndex& i, int rol) const {
    const FilaGrabacion* f = fila(i.row());
    if (!f || i.column() < 0 || i.column() >= COLUMNAS) return {};
    // The file is named but not present, so the whole row is greyed.
    const bool ausente = f->e.tipo == EntradaIndice::Tipo::rx && f->e.rx.archivo && !f->e.presente;
    switch (rol) {
        case Qt::DisplayRole:
            // The play mark shows "■" when this row's file is the one sonando_ names.
            return texto_celda(*f, i.column(), f->e.rx.archivo && *f->e.rx.archivo == sonando_);
        case Qt::ForegroundRole:
            if (ausente) return QColor(GRIS_AUSENTE);
            if (i.column() == REPRODUCIR) return QColor(f->e.rx.archivo ? AZUL : GRIS_AUSENTE);
            return {};
        case Qt::ToolTipRole:
            // Our own words only: a tool tip may be read as rich text.
            if (const QString m = motivo(f->e); !m.isEmpty()) return m;
            if (i.column() == REPRODUCIR && f->e.tipo == EntradaIndice::Tipo::rx)
                return QStringLiteral("Reproducir (nunca se transmite)");
            return {};
        case Qt::TextAlignmentRole:
            if (i.column() == REPRODUCIR) return int(Qt::AlignCenter);
            return int(Qt::AlignLeft | Qt::AlignVCenter);
        default:
            return {};
    }
}

// The titles must stay in the order of the column constants.
QVariant ModeloGrabaciones::headerData(int seccion, Qt::Orientation o, int rol) const {
    if (o != Qt::Horizontal || rol != Qt::DisplayRole) return {};
    static const char* const titulos[COLUMNAS] = {"Día", "Hora", "Grupo", "Unidad", "Duración / SDS", "Escuchar"};
    if (seccion < 0 || seccion >= COLUMNAS) return {};
    return QString::fromUtf8(titulos[seccion]);
}

// ---------------------------------------------------------------- window

namespace {

// Controller of the recordings window. It is parented to the window, so it goes when the window
// does.
class Grabaciones : public QObject {
public:
    Grabaciones(QWidget* v, EnlaceGrabaciones enlace) : QObject(v), v_(v), enlace_(std::move(enlace)) {
        carpeta_ = enlace_.carpeta;
        construye();
        // The first read starts before the timer, so vigila may run while the table is still
        // empty.
        lee();
        auto* vigia = new QTimer(this);
        connect(vigia, &QTimer::timeout, this, [this] { vigila(); });
        vigia->start(VIGILA_MS);
    }

private:
    // Builds the window top to bottom: folder line, filters, count line, table, detail line,
    // replay bar and buttons.
    void construye() {
        auto* capa = new QVBoxLayout(v_);
        capa->setContentsMargins(12, 10, 12, 10);
        capa->setSpacing(6);

        auto* arriba = new QHBoxLayout;
        ruta_ = new EtiquetaRuta(v_, 9, COLOR_NEUTRO);
        ruta_->setObjectName(QStringLiteral("carpeta"));
        arriba->addWidget(ruta_, 1);
        auto* otra = _boton(
            v_, QStringLiteral("Abrir otra carpeta…"), [this] { otra_carpeta(); }, COLOR_SECUNDARIO);
        otra->setObjectName(QStringLiteral("otra_carpeta"));
        arriba->addWidget(otra);
        auto* releer = _boton(
            v_, QStringLiteral("Actualizar"), [this] { lee(); }, COLOR_SECUNDARIO);
        releer->setObjectName(QStringLiteral("actualizar"));
        arriba->addWidget(releer);
        capa->addLayout(arriba);

        auto* filtros = new QGridLayout;
        filtros->setHorizontalSpacing(8);
        filtros->setVerticalSpacing(4);
        // Each field is a label at (fila, col) and a line edit at (fila, col + 1); any edit
        // reapplies the whole filter.
        auto campo = [&](const char* nombre, const QString& titulo, const QString& pista, int fila, int col) {
            auto* c = new QLineEdit(v_);
            c->setObjectName(QString::fromLatin1(nombre));
            c->setPlaceholderText(pista);
            c->setClearButtonEnabled(true);
            filtros->addWidget(etiqueta(v_, titulo, 9, COLOR_ETIQUETA), fila, col);
            filtros->addWidget(c, fila, col + 1);
            connect(c, &QLineEdit::textChanged, this, [this] { aplica_filtro(); });
            return c;
        };
        desde_ = campo("desde", QStringLiteral("Desde"), QStringLiteral("AAAA-MM-DD"), 0, 0);
        hasta_ = campo("hasta", QStringLiteral("Hasta"), QStringLiteral("AAAA-MM-DD"), 0, 2);
        grupo_ = campo("grupo", QStringLiteral("Grupo"), QStringLiteral("GSSI o nombre"), 1, 0);
        unidad_ = campo("unidad", QStringLiteral("Unidad"), QStringLiteral("ISSI, indicativo o nombre"), 1, 2);
        texto_ = campo("texto", QStringLiteral("Texto SDS"), QStringLiteral("parte del mensaje"), 2, 0);
        // The text of a message is the longest thing typed: it takes the whole row.
        filtros->removeWidget(texto_);
        // Added again spanning columns 1 to 3.
        filtros->addWidget(texto_, 2, 1, 1, 3);
        filtros->setColumnStretch(1, 1);
        filtros->setColumnStretch(3, 1);
        capa->addLayout(filtros);

        cuenta_ = etiqueta(v_, QString(), 9, COLOR_NEUTRO);
        cuenta_->setObjectName(QStringLiteral("cuenta"));
        // Ignored width, so a long count text cannot widen the window.
        cuenta_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        capa->addWidget(cuenta_);

        modelo_ = new ModeloGrabaciones(this);
        tabla_ = new QTableView(v_);
        tabla_->setObjectName(QStringLiteral("lista"));
        tabla_->setModel(modelo_);
        tabla_->setSelectionBehavior(QAbstractItemView::SelectRows);
        tabla_->setSelectionMode(QAbstractItemView::ExtendedSelection);
        tabla_->setEditTriggers(QAbstractItemView::NoEditTriggers);
        tabla_->setWordWrap(false);
        tabla_->setTextElideMode(Qt::ElideRight);
        tabla_->setAlternatingRowColors(true);
        tabla_->verticalHeader()->setVisible(false);
        // Every row one line high: nothing is measured per row.
        tabla_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
        tabla_->verticalHeader()->setDefaultSectionSize(tabla_->fontMetrics().height() + 6);
        auto* cab = tabla_->horizontalHeader();
        cab->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        cab->setSectionResizeMode(QHeaderView::Interactive);
        cab->setSectionResizeMode(ModeloGrabaciones::DETALLE, QHeaderView::Stretch);
        // Widths follow the list's own: see ajusta_columnas.
        tabla_->viewport()->installEventFilter(this);
        // A single click acts on the play column, a double click on the other columns; both go to
        // alterna.
        connect(tabla_, &QTableView::clicked, this, [this](const QModelIndex& i) {
            if (i.column() == ModeloGrabaciones::REPRODUCIR) alterna(i.row());
        });
        connect(tabla_, &QTableView::doubleClicked, this, [this](const QModelIndex& i) {
            if (i.column() != ModeloGrabaciones::REPRODUCIR) alterna(i.row());
        });
        capa->addWidget(tabla_, 1);
        connect(tabla_->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] { muestra_detalle(); });
        // A reset can leave the current index on a different row, so the detail is rebuilt.
        connect(modelo_, &QAbstractItemModel::modelReset, this, [this] { muestra_detalle(); });

        // The whole of the current row, an SDS's text above all, which a
        // narrow window can only show cut in its cell.
        detalle_ = etiqueta(v_, QString(), 9, COLOR_ETIQUETA);
        detalle_->setObjectName(QStringLiteral("detalle"));
        detalle_->setWordWrap(true);
        detalle_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        detalle_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        detalle_->setFixedHeight(2 * detalle_->fontMetrics().lineSpacing() + 2);
        // Through eventFilter, a resize of the detail elides its text again for the new width.
        detalle_->installEventFilter(this);
        capa->addWidget(detalle_);

        auto* reproductor = new QHBoxLayout;
        boton_ = _boton(
            v_, QStringLiteral("▶ Reproducir"), [this] { alterna(fila_actual()); }, VERDE);
        boton_->setObjectName(QStringLiteral("reproducir"));
        reproductor->addWidget(boton_);
        avance_ = new QSlider(Qt::Horizontal, v_);
        avance_->setObjectName(QStringLiteral("avance"));
        // Thousandths of the recording; a page step is one tenth.
        avance_->setRange(0, 1000);
        avance_->setPageStep(100);
        // Seeks only when the handle is released, not on every move while dragging.
        connect(avance_, &QSlider::sliderReleased, this, [this] { busca(); });
        connect(avance_, &QSlider::actionTriggered, this, [this](int accion) {
            // A click on the groove moves by a page; the value settles after this call.
            if (accion != QAbstractSlider::SliderMove)
                QTimer::singleShot(0, this, [this] { busca(); });
        });
        reproductor->addWidget(avance_, 1);
        capa->addLayout(reproductor);

        auto* abajo = new QHBoxLayout;
        auto* exportar = _boton(
            v_, QStringLiteral("Exportar seleccionadas…"), [this] { exporta_seleccion(); }, AZUL);
        exportar->setObjectName(QStringLiteral("exportar"));
        abajo->addWidget(exportar);
        abajo->addStretch(1);
        abajo->addWidget(_boton(
            v_, QStringLiteral("Cerrar"), [this] { v_->close(); }, COLOR_NEUTRO));
        capa->addLayout(abajo);
    }

    // Resizes of the viewport and of the detail label are watched; it returns the base result, so
    // no event is swallowed.
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::Resize) {
            if (o == tabla_->viewport()) ajusta_columnas();
            if (o == detalle_) muestra_detalle();
        }
        return QObject::eventFilter(o, e);
    }

    // Day, time and the play mark as wide as their texts; group and unit
    // share what is left with the detail, which keeps the larger part, so
    // that at 620 pixels a duration or the start of a message still reads
    // and at 1500 the names are not stretched across the window.
    void ajusta_columnas() {
        const QFontMetrics fm(tabla_->font());
        // Margin of two digit widths on each fitted column.
        const int margen = 2 * fm.horizontalAdvance(QLatin1Char('0'));
        auto ancho = [&](std::initializer_list<const char*> textos) {
            int w = 0;
            for (const char* t : textos) w = std::max(w, fm.horizontalAdvance(QString::fromUtf8(t)));
            return w + margen;
        };
        const int dia = ancho({"00/00/0000", "Día"});
        const int hora = ancho({"00:00:00", "Hora"});
        const int escuchar = ancho({"Escuchar", "sin grabar", "borrada"});
        // Width left for group, unit and detail; never negative.
        const int resto = std::max(0, tabla_->viewport()->width() - dia - hora - escuchar);
        // At least a usual name with its number, at most what a long one needs.
        const int cifra = fm.horizontalAdvance(QLatin1Char('0'));
        // Example: with resto 1000 px, group gets 220 and unit 280, each then raised to fit its
        // sample text and held to 26 or 34 digit widths; detail stretches into the rest.
        const int grupo = std::clamp(resto * 22 / 100, ancho({"Levante (2145)"}), cifra * 26);
        const int unidad = std::clamp(resto * 28 / 100, ancho({"EA5ABC (2145101)"}), cifra * 34);
        tabla_->setColumnWidth(ModeloGrabaciones::DIA, dia);
        tabla_->setColumnWidth(ModeloGrabaciones::HORA, hora);
        tabla_->setColumnWidth(ModeloGrabaciones::GRUPO, grupo);
        tabla_->setColumnWidth(ModeloGrabaciones::UNIDAD, unidad);
        tabla_->setColumnWidth(ModeloGrabaciones::REPRODUCIR, escuchar);
        muestra_detalle();
    }

    void muestra_detalle() {
        // With no current index the row is -1, so fila returns null and the label is cleared.
        const FilaGrabacion* f = modelo_->fila(tabla_->currentIndex().row());
        if (!f) {
            detalle_->clear();
            return;
        }
        const EntradaIndice& e = f->e;
        // Reuses the cell texts, so the detail reads just like the table.
        auto col = [&](int c) { return modelo_->data(modelo_->index(tabla_->currentIndex().row(), c), Qt::DisplayRole).toString(); };
        const QString cuando = col(ModeloGrabaciones::DIA) + QLatin1Char(' ') + col(ModeloGrabaciones::HORA);
        QString t;
        if (e.tipo == EntradaIndice::Tipo::rx) {
            t = cuando + QStringLiteral(" · ") + col(ModeloGrabaciones::UNIDAD);
            if (const QString g = col(ModeloGrabaciones::GRUPO); !g.isEmpty()) t += QStringLiteral(" en ") + g;
            t += QStringLiteral(" · ") + col(ModeloGrabaciones::DETALLE);
            if (const QString m = ModeloGrabaciones::motivo(e); !m.isEmpty()) t += QStringLiteral(" · ") + m;
        } else {
            // A sent group SDS names its group; any other SDS names the unit.
            const QString quien = e.sds.group && !e.sds.in ? col(ModeloGrabaciones::GRUPO) : col(ModeloGrabaciones::UNIDAD);
            t = cuando + (e.sds.in ? QStringLiteral(" · SDS recibido de ") : QStringLiteral(" · SDS enviado a ")) +
                quien + (e.sds.ok ? QString() : QStringLiteral(" (no entregado)")) + QStringLiteral(": ") +
                celda(e.sds.text);
        }
        // Two lines at most, however long the text.
        const QFontMetrics fm(detalle_->font());
        // Wrapped across two lines, twice the label width less a few characters is about what
        // fits, so the text is cut there with an ellipsis.
        detalle_->setText(fm.elidedText(t, Qt::ElideRight, std::max(0, 2 * detalle_->width() - 4 * fm.averageCharWidth())));
    }

    // ------------------------------------------------------------ reading

    void lee() {
        const std::filesystem::path carpeta = carpeta_de_grabaciones(carpeta_);
        ruta_->pon(QStringLiteral("Carpeta: ") + QString::fromStdString(platform::ruta_utf8(carpeta)));
        cuenta_->setText(QStringLiteral("Leyendo el registro…"));
        // Each read gets a new turn; a result from an older turn is thrown away.
        const uint64_t turno = ++lectura_;
        // Lets a result that arrives after the window has closed find it gone.
        QPointer<Grabaciones> yo(this);
        // Creating the thread can throw std::system_error; then nothing is read.
        try {
            std::thread([yo, carpeta, turno] {
                platform::nombrar_hilo("grabaciones");
                auto r = std::make_shared<LecturaIndice>(lee_indice(carpeta));
                QMetaObject::invokeMethod(
                    qApp,
                    [yo, r, turno] {
                        // Runs on qApp's thread, and applies only the newest read while the window
                        // still exists.
                        if (yo && yo->lectura_ == turno) yo->pon_lectura(*r);
                    },
                    Qt::QueuedConnection);
            }).detach();
        } catch (const std::system_error&) {
            cuenta_->setText(QStringLiteral("No se pudo leer el registro."));
        }
    }

    // Moves the entries out of `l`, which is not used again.
    void pon_lectura(LecturaIndice& l) {
        std::vector<FilaGrabacion> filas;
        filas.reserve(l.entradas.size());
        for (auto& e : l.entradas) {
            FilaGrabacion f;
            f.e = std::move(e);
            // A group name is looked up only for a non-zero GSSI and only when the callback is
            // set.
            if (const int64_t g = f.e.gssi(); g != 0 && enlace_.nombre_grupo) f.grupo = enlace_.nombre_grupo(g);
            if (enlace_.nombre_unidad) {
                f.unidad = enlace_.nombre_unidad(f.e.issi(), std::nullopt);
            }
            filas.push_back(std::move(f));
        }
        danadas_ = l.danadas;
        dias_ = l.dias.size();
        modelo_->pon_filas(std::move(filas));
        // Keeps whatever is typed in the filters applied to the new rows, since pon_filas alone
        // shows them all.
        aplica_filtro();
    }

    // ------------------------------------------------------------ filter

    void aplica_filtro() {
        FiltroIndice f;
        auto dia = [](QLineEdit* c) {
            const QString t = c->text().trimmed();
            const auto d = dia_de_texto(t.toStdString());
            // A date half typed is no bound yet; it shows in red until it is one.
            c->setStyleSheet(t.isEmpty() || d ? QString() : QStringLiteral("color: %1;").arg(QLatin1String(ROJO)));
            // An empty or half-typed date gives an empty bound.
            return d.value_or(std::string());
        };
        f.desde = dia(desde_);
        f.hasta = dia(hasta_);
        f.grupo = grupo_->text().toStdString();
        f.unidad = unidad_->text().toStdString();
        f.texto = texto_->text().toStdString();
        modelo_->filtra(f);
        // Shown rows against every row read, and the number of days read.
        QString t = QStringLiteral("%1 de %2 entradas en %3 días").arg(modelo_->rowCount()).arg(modelo_->total()).arg(dias_);
        if (danadas_ > 0)
            t += QStringLiteral(" · %1 líneas dañadas del registro no se muestran").arg(danadas_);
        cuenta_->setText(t);
    }

    // ------------------------------------------------------------ replay

    int fila_actual() const {
        // The current index first, then the first selected row, otherwise -1.
        const QModelIndex i = tabla_->currentIndex();
        if (i.isValid()) return i.row();
        const auto sel = tabla_->selectionModel()->selectedRows();
        return sel.isEmpty() ? -1 : sel.front().row();
    }

    void avisa(const QString& titulo, const QString& texto) {
        if (enlace_.informa)
            enlace_.informa(v_, titulo, texto);
        else
            QMessageBox::information(v_, titulo, texto);
    }

    // Selects the row, then plays it, stops it, or explains why it cannot be played.
    void alterna(int fila) {
        const FilaGrabacion* f = modelo_->fila(fila);
        if (!f) return;
        tabla_->selectRow(fila);
        // An unplayable reception shows its reason in the count line and nothing is played.
        if (const QString m = ModeloGrabaciones::motivo(f->e); !m.isEmpty()) {
            cuenta_->setText(m);
            return;
        }
        if (f->e.tipo != EntradaIndice::Tipo::rx) return;
        // motivo is empty for a reception only when rx.archivo is set, so this value is present.
        const std::string archivo = *f->e.rx.archivo;
        if (enlace_.estado) {
            const EstadoRepeticion r = enlace_.estado();
            // The same file still playing is stopped; otherwise the row starts from the beginning,
            // replacing whatever else was playing.
            if (r.activa && r.archivo == archivo) {
                if (enlace_.para) enlace_.para();
                return;
            }
        }
        empieza(archivo, 0);
    }

    void empieza(const std::string& archivo, double desde) {
        if (!enlace_.reproduce) return;
        // reproduce returns null when it starts, otherwise a text saying why not.
        if (const char* no = enlace_.reproduce(archivo, desde)) {
            cuenta_->setText(QString::fromUtf8(no));
            return;
        }
        sonando_ = archivo;
        modelo_->pon_sonando(archivo);
        // `desde` is a fraction of the recording, 0 to 1, matching the slider's 0 to 1000.
        avance_->setValue(static_cast<int>(desde * 1000));
    }

    void busca() {
        const double desde = avance_->value() / 1000.0;
        std::string archivo = sonando_;
        // A playable current row wins over sonando_, so seeking with another row selected starts
        // that row at the slider's point.
        if (const FilaGrabacion* f = modelo_->fila(fila_actual());
            f && f->e.rx.archivo && ModeloGrabaciones::motivo(f->e).isEmpty())
            archivo = *f->e.rx.archivo;
        if (archivo.empty()) return;
        // Capped at 0.999, so a seek to the very end still starts just before it.
        empieza(archivo, std::min(desde, 0.999));
    }

    // Polled every VIGILA_MS: follows the replay that this window started and shows its progress
    // and failures.
    void vigila() {
        if (!enlace_.estado) return;
        const EstadoRepeticion r = enlace_.estado();
        // Only a state about the file this window started is shown as its own.
        const bool nuestra = !sonando_.empty() && r.archivo == sonando_;
        const bool suena = nuestra && r.activa;
        boton_->setText(suena ? QStringLiteral("■ Parar") : QStringLiteral("▶ Reproducir"));
        // Clears the play mark once replay stops or moves to another file.
        modelo_->pon_sonando(suena ? sonando_ : std::string());
        // Leaves the handle alone while the user holds it.
        if (nuestra && !avance_->isSliderDown())
            avance_->setValue(static_cast<int>(std::clamp(r.progreso, 0.0, 1.0) * 1000));
        // Each failure is shown once, keyed by its turno.
        if (nuestra && !r.fallo.empty() && r.turno != fallo_visto_) {
            fallo_visto_ = r.turno;
            cuenta_->setText(r.falta ? QStringLiteral("La grabación ya no está en la carpeta de su día.")
                                     : QStringLiteral("Repetición: ") + celda(r.fallo));
        }
    }

    // ------------------------------------------------------------ folders and export

    std::optional<std::filesystem::path> elige(const QString& titulo) {
        // The enlace_ callback, when set, replaces the folder dialog.
        if (enlace_.elige_carpeta) return enlace_.elige_carpeta(v_, titulo);
        const QString d = QFileDialog::getExistingDirectory(v_, titulo);
        // A cancelled dialog gives an empty text, meaning no folder.
        if (d.isEmpty()) return std::nullopt;
        return platform::ruta_de_utf8(d.toStdString());
    }

    // A chosen folder replaces carpeta_ and the register is read again; a cancel changes nothing.
    void otra_carpeta() {
        if (auto c = elige(QStringLiteral("Carpeta de grabaciones o de datos de una estación"))) {
            carpeta_ = *c;
            lee();
        }
    }

    void exporta_seleccion() {
        std::vector<Exportable> lista;
        for (const QModelIndex& i : tabla_->selectionModel()->selectedRows()) {
            const FilaGrabacion* f = modelo_->fila(i.row());
            // Only receptions that can be played are exported; the others in the selection are
            // skipped.
            if (!f || !f->e.rx.archivo || !ModeloGrabaciones::motivo(f->e).isEmpty()) continue;
            lista.push_back({platform::ruta_de_utf8(*f->e.rx.archivo), nombre_exportado(f->e, f->grupo)});
        }
        if (lista.empty()) {
            avisa(QStringLiteral("Exportar"), QStringLiteral("Selecciona una o más recepciones grabadas."));
            return;
        }
        const auto destino = elige(QStringLiteral("Exportar las grabaciones a…"));
        // Cancelling the destination exports nothing.
        if (!destino) return;
        cuenta_->setText(QStringLiteral("Exportando %1 grabaciones…").arg(lista.size()));
        QPointer<Grabaciones> yo(this);
        try {
            // The list and destination are moved into the thread.
            std::thread([yo, lista = std::move(lista), destino = *destino] {
                platform::nombrar_hilo("grabaciones");
                auto r = std::make_shared<ResultadoExporta>(exporta(lista, destino));
                QMetaObject::invokeMethod(
                    qApp,
                    [yo, r, destino] {
                        // There is no turn check here; any export result is shown while the window
                        // exists.
                        if (yo) yo->exportado(*r, destino);
                    },
                    Qt::QueuedConnection);
            }).detach();
        } catch (const std::system_error&) {
            avisa(QStringLiteral("Exportar"), QStringLiteral("No se pudo exportar."));
        }
    }

    void exportado(const ResultadoExporta& r, const std::filesystem::path& destino) {
        // Rewrites the count line, replacing "Exportando…".
        aplica_filtro();
        QString t = QStringLiteral("Se han exportado %1 grabaciones a %2.")
                        .arg(r.escritos.size())
                        .arg(QString::fromStdString(platform::ruta_utf8(destino)));
        if (!r.fallos.empty()) {
            t += QStringLiteral("\n\nNo se exportaron %1:").arg(r.fallos.size());
            // Lists at most ten failures, each cut to 120 characters.
            for (std::size_t i = 0; i < r.fallos.size() && i < 10; ++i)
                t += QStringLiteral("\n") + celda(r.fallos[i], 120);
        }
        avisa(QStringLiteral("Exportar"), t);
    }

    QWidget* v_;
    EnlaceGrabaciones enlace_;
    std::filesystem::path carpeta_;
    ModeloGrabaciones* modelo_ = nullptr;
    QTableView* tabla_ = nullptr;
    EtiquetaRuta* ruta_ = nullptr;
    QLabel *cuenta_ = nullptr, *detalle_ = nullptr;
    QLineEdit *desde_ = nullptr, *hasta_ = nullptr, *grupo_ = nullptr, *unidad_ = nullptr, *texto_ = nullptr;
    QPushButton* boton_ = nullptr;
    QSlider* avance_ = nullptr;
    // Turn of the newest read; results for other turns are dropped.
    uint64_t lectura_ = 0;
    std::size_t danadas_ = 0, dias_ = 0;
    std::string sonando_;
    // turno of the last replay failure shown, so vigila shows each failure once.
    uint64_t fallo_visto_ = 0;
};

}  // namespace

QWidget* ventana_grabaciones(QWidget* root, EnlaceGrabaciones enlace) {
    QWidget* v = _ventana(root, QStringLiteral("Grabaciones"), 900, 600);
    v->setObjectName(QStringLiteral("grabaciones"));
    v->setMinimumSize(560, 380);
    // Owned by `v` as its parent, so nothing here keeps the pointer.
    new Grabaciones(v, std::move(enlace));
    v->show();
    return v;
}

}  // namespace corvane
