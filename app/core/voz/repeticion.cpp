/*
 * Plays one recording through a speaker on a detached worker per replay, coordinated through a
 * shared state block and a turn counter. empieza moves the turn on under the lock, resets the
 * state and launches reproduce. The worker checks the turn each time it takes the lock and quits
 * once it no longer matches, so para or a newer empieza retires it without a join. termina clears
 * the speaker and both active flags together.
 */
#include "core/voz/repeticion.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/sonido/wav.h"
#include "platform/sistema.h"

namespace corvane {

namespace {

constexpr auto SONDEO = std::chrono::milliseconds(5);

}  // namespace

struct Repeticion::Compartido {
    mutable std::mutex m;
    EstadoRepeticion e;
    std::shared_ptr<SpeakerOut> spk;  // while a replay feeds it
    // Mirrors e.activa so that activa() can be read without the lock, as on every received voice
    // message.
    std::atomic<bool> activa{false};

    // With the lock held.
    void termina(double progreso) {
        e.activa = false;
        e.progreso = progreso;
        spk.reset();
        activa = false;
    }
};

namespace {

// The worker of one turn: read, check, then feed the speaker as it drains.
void reproduce(const std::shared_ptr<Repeticion::Compartido>& c, uint64_t turno,
               const std::filesystem::path& archivo, double desde, const Repeticion::Altavoz& altavoz) {
    WavReader r;
    std::string fallo;
    bool falta = false;
    if (!r.read(archivo)) {
        fallo = r.error;
        std::error_code ec;
        falta = !std::filesystem::exists(archivo, ec) && !ec;
    } else if (r.rate != Repeticion::RATE || r.channels != 1) {
        fallo = "la grabación no es de 8 kHz y un canal";
    }
    std::shared_ptr<SpeakerOut> spk;
    if (fallo.empty()) {
        spk = altavoz ? altavoz() : nullptr;
        if (!spk) fallo = "no hay salida de audio";
    }
    // Frames are rounded up: 500 samples make 3 frames of 240, the last holding 20.
    const std::size_t n = (r.samples.size() + Repeticion::TRAMA - 1) / Repeticion::TRAMA;
    {
        std::lock_guard l(c->m);
        // A newer empieza or a para has moved the turn on, so this worker's outcome is dropped.
        if (c->e.turno != turno) return;
        if (!fallo.empty() || n == 0) {
            c->e.fallo = fallo;
            c->e.falta = falta;
            // An empty recording with no failure counts as played in full.
            c->termina(fallo.empty() ? 1.0 : 0.0);
            return;
        }
        c->spk = spk;
    }
    // A start past the beginning (the operator moved the bar) skips whole frames.
    std::size_t i = 0;
    // With 3 frames and desde 0.5 the replay starts at frame 1; the clamp to n - 1 leaves at least
    // one frame to play.
    if (desde > 0 && desde < 1) i = std::min(n - 1, static_cast<std::size_t>(desde * static_cast<double>(n)));
    bool apurado = false;
    for (;;) {
        {
            std::lock_guard l(c->m);
            if (c->e.turno != turno) return;
            while (i < n && spk->queued() < Repeticion::ADELANTO) {
                const std::size_t desde = i * Repeticion::TRAMA;
                const std::size_t hasta = std::min(desde + Repeticion::TRAMA, r.samples.size());
                Pcm f((hasta - desde) * 2);
                for (std::size_t k = desde; k < hasta; ++k) {
                    // Each sample goes to the speaker as two bytes, low byte first.
                    const auto u = static_cast<uint16_t>(r.samples[k]);
                    f[2 * (k - desde)] = static_cast<uint8_t>(u & 0xFF);
                    f[2 * (k - desde) + 1] = static_cast<uint8_t>(u >> 8);
                }
                spk->play(std::move(f));
                ++i;
            }
            // Frames still queued have not reached the device yet; the clamp by i keeps i -
            // en_cola from going below zero.
            const std::size_t en_cola = std::min(spk->queued(), i);
            c->e.progreso = static_cast<double>(i - en_cola) / static_cast<double>(n);
            if (i == n) {
                // The tail is shorter than the prebuffer: it plays out now.
                if (!apurado) spk->fin_recepcion();
                apurado = true;
                if (en_cola == 0) {
                    c->termina(1.0);
                    return;
                }
            }
        }
        std::this_thread::sleep_for(SONDEO);
    }
}

}  // namespace

Repeticion::Repeticion(Altavoz altavoz) : altavoz_(std::move(altavoz)), c_(std::make_shared<Compartido>()) {}

Repeticion::~Repeticion() {
    para();
}

void Repeticion::empieza(const std::filesystem::path& archivo, double desde) {
    uint64_t turno;
    {
        std::lock_guard l(c_->m);
        // Flushing the old speaker under the lock keeps any frame of the previous replay from
        // playing after this one starts.
        if (c_->spk) c_->spk->flush();
        c_->spk.reset();
        turno = ++c_->e.turno;
        c_->e.archivo = platform::ruta_utf8(archivo);
        c_->e.activa = true;
        c_->e.progreso = desde > 0 && desde < 1 ? desde : 0;
        c_->e.fallo.clear();
        c_->e.falta = false;
        c_->activa = true;
    }
    try {
        // The worker holds the shared block by shared_ptr, so the block outlives this object if
        // the destructor runs first.
        std::thread([c = c_, turno, archivo, desde, altavoz = altavoz_] {
            platform::nombrar_hilo("repeticion");
            try {
                reproduce(c, turno, archivo, desde, altavoz);
            } catch (const std::exception& e) {
                std::lock_guard l(c->m);
                if (c->e.turno != turno) return;
                c->e.fallo = e.what();
                c->termina(0.0);
            }
        }).detach();
    } catch (const std::system_error& e) {
        // A thread that could not be started ends the replay as a failure, unless a newer turn has
        // already taken over.
        std::lock_guard l(c_->m);
        if (c_->e.turno != turno) return;
        c_->e.fallo = e.what();
        c_->termina(0.0);
    }
}

bool Repeticion::para() {
    std::lock_guard l(c_->m);
    // Nothing plays and no worker has a turn: the state of the last replay,
    // a failure included, stays as it was.
    if (!c_->e.activa) return false;
    ++c_->e.turno;
    if (c_->spk) c_->spk->flush();
    // Progress stays where the replay was stopped.
    c_->termina(c_->e.progreso);
    return true;
}

EstadoRepeticion Repeticion::estado() const {
    std::lock_guard l(c_->m);
    return c_->e;
}

bool Repeticion::activa() const {
    return c_->activa.load();
}

}  // namespace corvane
