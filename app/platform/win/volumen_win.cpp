/*
 * Steps the system volume by sending an application command to a window of the program.
 */
#include "platform/volumen.h"

#include <windows.h>

namespace corvane::platform {

namespace {

class VolumenWin : public Volumen {
public:
    void paso(std::uintptr_t ventana, bool subir) override {
        HWND hwnd = reinterpret_cast<HWND>(ventana);
        // A null window means no step is taken.
        if (!hwnd) return;
        const LPARAM cmd = subir ? APPCOMMAND_VOLUME_UP : APPCOMMAND_VOLUME_DOWN;
        // The command goes in the high word of lParam, which is where WM_APPCOMMAND carries it;
        // wParam names the window itself.
        SendMessageW(hwnd, WM_APPCOMMAND, reinterpret_cast<WPARAM>(hwnd), cmd << 16);
    }
};

}  // namespace

std::unique_ptr<Volumen> volumen_sistema() {
    return std::make_unique<VolumenWin>();
}

}  // namespace corvane::platform
