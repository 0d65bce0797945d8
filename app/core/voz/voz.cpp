#include "core/voz/voz.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <thread>

#include "core/comun/diagnostico.h"
#include "core/senalizacion/mensajes.h"
#include "platform/sistema.h"

namespace corvane {

namespace {

constexpr int NBUF_MIC = 8;

// Forwards Senalizacion's hooks to a shared voice path.
class VozCompartida : public VozSink {
public:
    explicit VozCompartida(std::shared_ptr<Voz> v) : v_(std::move(v)) {}
    void abre_audio() override { v_->_abre_audio(); }
    void limpia_audio() override { v_->_limpia_audio(); }
    void audio_rx(std::string_view datos) override { v_->_audio_rx(datos); }
    std::optional<GrabacionAbierta> recepcion_empieza(const Recepcion& rx) override {
        // Live speech always wins over a replay.
        v_->para_repeticion();
        return v_->empieza_grabacion(rx);
    }
    void recepcion_termina(uint64_t serie) override {
        v_->suelta_grabacion(serie);
        v_->fin_recepcion();
    }
    void cierra_grabacion(bool aparte) override { v_->cierra_grabacion(aparte); }
    void abre_micro_llamada() override { v_->abre_micro_llamada(); }
    void cierra_micro() override { v_->cierra_micro_llamada(); }

private:
    std::shared_ptr<Voz> v_;
};

// A device index setting: missing or null is the default device.
int indice_dispositivo(const TablaAjustes& a, const Clave<int64_t>& clave) {
    return static_cast<int>(std::clamp<int64_t>(a.lee(clave), -1, 1 << 20));
}

// A thread that nobody waits for; failing to start one loses only a sound.
void suelta(const char* nombre, std::function<void()> cuerpo) {
    try {
        std::thread([nombre, cuerpo = std::move(cuerpo)] {
            platform::nombrar_hilo(nombre);
            try {
                cuerpo();
            } catch (...) {
                // A tone is never worth a failure.
                anota_fallo(nombre);
            }
        }).detach();
    } catch (const std::system_error&) {
    }
}

}  // namespace

// The replay's worker reaches the voice path through this: the voice path
// closes it on its way out, waiting for a speaker being opened for it.
struct Voz::Puerta {
    std::mutex m;
    Voz* voz = nullptr;
};

Voz::Voz(Senalizacion& s, const TablaAjustes& ajustes, std::filesystem::path rec_dir, DependenciasVoz deps)
    : s_(s),
      ajustes_(ajustes),
      deps_(std::move(deps)),
      grabadora_(ajustes, std::move(rec_dir), platform::hora_local_ahora, deps_.salida_wav) {
    if (!deps_.wave) deps_.wave = [](platform::WaveDirection) { return platform::wave_backend(); };
    if (!deps_.tono) deps_.tono = [](int f, int ms) { beep(f, ms); };
    if (!deps_.codec) deps_.codec = []() -> const BibliotecaCodec& { return codec_del_proceso(); };
    if (!deps_.reloj) deps_.reloj = std::make_shared<Reloj>();
    puerta_ = std::make_shared<Puerta>();
    puerta_->voz = this;
    repeticion_ = std::make_unique<Repeticion>([puerta = puerta_]() -> std::shared_ptr<SpeakerOut> {
        std::lock_guard l(puerta->m);
        return puerta->voz ? puerta->voz->altavoz_(nullptr) : nullptr;
    });
}

Voz::~Voz() {
    apaga();
}

std::unique_ptr<VozSink> Voz::sink(std::shared_ptr<Voz> voz) {
    return std::make_unique<VozCompartida>(std::move(voz));
}

void Voz::aviso(const std::string& texto) {
    s_._ev(evento::AVISO, texto);
}

void Voz::apaga() {
    {
        std::lock_guard l(puerta_->m);
        puerta_->voz = nullptr;
    }
    repeticion_->para();
    std::thread cierre;
    {
        std::lock_guard lock(cierre_mutex_);
        apagado_ = true;
        cierre = std::move(cierre_);
    }
    if (cierre.joinable()) cierre.join();
    std::unique_ptr<MicIn> mic;
    {
        std::lock_guard lock(tx_mutex_);
        mic = std::move(mic_);
    }
    // A capture thread that outlives the stop's wait must find nothing to
    // send with, and must touch nothing of the client from here on.
    {
        std::lock_guard lock(refs_mutex_);
        chain_.reset();
        ++mic_gen_;
    }
    if (mic) mic->stop();
    std::shared_ptr<SpeakerOut> spk;
    {
        std::lock_guard lock(spk_mutex_);
        spk = std::move(spk_);
    }
    if (spk) spk->stop();
}

// ---- connection

void Voz::_abre_audio() {
    {
        std::lock_guard lock(tx_mutex_);
        limpiando_ = false;
    }
    if (!decoder_) {
        const BibliotecaCodec& lib = deps_.codec();
        decoder_ = std::make_unique<TetraDecoder>(lib);
        if (lib.sustituto() && !avisado_sustituto_) {
            avisado_sustituto_ = true;
            aviso(AVISO_SUSTITUTO);
        }
    }
    {
        std::lock_guard lock(refs_mutex_);
        if (!encoder_) encoder_ = std::make_shared<TetraEncoder>(deps_.codec());
    }
    std::string fallo;
    altavoz_(&fallo);
    if (!fallo.empty()) aviso(fallo);
}

std::shared_ptr<SpeakerOut> Voz::altavoz_(std::string* fallo) {
    std::lock_guard lock(spk_mutex_);
    if (spk_) return spk_;
    auto spk = std::make_shared<SpeakerOut>(8000, FRAME_SAMPLES, indice_dispositivo(ajustes_, ajuste::SPK_DEV), 10,
                                            6, 60, deps_.wave(platform::WaveDirection::reproduccion));
    bool abierto = false;
    try {
        abierto = spk->start();
    } catch (const std::exception& e) {
        spk->error = std::string("no se pudo abrir la salida de audio (") + e.what() + ")";
    }
    if (!abierto) {
        if (fallo) *fallo = spk->error;
        return nullptr;
    }
    spk_ = std::move(spk);
    return spk_;
}

void Voz::_limpia_audio() {
    // The state still reads "connected" until the records are cleared after
    // this; a microphone opened meanwhile would outlive the connection.
    {
        std::lock_guard lock(tx_mutex_);
        limpiando_ = true;
        para_();
    }
    _cierra_wav();
    repeticion_->para();
    std::shared_ptr<SpeakerOut> spk;
    {
        std::lock_guard lock(spk_mutex_);
        spk = std::move(spk_);
    }
    if (spk) spk->stop();
}

void Voz::_audio_rx(std::string_view datos) {
    if (!decoder_) return;
    // Speech of a call has no reception message: its first frame stops a
    // replay instead.
    if (repeticion_->activa()) repeticion_->para();
    std::shared_ptr<SpeakerOut> spk;
    {
        std::lock_guard lock(spk_mutex_);
        spk = spk_;
    }
    if (!spk) return;
    const double gain = ajustes_.lee(ajuste::RX_GAIN);
    double pico = 0.0;
    const auto* p = reinterpret_cast<const uint8_t*>(datos.data());
    // A message may be 4 MiB long; decoding all of it would hold the network
    // thread for minutes.
    const size_t hasta = std::min(datos.size(), TRAMAS_POR_MENSAJE * FRAME_BYTES);
    for (size_t off = 0; off + FRAME_BYTES <= hasta; off += FRAME_BYTES) {
        std::array<uint8_t, PCM_BYTES> pcm;
        try {
            pcm = decoder_->decode(std::span<const uint8_t>(p + off, FRAME_BYTES));
        } catch (const CodecError&) {
            continue;
        }
        aplica_gain(pcm, gain);
        pico = std::max(pico, pico_pcm(pcm));
        spk->play(Pcm(pcm.begin(), pcm.end()));
        grabadora_.escribe(std::string_view(reinterpret_cast<const char*>(pcm.data()), pcm.size()));
    }
    s_.pon_nivel_rx(pico);
}

void Voz::fin_recepcion() {
    std::shared_ptr<SpeakerOut> spk;
    {
        std::lock_guard lock(spk_mutex_);
        spk = spk_;
    }
    if (spk) spk->fin_recepcion();
}

// ---- transmission

bool Voz::start_tx(int64_t gssi, bool forzar) {
    std::lock_guard lock(tx_mutex_);
    if (limpiando_ || !s_.conectado() || mic_) return false;
    if (!forzar && s_.rx().has_value()) return false;
    s_.tx_gssi = gssi;
    s_._json(mensaje::ptt(true, gssi));
    if (!abre_micro_()) {
        s_._json(mensaje::ptt(false, gssi));
        return false;
    }
    const uint64_t id = ++tx_id_;
    s_.tx_activo = true;
    s_.tx_restante = ajustes_.lee(ajuste::TOT);
    _roger(true);
    s_._ev(evento::TX, true);
    cuenta_atras_(id);
    return true;
}

void Voz::stop_tx() {
    std::lock_guard lock(tx_mutex_);
    para_();
}

void Voz::para_() {
    if (!mic_ && !s_.tx_activo) return;
    const bool activa = s_.tx_activo;
    cierra_micro_();
    s_.tx_activo = false;
    s_.tx_nivel = 0.0;
    s_.tx_restante = 0;
    const int64_t gssi = s_.tx_gssi;
    if (gssi != 0 && s_.conectado()) s_._json(mensaje::ptt(false, gssi));
    if (activa) _roger(false);
    s_._ev(evento::TX, false);
}

// A negative limit stops at the countdown's start; a positive one ticks once
// a second from the start, each tick aimed at its own mark so that the
// ticks do not drift.
void Voz::cuenta_atras_(uint64_t id) {
    if (s_.tx_restante == 0 || !deps_.programa) return;
    std::weak_ptr<Voz> yo = weak_from_this();
    const double inicio = deps_.reloj->monotono();
    if (s_.tx_restante < 0) {
        deps_.programa(
            [yo, id, inicio] {
                if (auto v = yo.lock()) v->tic_(id, inicio, 0);
            },
            0);
        return;
    }
    deps_.programa(
        [yo, id, inicio] {
            if (auto v = yo.lock()) v->tic_(id, inicio, 1);
        },
        1000);
}

void Voz::tic_(uint64_t id, double inicio, int64_t n) {
    bool pitar = false;
    {
        std::lock_guard lock(tx_mutex_);
        if (id != tx_id_ || !s_.tx_activo) return;
        int64_t resta = s_.tx_restante;
        if (n > 0 && resta > 0) {
            --resta;
            s_.tx_restante = resta;
            s_._ev(evento::TOT, resta);
            pitar = resta == AVISO_SEGUNDOS;
        }
        if (resta <= 0) {
            para_();
        } else {
            std::weak_ptr<Voz> yo = weak_from_this();
            const double falta = inicio + static_cast<double>(n + 1) - deps_.reloj->monotono();
            const int ms = static_cast<int>(std::clamp<long long>(std::llround(falta * 1000.0), 0, 1000));
            deps_.programa(
                [yo, id, inicio, n] {
                    if (auto v = yo.lock()) v->tic_(id, inicio, n + 1);
                },
                ms);
        }
    }
    if (pitar) _pitidos();
}

void Voz::priv_floor(bool on) {
    std::lock_guard lock(tx_mutex_);
    if (limpiando_) return;
    Llamada l = s_.llamada();
    if (!l.activa || !l.conectada || !l.half) return;
    // The floor is marked before the request leaves: the server's refusal
    // may come back before the next line runs, and must not be undone by
    // it. A call that ended meanwhile sends nothing and keeps its microphone.
    if (!s_.cambia_floor(on)) return;
    s_._json(mensaje::ptt_floor(on));
    if (on) {
        abre_micro_();
        _roger(true);
    } else {
        // An emergency forced over the call owns the microphone now.
        if (!s_.tx_activo) cierra_micro_();
        _roger(false);
    }
}

void Voz::set_mute(bool on) {
    std::lock_guard lock(spk_mutex_);
    if (spk_) spk_->set_muted(on);
}

bool Voz::muted() const {
    std::lock_guard lock(spk_mutex_);
    return spk_ && spk_->muted();
}

// ---- microphone

bool Voz::_abre_micro() {
    std::lock_guard lock(tx_mutex_);
    return abre_micro_();
}

void Voz::_cierra_micro() {
    std::lock_guard lock(tx_mutex_);
    cierra_micro_();
}

// The decision to open was taken under the reception lock, which the caller
// let go before this: a hang-up may have come in between.
void Voz::abre_micro_llamada() {
    std::lock_guard lock(tx_mutex_);
    if (limpiando_) return;
    const Llamada l = s_.llamada();
    if (l.activa && l.conectada && !l.half) abre_micro_();
}

void Voz::cierra_micro_llamada() {
    std::lock_guard lock(tx_mutex_);
    if (!s_.tx_activo) cierra_micro_();
}

bool Voz::abre_micro_() {
    if (mic_) return true;
    {
        std::lock_guard lock(refs_mutex_);
        if (!encoder_) {
            try {
                encoder_ = std::make_shared<TetraEncoder>(deps_.codec());
            } catch (const std::exception& e) {
                aviso(std::string("codec no disponible: ") + e.what());
                return false;
            }
        }
    }
    auto chain = std::make_shared<TxChain>(ajustes_.lee(ajuste::HPF), ajustes_.lee(ajuste::AGC),
                                           ajustes_.lee(ajuste::LIMITER));
    chain->gain = ajustes_.lee(ajuste::MIC_GAIN);
    uint64_t gen;
    {
        std::lock_guard lock(refs_mutex_);
        chain_ = chain;
        gen = ++mic_gen_;
    }
    std::weak_ptr<Voz> yo = weak_from_this();
    auto mic = std::make_unique<MicIn>(
        [yo](Pcm datos) {
            if (auto v = yo.lock()) v->_frame_mic(datos);
        },
        RATE_IN, FRAME_IN, indice_dispositivo(ajustes_, ajuste::MIC_DEV), NBUF_MIC,
        deps_.wave(platform::WaveDirection::captura));
    mic->al_perder([yo, gen](const std::string& texto) {
        if (auto v = yo.lock()) v->micro_perdido_(gen, texto);
    });
    bool abierto = false;
    try {
        abierto = mic->start();
    } catch (const std::exception& e) {
        mic->error = std::string("no se pudo abrir el microfono (") + e.what() + ")";
    }
    if (!abierto) {
        {
            std::lock_guard lock(refs_mutex_);
            chain_.reset();
            ++mic_gen_;
        }
        aviso(mic->error);
        return false;
    }
    mic_ = std::move(mic);
    return true;
}

// The capture stops first: only then is the chain let go, so no frame is
// ever run through a chain that is being released.
void Voz::cierra_micro_() {
    if (mic_) {
        mic_->stop();
        mic_.reset();
    }
    {
        std::lock_guard lock(refs_mutex_);
        chain_.reset();
        ++mic_gen_;
        s_.tx_nivel = 0.0;
    }
}

// Capture thread: the device is gone. The notice goes at once; closing the
// microphone waits for this very thread, so it is left to the network
// thread (or a thread of its own when there is no loop).
void Voz::micro_perdido_(uint64_t gen, const std::string& texto) {
    aviso(texto);
    std::weak_ptr<Voz> yo = weak_from_this();
    auto cierra = [yo, gen] {
        if (auto v = yo.lock()) v->cierra_perdido_(gen);
    };
    if (deps_.programa && deps_.programa(cierra, 0)) return;
    std::lock_guard lock(cierre_mutex_);
    if (apagado_) return;
    // A previous close ended before this microphone could open.
    if (cierre_.joinable()) cierre_.join();
    try {
        cierre_ = std::thread([this, gen] {
            platform::nombrar_hilo("mic-perdido");
            try {
                cierra_perdido_(gen);
            } catch (...) {
                anota_fallo("voz.mic_perdido");
            }
        });
    } catch (const std::system_error&) {
    }
}

// The transmission (or the call's microphone) of that microphone ends, as
// when it could not be opened; a later microphone is left alone.
void Voz::cierra_perdido_(uint64_t gen) {
    std::lock_guard lock(tx_mutex_);
    {
        std::lock_guard refs(refs_mutex_);
        if (gen != mic_gen_) return;
    }
    if (!mic_) return;
    if (s_.tx_activo)
        para_();
    else
        cierra_micro_();
}

void Voz::_frame_mic(const Pcm& datos) {
    std::shared_ptr<TxChain> chain;
    std::shared_ptr<TetraEncoder> encoder;
    uint64_t gen;
    {
        std::lock_guard lock(refs_mutex_);
        chain = chain_;
        encoder = encoder_;
        gen = mic_gen_;
    }
    if (!chain || !encoder) return;
    chain->gain = ajustes_.lee(ajuste::MIC_GAIN);
    if (datos.size() < static_cast<size_t>(FRAME_IN) * 2) return;
    std::array<int16_t, FRAME_IN> muestras;
    for (size_t i = 0; i < muestras.size(); ++i)
        muestras[i] = static_cast<int16_t>(static_cast<uint16_t>(datos[2 * i] | (datos[2 * i + 1] << 8)));
    std::array<uint8_t, PCM_BYTES> pcm;
    const double nivel = chain->process(muestras, std::span<uint8_t>(pcm));
    std::array<uint8_t, FRAME_BYTES> trama;
    try {
        std::lock_guard lock(encode_mutex_);
        trama = encoder->encode(pcm);
    } catch (const CodecError&) {
        return;
    }
    // Handed over only while this microphone is still the open one: closing
    // it moves the generation on (under this lock) before "ptt" off goes.
    std::lock_guard lock(refs_mutex_);
    if (gen != mic_gen_ || !chain_) return;
    s_.tx_nivel = nivel;
    s_._envia(Saliente{std::string(trama.begin(), trama.end()), true});
}

// ---- recorder

bool Voz::_grabar_este(int64_t gssi) const {
    return grabadora_._grabar_este(Json(gssi));
}

bool Voz::_abre_wav(const Recepcion& info) {
    return grabadora_._abre_wav(info.gssi, info.source);
}

void Voz::_cierra_wav() {
    grabadora_._cierra_wav();
}

std::optional<GrabacionAbierta> Voz::empieza_grabacion(const Recepcion& rx) {
    if (!_grabar_este(rx.gssi)) {
        _cierra_wav();
        return std::nullopt;
    }
    if (!_abre_wav(rx)) return std::nullopt;
    const uint64_t serie = grabadora_.serie();
    if (serie == 0) return std::nullopt;
    return GrabacionAbierta{serie, platform::ruta_utf8(grabadora_.archivo())};
}

void Voz::suelta_grabacion(uint64_t serie) {
    grabadora_.suelta(serie);
}

void Voz::cierra_grabacion(bool aparte) {
    if (!aparte) {
        grabadora_.cierra_soltada();
        return;
    }
    std::weak_ptr<Voz> yo = weak_from_this();
    auto cierra = [yo] {
        if (auto v = yo.lock()) v->grabadora_.cierra_soltada();
    };
    if (deps_.programa && deps_.programa(cierra, 0)) return;
    // No network loop: a thread of its own. A file left open meanwhile is
    // completed by the next opening or the voice path's end anyway.
    suelta("grabadora", cierra);
}

std::filesystem::path Voz::archivo_grabacion() const {
    return grabadora_.archivo();
}

// ---- instant replay

void Voz::repite(const std::filesystem::path& archivo, double desde) {
    repeticion_->empieza(archivo, desde);
}

void Voz::para_repeticion() {
    repeticion_->para();
}

EstadoRepeticion Voz::repeticion() const {
    return repeticion_->estado();
}

// ---- beeps

void Voz::_roger(bool inicio) {
    if (!ajustes_.lee(ajuste::ROGER)) return;
    const int64_t modo = ajustes_.lee(ajuste::ROGER_MODE);
    const bool suena = inicio ? (modo == 0 || modo == 2) : (modo == 1 || modo == 2);
    if (!suena) return;
    suelta("roger", [tono = deps_.tono] { tono(ROGER_HZ, ROGER_MS); });
}

void Voz::_pitidos() {
    suelta("pitidos", [tono = deps_.tono] {
        for (int i = 0; i < 3; ++i) {
            tono(AVISO_HZ, AVISO_MS);
            std::this_thread::sleep_for(std::chrono::milliseconds(AVISO_PAUSA_MS));
        }
    });
}

}  // namespace corvane
