#pragma once

// The desktop-wide keyboard behind the push-to-talk key. A backend watches
// every key event of the desktop on the hook thread and asks the key logic
// (core/ptt/hotkey.h) what to do with each one: Windows with a low-level keyboard
// hook, X11 with key grabs. Key codes are Windows virtual-key codes on every
// platform, so a stored key means the same key everywhere.

#include <cstdint>
#include <memory>

namespace corvane::platform {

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

    // The backend has installed its hook and serves key events from now on
    // (once per run of ejecutar, on the hook thread).
    virtual void en_marcha() = 0;
};

// One run of the hook thread. The logic's thread calls ejecutar(); any thread
// may call detener() and avisar(), before, during or after that run.
class TecladoGlobal {
public:
    virtual ~TecladoGlobal() = default;
    // Installs the hook and serves key events until detener(); returns at once
    // when the hook cannot be installed (the program then simply has no global
    // key). Runs on the hook thread.
    virtual void ejecutar(LogicaTeclado& logica) = 0;
    // Asks ejecutar() to end, without waiting for it.
    virtual void detener() = 0;
    // The assigned key, its permission or the learn mode changed.
    virtual void avisar() = 0;
};

// The backend of this platform.
std::shared_ptr<TecladoGlobal> teclado_global();

// Virtual-key code of the platform's own key code as window key events carry
// it (Qt's nativeVirtualKey: a virtual-key code on Windows, a keysym on X11);
// 0 when the key has none.
int vk_de_tecla_nativa(std::uint32_t nativa);

}  // namespace corvane::platform
