#include "relay.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "core/remuestreo.h"
#include "core/wav.h"
#include "platform/sistema.h"

namespace corvane::sim {

namespace {

constexpr int MS_TRAMA = 30;
constexpr double MAX_SEGUNDOS = 600.0;

// The file mixed down to mono at 8 kHz, in whole frames (the last one padded).
std::vector<int16_t> a_8k(const WavReader& w) {
    std::vector<float> mono(w.frames());
    const size_t c = static_cast<size_t>(w.channels);
    for (size_t i = 0; i < mono.size(); ++i) {
        float suma = 0;
        for (size_t k = 0; k < c; ++k) suma += w.samples[i * c + k];
        mono[i] = suma / static_cast<float>(c);
    }
    std::vector<float> y = w.rate == 8000 ? mono : remuestrea(mono, w.rate, 8000);
    std::vector<int16_t> r((y.size() + FRAME_SAMPLES - 1) / FRAME_SAMPLES * FRAME_SAMPLES, 0);
    for (size_t i = 0; i < y.size(); ++i)
        r[i] = static_cast<int16_t>(std::clamp(std::lround(y[i]), -32768L, 32767L));
    return r;
}

}  // namespace

RelayGrupos::RelayGrupos(Red& red, Emisor eventos, QObject* parent)
    : QObject(parent), red_(red), eventos_(std::move(eventos)) {}

RelayGrupos::~RelayGrupos() = default;

int64_t RelayGrupos::hablante(int64_t gssi) const {
    auto it = charlas_.find(gssi);
    return it == charlas_.end() ? 0 : it->second->issi;
}

void RelayGrupos::abre(Charla& c) {
    for (int64_t o : red_.oyentes(c.gssi, c.issi))
        if (!red_.en_llamada(o)) c.oyentes.push_back(o);
    const Json rx{{"t", "rx"},
                  {"on", true},
                  {"gssi", c.gssi},
                  {"source", c.issi},
                  {"callsign", red_.callsign(c.issi)},
                  {"name", red_.nombre(c.issi)},
                  {"flag", red_.flag(c.issi)}};
    for (int64_t o : c.oyentes) red_.envia(o, rx);
}

void RelayGrupos::cierra(int64_t gssi) {
    auto it = charlas_.find(gssi);
    if (it == charlas_.end()) return;
    std::unique_ptr<Charla> c = std::move(it->second);
    charlas_.erase(it);
    const Json fin{{"t", "rx"}, {"on", false}, {"gssi", c->gssi}, {"source", c->issi}};
    for (int64_t o : c->oyentes) red_.envia(o, fin);
    if (!c->timer) return;
    if (eventos_)
        eventos_(
            Json{{"evento", "hablar_fin"}, {"issi", c->issi}, {"gssi", c->gssi}, {"tramas", c->enviadas}});
    // This may run inside the timer's own signal.
    c->timer->stop();
    c->timer.release()->deleteLater();
}

bool RelayGrupos::ptt_grupo(Red&, int64_t issi, int64_t gssi, bool on) {
    if (!on) {
        if (hablante(gssi) == issi) cierra(gssi);
        return false;
    }
    if (gssi <= 0) return false;
    const int64_t quien = hablante(gssi);
    if (quien == issi) return true;
    if (quien != 0) return false;
    // One group at a time per talker.
    for (auto it = charlas_.begin(); it != charlas_.end(); ++it) {
        if (it->second->issi == issi && !it->second->timer) {
            cierra(it->first);
            break;
        }
    }
    auto c = std::make_unique<Charla>();
    c->issi = issi;
    c->gssi = gssi;
    abre(*c);
    charlas_[gssi] = std::move(c);
    return true;
}

void RelayGrupos::trama(Red&, int64_t issi, const QByteArray& datos) {
    for (const auto& [gssi, c] : charlas_) {
        if (c->issi != issi || c->timer) continue;
        for (int64_t o : c->oyentes) red_.envia_binario(o, datos);
        return;
    }
}

void RelayGrupos::consola_fuera(Red&, int64_t issi) {
    std::vector<int64_t> suyas;
    for (auto& [gssi, c] : charlas_) {
        if (c->issi == issi && !c->timer)
            suyas.push_back(gssi);
        else
            std::erase(c->oyentes, issi);
    }
    for (int64_t g : suyas) cierra(g);
}

std::string RelayGrupos::carga_codec() {
    if (codec_) return {};
    try {
        codec_ = BibliotecaCodec::abrir(dll_path());
    } catch (const std::exception& e) {
        return std::string("códec no disponible: ") + e.what();
    }
    return {};
}

std::string RelayGrupos::hablar(int64_t issi, int64_t gssi, const std::filesystem::path& wav, bool pares) {
    if (issi <= 0 || gssi <= 0) return "\"issi\" y \"gssi\" deben ser positivos";
    if (int64_t quien = hablante(gssi); quien != 0)
        return "el grupo " + std::to_string(gssi) + " está ocupado por " + std::to_string(quien);
    WavReader lector;
    if (!lector.read(wav)) return platform::ruta_utf8(wav) + ": " + lector.error;
    if (lector.rate <= 0 || static_cast<double>(lector.frames()) / lector.rate > MAX_SEGUNDOS)
        return platform::ruta_utf8(wav) + ": demasiado largo para el simulador";
    if (std::string e = carga_codec(); !e.empty()) return e;

    auto c = std::make_unique<Charla>();
    c->issi = issi;
    c->gssi = gssi;
    c->pares = pares;
    try {
        TetraEncoder enc(*codec_);
        const std::vector<int16_t> pcm = a_8k(lector);
        std::array<uint8_t, PCM_BYTES> bloque;
        for (size_t i = 0; i < pcm.size(); i += FRAME_SAMPLES) {
            for (int k = 0; k < FRAME_SAMPLES; ++k) {
                auto u = static_cast<uint16_t>(pcm[i + static_cast<size_t>(k)]);
                bloque[2 * static_cast<size_t>(k)] = static_cast<uint8_t>(u & 0xFF);
                bloque[2 * static_cast<size_t>(k) + 1] = static_cast<uint8_t>(u >> 8);
            }
            auto t = enc.encode(bloque);
            c->tramas.emplace_back(reinterpret_cast<const char*>(t.data()), FRAME_BYTES);
        }
    } catch (const CodecError& e) {
        return std::string("códec no disponible: ") + e.what();
    }
    abre(*c);
    if (eventos_)
        eventos_(Json{{"evento", "hablar"},
                      {"issi", issi},
                      {"gssi", gssi},
                      {"tramas", c->tramas.size()},
                      {"oyentes", c->oyentes}});
    c->timer = std::make_unique<QTimer>();
    c->timer->setSingleShot(true);
    c->timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(c->timer.get(), &QTimer::timeout, this, [this, gssi] { sigue(gssi); });
    c->reloj.start();
    charlas_[gssi] = std::move(c);
    sigue(gssi);
    return {};
}

// Sends every frame that is due by now and waits for the next one. Each
// frame is aimed at its own mark from the start, so the pace does not drift.
void RelayGrupos::sigue(int64_t gssi) {
    auto it = charlas_.find(gssi);
    if (it == charlas_.end() || !it->second->timer) return;
    Charla& c = *it->second;
    const size_t por_mensaje = c.pares ? 2 : 1;
    const int64_t ahora = c.reloj.elapsed();
    while (c.enviadas < c.tramas.size()) {
        // A pair goes out when its second frame has been spoken.
        const int64_t debida = static_cast<int64_t>(c.enviadas + por_mensaje - 1) * MS_TRAMA;
        if (debida > ahora) break;
        QByteArray msg;
        for (size_t k = 0; k < por_mensaje && c.enviadas < c.tramas.size(); ++k)
            msg += c.tramas[c.enviadas++];
        for (int64_t o : c.oyentes) red_.envia_binario(o, msg);
    }
    if (c.enviadas >= c.tramas.size()) {
        cierra(gssi);
        return;
    }
    const int64_t siguiente = static_cast<int64_t>(c.enviadas + por_mensaje - 1) * MS_TRAMA;
    c.timer->start(static_cast<int>(std::max<int64_t>(0, siguiente - ahora)));
}

}  // namespace corvane::sim
