/*
 * Simulates wave devices on a clock, either injected or steady_clock. WaveArchivo offers a capture
 * device that plays a WAV file as the microphone, converted once at open to mono 16-bit at the
 * requested rate. WaveNula offers a playback device that discards sound while counting bytes and,
 * on request, keeping a copy. Both hand out a DispositivoRitmo, which holds the buffers, the queue
 * of buffers given to the device and the timing. Its state advances only in actualiza, reached
 * from hecho and escribir, so nothing happens between calls. Data shared with the owner (end flag,
 * end callback, byte counter, copy) sit behind shared_ptr so each side can outlive the other.
 */
#include "core/sonido/wave_headless.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <new>
#include <string>
#include <vector>

#include "core/sonido/remuestreo.h"
#include "core/sonido/wav.h"
#include "platform/sistema.h"

namespace corvane {

// The mutex guards activa and bytes; WaveNula and every playback device it opens share one Copia.
struct WaveNula::Copia {
    std::mutex m;
    bool activa = false;
    std::vector<std::uint8_t> bytes;
};

namespace {

using platform::WaveDirection;
using std::chrono::nanoseconds;

constexpr int CERRADO = 5;  // as winmm's invalid handle
constexpr int SIN_DISPOSITIVO = 2;
// Longer than any transmission; bounds the memory the converted file takes.
constexpr double MAX_SEGUNDOS = 600.0;

// An empty clock is replaced by steady_clock time in nanoseconds.
RelojWave reloj_o_sistema(RelojWave r) {
    if (r) return r;
    return [] {
        return std::chrono::duration_cast<nanoseconds>(std::chrono::steady_clock::now().time_since_epoch());
    };
}

platform::WaveOpen falla(int codigo, std::string texto) {
    platform::WaveOpen r;
    r.error = {codigo, std::move(texto)};
    return r;
}

// One device on the real-time clock. Capture: the queued buffers are filled
// from `fuente` in order, one buffer's duration apart from the start, and a
// buffer falls due with none queued loses that stretch of sound as a real
// device would. Playback: a written buffer is done one duration after the
// end of the one before it (or after now, when the device ran dry).
class DispositivoRitmo : public platform::WaveDevice {
public:
    // longitud is the bytes to play, grabados the bytes captured, and fin the playback end time.
    struct Buf {
        std::vector<std::uint8_t> datos;
        std::size_t longitud = 0;
        std::size_t grabados = 0;
        bool hecho = false;
        nanoseconds fin{0};
    };

    DispositivoRitmo(WaveDirection sentido, const platform::WaveFormat& formato, std::size_t nbuf,
                     std::size_t bytes, RelojWave reloj)
        : sentido_(sentido), formato_(formato), reloj_(std::move(reloj)), bufs_(nbuf) {
        for (Buf& b : bufs_) {
            b.datos.assign(bytes, 0);
            b.longitud = bytes;
        }
        // duracion divides by formato_.bytes_por_segundo(): at 16000 bytes per second a 480-byte
        // buffer lasts 30 ms.
        duracion_ = duracion(bytes);
    }
    ~DispositivoRitmo() override { cerrar(); }

    // Capture only.
    std::shared_ptr<const std::vector<std::int16_t>> fuente;
    std::function<void()> al_fin;
    std::shared_ptr<std::atomic<bool>> terminado;
    // Playback only.
    std::shared_ptr<std::atomic<std::uint64_t>> reproducidos;
    std::shared_ptr<WaveNula::Copia> copia;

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

    // The device is moved on first so a buffer whose time has passed reads as done. The end notice
    // runs after the lock is released, so a callback that calls back into the device does not try
    // to take m_ while it is held.
    bool hecho(std::size_t i) override {
        std::function<void()> aviso;
        bool r;
        {
            std::lock_guard l(m_);
            aviso = actualiza();
            r = bufs_[i].hecho;
        }
        if (aviso) aviso();
        return r;
    }

    void marcar_hecho(std::size_t i, bool hecho) override {
        std::lock_guard l(m_);
        bufs_[i].hecho = hecho;
    }

    int anadir(std::size_t i) override {
        std::lock_guard l(m_);
        if (!abierto_) return CERRADO;
        bufs_[i].hecho = false;
        // Cleared so that a reused buffer reads as empty until its slot falls due.
        bufs_[i].grabados = 0;
        cola_.push_back(i);
        return 0;
    }

    int iniciar() override {
        std::lock_guard l(m_);
        if (!abierto_) return CERRADO;
        if (!grabando_) {
            // Going on after a stop does not make up for the pause.
            inicio_ = reloj_() - duracion_ * static_cast<std::int64_t>(entregados_);
            grabando_ = true;
        }
        return 0;
    }

    int detener() override {
        std::lock_guard l(m_);
        if (!abierto_) return CERRADO;
        grabando_ = false;
        return 0;
    }

    int escribir(std::size_t i, std::size_t longitud) override {
        std::lock_guard l(m_);
        if (!abierto_) return CERRADO;
        // For playback actualiza never yields a notice, so its result can be dropped.
        actualiza();
        Buf& b = bufs_[i];
        b.longitud = std::min(longitud, b.datos.size());
        b.hecho = false;
        // If the device ran dry, the buffer starts now: the last one ended at 100 ms, it is now
        // 120 ms, so 30 ms of sound ends at 150 ms. Bytes are counted when written, not when their
        // time ends.
        fin_ultimo_ = std::max(fin_ultimo_, reloj_()) + duracion(b.longitud);
        b.fin = fin_ultimo_;
        cola_.push_back(i);
        if (reproducidos) *reproducidos += b.longitud;
        if (copia) {
            std::lock_guard c(copia->m);
            if (copia->activa)
                copia->bytes.insert(copia->bytes.end(), b.datos.begin(),
                                    b.datos.begin() + static_cast<std::ptrdiff_t>(b.longitud));
        }
        return 0;
    }

    int reiniciar() override {
        std::lock_guard l(m_);
        if (!abierto_) return CERRADO;
        // Every queued buffer is handed back as done; capture buffers come back empty.
        for (std::size_t i : cola_) {
            bufs_[i].hecho = true;
            if (sentido_ == WaveDirection::captura) bufs_[i].grabados = 0;
        }
        cola_.clear();
        grabando_ = false;
        // The next write starts from now rather than after the buffers just dropped. entregados_
        // stays, so capture resumes at the same point in the file.
        fin_ultimo_ = reloj_();
        return 0;
    }

    void cerrar() override {
        std::lock_guard l(m_);
        // Later calls return CERRADO and actualiza does nothing.
        abierto_ = false;
    }

private:
    nanoseconds duracion(std::size_t bytes) const {
        // Kept at least 1 so a zero byte rate cannot divide by zero.
        const auto bps = std::max(1u, formato_.bytes_por_segundo());
        return nanoseconds(static_cast<std::int64_t>(bytes) * 1000000000 / bps);
    }

    // Moves the device on to now; gives the end-of-file notice to be made
    // once the lock is let go.
    std::function<void()> actualiza() {
        std::function<void()> aviso;
        if (!abierto_) return aviso;
        const nanoseconds ahora = reloj_();
        if (sentido_ == WaveDirection::reproduccion) {
            // Playback buffers finish in queue order once their end time has passed.
            while (!cola_.empty() && bufs_[cola_.front()].fin <= ahora) {
                bufs_[cola_.front()].hecho = true;
                cola_.pop_front();
            }
            return aviso;
        }
        // A zero duration would make every slot fall due at once, without end.
        if (!grabando_ || duracion_.count() <= 0) return aviso;
        // Two bytes per mono 16-bit sample.
        const std::size_t muestras = bufs_.empty() ? 0 : bufs_[0].datos.size() / 2;
        // Slot k ends at inicio_ + (k + 1)·duracion_. With 30 ms slots and 100 ms elapsed, slots
        // 0, 1 and 2 are delivered and slot 3 waits for 120 ms.
        while (inicio_ + duracion_ * static_cast<std::int64_t>(entregados_ + 1) <= ahora) {
            const std::size_t desde = entregados_ * muestras;
            // With no buffer queued, the slot's samples are lost, but entregados_ still moves the
            // file position on.
            if (!cola_.empty()) {
                Buf& b = bufs_[cola_.front()];
                cola_.pop_front();
                llena(b, desde, muestras);
            }
            ++entregados_;
            const std::size_t total = fuente ? fuente->size() : 0;
            // Silence (no file) never ends.
            if (!avisado_ && fuente && desde >= total) {
                avisado_ = true;
                if (terminado) *terminado = true;
                aviso = al_fin;
            }
        }
        return aviso;
    }

    void llena(Buf& b, std::size_t desde, std::size_t muestras) {
        const std::size_t total = fuente ? fuente->size() : 0;
        for (std::size_t k = 0; k < muestras; ++k) {
            // Samples past the end of the file come out as zeros.
            const std::int16_t s = desde + k < total ? (*fuente)[desde + k] : 0;
            const auto u = static_cast<std::uint16_t>(s);
            b.datos[2 * k] = static_cast<std::uint8_t>(u & 0xFF);
            b.datos[2 * k + 1] = static_cast<std::uint8_t>(u >> 8);
        }
        b.grabados = muestras * 2;
        b.hecho = true;
    }

    const WaveDirection sentido_;
    const platform::WaveFormat formato_;
    const RelojWave reloj_;
    mutable std::mutex m_;
    std::vector<Buf> bufs_;
    // Indices of the buffers given to the device, in the order they will be filled or finished.
    std::deque<std::size_t> cola_;
    nanoseconds duracion_{0};
    bool abierto_ = true;
    bool grabando_ = false;
    nanoseconds inicio_{0};
    // Capture slots elapsed since the first start; with inicio_ it fixes each slot's due time and
    // its position in the file.
    std::size_t entregados_ = 0;
    bool avisado_ = false;
    nanoseconds fin_ultimo_{0};
};

}  // namespace

struct WaveArchivo::Estado {
    mutable std::mutex m;
    std::filesystem::path archivo;
    std::function<void()> al_terminar;
    RelojWave reloj;
    // Replaced at each abrir, so terminado() reports on the device opened last.
    std::shared_ptr<std::atomic<bool>> terminado = std::make_shared<std::atomic<bool>>(false);
};

WaveArchivo::WaveArchivo(std::filesystem::path archivo, RelojWave reloj) : e_(std::make_shared<Estado>()) {
    e_->archivo = std::move(archivo);
    e_->reloj = reloj_o_sistema(std::move(reloj));
}

WaveArchivo::~WaveArchivo() = default;

void WaveArchivo::pon_archivo(std::filesystem::path archivo) {
    std::lock_guard l(e_->m);
    // Takes effect at the next abrir; a device already open keeps its samples.
    e_->archivo = std::move(archivo);
}

std::filesystem::path WaveArchivo::archivo() const {
    std::lock_guard l(e_->m);
    return e_->archivo;
}

void WaveArchivo::al_terminar(std::function<void()> aviso) {
    std::lock_guard l(e_->m);
    e_->al_terminar = std::move(aviso);
}

bool WaveArchivo::terminado() const {
    std::lock_guard l(e_->m);
    return *e_->terminado;
}

std::vector<platform::WaveDeviceEntry> WaveArchivo::listar(WaveDirection sentido) {
    // A single entry with id -1 in each direction.
    if (sentido == WaveDirection::captura) return {{-1, "Archivo WAV"}};
    return {{-1, "Predeterminado"}};
}

platform::WaveOpen WaveArchivo::abrir(WaveDirection sentido, const platform::WaveFormat& formato, int,
                                      std::size_t nbuf, std::size_t bytes) {
    // Only capture at mono 16-bit is served, the format the samples are converted to below.
    if (sentido != WaveDirection::captura)
        return falla(SIN_DISPOSITIVO, "el archivo WAV solo sirve de micrófono");
    if (formato.canales != 1 || formato.bits != 16 || formato.rate == 0)
        return falla(SIN_DISPOSITIVO, "formato no admitido: se capta en mono de 16 bits");
    std::filesystem::path archivo;
    std::function<void()> aviso;
    RelojWave reloj;
    {
        // Settings are copied under the lock; the file is then read and converted without holding
        // it.
        std::lock_guard l(e_->m);
        archivo = e_->archivo;
        aviso = e_->al_terminar;
        reloj = e_->reloj;
    }
    std::shared_ptr<std::vector<std::int16_t>> muestras;
    // An empty path leaves fuente null, and the device captures silence that never ends.
    if (!archivo.empty()) {
        muestras = std::make_shared<std::vector<std::int16_t>>();
        WavReader wav;
        const std::string nombre = platform::ruta_utf8(archivo.filename());
        if (!wav.read(archivo)) return falla(SIN_DISPOSITIVO, nombre + ": " + wav.error);
        // A 44100 Hz file of 30,000,000 frames lasts about 680 s and is refused.
        if (wav.rate <= 0 || double(wav.frames()) / wav.rate > MAX_SEGUNDOS)
            return falla(SIN_DISPOSITIVO,
                         nombre + ": dura más de " + std::to_string(int(MAX_SEGUNDOS / 60)) + " minutos");
        try {
            *muestras = a_48k_mono(wav.samples, wav.channels, wav.rate);
            // a_48k_mono already gives 48 kHz, so only another rate goes through remuestrea,
            // rounded and clamped back to 16 bits.
            if (formato.rate != 48000) {
                std::vector<float> x(muestras->begin(), muestras->end());
                std::vector<float> y = remuestrea(x, 48000, static_cast<int>(formato.rate));
                muestras->resize(y.size());
                for (std::size_t i = 0; i < y.size(); ++i)
                    (*muestras)[i] =
                        static_cast<std::int16_t>(std::clamp(std::lround(y[i]), -32768L, 32767L));
            }
        } catch (const std::bad_alloc&) {
            return falla(SIN_DISPOSITIVO, nombre + ": no hay memoria para convertirlo");
        }
    }
    // A fresh flag per open, so an earlier device reaching its end does not mark this one as
    // finished.
    auto terminado = std::make_shared<std::atomic<bool>>(false);
    {
        std::lock_guard l(e_->m);
        e_->terminado = terminado;
    }
    auto d =
        std::make_unique<DispositivoRitmo>(sentido, formato, std::max<std::size_t>(nbuf, 1), bytes, reloj);
    d->fuente = std::move(muestras);
    d->al_fin = std::move(aviso);
    d->terminado = std::move(terminado);
    platform::WaveOpen r;
    r.dispositivo = std::move(d);
    return r;
}

WaveNula::WaveNula(RelojWave reloj)
    : reloj_(reloj_o_sistema(std::move(reloj))),
      bytes_(std::make_shared<std::atomic<std::uint64_t>>(0)),
      copia_(std::make_shared<Copia>()) {}

WaveNula::~WaveNula() = default;

std::uint64_t WaveNula::bytes_reproducidos() const {
    // Counts the bytes written to every device this object has opened.
    return *bytes_;
}

void WaveNula::conserva() {
    std::lock_guard l(copia_->m);
    // Bytes written after this call are appended to the copy.
    copia_->activa = true;
}

std::vector<std::uint8_t> WaveNula::conservado() const {
    std::lock_guard l(copia_->m);
    // A copy, taken under the lock, while devices may still be appending.
    return copia_->bytes;
}

std::vector<platform::WaveDeviceEntry> WaveNula::listar(WaveDirection sentido) {
    if (sentido == WaveDirection::reproduccion) return {{-1, "Salida nula"}};
    return {{-1, "Predeterminado"}};
}

platform::WaveOpen WaveNula::abrir(WaveDirection sentido, const platform::WaveFormat& formato, int,
                                   std::size_t nbuf, std::size_t bytes) {
    // Any playback format is accepted; it only sets how long each buffer lasts.
    if (sentido != WaveDirection::reproduccion)
        return falla(SIN_DISPOSITIVO, "la salida nula no capta sonido");
    auto d =
        std::make_unique<DispositivoRitmo>(sentido, formato, std::max<std::size_t>(nbuf, 1), bytes, reloj_);
    d->reproducidos = bytes_;
    d->copia = copia_;
    platform::WaveOpen r;
    r.dispositivo = std::move(d);
    return r;
}

}  // namespace corvane
