#pragma once

// The settings window: sound devices and levels, transmit processing, roger
// beep, push-to-talk style and key, recorder, alerts, time-out, scanner hang,
// emergency ISSI, TLS checking, consent to share the position, and the
// user's names for talkgroups and radios; also the data folder, an about page
// and the legal notice.
//
// Every value is read from the settings store when the window opens and none
// is read again; nothing reaches the store before "Guardar", which writes
// what was changed in the window (every other setting stays as it stands by
// then: the recorder menu, the push-to-talk switch or the map may have
// changed it meanwhile), saves the file and pushes the key to the hook and,
// when connected, the scanner hang to the server. A whole number out of its
// range (core/ajustes/limites.h) is refused, naming its field, and nothing
// is written.
//
// Threads: everything runs on the user-interface thread except the hand-overs
// that are dropped once the window is gone: the device lists
// (ui_shell/segundo_plano.h), read on short-lived workers
// ("dispositivos" for sound, "entradas" for input devices) because asking the
// system may wait on it, and the learned key, which a hook reports on its own
// thread (ui_dialogs/origen_ptt.h).

#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/comun/json_util.h"
#include "platform/entradas.h"
#include "platform/wave.h"

class QWidget;

namespace corvane {

class Config;
class DispatchClient;
class PttHook;

// Opens the window and returns it at once; it deletes itself when closed.
// `root` is the main window, which owns `cli` and `hook`; all three and
// `cfg` must outlive the window's closing. "Cancelar" and closing the window
// by its frame end the hook's learn mode and write nothing.
QWidget* dialogo_ajustes(QWidget* root, DispatchClient& cli, Config& cfg, PttHook& hook);

namespace detail {

// The same, with the device lists taken from `sonido` and `entradas`, by
// default the system's input devices (tests).
QWidget* dialogo_ajustes(QWidget* root, DispatchClient& cli, Config& cfg, PttHook& hook,
                         std::shared_ptr<platform::WaveBackend> sonido);
QWidget* dialogo_ajustes(QWidget* root, DispatchClient& cli, Config& cfg, PttHook& hook,
                         std::shared_ptr<platform::WaveBackend> sonido,
                         std::function<std::vector<platform::DispositivoEntrada>()> entradas);

// A name box's text as a name table: one "key = name" per line, split at
// the first "=", both sides trimmed; kept when the key is all decimal digits
// (as typed, leading zeros included) and the name is not empty; a later
// line wins over an earlier one with the same key.
Json parsea(const QString& texto);

// The stored name table as the box shows it, one "key = name" per line.
QString lineas_nombres(const Json& tabla);

// The recorder mode to save: "off" when the recorder box is unticked; "todo"
// when it is ticked and the stored mode is "off" or missing; otherwise the
// stored mode.
Json grabar_modo(bool grabar, const Json& guardado);

// Index of the first device named `nombre`; -1 (the default device) when
// none is.
int indice_dispositivo(const std::vector<platform::WaveDeviceEntry>& lista, const QString& nombre);

}  // namespace detail

}  // namespace corvane
