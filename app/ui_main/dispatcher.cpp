#include "ui_main/dispatcher.h"

#include <QTimer>
#include <algorithm>

namespace corvane {

int Dispatcher::ancho_inicial(const Config& cfg) {
    int64_t ancho = 0;
    if (cfg.ventana.is_object())
        if (auto it = cfg.ventana.find("ancho"); it != cfg.ventana.end())
            ancho = como_entero(*it).value_or(0);
    if (ancho == 0) ancho = 1000;
    return static_cast<int>(std::clamp<int64_t>(ancho, MIN_W, MAX_W));
}

Dispatcher::Dispatcher(Config& config, Opciones opciones)
    : RadioShell(ancho_inicial(config), std::move(opciones)), cfg(config) {
    if (cfg.ventana.is_object()) {
        auto x = cfg.ventana.contains("x") ? como_entero(cfg.ventana["x"]) : std::nullopt;
        auto y = cfg.ventana.contains("y") ? como_entero(cfg.ventana["y"]) : std::nullopt;
        auto coord = [](int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, -100000, 100000)); };
        if (x && y) move(coord(*x), coord(*y));
    }
    QTimer::singleShot(60, this, [this] { render(); });
}

void Dispatcher::cerrar() {
    if (cerrando_) return;
    cerrando_ = true;
    Json v = Json::object();
    v["ancho"] = width();
    v["x"] = x();
    v["y"] = y();
    cfg.ventana = std::move(v);
    try {
        cfg.guardar();
    } catch (...) {
        // Closing never fails: the window goes even when the file cannot be written.
    }
    QTimer::singleShot(150, this, [this] { destruir(); });
}

}  // namespace corvane
