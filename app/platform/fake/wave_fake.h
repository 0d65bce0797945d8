#pragma once

// A wave backend without hardware, for tests. Its devices run on a simulated
// clock that moves only when the test calls avanzar(): capture buffers fill,
// and playback buffers finish, as simulated time passes, one buffer's
// duration (bytes / bytes per second) each, in order. Everything the owner
// does to a device is logged.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/wave.h"

namespace corvane::platform {

class FakeWave : public WaveBackend {
public:
    struct Apertura {
        WaveDirection sentido;
        int indice;
        bool predeterminado;
        WaveFormat formato;
        std::size_t nbuf;
        std::size_t bytes;
    };

    // One playback buffer handed to the device.
    struct Escritura {
        std::size_t buffer;
        std::vector<std::uint8_t> datos;
        std::chrono::microseconds cuando;  // simulated time
        // When the device starts playing it: after what was queued before it.
        std::chrono::microseconds inicio;
    };

    // One capture buffer filled: number `n` (as the generator counts) at this
    // simulated time, when its last sample came in.
    struct Captura {
        std::size_t n;
        std::chrono::microseconds cuando;
    };

    // Fills capture buffer number `n` (counting every filled buffer from 0).
    using Generador = std::function<void(std::span<std::uint8_t> datos, std::size_t n)>;

    FakeWave();
    ~FakeWave() override;

    std::vector<WaveDeviceEntry> listar(WaveDirection sentido) override;
    WaveOpen abrir(WaveDirection sentido, const WaveFormat& formato, int indice, std::size_t nbuf,
                   std::size_t bytes) override;

    // Scripts. The lists start with (-1, "Predeterminado") and one device, 0.
    void poner_lista(WaveDirection sentido, std::vector<WaveDeviceEntry> lista);
    void fallar_apertura(int codigo);  // 0 lets devices open again
    void fallar_escrituras(std::size_t cuantas, int codigo);
    // Capture buffers handed back from now on are refused with this code and
    // stay as they are (done); 0 takes them again.
    void rechazar_anadidos(int codigo);
    // The open device is gone: nothing more is filled, it reports the code
    // (fallo) and refuses every buffer handed back with it.
    void perder(int codigo);
    // Bytes recorded for the next filled capture buffers; afterwards full.
    void grabados(std::deque<std::size_t> bytes);
    // Default: every byte of buffer n is n mod 256.
    void generador(Generador g);
    // Finishes capture buffer `i` of the open device now, whatever its place
    // in the queue.
    void completar(std::size_t i, std::size_t grabados);

    void avanzar(std::chrono::microseconds dt);
    std::chrono::microseconds ahora() const;

    std::vector<Apertura> aperturas() const;
    std::vector<Escritura> escrituras() const;
    std::vector<Captura> capturas() const;
    // "anadir 3", "iniciar", "detener", "reiniciar", "escribir 2 480", "cerrar".
    std::vector<std::string> llamadas() const;
    std::size_t en_cola() const;   // buffers of the open device not yet done
    std::size_t perdidos() const;  // capture buffers' worth of sound with no buffer queued
    bool abierto() const;

    struct Estado;

private:
    std::shared_ptr<Estado> e_;
};

}  // namespace corvane::platform
