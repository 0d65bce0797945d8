#include <windows.h>

#include <utility>

#include "platform/senales.h"

namespace corvane::platform {

namespace {

// The console control handler takes no context: the callback lives here.
std::function<void()>* al_fin = nullptr;

BOOL WINAPI al_control(DWORD tipo) {
    switch (tipo) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            (*al_fin)();
            return TRUE;
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            // The system ends the process as soon as this returns: give the
            // program the few seconds it is allowed to end by itself.
            (*al_fin)();
            Sleep(4000);
            return TRUE;
        default:
            return FALSE;
    }
}

}  // namespace

bool vigila_peticion_de_fin(std::function<void()> al_pedirlo) {
    if (al_fin) return false;
    // Windows runs the handler on a thread of its own.
    al_fin = new std::function<void()>(std::move(al_pedirlo));
    return SetConsoleCtrlHandler(al_control, TRUE) != 0;
}

void ignora_tuberia_rota() {}

}  // namespace corvane::platform
