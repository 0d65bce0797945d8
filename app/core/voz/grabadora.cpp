#include "core/voz/grabadora.h"

#include <cstdio>
#include <string>
#include <system_error>

namespace corvane {

Grabadora::Grabadora(const TablaAjustes& ajustes, std::filesystem::path carpeta, Reloj reloj,
                     FabricaSalida salida)
    : ajustes_(ajustes),
      carpeta_(std::move(carpeta)),
      reloj_(std::move(reloj)),
      wav_(salida ? salida() : std::make_unique<WavWriter>()) {}

bool Grabadora::_grabar_este(const Json& gssi) const {
    std::string modo = ajustes_.modo_grabacion();
    if (modo == "todo") return true;
    if (modo != "seleccion") return false;
    auto g = como_entero(gssi);
    if (!g) return false;
    Json lista = ajustes_.get("grabar_gssis");
    if (!lista.is_array()) return false;
    bool esta = false;
    for (const auto& e : lista) {
        auto v = como_entero(e);
        if (!v) return false;
        esta = esta || *v == *g;
    }
    return esta;
}

std::string Grabadora::nombre_de_dia(const platform::HoraLocal& t) {
    char dia[16];
    std::snprintf(dia, sizeof dia, "%04d%02d%02d", t.anio % 10000, t.mes % 100, t.dia % 100);
    return dia;
}

std::filesystem::path Grabadora::ruta_para(const std::filesystem::path& carpeta,
                                           const platform::HoraLocal& inicio, int64_t gssi, int64_t source) {
    const std::string dia = nombre_de_dia(inicio);
    char hora[16];
    std::snprintf(hora, sizeof hora, "%02d%02d%02d", inicio.hora % 100, inicio.minuto % 100,
                  inicio.segundo % 100);
    return carpeta / dia /
           (std::string(hora) + "_" + std::to_string(gssi) + "_" + std::to_string(source) + ".wav");
}

bool Grabadora::_abre_wav(int64_t gssi, int64_t source) {
    platform::HoraLocal inicio;
    try {
        inicio = reloj_();
    } catch (...) {
        _cierra_wav();
        return false;
    }
    return _abre_wav(gssi, source, inicio);
}

bool Grabadora::_abre_wav(int64_t gssi, int64_t source, const platform::HoraLocal& inicio) {
    _cierra_wav();
    try {
        std::filesystem::path ruta = ruta_para(carpeta_, inicio, gssi, source);
        std::error_code ec;
        std::filesystem::create_directories(ruta.parent_path(), ec);
        if (ec) return false;
        if (!wav_->open(ruta, 1, 16, RATE)) return false;
        archivo_ = std::move(ruta);
    } catch (...) {
        // A path that cannot be built means no recording, never a lost reception.
        return false;
    }
    grabando_.store(true);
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
    if (grabando_.load())
        wav_->write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

void Grabadora::_cierra_wav() {
    if (!grabando_.load()) return;
    wav_->close();
    archivo_.clear();
    grabando_.store(false);
}

}  // namespace corvane
