#pragma once

// The receive recorder: one WAV file (8 kHz, 16-bit, mono) per recorded group
// reception, in <recordings folder>/<YYYYMMDD>/<hhmmss>_<gssi>_<source>.wav,
// named by the local date and time at which the reception started.
//
// Threads: not thread-safe. The client opens, writes and closes under its
// reception lock (network thread, and the user-interface thread when a
// monitor change drops the reception), so no frame reaches a file that is
// being closed. Only `grabando()` may be read from any thread.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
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

    // Appends decoded speech (after the receive gain). Ignored when nothing
    // is open; a failing write is ignored too.
    void escribe(std::span<const int16_t> pcm);
    // The same for little-endian 16-bit sample bytes.
    void escribe(std::string_view bytes);

    // Completes the header and forgets the file; failures are ignored. May be
    // called any number of times.
    void _cierra_wav();

    bool grabando() const { return grabando_.load(); }

    // The file being written; empty when none.
    const std::filesystem::path& archivo() const { return archivo_; }

    // The name of the day folder of a moment: YYYYMMDD.
    static std::string nombre_de_dia(const platform::HoraLocal& t);

    // Where a reception that started at `inicio` is recorded.
    static std::filesystem::path ruta_para(const std::filesystem::path& carpeta,
                                           const platform::HoraLocal& inicio, int64_t gssi, int64_t source);

private:
    const TablaAjustes& ajustes_;
    std::filesystem::path carpeta_;
    Reloj reloj_;
    std::unique_ptr<SalidaWav> wav_;
    std::filesystem::path archivo_;
    std::atomic<bool> grabando_{false};
};

}  // namespace corvane
