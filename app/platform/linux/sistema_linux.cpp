/*
 * Answers Linux questions about the executable's path, environment variables, the user's home and
 * XDG folders, thread names and process exit. Each path query falls back to a usable path instead
 * of failing.
 */
#include "platform/sistema.h"

#include <pthread.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace corvane::platform {

std::filesystem::path ruta_ejecutable() {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    // When /proc/self/exe cannot be read, a path in the working folder is assumed instead.
    // current_path itself can still throw.
    if (ec) return std::filesystem::current_path() / "corvane";
    return p;
}

std::optional<std::string> entorno(const std::string& nombre) {
    const char* v = std::getenv(nombre.c_str());
    if (!v) return std::nullopt;
    return std::string(v);
}

std::filesystem::path carpeta_personal() {
    // Order of preference: a non-empty HOME, then the password database entry for this user, then
    // /tmp.
    if (auto h = entorno("HOME"); h && !h->empty()) return *h;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/tmp";
}

static std::filesystem::path xdg(const char* var, const char* defecto) {
    // An unset, empty or relative value is ignored, as XDG asks: XDG_DATA_HOME=data gives
    // HOME/.local/share.
    if (auto v = entorno(var); v && !v->empty() && std::filesystem::path(*v).is_absolute()) return *v;
    return carpeta_personal() / defecto;
}

std::filesystem::path carpeta_datos_usuario() {
    return xdg("XDG_DATA_HOME", ".local/share");
}

std::filesystem::path carpeta_config_usuario() {
    return xdg("XDG_CONFIG_HOME", ".config");
}

std::optional<std::string> plataforma_qt() {
    return std::nullopt;
}

void nombrar_hilo(const std::string& nombre) {
    // Linux thread names hold 15 characters plus the terminator, and a longer name makes the call
    // fail, so the name is cut first.
    pthread_setname_np(pthread_self(), nombre.substr(0, 15).c_str());
}

void prepara_qt() {}

void termina(int codigo) { std::exit(codigo); }

}  // namespace corvane::platform
