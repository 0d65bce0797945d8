#pragma once

// A desktop keyboard for tests: the test hands key events in, and the hook
// thread serves them through the key logic exactly as a real backend would.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

#include "platform/ptt.h"

namespace corvane::platform::fake {

class TecladoFake final : public TecladoGlobal, public FrenteTeclado {
public:
    // instala = false: the hook cannot be installed and ejecutar() returns at once.
    explicit TecladoFake(bool instala = true) : _instala(instala) {}

    void ejecutar(LogicaTeclado& logica) override;
    void detener() override;
    void avisar() override;
    bool somos_el_frente() override;

    // While held, detener() is noted but the hook keeps serving events, as a
    // thread that has not yet seen its stop request would; liberar() lets it end.
    void retener();
    void liberar();

    // Whether a window of this process is in front, as the test wants it.
    void poner_frente(bool nuestro);

    // One key event through the running hook; the logic's answer (consumed or
    // not), or nothing when no hook is running.
    std::optional<bool> enviar(unsigned mensaje, int vk, int ncode = 0);
    std::optional<bool> pulsar(int vk) { return enviar(MSG_KEYDOWN, vk); }
    std::optional<bool> soltar(int vk) { return enviar(MSG_KEYUP, vk); }
    // A key learned through a dialog of the desktop, as the portal reports
    // one; the logic's answer, or nothing when no hook is running.
    std::optional<bool> aprendida(int codigo);
    // What the running hook reports about itself (the hook thread tells the
    // logic); false when no hook is running.
    bool informar(const EstadoTeclado& estado);
    // What the hook reports as it installs; by default nothing.
    void estado_al_instalar(const EstadoTeclado& estado);

    bool esperar_instalado(std::chrono::milliseconds limite);
    bool esperar_fin(std::chrono::milliseconds limite);
    bool instalado();
    int avisos();
    int consultas_frente();

private:
    struct Evento {
        std::function<bool(LogicaTeclado&)> accion;
        std::optional<bool> resultado;
        bool hecho = false;
    };
    std::optional<bool> servir(std::function<bool(LogicaTeclado&)> accion);

    const bool _instala;
    std::mutex _m;
    std::condition_variable _cv;
    std::deque<Evento*> _cola;
    bool _parar = false;
    bool _retenido = false;
    bool _instalado = false;
    bool _terminado = false;
    bool _frente = true;
    std::optional<EstadoTeclado> _al_instalar;
    int _avisos = 0;
    int _consultas = 0;
};

}  // namespace corvane::platform::fake
