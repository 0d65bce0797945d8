/*
 * Wraps another wave backend so that each device it opens goes through a proxy whose reset and
 * close first run a hook set on the backend. Listing and opening go straight to the base, and
 * every other device call is forwarded unchanged. The hooks live in one block shared by the
 * backend and every wrapped device. A hook set after a device was opened therefore still applies
 * to it, and the block lives on while any device exists.
 */
#pragma once

// A wave backend that hands out the devices of another one, with hooks run
// on the caller's thread just before a device is reset and before it is
// closed. A hook may block (to hold a stop half way) or throw (a device that
// fails while it is let go).

#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/wave.h"

namespace corvane::test {

class WaveConGanchos : public platform::WaveBackend {
public:
    using Gancho = std::function<void()>;

    explicit WaveConGanchos(std::shared_ptr<platform::WaveBackend> base) : base_(std::move(base)) {}

    // Replaces the reset hook under the block's mutex; devices already open use the new hook on
    // their next reset.
    void al_reiniciar(Gancho g) {
        std::lock_guard l(g_->m);
        g_->reiniciar = std::move(g);
    }
    // Same as al_reiniciar, for the hook run before close.
    void al_cerrar(Gancho g) {
        std::lock_guard l(g_->m);
        g_->cerrar = std::move(g);
    }

    std::vector<platform::WaveDeviceEntry> listar(platform::WaveDirection sentido) override {
        return base_->listar(sentido);
    }
    platform::WaveOpen abrir(platform::WaveDirection sentido, const platform::WaveFormat& formato, int indice,
                             std::size_t nbuf, std::size_t bytes) override {
        auto r = base_->abrir(sentido, formato, indice, nbuf, bytes);
        // A failed open leaves dispositivo null and is returned as it is; only a real device is
        // wrapped, sharing g_ with this backend.
        if (r.dispositivo) r.dispositivo = std::make_unique<Dispositivo>(std::move(r.dispositivo), g_);
        return r;
    }

private:
    struct Ganchos {
        std::mutex m;
        Gancho reiniciar, cerrar;
        // Copies the chosen hook under the lock and calls the copy after releasing it, so a
        // blocking hook holds no lock and hooks can still be replaced meanwhile; an empty hook is
        // skipped.
        void corre(Gancho Ganchos::*cual) {
            Gancho g;
            {
                std::lock_guard l(m);
                g = this->*cual;
            }
            if (g) g();
        }
    };

    class Dispositivo : public platform::WaveDevice {
    public:
        Dispositivo(std::unique_ptr<platform::WaveDevice> d, std::shared_ptr<Ganchos> g)
            : d_(std::move(d)), g_(std::move(g)) {}
        std::size_t buffers() const override { return d_->buffers(); }
        std::span<std::uint8_t> datos(std::size_t i) override { return d_->datos(i); }
        std::size_t longitud(std::size_t i) const override { return d_->longitud(i); }
        std::size_t grabados(std::size_t i) const override { return d_->grabados(i); }
        bool hecho(std::size_t i) override { return d_->hecho(i); }
        void marcar_hecho(std::size_t i, bool h) override { d_->marcar_hecho(i, h); }
        int anadir(std::size_t i) override { return d_->anadir(i); }
        int iniciar() override { return d_->iniciar(); }
        int detener() override { return d_->detener(); }
        int escribir(std::size_t i, std::size_t n) override { return d_->escribir(i, n); }
        int reiniciar() override {
            // The hook runs before the real reset; if it throws, the exception leaves here and
            // d_->reiniciar is never called.
            g_->corre(&Ganchos::reiniciar);
            return d_->reiniciar();
        }
        void cerrar() override {
            // Likewise for close: a throwing hook propagates before d_->cerrar runs.
            g_->corre(&Ganchos::cerrar);
            d_->cerrar();
        }

    private:
        std::unique_ptr<platform::WaveDevice> d_;
        std::shared_ptr<Ganchos> g_;
    };

    std::shared_ptr<platform::WaveBackend> base_;
    std::shared_ptr<Ganchos> g_ = std::make_shared<Ganchos>();
};

}  // namespace corvane::test
