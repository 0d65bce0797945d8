// Windows: a low-level keyboard hook (WH_KEYBOARD_LL). The system calls the
// hook procedure on the thread that installed it, while that thread waits in
// GetMessageW, for every key event of the desktop, before any program sees it.

#include <windows.h>

#include <atomic>
#include <mutex>

#include "platform/ptt.h"

namespace corvane::platform {

namespace {

class TecladoWin;

// The hook procedure has no context argument; it runs only on the hook thread
// that installed it, so that thread's own pointers are the context.
thread_local LogicaTeclado* t_logica = nullptr;
thread_local TecladoWin* t_teclado = nullptr;

LRESULT CALLBACK _proc(int ncode, WPARAM wparam, LPARAM lparam);

class TecladoWin final : public TecladoGlobal, public FrenteTeclado {
public:
    void ejecutar(LogicaTeclado& logica) override {
        MSG msg;
        {
            std::lock_guard<std::mutex> g(_m);
            if (_parar) return;
            // A thread gets its message queue with its first message call; it
            // must have one before stop() can post WM_QUIT to it.
            PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
            _tid = GetCurrentThreadId();
        }
        t_logica = &logica;
        t_teclado = this;
        _hook = SetWindowsHookExW(WH_KEYBOARD_LL, _proc, GetModuleHandleW(nullptr), 0);
        if (!_hook)
            logica.informa({Motor::ninguno, "Windows no dej\u00f3 instalar el gancho de teclado", {}, {}});
        if (_hook) {
            logica.informa({Motor::windows, {}, {}, {}});
            while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
            UnhookWindowsHookEx(_hook);
        }
        t_logica = nullptr;
        t_teclado = nullptr;
        std::lock_guard<std::mutex> g(_m);
        _hook = nullptr;
        _tid = 0;
    }

    void detener() override {
        // Under the lock the thread cannot have ended, so _tid is not yet a
        // number the system may have given to another thread.
        std::lock_guard<std::mutex> g(_m);
        _parar = true;
        if (_tid != 0) PostThreadMessageW(_tid, WM_QUIT, 0, 0);
    }

    // The hook reads the settings at every event; nothing to wake.
    void avisar() override {}

    bool somos_el_frente() override {
        HWND w = GetForegroundWindow();
        if (!w) return false;
        DWORD pid = 0;
        if (GetWindowThreadProcessId(w, &pid) == 0) return true;
        return pid == GetCurrentProcessId();
    }

    HHOOK hook() const { return _hook; }

private:
    std::mutex _m;
    bool _parar = false;
    DWORD _tid = 0;
    HHOOK _hook = nullptr;
};

LRESULT CALLBACK _proc(int ncode, WPARAM wparam, LPARAM lparam) {
    if (ncode == HC_ACTION && t_logica) {
        const auto* k = reinterpret_cast<const KBDLLHOOKSTRUCT*>(lparam);
        if (t_logica->_cb(ncode, static_cast<unsigned>(wparam), static_cast<int>(k->vkCode), *t_teclado))
            return 1;
    }
    return CallNextHookEx(t_teclado ? t_teclado->hook() : nullptr, ncode, wparam, lparam);
}

}  // namespace

// Windows reads no input device directly: the options have nothing to choose.
std::shared_ptr<TecladoGlobal> teclado_global(const OpcionesTeclado&) {
    return std::make_shared<TecladoWin>();
}

int vk_de_tecla_nativa(std::uint32_t nativa) {
    return nativa <= 0xFF ? static_cast<int>(nativa) : 0;
}

}  // namespace corvane::platform
