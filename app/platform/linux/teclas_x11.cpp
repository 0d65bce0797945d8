/*
 * Builds, at compile time, one table pairing Windows virtual-key codes with X11 keysyms, and looks
 * keys up in it in both directions. Several keysyms can share one code: both letter cases, keypad
 * and main keys, left and right variants. The order in which pairs are added is kept, and it
 * decides the answers. keysyms_de_vk returns a code's keysyms in table order. vk_de_keysym answers
 * with the first pair holding the keysym.
 */
#include "platform/linux/teclas_x11.h"

#include <X11/XF86keysym.h>
#include <X11/keysym.h>

#include <algorithm>
#include <array>

namespace corvane::platform::x11 {

namespace {

constexpr auto construir() {
    // n counts the pairs actually added, so the capacity may exceed them. In constant evaluation
    // an index past 173 is an error at compile time, not a silent overrun.
    std::array<ParTecla, 173> t{};
    std::size_t n = 0;
    // Appends in call order. That order is what puts each code's usual keysym first.
    auto par = [&](int vk, unsigned long ks) { t[n++] = {vk, ks}; };

    par(0x08, XK_BackSpace);
    par(0x09, XK_Tab);
    par(0x09, XK_ISO_Left_Tab);  // Tab with Shift
    par(0x0D, XK_Return);
    par(0x0D, XK_KP_Enter);  // Windows gives the keypad's Enter the same code
    par(0x13, XK_Pause);
    par(0x14, XK_Caps_Lock);
    par(0x1B, XK_Escape);
    par(0x20, XK_space);
    par(0x21, XK_Prior);
    par(0x22, XK_Next);
    par(0x23, XK_End);
    par(0x24, XK_Home);
    par(0x25, XK_Left);
    par(0x26, XK_Up);
    par(0x27, XK_Right);
    par(0x28, XK_Down);
    par(0x2C, XK_Print);
    par(0x2D, XK_Insert);
    par(0x2E, XK_Delete);
    // The keypad without Num Lock gives the navigation codes, as on Windows.
    par(0x21, XK_KP_Prior);
    par(0x22, XK_KP_Next);
    par(0x23, XK_KP_End);
    par(0x24, XK_KP_Home);
    par(0x25, XK_KP_Left);
    par(0x26, XK_KP_Up);
    par(0x27, XK_KP_Right);
    par(0x28, XK_KP_Down);
    par(0x2D, XK_KP_Insert);
    par(0x2E, XK_KP_Delete);
    par(0x0C, XK_KP_Begin);  // VK_CLEAR
    // The digit, letter, keypad-digit and F keysyms run consecutively, as do the codes, so one
    // offset walks both: i = 3 pairs 0x33 with XK_3.
    for (int i = 0; i <= 9; ++i) par(0x30 + i, XK_0 + i);
    for (int i = 0; i < 26; ++i) par(0x41 + i, XK_A + i);
    // Lowercase letters map to the same codes as capitals, since a code names the key and not the
    // character. keysyms_de_vk(0x41) gives XK_A, then XK_a.
    for (int i = 0; i < 26; ++i) par(0x41 + i, XK_a + i);
    par(0x5B, XK_Super_L);
    par(0x5C, XK_Super_R);
    par(0x5D, XK_Menu);
    for (int i = 0; i <= 9; ++i) par(0x60 + i, XK_KP_0 + i);
    par(0x6A, XK_KP_Multiply);
    par(0x6B, XK_KP_Add);
    par(0x6C, XK_KP_Separator);
    par(0x6D, XK_KP_Subtract);
    par(0x6E, XK_KP_Decimal);
    par(0x6F, XK_KP_Divide);
    // F1 to F24: i = 23 pairs 0x87 with XK_F24.
    for (int i = 0; i < 24; ++i) par(0x70 + i, XK_F1 + i);
    par(0x90, XK_Num_Lock);
    par(0x91, XK_Scroll_Lock);
    // Low-level hooks see the side of each modifier, never the plain code.
    par(0xA0, XK_Shift_L);
    par(0xA1, XK_Shift_R);
    par(0xA2, XK_Control_L);
    par(0xA3, XK_Control_R);
    par(0xA4, XK_Alt_L);
    par(0xA4, XK_Meta_L);
    par(0xA5, XK_Alt_R);
    par(0xA5, XK_ISO_Level3_Shift);  // AltGr
    par(0xA5, XK_Meta_R);
    par(0xA6, XF86XK_Back);
    par(0xA7, XF86XK_Forward);
    par(0xA8, XF86XK_Refresh);
    par(0xA9, XF86XK_Stop);
    par(0xAA, XF86XK_Search);
    par(0xAB, XF86XK_Favorites);
    par(0xAC, XF86XK_HomePage);
    par(0xAD, XF86XK_AudioMute);
    par(0xAE, XF86XK_AudioLowerVolume);
    par(0xAF, XF86XK_AudioRaiseVolume);
    par(0xB0, XF86XK_AudioNext);
    par(0xB1, XF86XK_AudioPrev);
    par(0xB2, XF86XK_AudioStop);
    par(0xB3, XF86XK_AudioPlay);
    // Bluetooth buttons send play and pause as two keys; Windows folds both
    // into play/pause.
    par(0xB3, XF86XK_AudioPause);
    par(0xB4, XF86XK_Mail);
    par(0xB5, XF86XK_AudioMedia);
    par(0xB6, XF86XK_MyComputer);
    par(0xB7, XF86XK_Calculator);
    return std::pair{t, n};
}

// Evaluated once at compile time, so no lookup ever builds the table.
constexpr auto TABLA = construir();

}  // namespace

std::span<const ParTecla> tabla_teclas() {
    // Only the first n entries; the zero-filled spare capacity is never exposed.
    return {TABLA.first.data(), TABLA.second};
}

int vk_de_keysym(unsigned long keysym) {
    for (const ParTecla& p : tabla_teclas())
        if (p.keysym == keysym) return p.vk;
    // 0 cannot be confused with a real key: the lowest code in the table is 0x08.
    return 0;
}

std::vector<unsigned long> keysyms_de_vk(int vk) {
    // Keeps table order, so 0x0D gives XK_Return, then XK_KP_Enter.
    std::vector<unsigned long> r;
    for (const ParTecla& p : tabla_teclas())
        if (p.vk == vk) r.push_back(p.keysym);
    return r;
}

}  // namespace corvane::platform::x11
