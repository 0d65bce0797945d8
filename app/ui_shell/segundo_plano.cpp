#include "ui_shell/segundo_plano.h"

#include <system_error>
#include <thread>

#include "core/comun/diagnostico.h"
#include "platform/sistema.h"

namespace corvane::detail {

namespace {

// Lives as contexto's child, on its thread.
class BuzonHilo final : public QObject {
public:
    explicit BuzonHilo(QObject* contexto) : QObject(contexto), estado(std::make_shared<Buzon>()) {
        estado->destino = this;
    }
    ~BuzonHilo() override { estado->cierra(); }

    const std::shared_ptr<Buzon> estado;
};

}  // namespace

std::shared_ptr<Buzon> buzon_de(QObject* contexto) {
    // No meta-object of its own: found by its C++ type, not by qobject_cast.
    for (QObject* hijo : contexto->children())
        if (auto* b = dynamic_cast<BuzonHilo*>(hijo)) return b->estado;
    return (new BuzonHilo(contexto))->estado;
}

bool lanza_hilo(const char* hilo, std::function<void()> cuerpo) {
    try {
        std::thread([hilo, cuerpo = std::move(cuerpo)]() mutable {
            platform::nombrar_hilo(hilo);
            try {
                cuerpo();
            } catch (...) {
                anota_fallo(hilo);
            }
            // What the work held goes before the thread does.
            cuerpo = nullptr;
        }).detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

}  // namespace corvane::detail
