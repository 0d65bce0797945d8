#pragma once

// The part of the settings' push-to-talk tab that says where the key comes
// from: the line naming the backend that serves it now, as the hook reports
// it ("Tecla global: X11", "Sin tecla global: …"), and, where the platform
// reads input devices, the choice of one (a foot pedal, a hand switch)
// instead of the desktop's keyboard, whether to take it from every other
// program, and, when this user may not read it, how to allow it.
//
// Threads: the device list is read on a short-lived worker ("entradas",
// ui_shell/segundo_plano.h) and a key learned on the hook's thread reaches
// the window through a Buzon (net/peticiones_http.h); both are dropped once
// it is gone. Learning from a device
// that the console's hook does not read yet runs a hook of its own for the
// learning alone. Everything else runs on the user-interface thread.

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/entradas.h"
#include "platform/ptt.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QTimer;
class QWidget;

namespace corvane {

class PttHook;
class TablaAjustes;

namespace detail {

struct Buzon;

using ListaEntradas = std::function<std::vector<platform::DispositivoEntrada>()>;

// The line that names the backend in use.
QString texto_motor(const platform::EstadoTeclado& estado);

// The udev rule that lets the user at the seat read this one device; empty
// when the device cannot be named that way (not on USB).
QString regla_udev(const platform::DispositivoEntrada& d);

class OrigenPtt final : public QObject {
public:
    // `ajustes`: the settings as the window read them when it opened.
    OrigenPtt(QWidget* pagina, const TablaAjustes& ajustes, PttHook& hook, ListaEntradas listar);
    ~OrigenPtt() override;

    QLabel* linea_motor() const { return motor_; }
    // The "Origen" row; hidden where the platform reads no devices.
    QWidget* fila() const { return fila_; }
    // The device's options, shown while a device is chosen.
    QWidget* opciones() const { return opciones_; }
    // Shown only while the desktop's keyboard is chosen.
    void solo_teclado(QWidget* w);

    bool dispositivo_elegido() const;
    // The pending key's name for the key box.
    QString nombre(int vk) const;
    // What the key box says while learning.
    QString invitacion() const;

    // Learns from the chosen source; `recibido` gets the code on the
    // user-interface thread.
    void aprender(std::function<void(int)> recibido);
    void cancelar_aprender();

    // The chosen source changed: the pending key was the old source's.
    std::function<void()> al_cambiar;

    // Writes the source's settings; true when the hook must start again to
    // take another source.
    bool guardar(TablaAjustes& a);

private:
    std::string ruta() const;
    void pon_lista(const std::vector<platform::DispositivoEntrada>& lista);
    void llena(const std::string& elegida);
    void refresca();
    const platform::DispositivoEntrada* elegido() const;

    PttHook& hook_;
    const std::shared_ptr<Buzon> buzon_;
    const std::string inicial_;  // the device stored when the window opened
    const bool exclusivo_inicial_;
    const std::string atajo_guardado_;
    std::vector<platform::DispositivoEntrada> lista_;
    std::unique_ptr<PttHook> aprendiz_;  // learning from a device the hook does not read

    QLabel* motor_;
    QWidget* fila_;
    QComboBox* origen_;
    QWidget* opciones_;
    QCheckBox* exclusivo_;
    QWidget* permiso_;
    QLabel* regla_intro_;
    QLabel* regla_;
    std::vector<QWidget*> solo_teclado_;
    QTimer* reloj_;
    std::optional<platform::EstadoTeclado> mostrado_;
};

}  // namespace detail

}  // namespace corvane
