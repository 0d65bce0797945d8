/*
 * Wraps a keyboard backend, by default the platform's, passing each call through unchanged and
 * raising `terminado` when ejecutar returns, so another thread can see the run has ended.
 */
#pragma once

// The platform's keyboard backend, watched: whether its run has ended.

#include <atomic>
#include <memory>

#include "platform/ptt.h"

namespace corvane::test {

class Observado final : public platform::TecladoGlobal {
public:
    explicit Observado(std::shared_ptr<platform::TecladoGlobal> real = platform::teclado_global())
        : _real(std::move(real)) {}
    void ejecutar(platform::LogicaTeclado& l) override {
        _real->ejecutar(l);
        // Left false if ejecutar throws.
        terminado = true;
    }
    void detener() override { _real->detener(); }
    void avisar() override { _real->avisar(); }
    std::atomic<bool> terminado{false};

private:
    std::shared_ptr<platform::TecladoGlobal> _real;
};

}  // namespace corvane::test
