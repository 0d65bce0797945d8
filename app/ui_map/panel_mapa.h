#pragma once

// The unit map panel, `Mapa`: a pannable, zoomable Web Mercator map drawn
// from the tile store, with the units' last reported positions refreshed
// every 20 seconds, the talking unit in red, unit and track-point cards, one
// unit's track, the side list of reporting units, and the console's own
// position, fixed by hand or located by the server from the public IP and
// shared only with the operator's consent.
//
// Threads: everything here runs on the user-interface thread, including all
// reading of the client's state (rx, llamada, tx_activo, gps_ack, issi),
// which it polls; it never takes the client's events, which belong to the
// console. The positions and track requests run on short-lived workers
// "gps" (net/peticiones_http.h) that build plain records and hand them back
// through a Buzon; a result that arrives after `cerrar`, or that a newer
// request has overtaken, is dropped. Tiles are fetched by the store's own
// workers; the heartbeat polls its flag.
//
// Painting is incremental: a tile's item is made once and only moved while
// it stays in view, and so is each overlay item (track, its dots, units and
// their labels, own marker, attribution); an item is changed only where what
// it shows changed, made when its mark comes into view and deleted when it
// leaves. The track's line is built once per track and zoom level and moved
// as one piece; dots and labels are drawn from a pixmap cache of their own.

#include <QGraphicsScene>
#include <QPointF>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/mapa/mapa.h"
#include "core/mapa/posiciones.h"
#include "net/peticiones_http.h"
#include "ui_map/teselas.h"

class QFrame;
class QGraphicsEllipseItem;
class QGraphicsItem;
class QGraphicsPathItem;
class QGraphicsPixmapItem;
class QGraphicsRectItem;
class QGraphicsView;
class QListWidget;
class QRadioButton;

namespace corvane {

class Config;
struct Perfil;
class Senalizacion;

class TextoItem;

namespace detail {
class Lienzo;
}

struct OpcionesMapa {
    // The tile store's; an empty data folder means the settings' own.
    detail::Teselas::Opciones teselas;
    int limite_ms = 12000;   // the GPS requests: connecting and each wait for data
    int recarga_ms = 20000;  // from one positions answer to the next request
};

class Mapa : public QWidget {
public:
    // Items of the canvas carry the name of what they show as a tag
    // (ui_shell/lienzo.h): "tesela", "provisional", "traza", "punto",
    // "unidad", "etiqueta", "yo", "yo_etiqueta", "atribucion"; a unit's dot
    // also its ISSI under this key.
    static constexpr int DATO_ISSI = 1;

    // `cli` and `cfg` must outlive the panel.
    Mapa(QWidget* master, Senalizacion& cli, Config& cfg, OpcionesMapa opciones = {});
    ~Mapa() override;  // cerrar()

    void carga_unidades();
    void ubicar_por_ip();
    void enviar();
    void fijar(double lat, double lon);
    // Stops timers, workers' results and repaints, and closes the store. May
    // be repeated.
    void cerrar();
    void cambia_capa(const std::string& capa);
    void ficha(const PosicionUnidad& u);
    void ficha_punto(const PuntoTraza& p);
    void cierra_ficha();
    void alterna_traza(const PosicionUnidad& u);
    // True when the operator allows sharing the position, asking once.
    bool consentimiento();
    void abre_google(double lat, double lon);
    void abre_street(double lat, double lon);

    int z = 11;
    double lat = 39.47;
    double lon = -0.38;
    std::vector<PosicionUnidad> unidades;
    std::optional<PuntoGeo> mi_pos;
    std::vector<PuntoTraza> traza;
    std::optional<int64_t> traza_issi;
    detail::Teselas tes;

    // Draws the view; with `prefetch`, also queues the tiles around it.
    // Public for the benchmarks.
    void _pinta(bool prefetch);

    bool cerrado() const { return cerrado_; }
    QGraphicsView* lienzo() const;
    QListWidget* lista() const { return lista_; }
    QFrame* tarjeta() const { return panel_; }
    // A positions load is scheduled; how long until it starts.
    bool carga_programada() const { return programada_.isActive(); }
    int ms_hasta_carga() const { return programada_.remainingTime(); }
    // Workers still running.
    int consultas_activas() const { return peticiones_->activas(); }
    // Heartbeats and paints so far; the wait for the answer to "Ubicarme".
    int latidos() const { return latidos_; }
    int pintados() const { return pintados_; }
    bool esperando_ack() const { return ack_.isActive(); }
    // The canvas's size as painting sees it.
    QSize tam_lienzo() const;

private:
    friend class detail::Lienzo;

    struct ClaveItem {
        int z;
        long long tx;  // unwrapped: the world repeats east and west
        long long ty;
        auto operator<=>(const ClaveItem&) const = default;
    };
    struct ItemTesela {
        QGraphicsPixmapItem* item;
        bool provisional;  // shows a placeholder
    };
    // A unit's dot and label while it is in view, for the unit at the same
    // place in `unidades`; `u` is what a click on them shows.
    struct MarcaUnidad {
        QGraphicsEllipseItem* punto = nullptr;
        TextoItem* etiqueta = nullptr;
        PosicionUnidad u;
    };
    struct Accion {
        QString texto;
        QString color;
        std::function<void()> hacer;
    };

    void _tick();
    void _press(QPoint pos);
    void _drag(QPoint pos);
    void _suelta();
    void _rueda(QPoint pos, int delta);
    void _menu(QPoint pos, QPoint global);
    void _centra(double lat, double lon);
    void _tarjeta(const Ficha& ficha, const std::vector<Accion>& acciones);
    void _pon_traza(int64_t issi, const PosicionUnidad& u, std::vector<PuntoTraza> puntos);
    void _pon_unidades(uint64_t carga, std::vector<PosicionUnidad> nuevas);
    void _pinta_lista();
    void _elige_lista(int fila);
    void _ubicar_al_abrir();
    void _espera_ack();
    void comprueba_ack();
    std::string _nombre(int64_t issi) const;

    void pinta_teselas(double x0, double y0, int w, int h, bool prefetch);
    void pinta_marcas(double cx, double x0, double y0, int w, int h);
    void pinta_traza(double cx, double x0, double y0, int w, int h);
    void pinta_unidades(double cx, double x0, double y0, int w, int h);
    void pinta_yo(double cx, double x0, double y0);
    void pinta_atribucion(int w, int h);
    void borra_traza();
    QGraphicsItem* marca(QGraphicsItem* item, const char* rol, double z_valor);
    void clicable(QGraphicsItem* item, std::function<void()> accion);
    void borra_teselas();
    PuntoGeo punto_en(QPoint pos) const;
    bool transmite() const;
    std::tuple<bool, int64_t, bool> estado_tx() const;
    void guarda_ajustes();
    void aviso(const QString& titulo, const QString& texto);
    detail::OpcionesGet opciones_get(const Perfil& perfil) const;

    Senalizacion& cli_;
    Config& cfg_;
    int limite_ms_;
    int recarga_ms_;

    QGraphicsScene escena_;
    detail::Lienzo* lienzo_ = nullptr;
    QFrame* panel_ = nullptr;
    QListWidget* lista_ = nullptr;
    std::vector<QRadioButton*> capas_;

    std::map<ClaveItem, ItemTesela> items_;
    // The overlay's items, kept from one paint to the next.
    QGraphicsPathItem* linea_ = nullptr;
    std::vector<PuntoTraza> traza_pintada_;  // what `linea_` and `puntos_` show
    int z_traza_ = -1;
    std::vector<QPointF> traza_mundo_;  // its points, one beside the other, in world pixels
    std::vector<QGraphicsEllipseItem*> puntos_;  // the track's dots in view, by point
    std::vector<MarcaUnidad> marcas_unidad_;
    QGraphicsEllipseItem* yo_ = nullptr;
    TextoItem* yo_texto_ = nullptr;
    TextoItem* atribucion_ = nullptr;
    QGraphicsRectItem* atribucion_fondo_ = nullptr;

    std::chrono::steady_clock::time_point ultimo_pintado_;
    std::tuple<bool, int64_t, bool> estado_tx_{false, 0, false};
    bool centrado_ = false;
    std::optional<QPoint> m_;
    bool cerrado_ = false;

    QTimer latido_;
    QTimer programada_;
    QTimer ack_;
    int comprobaciones_ = 0;
    int latidos_ = 0;
    int pintados_ = 0;

    uint64_t cargas_pedidas_ = 0;
    uint64_t carga_aplicada_ = 0;
    const std::shared_ptr<detail::Peticiones> peticiones_ = std::make_shared<detail::Peticiones>();
    const std::shared_ptr<detail::Buzon> buzon_ = std::make_shared<detail::Buzon>();
};

}  // namespace corvane
