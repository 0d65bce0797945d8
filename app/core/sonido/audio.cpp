#include "core/sonido/audio.h"

#include <algorithm>
#include <chrono>
#include <optional>

#include "core/comun/diagnostico.h"
#include "platform/sistema.h"
#include "platform/tono.h"

namespace corvane {

using namespace std::chrono_literals;
using platform::WaveDevice;
using platform::WaveDirection;

namespace {

// Both stops wait this long for their thread and then go on without it.
constexpr auto ESPERA_HILO = 600ms;
constexpr auto SONDEO_CAPTURA = 4ms;
constexpr auto SONDEO_PREBUFFER = 8ms;
constexpr auto SONDEO_LIBRE = 4ms;
// Buffers the device still has to play when the frames gathered since the
// last hand-over follow without waiting for a whole prebuffer.
constexpr std::size_t RESERVA = 4;

platform::WaveFormat _fmt(int rate, int canales = 1, int bits = 16) {
    return {static_cast<unsigned>(rate), static_cast<unsigned>(canales), static_cast<unsigned>(bits)};
}

std::size_t contar(int n) {
    return static_cast<std::size_t>(std::max(n, 1));
}

}  // namespace

std::vector<platform::WaveDeviceEntry> listar_micros(const std::shared_ptr<platform::WaveBackend>& backend) {
    return backend->listar(WaveDirection::captura);
}

std::vector<platform::WaveDeviceEntry> listar_altavoces(
    const std::shared_ptr<platform::WaveBackend>& backend) {
    return backend->listar(WaveDirection::reproduccion);
}

namespace detail {

HiloAcotado::~HiloAcotado() {
    if (hilo_.joinable()) hilo_.detach();
}

void HiloAcotado::lanzar(std::function<void()> cuerpo) {
    std::promise<void> listo;
    fin_ = listo.get_future();
    hilo_ = std::thread([cuerpo = std::move(cuerpo), listo = std::move(listo)]() mutable {
        cuerpo();
        listo.set_value();
    });
}

void HiloAcotado::esperar(std::chrono::milliseconds limite) {
    if (!hilo_.joinable()) return;
    if (fin_.wait_for(limite) == std::future_status::ready)
        hilo_.join();
    else
        hilo_.detach();
}

}  // namespace detail

struct MicIn::Corrida {
    std::atomic<bool> running{true};
    std::atomic<bool> perdido{false};
    std::shared_ptr<WaveDevice> dev;
};

namespace {

// The driver gives no notice: buffers are polled, always in ring order, so a
// later buffer that is already done waits for the ones before it.
void bucle_captura(MicIn::Corrida& c, const MicIn::OnFrame& on_frame, const MicIn::OnPerdido& on_perdido) {
    WaveDevice& d = *c.dev;
    const std::size_t n = d.buffers();
    std::size_t i = 0;
    // A lost device ends the delivery: a buffer that cannot go back to it
    // would otherwise be found done again at once, and delivered again and
    // again without any pause.
    auto pierde = [&](int codigo) {
        c.perdido = true;
        if (!c.running) return;
        try {
            if (on_perdido) on_perdido("se perdió el micrófono (" + d.describe(codigo) + ")");
        } catch (...) {
            anota_fallo("mic.perdido");
        }
    };
    while (c.running) {
        if (!d.hecho(i)) {
            if (int e = d.fallo(); e != 0) {
                pierde(e);
                return;
            }
            std::this_thread::sleep_for(SONDEO_CAPTURA);
            continue;
        }
        // A stop's reset hands the queued buffers back with nothing new in them.
        if (!c.running) break;
        auto datos = d.datos(i);
        std::size_t bytes = d.grabados(i);
        if (bytes == 0) bytes = d.longitud(i);
        bytes = std::min(bytes, datos.size());
        try {
            on_frame(Pcm(datos.begin(), datos.begin() + static_cast<std::ptrdiff_t>(bytes)));
        } catch (...) {
            // The owner's failure must not stop the capture.
            anota_fallo("mic.trama");
        }
        if (!c.running) break;
        if (int e = d.anadir(i); e != 0) {
            pierde(e);
            return;
        }
        i = (i + 1) % n;
    }
}

}  // namespace

MicIn::MicIn(OnFrame on_frame, int rate, int frame, int dev, int nbuf,
             std::shared_ptr<platform::WaveBackend> backend)
    : rate(rate),
      frame(frame),
      dev(dev),
      nbuf(nbuf),
      on_frame_(std::move(on_frame)),
      backend_(std::move(backend)) {}

MicIn::~MicIn() {
    stop();
}

bool MicIn::running() const {
    return corrida_ && corrida_->running;
}

bool MicIn::perdido() const {
    return corrida_ && corrida_->perdido;
}

bool MicIn::start() {
    if (running()) return true;
    auto r = backend_->abrir(WaveDirection::captura, _fmt(rate), dev, contar(nbuf), contar(frame) * 2);
    if (!r.dispositivo) {
        error = "no se pudo abrir el microfono (" + r.error.texto + ")";
        return false;
    }
    auto c = std::make_shared<Corrida>();
    c->dev = std::move(r.dispositivo);
    for (std::size_t i = 0; i < c->dev->buffers(); ++i) c->dev->anadir(i);
    c->dev->iniciar();
    corrida_ = c;
    hilo_.lanzar([c, on_frame = on_frame_, on_perdido = on_perdido_] {
        platform::nombrar_hilo("mic-in");
        bucle_captura(*c, on_frame, on_perdido);
    });
    return true;
}

void MicIn::stop() {
    if (!running()) return;
    auto c = std::move(corrida_);
    c->running = false;
    // The device is stopped before the wait: that returns the buffer being
    // filled, so the thread is not left polling a buffer that never fills.
    c->dev->detener();
    c->dev->reiniciar();
    hilo_.esperar(ESPERA_HILO);
    c->dev->cerrar();
}

struct SpeakerOut::Cola {
    mutable std::mutex m;
    std::deque<Pcm> frames;
    // The end of a reception: play out what is queued without the prebuffer;
    // cleared when the queue runs dry.
    bool apurar = false;
};

struct SpeakerOut::Corrida {
    std::atomic<bool> running{true};
    std::atomic<bool> sonando{false};
    std::shared_ptr<WaveDevice> dev;
};

namespace {

// Lowest-numbered free buffer; a done buffer is a free one.
std::optional<std::size_t> _libre(WaveDevice& d) {
    for (std::size_t i = 0; i < d.buffers(); ++i)
        if (d.hecho(i)) return i;
    return std::nullopt;
}

// Buffers handed to the device and not yet played.
std::size_t sostenidos(WaveDevice& d) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < d.buffers(); ++i)
        if (!d.hecho(i)) ++n;
    return n;
}

// The jitter buffer. No pacing here: the device's clock paces the sound, and
// frames go over as fast as buffers come free. Whenever the queue runs dry it
// gathers `prebuffer` frames again and hands them over in one go; but while
// the device still plays what it was given, what has come since goes over
// once the device is down to its last RESERVA buffers (until then it stays
// in the queue, where a flush still drops it). So the prebuffer is gathered
// again only after the device has run dry: gathering it while the device
// played left the device silent whenever a prebuffer's last frame came late,
// and every such gap lengthened the rest of the reception.
void bucle_reproduccion(SpeakerOut::Corrida& c, SpeakerOut::Cola& cola, const std::atomic<bool>& muted,
                        std::size_t prebuffer, std::size_t max_bytes) {
    WaveDevice& d = *c.dev;
    bool sonando = false;
    while (c.running) {
        std::size_t n;
        bool apurar;
        {
            std::lock_guard l(cola.m);
            n = cola.frames.size();
            if (n == 0) cola.apurar = false;
            apurar = cola.apurar;
        }
        if (!sonando) {
            bool sigue = false;
            if (n > 0 && n < prebuffer && !apurar) {
                const std::size_t h = sostenidos(d);
                sigue = h > 0 && h <= RESERVA;
            }
            if (n < prebuffer && !apurar && !sigue) {
                std::this_thread::sleep_for(SONDEO_PREBUFFER);
                continue;
            }
            sonando = true;
            c.sonando = true;
        }
        if (n == 0) {
            sonando = false;
            c.sonando = false;
            continue;
        }
        auto i = _libre(d);
        if (!i) {
            std::this_thread::sleep_for(SONDEO_LIBRE);
            continue;
        }
        Pcm f;
        {
            std::lock_guard l(cola.m);
            if (cola.frames.empty()) continue;  // flushed meanwhile
            f = std::move(cola.frames.front());
            cola.frames.pop_front();
        }
        // Silence keeps the timing: the frame is still written.
        if (muted) std::fill(f.begin(), f.end(), std::uint8_t{0});
        auto datos = d.datos(*i);
        std::size_t len = std::min({f.size(), max_bytes, datos.size()});
        std::copy_n(f.begin(), len, datos.begin());
        d.marcar_hecho(*i, false);
        if (d.escribir(*i, len) != 0)
            d.marcar_hecho(*i, true);  // the frame is lost; the buffer is free again
    }
    c.sonando = false;
}

}  // namespace

SpeakerOut::SpeakerOut(int rate, int frame, int dev, int nbuf, int prebuffer, int maxframes,
                       std::shared_ptr<platform::WaveBackend> backend)
    : rate(rate),
      frame(frame),
      dev(dev),
      nbuf(nbuf),
      prebuffer(prebuffer),
      maxframes(maxframes),
      backend_(std::move(backend)),
      cola_(std::make_shared<Cola>()),
      muted_(std::make_shared<std::atomic<bool>>(false)) {}

SpeakerOut::~SpeakerOut() {
    stop();
}

bool SpeakerOut::running() const {
    return corrida_ && corrida_->running;
}

bool SpeakerOut::sonando() const {
    return corrida_ && corrida_->sonando;
}

bool SpeakerOut::start() {
    if (running()) return true;
    auto r = backend_->abrir(WaveDirection::reproduccion, _fmt(rate), dev, contar(nbuf), contar(frame) * 2);
    if (!r.dispositivo) {
        error = "no se pudo abrir la salida de audio (" + r.error.texto + ")";
        return false;
    }
    auto c = std::make_shared<Corrida>();
    c->dev = std::move(r.dispositivo);
    for (std::size_t i = 0; i < c->dev->buffers(); ++i) c->dev->marcar_hecho(i, true);
    corrida_ = c;
    // A prebuffer below one frame would spin without ever sleeping.
    hilo_.lanzar([c, cola = cola_, muted = muted_, pre = contar(prebuffer), bytes = contar(frame) * 2] {
        platform::nombrar_hilo("spk-out");
        bucle_reproduccion(*c, *cola, *muted, pre, bytes);
    });
    return true;
}

void SpeakerOut::stop() {
    if (!running()) return;
    auto c = std::move(corrida_);
    c->running = false;
    // The thread may be handing a frame over: the device is reset only
    // after it has finished.
    hilo_.esperar(ESPERA_HILO);
    c->dev->reiniciar();
    c->dev->cerrar();
    flush();
}

void SpeakerOut::play(Pcm pcm) {
    std::lock_guard l(cola_->m);
    cola_->frames.push_back(std::move(pcm));
    while (cola_->frames.size() > static_cast<std::size_t>(std::max(maxframes, 0))) cola_->frames.pop_front();
}

void SpeakerOut::flush() {
    std::lock_guard l(cola_->m);
    cola_->frames.clear();
    cola_->apurar = false;
}

void SpeakerOut::fin_recepcion() {
    std::lock_guard l(cola_->m);
    cola_->apurar = !cola_->frames.empty();
}

std::size_t SpeakerOut::queued() const {
    std::lock_guard l(cola_->m);
    return cola_->frames.size();
}

const Melodia AVISO_SDS = {{1100, 90}, {0, 60}, {1500, 120}};
const Melodia TIMBRE = {{1200, 380}, {0, 120}, {1000, 380}, {0, 900}};
const Melodia SIRENA = {{950, 180}, {1400, 180}, {950, 180}, {1400, 180},
                        {950, 180}, {1400, 180}, {950, 180}, {1400, 180}};

void beep(int freq, int ms) {
    try {
        platform::tono(static_cast<unsigned>(std::max(freq, 0)), static_cast<unsigned>(std::max(ms, 0)));
    } catch (...) {
        // A tone is never worth a failure.
        anota_fallo("tono");
    }
}

void melodia(const Melodia& notas, const std::function<void(int, int)>& sonar) {
    for (auto [freq, ms] : notas) {
        if (freq == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(std::max(ms, 0)));
        else if (sonar)
            sonar(freq, ms);
        else
            beep(freq, ms);
    }
}

}  // namespace corvane
