#pragma once

// Dispatcher: the console's main window on the radio shell. It owns the
// client, the push-to-talk hook and the controller (core/consola/consola.h), binds
// timers, clicks and keys to the controller, and draws its state on the
// radio's screen: one file per view (vista_radio, vista_sds, vista_privada,
// pestanas for the tab row and the logo view, menus for the pop-up menus and
// the windows they open).
//
// Drawing follows the shell: a full redraw (render) makes every item of the
// current view; the 200 ms status repaint (_pinta_estado) only changes the
// properties of those items, which keeps it cheap. Items are plain pointers
// into the canvas, valid from one full redraw to the next.
//
// Threads: everything runs on the user-interface thread. The hook's callback
// runs on the hook thread and only posts the key to this window's thread.

#include <QPointer>
#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/ajustes/config.h"
#include "core/consola/consola.h"
#include "core/ptt/hotkey.h"
#include "net/dispatch_client.h"
#include "ui_shell/radio_shell.h"

class QGraphicsEllipseItem;
class QGraphicsItem;
class QGraphicsPathItem;
class QGraphicsPixmapItem;
class QGraphicsProxyWidget;
class QGraphicsRectItem;
class QLineEdit;
class QMenu;
class QUrl;
class QTimer;

namespace corvane {

// The modal questions and boxes of the console, and its two modal dialogs.
// The window uses message boxes and the real dialogs; tests answer instead.
class Cajas {
public:
    virtual ~Cajas() = default;
    virtual void informa(QWidget* padre, const QString& titulo, const QString& texto);
    virtual void error(QWidget* padre, const QString& titulo, const QString& texto);
    virtual bool pregunta(QWidget* padre, const QString& titulo, const QString& texto);
    virtual bool aviso_legal(QWidget* padre, Config& cfg);
    virtual bool dialogo_perfil(QWidget* padre, Config& cfg, bool primera, bool nuevo);
};

// Boxes nobody sees, for a console run without a person (pictures,
// measurements): the notice accepted, every question answered no, no profile.
class CajasMudas : public Cajas {
public:
    void informa(QWidget*, const QString&, const QString&) override {}
    void error(QWidget*, const QString&, const QString&) override {}
    bool pregunta(QWidget*, const QString&, const QString&) override { return false; }
    bool aviso_legal(QWidget*, Config&) override { return true; }
    bool dialogo_perfil(QWidget*, Config&, bool, bool) override { return false; }
};

class Dispatcher : public RadioShell, private VistaConsola {
    Q_OBJECT
public:
    struct Extras {
        PttHook::Fabrica teclado;                   // null: the platform's global keyboard
        Consola::Opciones consola;                  // clock and tone
        std::shared_ptr<Cajas> cajas;               // null: message boxes and the real dialogs
        std::function<void(const QUrl&)> abre_url;  // null: the desktop's own opener
        // Where the program's own data lies (the user guide); null: the
        // installed layout's folder, platform::carpeta_recursos().
        std::function<std::optional<std::filesystem::path>()> recursos;
    };

    explicit Dispatcher(Config& cfg, Opciones opciones = {}, Extras extras = {});
    ~Dispatcher() override;

    // The controller's closing: the window's width and position stored as
    // `ventana`, then save, hook, disconnect, destroy 150 ms later.
    void cerrar() override;
    void render(std::optional<double> w = std::nullopt) override;

    // Width to build with: the stored `ancho`, or 1000 when it is absent or
    // zero, kept within MIN_W … MAX_W.
    static int ancho_inicial(const Config& cfg);

    Config& cfg;
    DispatchClient cli;
    PttHook hook;
    Consola ctl;

    // The key's press or release from the hook thread: posted to this
    // window's thread, dropped when the window is gone.
    void _ptt_hardware(bool pulsada);
    bool _escribiendo() const;

    // Views and repaints.
    void _pinta_estado();
    void _pinta_registro();
    void _pinta_unidades();
    void _tick_vu();

    // Drawing helpers shared by the views. Coordinates already scaled.
    QLineEdit* _entry(double x, double y, double ancho, double alto, std::string Consola::*var,
                      std::function<void()> al_pulsar_intro = {});
    std::pair<QGraphicsPathItem*, TextoItem*> _boton_pant(double x0, double y0, double x1, double y1,
                                                          const QString& texto, const QString& color,
                                                          std::function<void()> accion, int fuente = 10);

    // Canvas items of the current drawing (null when the view lacks them).
    TextoItem *t_hora = nullptr, *t_cab = nullptr;
    QGraphicsPathItem* g1_fondo = nullptr;
    TextoItem *t_issi = nullptr, *t_issi_nom = nullptr, *t_estado = nullptr;
    QGraphicsEllipseItem* luz_rx = nullptr;
    TextoItem* t_rx = nullptr;
    QGraphicsRectItem* barra_estado = nullptr;
    TextoItem *t_gssi = nullptr, *t_tgnom = nullptr, *t_scan = nullptr;
    QGraphicsPathItem* ptt_caja = nullptr;
    TextoItem* ptt_txt = nullptr;
    std::vector<QGraphicsRectItem*> vu_tx, vu_rx;
    TextoItem *t_tot = nullptr, *t_mute = nullptr;
    std::vector<std::pair<TextoItem*, TextoItem*>> log_items, uni_items;
    // Per log row: the play mark of a recorded reception and the bar of its
    // replay's progress.
    std::vector<TextoItem*> log_marcas;
    std::vector<QGraphicsRectItem*> log_avance;
    TextoItem* t_panel_titulo = nullptr;
    QGraphicsPathItem *pil_con = nullptr, *pil_act = nullptr;
    QGraphicsEllipseItem *sos_luz = nullptr, *rec_luz = nullptr;
    TextoItem* sos_txt = nullptr;
    QGraphicsPathItem* sw_pista = nullptr;
    QGraphicsEllipseItem* sw_bola = nullptr;
    TextoItem* sw_txt = nullptr;
    QGraphicsPixmapItem* led_item = nullptr;
    TextoItem *t_conex = nullptr, *t_sds_cnt = nullptr;
    // SDS view.
    std::vector<std::pair<TextoItem*, TextoItem*>> sds_lineas, sds_hist;
    // The SDS pop-ups shown so far; each closes (and goes) on its own.
    std::vector<QPointer<QWidget>> popups_sds;
    // Private-call view.
    TextoItem *priv_issi = nullptr, *priv_nom = nullptr, *priv_estado = nullptr;
    QGraphicsEllipseItem* priv_luz = nullptr;
    TextoItem* priv_luz_t = nullptr;
    QGraphicsPathItem* priv_ptt = nullptr;
    TextoItem* priv_ptt_t = nullptr;
    std::vector<TextoItem*> priv_lista;
    // Embedded text fields of the current drawing, with the value each shows.
    struct Campo {
        QPointer<QLineEdit> edit;
        QGraphicsProxyWidget* proxy = nullptr;
        std::string Consola::*var = nullptr;
    };
    std::vector<Campo> _widgets;

    // Radio view (vista_radio.cpp).
    void _vista_radio();
    void _pinta_radio();
    void _pon_indicativo(const QString& texto);
    std::vector<QGraphicsRectItem*> _vu(double x0, double y0, double x1, double y1);
    void _pinta_vu(const std::vector<QGraphicsRectItem*>& segs, double nivel, double pico);
    void _panel(const QString& titulo);
    // A row of the right-hand panel, cut to the panel's width (or to `hasta`,
    // a scaled x, when given).
    void pon_fila(TextoItem* t, const QString& s, std::optional<double> hasta = std::nullopt);
    // The play marks and progress bars from the log and the replay's state;
    // cheap, run by every status repaint.
    void _pinta_marcas();
    // Whether the log's recordings are still on disk, looked at on a worker
    // (at most one at a time); the answer repaints the marks.
    void comprueba_grabaciones();
    bool comprobando_ = false, recomprobar_ = false;
    double comprobado_ = 0;  // steady clock of the last look
    TextoItem* leyenda_issi_ = nullptr;
    QString estado_crudo_;  // the activity line before it was cut
    std::shared_ptr<const std::vector<Unidad>> unidades_pintadas_;

    // SDS view and pop-ups (vista_sds.cpp).
    void _vista_sds();
    void _pinta_sds();
    // `mas`: the other messages an announcement stands for.
    void _popup_sds(const RegistroSds& m, bool automatico, int mas = 0);
    // The announcement of arrivals on screen, and the one being replaced by
    // a newer (its going is no closing by the operator).
    QPointer<QWidget> anuncio_;
    QObject* reemplazando_ = nullptr;

    // Private-call view (vista_privada.cpp).
    void _vista_privada();
    void _pinta_privada();

    // Tab row and logo view (pestanas.cpp).
    void _pestanas();
    void _vista_logo();
    QImage _img_logo(int lado, QString* motivo = nullptr);
    // The logo file is read, squared and scaled on a worker, once per
    // showing of the logo view; a new size is scaled there again from the
    // squared picture. A redraw only shows the picture already made for its
    // size (while a new size is on its way, the last one quickly stretched).
    QPixmap pixmap_logo(int lado, QString* motivo = nullptr);
    void carga_logo(int lado);
    void escala_logo(int lado);
    void pon_logo(int lado, const QImage& escalado);
    std::shared_ptr<const QImage> logo_cuadrado_;
    QPixmap logo_escalado_;
    int logo_en_curso_ = 0;  // the size being scaled on a worker; 0 for none
    QString logo_motivo_;
    bool logo_pedido_ = false;

    // Menus and the windows they open (menus.cpp).
    void _menu_conexion();
    void _menu_grabar();
    void _elegir_gssis_grabar();
    void _abrir_datos();
    void _abrir_grabaciones();
    // The recordings window (one; a second call brings it to the front).
    void _ver_grabaciones();
    void _abrir_mapa();
    void _abrir_ajustes();
    void _abrir_unidades();
    // The user guide shipped with the program, in the desktop's browser.
    void _abrir_guia();
    // The last pop-up menu and group choice opened, while they are open.
    QPointer<QMenu> menu_;
    QPointer<QWidget> grupos_grabar_;
    QPointer<QWidget> mapa_, ajustes_, grabaciones_;

    static constexpr int VU_SEG = 14;

    // The three connection LED images (green, amber, off) at the current size.
    std::array<QPixmap, 3> leds;
    void haz_leds();

protected:
    void dibujar_pantalla() override;
    void dibujar_controles_extra() override;
    void regen_leds() override;

    void keyPressEvent(QKeyEvent* e) override;
    void keyReleaseEvent(QKeyEvent* e) override;
    // The recordings control's own menu (it keeps opening the folder).
    void contextMenuEvent(QContextMenuEvent* e) override;

private:
    // VistaConsola.
    void informa(const std::string& titulo, const std::string& texto) override;
    void error(const std::string& titulo, const std::string& texto) override;
    bool pregunta(const std::string& titulo, const std::string& texto) override;
    bool aviso_legal() override;
    bool dialogo_perfil(bool primera, bool nuevo) override;
    void redibuja() override { render(); }
    void pinta_estado() override { _pinta_estado(); }
    void pinta_registro() override { _pinta_registro(); }
    void campos_cambiados() override;
    void popup_sds(const RegistroSds& m, bool automatico, int mas) override {
        _popup_sds(m, automatico, mas);
    }
    bool escribiendo() const override { return _escribiendo(); }
    void programa(int ms, std::function<void()> tarea) override;
    void guarda_ventana() override;
    void destruye() override { destruir(); }

    void olvida_items();
    // The log and SDS list of the last run, read from the daily log on a
    // worker and handed to the controller.
    void restaura_historial();
    QMenu* nuevo_menu();
    // Makes the folder when missing and shows it in the file manager.
    void abre_carpeta(const std::filesystem::path& carpeta);

    std::shared_ptr<Cajas> cajas_;
    std::function<void(const QUrl&)> abre_url_;
    std::function<std::optional<std::filesystem::path>()> recursos_;
    QTimer* refresco_;
    QTimer* medidores_;
    bool cerrando_ = false;
    std::optional<std::pair<QString, double>> nombre_puesto_;  // the name last fitted, at its scale
};

}  // namespace corvane
