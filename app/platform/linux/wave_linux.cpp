// ALSA behind the wave-device interface. The PCM is opened non-blocking and
// driven by whoever polls the buffers: every add, write and done query moves
// data between the buffers and ALSA's ring. A capture buffer is done when the
// device has delivered enough frames to fill it; a playback buffer is done
// when the device has played its last frame (the frames written so far minus
// the PCM's delay), so the device's clock paces both directions just as the
// Windows driver does. ALSA's "null" device has no clock of its own and takes
// or gives any amount at once: it is paced by the monotonic clock instead.

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/linux/alsa_util.h"
#include "platform/wave.h"

namespace corvane::platform {

namespace {

using Reloj = std::chrono::steady_clock;

struct Disp {
    std::string pcm;
    std::string nombre;
};

template <class T, void (*F)(T*)>
struct Liberar {
    void operator()(T* p) const { F(p); }
};
using CardInfo = std::unique_ptr<snd_ctl_card_info_t, Liberar<snd_ctl_card_info_t, snd_ctl_card_info_free>>;
using PcmInfo = std::unique_ptr<snd_pcm_info_t, Liberar<snd_pcm_info_t, snd_pcm_info_free>>;
using HwParams = std::unique_ptr<snd_pcm_hw_params_t, Liberar<snd_pcm_hw_params_t, snd_pcm_hw_params_free>>;
using SwParams = std::unique_ptr<snd_pcm_sw_params_t, Liberar<snd_pcm_sw_params_t, snd_pcm_sw_params_free>>;

std::string hint(void* h, const char* campo) {
    char* v = snd_device_name_get_hint(h, campo);
    if (!v) return {};
    std::string s = v;
    free(v);
    return s;
}

// The PCM devices of every card that serve this direction, then the
// system-wide devices of the configuration (pulse, pipewire, null, ...).
// Card-bound hints ("front:CARD=...") are left out: the card entries cover
// them. "default" is the list's first entry and not repeated.
std::vector<Disp> enumerar(WaveDirection sentido) {
    snd_pcm_stream_t stream =
        sentido == WaveDirection::captura ? SND_PCM_STREAM_CAPTURE : SND_PCM_STREAM_PLAYBACK;
    std::vector<Disp> lista;

    snd_ctl_card_info_t* ci_ = nullptr;
    snd_pcm_info_t* pi_ = nullptr;
    if (snd_ctl_card_info_malloc(&ci_) < 0 || snd_pcm_info_malloc(&pi_) < 0) {
        if (ci_) snd_ctl_card_info_free(ci_);
        return lista;
    }
    CardInfo ci(ci_);
    PcmInfo pi(pi_);
    int card = -1;
    while (snd_card_next(&card) == 0 && card >= 0) {
        snd_ctl_t* ctl = nullptr;
        std::string hw = "hw:" + std::to_string(card);
        if (snd_ctl_open(&ctl, hw.c_str(), 0) < 0) continue;
        if (snd_ctl_card_info(ctl, ci.get()) == 0) {
            std::string tarjeta = snd_ctl_card_info_get_name(ci.get());
            std::string id = snd_ctl_card_info_get_id(ci.get());
            int dev = -1;
            while (snd_ctl_pcm_next_device(ctl, &dev) == 0 && dev >= 0) {
                snd_pcm_info_set_device(pi.get(), static_cast<unsigned>(dev));
                snd_pcm_info_set_subdevice(pi.get(), 0);
                snd_pcm_info_set_stream(pi.get(), stream);
                if (snd_ctl_pcm_info(ctl, pi.get()) < 0) continue;
                std::string d = std::to_string(dev);
                lista.push_back(
                    {"plughw:CARD=" + id + ",DEV=" + d,
                     tarjeta + ": " + snd_pcm_info_get_name(pi.get()) + " (" + hw + "," + d + ")"});
            }
        }
        snd_ctl_close(ctl);
    }

    void** hints = nullptr;
    if (snd_device_name_hint(-1, "pcm", &hints) == 0) {
        const char* propio = sentido == WaveDirection::captura ? "Input" : "Output";
        for (void** h = hints; *h; ++h) {
            std::string nombre = hint(*h, "NAME");
            std::string io = hint(*h, "IOID");
            if (nombre.empty() || nombre == "default" || nombre.find(':') != std::string::npos) continue;
            if (!io.empty() && io != propio) continue;
            std::string desc = hint(*h, "DESC");
            desc = desc.substr(0, desc.find('\n'));
            lista.push_back({nombre, desc.empty() ? nombre : nombre + " (" + desc + ")"});
        }
        snd_device_name_free_hint(hints);
    }
    return lista;
}

snd_pcm_format_t formato_alsa(unsigned bits) {
    switch (bits) {
        case 8:
            return SND_PCM_FORMAT_U8;
        case 16:
            return SND_PCM_FORMAT_S16_LE;
        case 24:
            return SND_PCM_FORMAT_S24_3LE;
        case 32:
            return SND_PCM_FORMAT_S32_LE;
        default:
            return SND_PCM_FORMAT_UNKNOWN;
    }
}

// One period per buffer, and room in ALSA's ring for every buffer, so that a
// batch of writes never waits for the device.
int configurar(snd_pcm_t* pcm, WaveDirection sentido, const WaveFormat& f, std::size_t nbuf,
               std::size_t bytes) {
    snd_pcm_format_t formato = formato_alsa(f.bits);
    if (formato == SND_PCM_FORMAT_UNKNOWN || f.block_align() == 0) return -EINVAL;
    snd_pcm_hw_params_t* hw_ = nullptr;
    int e = snd_pcm_hw_params_malloc(&hw_);
    if (e < 0) return e;
    HwParams hw(hw_);
    if ((e = snd_pcm_hw_params_any(pcm, hw.get())) < 0) return e;
    if ((e = snd_pcm_hw_params_set_access(pcm, hw.get(), SND_PCM_ACCESS_RW_INTERLEAVED)) < 0) return e;
    if ((e = snd_pcm_hw_params_set_format(pcm, hw.get(), formato)) < 0) return e;
    if ((e = snd_pcm_hw_params_set_channels(pcm, hw.get(), f.canales)) < 0) return e;
    snd_pcm_hw_params_set_rate_resample(pcm, hw.get(), 1);
    if ((e = snd_pcm_hw_params_set_rate(pcm, hw.get(), f.rate, 0)) < 0) return e;
    snd_pcm_uframes_t periodo = std::max<snd_pcm_uframes_t>(1, bytes / f.block_align());
    snd_pcm_hw_params_set_period_size_near(pcm, hw.get(), &periodo, nullptr);
    snd_pcm_uframes_t ring = std::max<snd_pcm_uframes_t>(periodo * std::max<std::size_t>(nbuf, 2), 1);
    snd_pcm_hw_params_set_buffer_size_near(pcm, hw.get(), &ring);
    if ((e = snd_pcm_hw_params(pcm, hw.get())) < 0) return e;

    snd_pcm_sw_params_t* sw_ = nullptr;
    if ((e = snd_pcm_sw_params_malloc(&sw_)) < 0) return e;
    SwParams sw(sw_);
    if ((e = snd_pcm_sw_params_current(pcm, sw.get())) < 0) return e;
    if (sentido == WaveDirection::reproduccion) {
        // Playback starts with the first frame written.
        snd_pcm_sw_params_set_start_threshold(pcm, sw.get(), 1);
    } else {
        // Capture starts only when asked to.
        snd_pcm_uframes_t limite = 0;
        snd_pcm_sw_params_get_boundary(sw.get(), &limite);
        snd_pcm_sw_params_set_start_threshold(pcm, sw.get(), limite);
    }
    return snd_pcm_sw_params(pcm, sw.get());
}

class AlsaDevice : public WaveDevice {
public:
    AlsaDevice(snd_pcm_t* pcm, WaveDirection sentido, const WaveFormat& f, std::size_t nbuf,
               std::size_t bytes)
        : pcm_(pcm),
          captura_(sentido == WaveDirection::captura),
          nulo_(snd_pcm_type(pcm) == SND_PCM_TYPE_NULL),
          rate_(f.rate),
          block_(f.block_align()),
          bufs_(nbuf) {
        for (Buf& b : bufs_) {
            b.datos.assign(bytes, 0);
            b.longitud = bytes;
        }
    }

    ~AlsaDevice() override { cerrar(); }

    std::size_t buffers() const override { return bufs_.size(); }
    std::span<std::uint8_t> datos(std::size_t i) override { return bufs_[i].datos; }

    std::size_t longitud(std::size_t i) const override {
        std::lock_guard l(m_);
        return bufs_[i].longitud;
    }

    std::size_t grabados(std::size_t i) const override {
        std::lock_guard l(m_);
        return bufs_[i].grabados;
    }

    bool hecho(std::size_t i) override {
        std::lock_guard l(m_);
        // A scan over every buffer needs one look at the device, not one each.
        if (!bufs_[i].hecho && Reloj::now() - ultimo_servicio_ >= std::chrono::milliseconds(1)) servir();
        return bufs_[i].hecho;
    }

    void marcar_hecho(std::size_t i, bool hecho) override {
        std::lock_guard l(m_);
        bufs_[i].hecho = hecho;
    }

    int anadir(std::size_t i) override {
        std::lock_guard l(m_);
        if (!pcm_ || !captura_) return -EBADFD;
        if (perdido_) return perdido_;
        if (std::find(cola_.begin(), cola_.end(), i) != cola_.end()) return -EBUSY;
        bufs_[i].hecho = false;
        bufs_[i].grabados = 0;
        bufs_[i].longitud = bufs_[i].datos.size();
        cola_.push_back(i);
        servir();
        return 0;
    }

    int iniciar() override {
        std::lock_guard l(m_);
        if (!pcm_ || !captura_) return -EBADFD;
        if (grabando_) return 0;
        if (snd_pcm_state(pcm_) != SND_PCM_STATE_PREPARED) {
            if (int e = snd_pcm_prepare(pcm_); e < 0) return e;
        }
        if (int e = snd_pcm_start(pcm_); e < 0) return e;
        grabando_ = true;
        inicio_ = Reloj::now();
        leidos_ = 0;
        return 0;
    }

    int detener() override {
        std::lock_guard l(m_);
        if (!pcm_ || !captura_) return -EBADFD;
        if (!grabando_) return 0;
        servir();
        snd_pcm_drop(pcm_);
        grabando_ = false;
        // Like the Windows driver: a partly filled buffer comes back with
        // what it holds; empty ones stay queued.
        if (!cola_.empty() && offset_ > 0) {
            completar(cola_.front(), offset_);
            cola_.pop_front();
        }
        offset_ = 0;
        return snd_pcm_prepare(pcm_);
    }

    int escribir(std::size_t i, std::size_t longitud) override {
        std::lock_guard l(m_);
        if (!pcm_ || captura_) return -EBADFD;
        if (std::find(cola_.begin(), cola_.end(), i) != cola_.end() ||
            std::find(en_disp_.begin(), en_disp_.end(), i) != en_disp_.end())
            return -EBUSY;
        bufs_[i].longitud = std::min(longitud, bufs_[i].datos.size());
        bufs_[i].hecho = false;
        cola_.push_back(i);
        servir();
        return 0;
    }

    int reiniciar() override {
        std::lock_guard l(m_);
        if (!pcm_) return -EBADFD;
        snd_pcm_drop(pcm_);
        if (captura_) {
            for (std::size_t n = 0; n < cola_.size(); ++n) completar(cola_[n], n == 0 ? offset_ : 0);
            grabando_ = false;
        } else {
            for (std::size_t i : en_disp_) bufs_[i].hecho = true;
            for (std::size_t i : cola_) bufs_[i].hecho = true;
            en_disp_.clear();
            escritos_ = 0;
            fin_nulo_ = Reloj::now();
        }
        cola_.clear();
        offset_ = 0;
        return snd_pcm_prepare(pcm_);
    }

    void cerrar() override {
        std::lock_guard l(m_);
        if (!pcm_) return;
        snd_pcm_drop(pcm_);
        snd_pcm_close(pcm_);
        pcm_ = nullptr;
    }

    int fallo() override {
        std::lock_guard l(m_);
        return perdido_;
    }

    std::string describe(int codigo) const override { return detail::texto_alsa(codigo); }

private:
    struct Buf {
        std::vector<std::uint8_t> datos;
        std::size_t longitud = 0;
        std::size_t grabados = 0;
        bool hecho = false;
        snd_pcm_sframes_t fin = 0;  // playback: frames written when its last frame went in
        Reloj::time_point fin_nulo;
    };

    void completar(std::size_t i, std::size_t grabados) {
        bufs_[i].grabados = grabados;
        bufs_[i].hecho = true;
    }

    void servir() {
        ultimo_servicio_ = Reloj::now();
        if (!pcm_) return;
        if (captura_)
            servir_captura();
        else
            servir_reproduccion();
    }

    snd_pcm_sframes_t frames_hasta(Reloj::time_point t) const {
        auto us = std::chrono::duration_cast<std::chrono::microseconds>(t - inicio_).count();
        return static_cast<snd_pcm_sframes_t>(us * static_cast<int64_t>(rate_) / 1000000);
    }

    void servir_captura() {
        if (!grabando_ || perdido_) return;
        // A bounded number of rounds: a device that keeps failing must not
        // hold the poller.
        for (int vuelta = 0; vuelta < 64; ++vuelta) {
            snd_pcm_sframes_t avail = snd_pcm_avail(pcm_);
            if (avail < 0) {
                // Overrun: what the ring held is lost, as it is when no
                // buffer is queued on Windows. A device that is gone (or
                // cannot be brought back) is lost for good.
                if (!recupera(static_cast<int>(avail))) return;
                continue;
            }
            if (nulo_) avail = std::min(avail, frames_hasta(Reloj::now()) - leidos_);
            if (avail <= 0) return;

            std::uint8_t* destino;
            snd_pcm_uframes_t frames;
            if (cola_.empty()) {
                descarte_.resize(static_cast<std::size_t>(avail) * block_);
                destino = descarte_.data();
                frames = static_cast<snd_pcm_uframes_t>(avail);
            } else {
                Buf& b = bufs_[cola_.front()];
                destino = b.datos.data() + offset_;
                frames = std::min<snd_pcm_uframes_t>(avail, (b.longitud - offset_) / block_);
            }
            snd_pcm_sframes_t n = frames ? snd_pcm_readi(pcm_, destino, frames) : 0;
            if (n == -EAGAIN) return;
            if (n < 0) {
                if (!recupera(static_cast<int>(n))) return;
                continue;
            }
            leidos_ += n;
            if (!cola_.empty()) {
                offset_ += static_cast<std::size_t>(n) * block_;
                Buf& b = bufs_[cola_.front()];
                if (b.longitud - offset_ < block_) {
                    completar(cola_.front(), offset_);
                    cola_.pop_front();
                    offset_ = 0;
                }
            }
        }
    }

    // Capture after a failed call: an overrun or a suspend comes back; any
    // other failure (-ENODEV: the device was unplugged) marks it lost.
    bool recupera(int err) {
        int r = snd_pcm_recover(pcm_, err, 1);
        if (r >= 0) r = snd_pcm_start(pcm_);
        if (r >= 0) return true;
        perdido_ = r;
        return false;
    }

    // Everything written has been played (an underrun, or the end of a reset).
    void todo_tocado() {
        for (std::size_t i : en_disp_) bufs_[i].hecho = true;
        en_disp_.clear();
        escritos_ = 0;
    }

    void servir_reproduccion() {
        if (nulo_) {
            auto ahora = Reloj::now();
            while (!en_disp_.empty() && bufs_[en_disp_.front()].fin_nulo <= ahora) {
                bufs_[en_disp_.front()].hecho = true;
                en_disp_.pop_front();
            }
        } else if (!en_disp_.empty()) {
            snd_pcm_sframes_t retardo = 0;
            if (snd_pcm_delay(pcm_, &retardo) < 0 || snd_pcm_state(pcm_) == SND_PCM_STATE_XRUN) {
                todo_tocado();
                snd_pcm_prepare(pcm_);
            } else {
                snd_pcm_sframes_t tocados = escritos_ - std::max<snd_pcm_sframes_t>(retardo, 0);
                while (!en_disp_.empty() && bufs_[en_disp_.front()].fin <= tocados) {
                    bufs_[en_disp_.front()].hecho = true;
                    en_disp_.pop_front();
                }
            }
        }

        for (int vuelta = 0; vuelta < 64 && !cola_.empty(); ++vuelta) {
            Buf& b = bufs_[cola_.front()];
            snd_pcm_uframes_t resto = (b.longitud - std::min(offset_, b.longitud)) / block_;
            if (resto == 0) {
                b.fin = escritos_;
                if (nulo_) {
                    auto dur = std::chrono::microseconds(static_cast<int64_t>(b.longitud / block_) * 1000000 /
                                                         rate_);
                    fin_nulo_ = std::max(fin_nulo_, Reloj::now()) + dur;
                    b.fin_nulo = fin_nulo_;
                }
                en_disp_.push_back(cola_.front());
                cola_.pop_front();
                offset_ = 0;
                continue;
            }
            snd_pcm_sframes_t n = snd_pcm_writei(pcm_, b.datos.data() + offset_, resto);
            if (n == -EAGAIN) return;
            if (n < 0) {
                if (n == -EPIPE) todo_tocado();
                if (snd_pcm_recover(pcm_, static_cast<int>(n), 1) < 0) return;
                continue;
            }
            escritos_ += n;
            offset_ += static_cast<std::size_t>(n) * block_;
        }
    }

    mutable std::mutex m_;
    snd_pcm_t* pcm_;
    const bool captura_;
    const bool nulo_;
    const unsigned rate_;
    const unsigned block_;
    std::vector<Buf> bufs_;
    std::deque<std::size_t> cola_;     // capture: waiting to be filled; playback: waiting to go into ALSA
    std::size_t offset_ = 0;           // bytes of the head of cola_ already moved
    std::deque<std::size_t> en_disp_;  // playback: inside ALSA, waiting to be played
    std::vector<std::uint8_t> descarte_;
    bool grabando_ = false;
    int perdido_ = 0;  // capture: the error that lost the device
    Reloj::time_point inicio_{};
    snd_pcm_sframes_t leidos_ = 0;
    snd_pcm_sframes_t escritos_ = 0;
    Reloj::time_point fin_nulo_{};
    Reloj::time_point ultimo_servicio_{};
};

class Alsa : public WaveBackend {
public:
    std::vector<WaveDeviceEntry> listar(WaveDirection sentido) override {
        detail::alsa_silenciar();
        std::vector<WaveDeviceEntry> lista{{-1, "Predeterminado del sistema"}};
        int i = 0;
        for (Disp& d : enumerar(sentido)) lista.emplace_back(i++, std::move(d.nombre));
        return lista;
    }

    WaveOpen abrir(WaveDirection sentido, const WaveFormat& formato, int indice, std::size_t nbuf,
                   std::size_t bytes) override {
        detail::alsa_silenciar();
        WaveOpen r;
        std::string nombre = "default";
        if (indice >= 0) {
            auto lista = enumerar(sentido);
            if (static_cast<std::size_t>(indice) >= lista.size()) {
                r.error = {-ENODEV, detail::texto_alsa(-ENODEV)};
                return r;
            }
            nombre = lista[static_cast<std::size_t>(indice)].pcm;
        }
        snd_pcm_t* pcm = nullptr;
        snd_pcm_stream_t stream =
            sentido == WaveDirection::captura ? SND_PCM_STREAM_CAPTURE : SND_PCM_STREAM_PLAYBACK;
        // Non-blocking: a device busy in another program fails at once
        // instead of holding the caller.
        int e = snd_pcm_open(&pcm, nombre.c_str(), stream, SND_PCM_NONBLOCK);
        if (e >= 0) {
            e = configurar(pcm, sentido, formato, nbuf, bytes);
            if (e < 0) snd_pcm_close(pcm);
        }
        if (e < 0) {
            r.error = {e, detail::texto_alsa(e)};
            return r;
        }
        r.dispositivo = std::make_unique<AlsaDevice>(pcm, sentido, formato, nbuf, bytes);
        return r;
    }
};

}  // namespace

std::shared_ptr<WaveBackend> wave_backend() {
    static auto sistema = std::make_shared<Alsa>();
    return sistema;
}

}  // namespace corvane::platform
