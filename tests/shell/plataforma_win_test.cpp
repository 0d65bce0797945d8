/*
 * Checks, on Windows, that a volume step sends WM_APPCOMMAND to the window whose handle it is
 * given, that the brand fonts come from the system Fonts folder in a fixed order, and that traces
 * name modules. A message-only window whose procedure records each WM_APPCOMMAND into the global
 * recibidos catches what volumen_sistema sends. The checks read recibidos straight after each
 * paso, so the message must have reached proc before paso returns.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <vector>

#include "platform/fuentes.h"
#include "platform/traza.h"
#include "platform/volumen.h"

namespace cp = corvane::platform;

namespace {

struct Recibido {
    WPARAM wparam;
    LPARAM lparam;
};
// Global because the window procedure has no other place to keep state.
std::vector<Recibido> recibidos;

// Records the parameters of WM_APPCOMMAND and leaves every other message to the default handling.
LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_APPCOMMAND) {
        recibidos.push_back({wp, lp});
        return TRUE;  // handled here: the test machine's volume stays as it is
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace

TEST(VolumenWin, EnviaAppCommandALaPropiaVentana) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"CorvanePruebaVolumen";
    // RegisterClassW returns zero on failure.
    ASSERT_TRUE(RegisterClassW(&wc));
    // Message-only: needs no display, which the test machine's Wine lacks.
    HWND hwnd = CreateWindowExW(0, wc.lpszClassName, L"prueba", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                wc.hInstance, nullptr);
    ASSERT_NE(hwnd, nullptr);

    auto v = cp::volumen_sistema();
    // The handle travels as an integer.
    v->paso(reinterpret_cast<std::uintptr_t>(hwnd), true);
    v->paso(reinterpret_cast<std::uintptr_t>(hwnd), false);
    ASSERT_EQ(recibidos.size(), 2u);
    // wparam carries the window the command is for.
    EXPECT_EQ(recibidos[0].wparam, reinterpret_cast<WPARAM>(hwnd));
    EXPECT_EQ(recibidos[0].lparam, LPARAM{10} << 16);  // APPCOMMAND_VOLUME_UP
    EXPECT_EQ(GET_APPCOMMAND_LPARAM(recibidos[0].lparam), APPCOMMAND_VOLUME_UP);
    EXPECT_EQ(recibidos[1].lparam, LPARAM{9} << 16);  // APPCOMMAND_VOLUME_DOWN

    // Default handling passes it on to the shell: nothing may break.
    DefWindowProcW(hwnd, WM_APPCOMMAND, reinterpret_cast<WPARAM>(hwnd), LPARAM{10} << 16);
    // No window: ignored.
    v->paso(0, true);
    // A step with handle 0 sends nothing, so the count stays at two.
    EXPECT_EQ(recibidos.size(), 2u);
    DestroyWindow(hwnd);
}

TEST(FuentesMarcaWin, CarpetaDeFuentesDelSistema) {
    const auto f = cp::fuentes_marca();
    // Four files, each in the Windows directory's Fonts folder.
    ASSERT_EQ(f.size(), 4u);
    const char* nombres[] = {"arialbi.ttf", "seguibli.ttf", "calibriz.ttf", "arialbd.ttf"};
    wchar_t dir[MAX_PATH];
    GetWindowsDirectoryW(dir, MAX_PATH);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(f[i].filename().string(), nombres[i]);
        EXPECT_EQ(f[i].parent_path(), std::filesystem::path(dir) / L"Fonts");
    }
}

TEST(TrazaWin, PilaConModulos) {
    const std::string t = cp::traza_actual();
    // Frames in the executable are named by its module and an offset.
    EXPECT_NE(t.find(".exe+0x"), std::string::npos) << t;
    try {
        throw std::runtime_error("x");
    } catch (...) {
        EXPECT_EQ(cp::tipo_excepcion_actual(), "std::runtime_error");
        // This program does not link the throw recorder.
        EXPECT_EQ(cp::traza_excepcion(), "");
    }
}
