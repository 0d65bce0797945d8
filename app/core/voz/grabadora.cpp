/*
 * Records each wanted group reception into its own WAV file, named from the start time, GSSI and
 * source. `_abre_wav` gives every opened file a new serial number and publishes it as the wanted
 * one. `escribe` appends sound only while the open file is still the wanted one. `suelta`
 * withdraws that wish without touching the disk, and `cierra_soltada`, the next opening or
 * `_cierra_wav` completes the file. Disk work is serialised by `disco_`, while `estado_` guards
 * only the wanted serial and its path, and it is taken inside `disco_`, never the other way round.
 */
#include "core/voz/grabadora.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <system_error>

#include "core/comun/diagnostico.h"

namespace corvane {

// An empty factory falls back to a `WavWriter`, so `wav_` is never null.
Grabadora::Grabadora(const TablaAjustes& ajustes, std::filesystem::path carpeta, Reloj reloj,
                     FabricaSalida salida)
    : ajustes_(ajustes),
      carpeta_(std::move(carpeta)),
      reloj_(std::move(reloj)),
      wav_(salida ? salida() : std::make_unique<WavWriter>()) {}

bool Grabadora::_grabar_este(const Json& gssi) const {
    // The mode is read on every call, so a change in the settings applies from the next reception
    // start.
    std::string modo = ajustes_.modo_grabacion();
    if (modo == "todo") return true;
    if (modo != "seleccion") return false;
    auto g = como_entero(gssi);
    // A GSSI that does not read as an integer is never recorded, even in "seleccion".
    if (!g) return false;
    const auto lista = ajustes_.lee(ajuste::GRABAR_GSSIS);
    return lista && std::find(lista->begin(), lista->end(), *g) != lista->end();
}

std::string Grabadora::nombre_de_dia(const platform::HoraLocal& t) {
    char dia[16];
    // Each field is reduced modulo its width, so the text always fits the buffer; for 2024, 3, 5
    // this gives "20240305".
    std::snprintf(dia, sizeof dia, "%04d%02d%02d", t.anio % 10000, t.mes % 100, t.dia % 100);
    return dia;
}

std::filesystem::path Grabadora::ruta_para(const std::filesystem::path& carpeta,
                                           const platform::HoraLocal& inicio, int64_t gssi, int64_t source) {
    const std::string dia = nombre_de_dia(inicio);
    char hora[16];
    std::snprintf(hora, sizeof hora, "%02d%02d%02d", inicio.hora % 100, inicio.minuto % 100,
                  inicio.segundo % 100);
    // For 10:15:02 on 2024-03-05, GSSI 214 and source 5, this gives
    // carpeta/20240305/101502_214_5.wav.
    return carpeta / dia /
           (std::string(hora) + "_" + std::to_string(gssi) + "_" + std::to_string(source) + ".wav");
}

bool Grabadora::_abre_wav(int64_t gssi, int64_t source) {
    platform::HoraLocal inicio;
    try {
        inicio = reloj_();
    } catch (...) {
        anota_fallo("grabadora.reloj");
        // A failing clock still closes the previous recording, so its frames cannot run on into
        // the new reception.
        _cierra_wav();
        return false;
    }
    return _abre_wav(gssi, source, inicio);
}

bool Grabadora::_abre_wav(int64_t gssi, int64_t source, const platform::HoraLocal& inicio) {
    std::lock_guard disco(disco_);
    // The previous file is completed and the wanted serial cleared before anything new is tried,
    // so any early return leaves nothing open and nothing wanted.
    cierra_();
    try {
        std::filesystem::path ruta = ruta_para(carpeta_, inicio, gssi, source);
        std::error_code ec;
        std::filesystem::create_directories(ruta.parent_path(), ec);
        if (ec) return false;
        if (!wav_->open(ruta, 1, 16, RATE)) return false;
        // Serials start at 1 and only grow, so 0 keeps meaning "none" and a stale serial can never
        // match a later recording.
        abierta_ = ++ultima_;
        // The file is published as wanted only after `open` succeeded.
        pon_vigente_(abierta_, std::move(ruta));
    } catch (...) {
        // A path that cannot be built means no recording, never a lost reception.
        anota_fallo("grabadora.abrir");
        return false;
    }
    return true;
}

void Grabadora::escribe(std::span<const int16_t> pcm) {
    // Little-endian whatever the machine's order.
    std::string bytes(pcm.size() * 2, '\0');
    for (size_t i = 0; i < pcm.size(); ++i) {
        const auto u = static_cast<uint16_t>(pcm[i]);
        bytes[2 * i] = static_cast<char>(u & 0xFF);
        bytes[2 * i + 1] = static_cast<char>(u >> 8);
    }
    escribe(bytes);
}

void Grabadora::escribe(std::string_view bytes) {
    // This lock-free check lets frames with no recording return at once, without waiting behind
    // slow disk work.
    if (vigente_.load() == 0) return;
    std::lock_guard disco(disco_);
    // Let go while this frame waited for the lock: its reception is over.
    if (abierta_ == 0 || abierta_ != vigente_.load()) return;
    // A failing write is not checked, so the reception carries on without it.
    wav_->write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

void Grabadora::suelta(uint64_t serie) {
    if (serie == 0) return;
    // Only `estado_` is taken here, never `disco_`, so this never waits for the disk; a serial
    // from an older recording changes nothing.
    std::lock_guard estado(estado_);
    if (vigente_.load() != serie) return;
    vigente_.store(0);
    archivo_.clear();
}

void Grabadora::cierra_soltada() {
    std::lock_guard disco(disco_);
    // If a new recording opened meanwhile, `abierta_` equals the wanted serial and the file is
    // left open.
    if (abierta_ != 0 && abierta_ != vigente_.load()) cierra_();
}

void Grabadora::_cierra_wav() {
    std::lock_guard disco(disco_);
    cierra_();
}

std::filesystem::path Grabadora::archivo() const {
    std::lock_guard estado(estado_);
    return archivo_;
}

void Grabadora::cierra_() {
    // `estado_` is taken while `disco_` is held; `suelta` takes only `estado_`, so the two locks
    // are never taken in opposite orders.
    pon_vigente_(0, {});
    if (abierta_ == 0) return;
    abierta_ = 0;
    wav_->close();
}

void Grabadora::pon_vigente_(uint64_t serie, std::filesystem::path ruta) {
    std::lock_guard estado(estado_);
    vigente_.store(serie);
    archivo_ = std::move(ruta);
}

}  // namespace corvane
