/*
 * FakeWave::Estado holds the scripted failures, the simulated clock and the logs under one mutex,
 * shared with every FakeDevice it opens. Each device also shares its Disp with Estado, as `actual`
 * while it is the newest one opened. The owner queues buffers through anadir (capture) or escribir
 * (playback). avanzar moves the clock and, for the current device only, fills queued capture
 * buffers in order or finishes playback buffers whose end has passed. Opening another device
 * replaces `actual`, so an older device no longer advances.
 */
#include "platform/fake/wave_fake.h"

#include <algorithm>

namespace corvane::platform {

namespace {

using std::chrono::microseconds;

constexpr int CERRADO = 5;  // the code a closed device gives, as winmm's invalid handle

// longitud is the playback length last written (the full size at first); grabados is the byte
// count a filled capture buffer reports; fin is the simulated time its playback ends.
struct Buf {
    std::vector<std::uint8_t> datos;
    std::size_t longitud = 0;
    std::size_t grabados = 0;
    bool hecho = false;
    microseconds fin{0};
};

struct Disp {
    // Nonzero once perder has named this device; it wins over a scripted refusal in anadir.
    int perdido = 0;
    WaveDirection sentido;
    WaveFormat formato;
    std::vector<Buf> bufs;
    std::deque<std::size_t> cola;
    bool abierto = true;
    bool grabando = false;
    microseconds acumulado{0};   // capture: time towards the next buffer
    microseconds fin_ultimo{0};  // playback: when the last written buffer ends

    // The rate is floored at 1 byte per second, so a zero-rate format cannot divide by zero.
    // Example: 960 bytes at 16000 bytes per second gives 60000 µs.
    microseconds duracion(std::size_t bytes) const {
        auto bps = std::max(1u, formato.bytes_por_segundo());
        return microseconds(static_cast<std::int64_t>(bytes) * 1000000 / bps);
    }
};

}  // namespace

struct FakeWave::Estado {
    mutable std::mutex m;
    std::vector<WaveDeviceEntry> micros{{-1, "Predeterminado"}, {0, "Micro de prueba"}};
    std::vector<WaveDeviceEntry> altavoces{{-1, "Predeterminado"}, {0, "Altavoz de prueba"}};
    // Zero means no scripted failure, here and in the two fields below.
    int fallo_apertura = 0;
    std::size_t escrituras_fallidas = 0;
    int codigo_escritura = 0;
    int rechazo_anadir = 0;
    std::deque<std::size_t> grabados;
    Generador generador = [](std::span<std::uint8_t> d, std::size_t n) {
        std::fill(d.begin(), d.end(), static_cast<std::uint8_t>(n & 0xff));
    };
    std::size_t llenados = 0;
    std::size_t perdidos = 0;
    microseconds ahora{0};
    std::shared_ptr<Disp> actual;
    std::vector<Apertura> aperturas;
    std::vector<Escritura> escrituras;
    std::vector<Captura> capturas;
    std::vector<std::string> llamadas;

    // An explicit count from completar wins and leaves the scripted counts queued. Otherwise the
    // next count in grabados is taken, and once that queue is empty the full size. Example: with
    // grabados {100} and 960-byte buffers, the first fill reports 100 and later ones 960.
    void llenar(Disp& d, std::size_t i, std::optional<std::size_t> bytes) {
        Buf& b = d.bufs[i];
        capturas.push_back({llenados, ahora});
        generador(b.datos, llenados++);
        std::size_t n = b.datos.size();
        if (bytes) {
            n = *bytes;
        } else if (!grabados.empty()) {
            n = grabados.front();
            grabados.pop_front();
        }
        b.grabados = n;
        b.hecho = true;
    }
};

namespace {

class FakeDevice : public WaveDevice {
public:
    using Estado = FakeWave::Estado;

    FakeDevice(std::shared_ptr<Estado> e, std::shared_ptr<Disp> d) : e_(std::move(e)), d_(std::move(d)) {}
    ~FakeDevice() override { cerrar(); }

    std::size_t buffers() const override { return d_->bufs.size(); }
    std::span<std::uint8_t> datos(std::size_t i) override { return d_->bufs[i].datos; }

    std::size_t longitud(std::size_t i) const override {
        std::lock_guard l(e_->m);
        return d_->bufs[i].longitud;
    }
    std::size_t grabados(std::size_t i) const override {
        std::lock_guard l(e_->m);
        return d_->bufs[i].grabados;
    }
    bool hecho(std::size_t i) override {
        std::lock_guard l(e_->m);
        return d_->bufs[i].hecho;
    }
    void marcar_hecho(std::size_t i, bool hecho) override {
        std::lock_guard l(e_->m);
        d_->bufs[i].hecho = hecho;
    }

    // Checks run in order: closed, then lost, then a scripted refusal. A refused buffer keeps its
    // hecho and grabados; an accepted one is reset and joins the fill queue.
    int anadir(std::size_t i) override {
        std::lock_guard l(e_->m);
        e_->llamadas.push_back("anadir " + std::to_string(i));
        if (!d_->abierto) return CERRADO;
        if (d_->perdido) return d_->perdido;
        if (e_->rechazo_anadir) return e_->rechazo_anadir;
        d_->bufs[i].hecho = false;
        d_->bufs[i].grabados = 0;
        d_->cola.push_back(i);
        return 0;
    }

    // Only sets grabando; avanzar fills capture buffers only while it is set.
    int iniciar() override {
        std::lock_guard l(e_->m);
        e_->llamadas.push_back("iniciar");
        if (!d_->abierto) return CERRADO;
        d_->grabando = true;
        return 0;
    }

    int detener() override {
        std::lock_guard l(e_->m);
        e_->llamadas.push_back("detener");
        if (!d_->abierto) return CERRADO;
        d_->grabando = false;
        return 0;
    }

    // Each scripted failure is used up by one call and leaves the buffer untouched. Otherwise
    // playback starts at the later of now and the last queued end, so buffers play back to back.
    // Example: at time 0, two 960-byte writes at 16000 B/s start at 0 and 60000 µs.
    int escribir(std::size_t i, std::size_t longitud) override {
        std::lock_guard l(e_->m);
        e_->llamadas.push_back("escribir " + std::to_string(i) + " " + std::to_string(longitud));
        if (!d_->abierto) return CERRADO;
        if (e_->escrituras_fallidas > 0) {
            --e_->escrituras_fallidas;
            return e_->codigo_escritura;
        }
        Buf& b = d_->bufs[i];
        b.longitud = std::min(longitud, b.datos.size());
        b.hecho = false;
        const microseconds inicio = std::max(d_->fin_ultimo, e_->ahora);
        d_->fin_ultimo = inicio + d_->duracion(b.longitud);
        b.fin = d_->fin_ultimo;
        d_->cola.push_back(i);
        e_->escrituras.push_back(
            {i, {b.datos.begin(), b.datos.begin() + static_cast<long>(b.longitud)}, e_->ahora, inicio});
        return 0;
    }

    // Resetting fin_ultimo to now makes the next write start at once instead of after the
    // cancelled buffers.
    int reiniciar() override {
        std::lock_guard l(e_->m);
        e_->llamadas.push_back("reiniciar");
        if (!d_->abierto) return CERRADO;
        for (std::size_t i : d_->cola) d_->bufs[i].hecho = true;
        d_->cola.clear();
        d_->grabando = false;
        d_->fin_ultimo = e_->ahora;
        return 0;
    }

    // Only the first call is logged and has effect; the destructor calls it too.
    void cerrar() override {
        std::lock_guard l(e_->m);
        if (!d_->abierto) return;
        e_->llamadas.push_back("cerrar");
        d_->abierto = false;
    }

    int fallo() override {
        std::lock_guard l(e_->m);
        return d_->perdido;
    }

    std::string describe(int codigo) const override { return "fake " + std::to_string(codigo); }

private:
    std::shared_ptr<Estado> e_;
    std::shared_ptr<Disp> d_;
};

}  // namespace

FakeWave::FakeWave() : e_(std::make_shared<Estado>()) {}
FakeWave::~FakeWave() = default;

std::vector<WaveDeviceEntry> FakeWave::listar(WaveDirection sentido) {
    std::lock_guard l(e_->m);
    return sentido == WaveDirection::captura ? e_->micros : e_->altavoces;
}

// Every attempt is logged, whether or not it succeeds. A non-negative index missing from the list
// fails with code 2; otherwise the scripted code decides, 0 meaning success.
WaveOpen FakeWave::abrir(WaveDirection sentido, const WaveFormat& formato, int indice, std::size_t nbuf,
                         std::size_t bytes) {
    std::lock_guard l(e_->m);
    e_->aperturas.push_back({sentido, indice, indice < 0, formato, nbuf, bytes});
    WaveOpen r;
    const auto& lista = sentido == WaveDirection::captura ? e_->micros : e_->altavoces;
    bool existe =
        indice < 0 || std::any_of(lista.begin(), lista.end(), [&](auto& d) { return d.first == indice; });
    int codigo = existe ? e_->fallo_apertura : 2;
    if (codigo != 0) {
        r.error = {codigo, "fake " + std::to_string(codigo)};
        return r;
    }
    auto d = std::make_shared<Disp>();
    d->sentido = sentido;
    d->formato = formato;
    d->bufs.resize(nbuf);
    for (Buf& b : d->bufs) {
        b.datos.assign(bytes, 0);
        b.longitud = bytes;
    }
    d->fin_ultimo = e_->ahora;
    // The new device becomes the one that perder, completar and avanzar act on.
    e_->actual = d;
    e_->llamadas.push_back("abrir");
    r.dispositivo = std::make_unique<FakeDevice>(e_, d);
    return r;
}

void FakeWave::poner_lista(WaveDirection sentido, std::vector<WaveDeviceEntry> lista) {
    std::lock_guard l(e_->m);
    (sentido == WaveDirection::captura ? e_->micros : e_->altavoces) = std::move(lista);
}

void FakeWave::fallar_apertura(int codigo) {
    std::lock_guard l(e_->m);
    e_->fallo_apertura = codigo;
}

void FakeWave::fallar_escrituras(std::size_t cuantas, int codigo) {
    std::lock_guard l(e_->m);
    e_->escrituras_fallidas = cuantas;
    e_->codigo_escritura = codigo;
}

void FakeWave::rechazar_anadidos(int codigo) {
    std::lock_guard l(e_->m);
    e_->rechazo_anadir = codigo;
}

void FakeWave::perder(int codigo) {
    std::lock_guard l(e_->m);
    if (e_->actual) e_->actual->perdido = codigo;
}

void FakeWave::grabados(std::deque<std::size_t> bytes) {
    std::lock_guard l(e_->m);
    e_->grabados = std::move(bytes);
}

void FakeWave::generador(Generador g) {
    std::lock_guard l(e_->m);
    e_->generador = std::move(g);
}

// Ignored unless i is queued on the current, open device. It leaves the queue wherever it stands.
void FakeWave::completar(std::size_t i, std::size_t grabados) {
    std::lock_guard l(e_->m);
    auto& d = e_->actual;
    if (!d || !d->abierto) return;
    auto it = std::find(d->cola.begin(), d->cola.end(), i);
    if (it == d->cola.end()) return;
    d->cola.erase(it);
    e_->llenar(*d, i, grabados);
}

void FakeWave::avanzar(std::chrono::microseconds dt) {
    std::lock_guard l(e_->m);
    // The clock moves even when no device is open or the device is lost.
    e_->ahora += dt;
    auto& d = e_->actual;
    if (!d || !d->abierto || d->perdido) return;
    if (d->sentido == WaveDirection::captura) {
        if (!d->grabando) return;
        d->acumulado += dt;
        // Every buffer is taken to have the size of buffer 0. A zero duration returns here, since
        // it would keep the loop below from ever ending.
        auto dur = d->duracion(d->bufs.empty() ? 0 : d->bufs[0].datos.size());
        if (dur.count() <= 0) return;
        // Each whole duration fills the front queued buffer, or counts as lost when none is
        // queued; the remainder carries over. Example: with 60000 µs buffers, advancing 130000 µs
        // fills two and keeps 10000 µs.
        while (d->acumulado >= dur) {
            d->acumulado -= dur;
            if (d->cola.empty()) {
                ++e_->perdidos;
                continue;
            }
            std::size_t i = d->cola.front();
            d->cola.pop_front();
            e_->llenar(*d, i, std::nullopt);
        }
    } else {
        // Stops at the first buffer not yet ended, so buffers finish strictly in queue order.
        while (!d->cola.empty() && d->bufs[d->cola.front()].fin <= e_->ahora) {
            d->bufs[d->cola.front()].hecho = true;
            d->cola.pop_front();
        }
    }
}

std::chrono::microseconds FakeWave::ahora() const {
    std::lock_guard l(e_->m);
    return e_->ahora;
}

std::vector<FakeWave::Apertura> FakeWave::aperturas() const {
    std::lock_guard l(e_->m);
    return e_->aperturas;
}

std::vector<FakeWave::Escritura> FakeWave::escrituras() const {
    std::lock_guard l(e_->m);
    return e_->escrituras;
}

std::vector<FakeWave::Captura> FakeWave::capturas() const {
    std::lock_guard l(e_->m);
    return e_->capturas;
}

std::vector<std::string> FakeWave::llamadas() const {
    std::lock_guard l(e_->m);
    return e_->llamadas;
}

std::size_t FakeWave::en_cola() const {
    std::lock_guard l(e_->m);
    // Only the current device is counted; zero before any device opens.
    return e_->actual ? e_->actual->cola.size() : 0;
}

std::size_t FakeWave::perdidos() const {
    std::lock_guard l(e_->m);
    return e_->perdidos;
}

bool FakeWave::abierto() const {
    std::lock_guard l(e_->m);
    return e_->actual && e_->actual->abierto;
}

}  // namespace corvane::platform
