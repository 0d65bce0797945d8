#pragma once

// The desktop-wide keyboard behind the push-to-talk key. A backend watches
// every key event of the desktop on the hook thread and asks the key logic
// (core/ptt/hotkey.h) what to do with each one: Windows with a low-level keyboard
// hook, X11 with key grabs, a Wayland desktop through its global-shortcuts
// portal, and on Linux also one input device read directly (a foot pedal or a
// hand switch). Key codes are Windows virtual-key codes on every platform, so a
// stored key means the same key everywhere; the two kinds of key that exist
// only on Linux have codes above that range.

#include <cstdint>
#include <memory>
#include <string>

namespace corvane::platform {

// The desktop's own push-to-talk shortcut, whose key the desktop chose and
// matches (the global-shortcuts portal): no key code of ours names it.
inline constexpr int TECLA_ATAJO = 0x10000;
// A key or button of an input device read directly: this plus the device's
// Linux input code (KEY_… or BTN_…, below CODIGOS_ENTRADA).
inline constexpr int TECLA_ENTRADA = 0x20000;
inline constexpr int CODIGOS_ENTRADA = 0x300;
inline constexpr bool es_tecla_entrada(int codigo) {
    return codigo >= TECLA_ENTRADA && codigo < TECLA_ENTRADA + CODIGOS_ENTRADA;
}

// Which backend serves the key.
enum class Motor {
    pendiente,  // started, not yet known
    ninguno,    // no global key; `motivo` says why
    windows,    // the low-level keyboard hook
    x11,        // key grabs on the X server
    portal,     // the desktop's global-shortcuts portal
    entrada,    // one input device read directly
};

// What the backend tells the user through the settings window.
struct EstadoTeclado {
    Motor motor = Motor::pendiente;
    std::string motivo;       // Spanish, for the user: why there is no global key
    std::string atajo;        // portal: how the desktop says its shortcut is triggered; empty when unbound
    std::string dispositivo;  // entrada: the device's name
    bool operator==(const EstadoTeclado&) const = default;
};

// What the user chose beside the key.
struct OpcionesTeclado {
    // An input device to read instead of the desktop's keyboard (its path);
    // empty for the keyboard.
    std::string dispositivo;
    // Take the device from every other program while the hook runs.
    bool exclusivo = false;
};

// Message codes of key events, with their Windows values on every platform.
inline constexpr unsigned MSG_KEYDOWN = 256;
inline constexpr unsigned MSG_KEYUP = 257;
inline constexpr unsigned MSG_SYSKEYDOWN = 260;
inline constexpr unsigned MSG_SYSKEYUP = 261;

// What a backend can tell the logic on the hook thread while it decides.
class FrenteTeclado {
public:
    virtual ~FrenteTeclado() = default;
    // Whether a window of this process is in front. No window in front:
    // false; the system cannot tell: true.
    virtual bool somos_el_frente() = 0;
};

// The key logic as a backend sees it. Every call comes from the hook thread.
class LogicaTeclado {
public:
    virtual ~LogicaTeclado() = default;
    // One key event of the desktop: the hook code (0 for an event to look
    // at), the message code and the virtual-key code. True: the event is
    // consumed and no other program may receive it.
    virtual bool _cb(int ncode, unsigned mensaje, int vk, FrenteTeclado& frente) = 0;

    // What a grab-based backend must hold: the assigned key (0 for none)...
    virtual int tecla_asignada() const = 0;
    // ...whether it may take it now (false while the user types in a field)...
    virtual bool tecla_permitida() const = 0;
    // ...and whether the next press of any key is wanted.
    virtual bool aprendiendo() const = 0;

    // A key learned otherwise than by its press (the desktop's own shortcut
    // dialog): it ends learn mode like a press would. False when learn mode
    // was already off.
    virtual bool aprendida(int codigo) = 0;
    // The backend in use and its state, whenever they change.
    virtual void informa(const EstadoTeclado& estado) = 0;
};

// One run of the hook thread. The logic's thread calls ejecutar(); any thread
// may call detener() and avisar(), before, during or after that run.
class TecladoGlobal {
public:
    virtual ~TecladoGlobal() = default;
    // Installs the hook and serves key events until detener(); returns at once
    // when the hook cannot be installed (the program then has no global key,
    // and the state it reported says why). Runs on the hook thread.
    virtual void ejecutar(LogicaTeclado& logica) = 0;
    // Asks ejecutar() to end, without waiting for it.
    virtual void detener() = 0;
    // The assigned key, its permission or the learn mode changed.
    virtual void avisar() = 0;
};

// The backend of this platform for these options, chosen here and nowhere
// else. On Linux the choice between the X server, the desktop's portal and none
// is made by the hook thread when it runs, since finding the portal means
// asking the session bus.
std::shared_ptr<TecladoGlobal> teclado_global(const OpcionesTeclado& opciones);
inline std::shared_ptr<TecladoGlobal> teclado_global() {
    return teclado_global(OpcionesTeclado{});
}

// Virtual-key code of the platform's own key code as window key events carry
// it (Qt's nativeVirtualKey: a virtual-key code on Windows, a keysym on X11);
// 0 when the key has none.
int vk_de_tecla_nativa(std::uint32_t nativa);

}  // namespace corvane::platform
