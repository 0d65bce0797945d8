/*
 * Converts between UTF-8 and UTF-16 with the Win32 code-page functions, for strings passed to or
 * taken from the wide API.
 */
#pragma once

// UTF-8 <-> UTF-16 for the wide Windows API.

#include <windows.h>

#include <string>
#include <string_view>

namespace corvane::platform {

inline std::wstring utf16(std::string_view s) {
    // An empty input returns at once, because the API refuses a zero length.
    if (s.empty()) return {};
    // The first call measures and the second writes. The explicit length means no terminator is
    // counted, so the string holds exactly the converted characters.
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

inline std::string utf8(std::wstring_view w) {
    if (w.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
    return s;
}

}  // namespace corvane::platform
