#pragma once

// The receive recorder: one WAV file (8 kHz, 16-bit, mono) per recorded group
// reception, in <recordings folder>/<YYYYMMDD>/<hhmmss>_<gssi>_<source>.wav,
// named by the local date and time at which the reception started.
//
// Threads: the disk work (making the day folder, opening, writing, closing)
// runs on the network thread, or on whatever thread completes a recording
// the user-interface thread let go, under the recorder's own disk lock; the
// client never holds its reception lock around it, so a slow disk (a USB
// stick, a network share) never holds up a reader of the reception.
// `suelta`, `grabando`, `archivo` and `serie` never wait for the disk, and
// may be called from any thread, also with the reception lock held.
//
// Every opened recording has a serial number. Only the recording that is
// still wanted (not let go) takes sound, so no frame reaches a file whose
// reception has ended, whenever its file is completed.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "core/ajustes/config.h"
#include "core/sonido/wav.h"
#include "platform/hora.h"

namespace corvane {

class Grabadora {
public:
    using Reloj = std::function<platform::HoraLocal()>;
    // Makes the file layer a recording is written through (a WavWriter by default).
    using FabricaSalida = std::function<std::unique_ptr<SalidaWav>()>;

    static constexpr int RATE = 8000;

    // `ajustes` is read afresh at every reception start (grabar, grabar_modo,
    // grabar_gssis) and must outlive the recorder. `carpeta` is REC_DIR.
    Grabadora(const TablaAjustes& ajustes, std::filesystem::path carpeta,
              Reloj reloj = platform::hora_local_ahora, FabricaSalida salida = {});
    ~Grabadora() { _cierra_wav(); }
    Grabadora(const Grabadora&) = delete;
    Grabadora& operator=(const Grabadora&) = delete;

    // Whether a reception of this group is to be recorded, by the effective
    // mode: "todo" always; "seleccion" when the GSSI is in grabar_gssis (the
    // GSSI and every entry read as integers; anything unreadable: no); any
    // other mode never.
    bool _grabar_este(const Json& gssi) const;

    // Starts the recording of a reception that starts now: closes the one
    // open, makes the date folder, creates (or replaces) the file. On any
    // failure there is simply no recording; nothing is thrown or reported.
    // Returns whether a recording is now open.
    bool _abre_wav(int64_t gssi, int64_t source);
    // The same for a reception whose start the caller already took, so that
    // the name agrees with the start it keeps.
    bool _abre_wav(int64_t gssi, int64_t source, const platform::HoraLocal& inicio);

    // Appends decoded speech (after the receive gain) to the recording that
    // is still wanted. Ignored when there is none; a failing write is ignored
    // too.
    void escribe(std::span<const int16_t> pcm);
    // The same for little-endian 16-bit sample bytes.
    void escribe(std::string_view bytes);

    // The reception of recording `serie` ended: from now on it takes no
    // sound and `grabando()` is false. No disk work: its file is completed by
    // `cierra_soltada`, the next opening or `_cierra_wav`. Nothing happens
    // when `serie` is not the recording still wanted.
    void suelta(uint64_t serie);
    // Completes the file of a recording let go, if it is still open.
    void cierra_soltada();

    // Completes the header and forgets the file, wanted or not; failures are
    // ignored. May be called any number of times.
    void _cierra_wav();

    // A recording takes sound.
    bool grabando() const { return vigente_.load() != 0; }
    // Serial number of the recording that takes sound; 0 when none.
    uint64_t serie() const { return vigente_.load(); }
    // Its file; empty when none.
    std::filesystem::path archivo() const;

    // The name of the day folder of a moment: YYYYMMDD.
    static std::string nombre_de_dia(const platform::HoraLocal& t);

    // Where a reception that started at `inicio` is recorded.
    static std::filesystem::path ruta_para(const std::filesystem::path& carpeta,
                                           const platform::HoraLocal& inicio, int64_t gssi, int64_t source);

private:
    // With the disk lock held.
    void cierra_();
    // With the disk lock held: the recording `serie` (0: none) becomes the
    // one that takes sound.
    void pon_vigente_(uint64_t serie, std::filesystem::path ruta);

    const TablaAjustes& ajustes_;
    std::filesystem::path carpeta_;
    Reloj reloj_;

    // Held across disk work; never taken with the reception lock held.
    std::mutex disco_;
    std::unique_ptr<SalidaWav> wav_;
    uint64_t abierta_ = 0;  // serial number of the open file; 0 when none
    uint64_t ultima_ = 0;

    // Never held across disk work.
    mutable std::mutex estado_;
    std::atomic<uint64_t> vigente_{0};
    std::filesystem::path archivo_;
};

}  // namespace corvane
