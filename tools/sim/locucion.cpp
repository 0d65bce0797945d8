/*
 * Turns audio into coded frames and sends them at the pace of speech. Codificador loads the codec
 * library on first use, mixes a WAV down to mono 8 kHz samples and feeds fixed-size blocks to a
 * TetraEncoder. Locucion takes the frames and hands them to its sender callback. It is driven by a
 * single-shot timer whose deadlines are measured on one clock started in empieza, and it calls fin
 * after the last message.
 */
#include "locucion.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "core/sonido/remuestreo.h"
#include "core/sonido/wav.h"
#include "platform/sistema.h"

namespace corvane::sim {

namespace {

constexpr int MS_TRAMA = 30;
constexpr double MAX_SEGUNDOS = 600.0;

// The file mixed down to mono at 8 kHz.
std::vector<int16_t> a_8k(const WavReader& w) {
    // Samples are interleaved, with frame i of channel k at i*channels + k. Channels are averaged,
    // so 1000 and 3000 give 2000.
    std::vector<float> mono(w.frames());
    const size_t c = static_cast<size_t>(w.channels);
    for (size_t i = 0; i < mono.size(); ++i) {
        float suma = 0;
        for (size_t k = 0; k < c; ++k) suma += w.samples[i * c + k];
        mono[i] = suma / static_cast<float>(c);
    }
    std::vector<float> y = w.rate == 8000 ? mono : remuestrea(mono, w.rate, 8000);
    std::vector<int16_t> r(y.size());
    for (size_t i = 0; i < y.size(); ++i)
        r[i] = static_cast<int16_t>(std::clamp(std::lround(y[i]), -32768L, 32767L));
    return r;
}

}  // namespace

std::string Codificador::carga() {
    // Loads at most once. After a failure codec_ stays null, and the next call tries again.
    if (codec_) return {};
    try {
        codec_ = BibliotecaCodec::abrir(dll_path());
    } catch (const std::exception& e) {
        return std::string("códec no disponible: ") + e.what();
    }
    return {};
}

std::string Codificador::codifica_wav(const std::filesystem::path& wav, std::vector<QByteArray>& tramas) {
    WavReader lector;
    if (!lector.read(wav)) return platform::ruta_utf8(wav) + ": " + lector.error;
    // A rate of zero or less is refused before the division. At 44.1 kHz, the ten-minute limit is
    // 26,460,000 frames.
    if (lector.rate <= 0 || static_cast<double>(lector.frames()) / lector.rate > MAX_SEGUNDOS)
        return platform::ruta_utf8(wav) + ": demasiado largo para el simulador";
    return codifica(a_8k(lector), tramas);
}

std::string Codificador::codifica(const std::vector<int16_t>& pcm, std::vector<QByteArray>& tramas) {
    if (std::string e = carga(); !e.empty()) return e;
    std::vector<QByteArray> r;
    try {
        TetraEncoder enc(*codec_);
        std::array<uint8_t, PCM_BYTES> bloque;
        constexpr auto N = static_cast<size_t>(FRAME_SAMPLES);
        for (size_t i = 0; i < pcm.size(); i += N) {
            for (size_t k = 0; k < N; ++k) {
                // Past the end of the input the block is filled with zeros. Each sample is written
                // little-endian, low byte first.
                const auto u = static_cast<uint16_t>(i + k < pcm.size() ? pcm[i + k] : 0);
                bloque[2 * k] = static_cast<uint8_t>(u & 0xFF);
                bloque[2 * k + 1] = static_cast<uint8_t>(u >> 8);
            }
            auto t = enc.encode(bloque);
            r.emplace_back(reinterpret_cast<const char*>(t.data()), FRAME_BYTES);
        }
    } catch (const CodecError& e) {
        return std::string("códec no disponible: ") + e.what();
    }
    // `tramas` is replaced only on success. An empty input gives an empty list.
    tramas = std::move(r);
    return {};
}

std::vector<int16_t> tono_sustituto() {
    constexpr int RATE = 8000;
    std::vector<int16_t> x;
    // Each beep is 2000 samples (250 ms) of 880 Hz at amplitude 8000, followed by 1000 samples
    // (125 ms) of silence. That makes 9000 samples in all.
    for (int pitido = 0; pitido < 3; ++pitido) {
        for (int i = 0; i < RATE / 4; ++i)
            x.push_back(static_cast<int16_t>(8000 * std::sin(2 * 3.14159265358979 * 880 * i / RATE)));
        x.insert(x.end(), RATE / 8, 0);
    }
    return x;
}

Locucion::Locucion(std::vector<QByteArray> tramas, bool pares, Envio envia, std::function<void()> fin,
                   QObject* parent)
    : QObject(parent),
      tramas_(std::move(tramas)),
      pares_(pares),
      envia_(std::move(envia)),
      fin_(std::move(fin)) {
    // sigue rearms the timer for each next deadline, and the precise type keeps it close to the 30
    // ms marks.
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, [this] { sigue(); });
}

void Locucion::empieza() {
    activa_ = true;
    // All deadlines are measured from this moment.
    reloj_.start();
    sigue();
}

void Locucion::para() {
    activa_ = false;
    timer_.stop();
}

// Sends every frame that is due by now and waits for the next one.
void Locucion::sigue() {
    if (!activa_) return;
    const size_t por_mensaje = pares_ ? 2 : 1;
    const int64_t ahora = reloj_.elapsed();
    // When the timer fires late, several messages go out in one pass to catch up with the marks.
    // Single frames are due at 0, 30 and 60 ms; pairs at 30, 90 and 150 ms.
    while (enviadas_ < tramas_.size()) {
        // A pair goes out when its second frame has been spoken.
        const int64_t debida = static_cast<int64_t>(enviadas_ + por_mensaje - 1) * MS_TRAMA;
        if (debida > ahora) break;
        QByteArray msg;
        // With pairs and an odd count, the last message holds one frame. Five frames go out as
        // two, two and one, the last due at 150 ms.
        for (size_t k = 0; k < por_mensaje && enviadas_ < tramas_.size(); ++k) msg += tramas_[enviadas_++];
        envia_(msg);
        // The sender may have called para, in which case this returns without calling fin.
        if (!activa_) return;
    }
    if (enviadas_ >= tramas_.size()) {
        activa_ = false;
        if (fin_) fin_();
        return;
    }
    const int64_t siguiente = static_cast<int64_t>(enviadas_ + por_mensaje - 1) * MS_TRAMA;
    // The delay is counted from the time read at the start of this pass, and never drops below
    // zero.
    timer_.start(static_cast<int>(std::max<int64_t>(0, siguiente - ahora)));
}

}  // namespace corvane::sim
