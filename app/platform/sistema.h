#pragma once

// Process and user facts that differ between operating systems.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::platform {

// Paths and UTF-8 text, the same on every platform (C++20 gives char8_t).
inline std::string ruta_utf8(const std::filesystem::path& p) {
    auto u = p.u8string();
    return std::string(u.begin(), u.end());
}
inline std::filesystem::path ruta_de_utf8(std::string_view s) {
    return std::filesystem::path(std::u8string(s.begin(), s.end()));
}

// Full path of the running executable.
std::filesystem::path ruta_ejecutable();

// Value of an environment variable; nothing when unset. Names and values are
// UTF-8 on every platform.
std::optional<std::string> entorno(const std::string& nombre);

// The user's home folder.
std::filesystem::path carpeta_personal();

// Where per-user application data lives when APPDATA is unset: on Windows the
// home folder; on Linux $XDG_DATA_HOME, by default ~/.local/share.
std::filesystem::path carpeta_datos_usuario();

// Where per-user configuration lives ($XDG_CONFIG_HOME or ~/.config on Linux,
// %APPDATA% on Windows). The Linux password key is kept here, away from the
// data folder.
std::filesystem::path carpeta_config_usuario();

// The window system plugin and options Qt must start with on this system
// when neither the command line nor QT_QPA_PLATFORM chose one; nothing when
// Qt's own choice is right. Under Wine: the `windows` plugin with Qt's
// FreeType font engine, because Qt's native Windows engine crashes on the
// metrics Wine gives for a font without outlines (the colour emoji font
// most Linux desktops have). Windows itself and Linux: nothing.
std::optional<std::string> plataforma_qt();

// What this system needs set before Qt starts, unless the user set it. On
// Windows Qt's regular expressions run without PCRE2's JIT: the JIT's stack
// is a thread-local object, and the MinGW runtime frees a thread's
// thread-local storage before it runs the destructors of its thread-local
// objects, so a thread that had matched one crashed as it ended (seen
// under Wine in the console and its tests). Linux: nothing.
void prepara_qt();

// Names the calling thread for debuggers and system tools ("dispatch-net",
// "mic-in", ...). Linux cuts names to 15 bytes.
void nombrar_hilo(const std::string& nombre);

// Ends the program with this code once everything it owns has been closed
// and saved: the program's own exit handlers and static objects run and the
// C streams are flushed, as a return from main does. On Windows the loaded
// libraries are then not told of the exit: ExitProcess stops every other
// thread wherever it is, and the MinGW runtime's own unload code waits for a
// lock that such a thread could hold (a thread ending through its
// thread-local destructors at that moment), so the process would stay
// behind after its window has gone.
[[noreturn]] void termina(int codigo);

}  // namespace corvane::platform
