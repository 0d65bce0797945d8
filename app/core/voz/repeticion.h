#pragma once

// Instant replay: one recording of the receive recorder played back through
// the voice path's own speaker, locally (nothing of it is ever sent). A
// worker reads and checks the file, then keeps the speaker's queue a few
// frames ahead of the device: the device's clock, not a timer, paces the
// replay, exactly as it paces live speech.
//
// Threads: empieza, para, estado and activa may be called from any thread
// (the user-interface thread starts and stops; the network thread stops when
// live speech arrives). The worker "repeticion" is detached; it shares only
// the state below and the speaker it was given, and it ends on its own
// within one poll once its turn is over.
//
// Lock: the state lock guards the turn, the state and the speaker being fed.
// The worker hands every frame over with it held, and para() flushes with it
// held, so once para() returns no frame of the replay reaches the speaker.
// Order: the caller's reception lock, then this lock, then the speaker's
// queue lock; the worker takes no other lock of the voice path while holding
// this one.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "core/sonido/audio.h"

namespace corvane {

struct EstadoRepeticion {
    std::string archivo;  // the recording played last or now (UTF-8); empty before any
    bool activa = false;
    double progreso = 0;  // 0..1 of its frames handed to the device
    // Why the last replay could not play; empty when it played.
    std::string fallo;
    // The file was not there when the worker looked.
    bool falta = false;
    // Every replay started gets a new turn.
    uint64_t turno = 0;
};

class Repeticion {
public:
    static constexpr int RATE = 8000;
    static constexpr std::size_t TRAMA = 240;  // samples per speaker frame
    // Frames queued ahead of the device: more than the speaker's prebuffer,
    // well under its drop limit.
    static constexpr std::size_t ADELANTO = 8;

    // The speaker to play through, asked once per replay on the worker;
    // null when there is none.
    using Altavoz = std::function<std::shared_ptr<SpeakerOut>()>;

    explicit Repeticion(Altavoz altavoz);
    ~Repeticion();
    Repeticion(const Repeticion&) = delete;
    Repeticion& operator=(const Repeticion&) = delete;

    // Stops any replay and starts this one at `desde` (0..1 of its length);
    // returns at once.
    void empieza(const std::filesystem::path& archivo, double desde = 0);
    // Stops the replay and drops what of it is still queued; the device
    // plays out the few buffers it already holds. True when one was on.
    bool para();

    EstadoRepeticion estado() const;
    bool activa() const;

    struct Compartido;

private:
    Altavoz altavoz_;
    std::shared_ptr<Compartido> c_;
};

}  // namespace corvane
