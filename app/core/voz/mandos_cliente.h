#pragma once

// MandosCliente: what the console asks of the client beyond its signalling,
// the connection and the voice path. DispatchClient implements it; the
// console controller and its tests call it. It lives apart from the
// controller so that the client depends on nothing of the console.

#include <cstdint>
#include <string>

#include "core/ajustes/config.h"
#include "core/voz/repeticion.h"

namespace corvane {

class MandosCliente {
public:
    virtual ~MandosCliente() = default;
    virtual void connect(const Perfil& perfil) = 0;
    virtual void disconnect() = 0;
    virtual bool start_tx(int64_t gssi, bool forzar = false) = 0;
    virtual void stop_tx() = 0;
    virtual void priv_floor(bool on) = 0;
    virtual void set_mute(bool on) = 0;
    virtual bool muted() const = 0;
    virtual bool grabando() const = 0;
    virtual void carga_catalogos() = 0;
    // Instant replay of a recording (full path, UTF-8) through the speaker,
    // from `desde` (0..1 of its length); never sent. Returns at once; live
    // speech stops it.
    virtual void repite(const std::string& archivo, double desde = 0) = 0;
    virtual void para_repeticion() = 0;
    virtual EstadoRepeticion repeticion() const = 0;
};

}  // namespace corvane
