#pragma once

// Wave devices: linear PCM capture and playback through a ring of buffers.
// The owner hands a buffer to the device (add for capture, write for
// playback) and polls its done flag; the device sets the flag when it has
// filled or played the buffer, so the device's own clock paces both
// directions. The shape is that of the Windows wave API, which the Windows
// backend drives directly; other backends reproduce its behaviour.
//
// A device index is a signed integer: any negative value is the system's
// default device, 0 and up are positions in the system's enumeration.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace corvane::platform {

struct WaveFormat {
    unsigned rate = 8000;
    unsigned canales = 1;
    unsigned bits = 16;

    unsigned block_align() const { return canales * bits / 8; }
    unsigned bytes_por_segundo() const { return rate * block_align(); }
};

enum class WaveDirection { captura, reproduccion };

// (index, display name). The first entry of every list is the default
// device, index -1.
using WaveDeviceEntry = std::pair<int, std::string>;

// A failed device call: the backend's result code and the way it is quoted
// in messages ("winmm 2", "ALSA -19: No such device").
struct WaveError {
    int codigo = 0;
    std::string texto;
};

// An open device with its buffers. Buffers are made, and prepared, when the
// device opens and live as long as this object, also after close(), so a
// thread that still polls them after a close reads valid memory. Results are
// 0 on success, otherwise the backend's code. Every call may come from any
// thread; calls after close() do nothing and return an error code.
class WaveDevice {
public:
    virtual ~WaveDevice() = default;

    virtual std::size_t buffers() const = 0;
    // The data block of a buffer (its full capacity).
    virtual std::span<std::uint8_t> datos(std::size_t i) = 0;
    // Capacity for capture buffers, the length given to write() for playback.
    virtual std::size_t longitud(std::size_t i) const = 0;
    // Bytes the device put into a capture buffer.
    virtual std::size_t grabados(std::size_t i) const = 0;

    // The done flag, shared with the device. New capture buffers are not
    // done; new playback buffers are not done either until the owner marks
    // them free.
    virtual bool hecho(std::size_t i) = 0;
    virtual void marcar_hecho(std::size_t i, bool hecho) = 0;

    // Capture: queue a buffer to be filled; start and stop recording.
    virtual int anadir(std::size_t i) = 0;
    virtual int iniciar() = 0;
    virtual int detener() = 0;

    // Playback: queue the first `longitud` bytes of a buffer for playing.
    virtual int escribir(std::size_t i, std::size_t longitud) = 0;

    // Abandons every queued buffer: all of them come back done at once.
    virtual int reiniciar() = 0;

    // Unprepares the buffers and closes the device; failures are ignored.
    virtual void cerrar() = 0;

    // The device is gone (a USB or Bluetooth microphone pulled out): the
    // backend's code that says so; 0 while it works. A backend whose system
    // reports a lost device only through failing calls keeps 0 here.
    virtual int fallo() { return 0; }
    // A result code as messages quote it ("winmm 6", "ALSA -19: No such
    // device").
    virtual std::string describe(int codigo) const { return std::to_string(codigo); }
};

struct WaveOpen {
    std::unique_ptr<WaveDevice> dispositivo;  // empty when the open failed
    WaveError error;
};

// A source of wave devices: the system's sound API, or a stand-in.
class WaveBackend {
public:
    virtual ~WaveBackend() = default;

    virtual std::vector<WaveDeviceEntry> listar(WaveDirection sentido) = 0;

    // Opens device `indice` with `nbuf` buffers of `bytes` bytes each.
    virtual WaveOpen abrir(WaveDirection sentido, const WaveFormat& formato, int indice, std::size_t nbuf,
                           std::size_t bytes) = 0;
};

// The system's sound API: winmm on Windows, ALSA on Linux.
std::shared_ptr<WaveBackend> wave_backend();

}  // namespace corvane::platform
