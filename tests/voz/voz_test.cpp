// The voice path on the simulated wave devices, with the test codec library
// (its decoded samples show the bytes they came from and a call count), a
// countdown driven by a hand-moved clock and a tone sink that records what
// would have sounded. The signalling core stands in for the client: what it
// sends is collected instead of going to a socket.

#include "core/voz/voz.h"
#include "esperar.h"

#include <gtest/gtest.h>

#include <functional>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <map>
#include <thread>
#include <utility>

#include "core/sonido/wav.h"
#include "platform/biblioteca.h"
#include "platform/fake/wave_fake.h"
#include "platform/sistema.h"
#include "temp_dir.h"
#include "wav_prueba.h"
#include "wave_con_ganchos.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using platform::FakeWave;
using platform::WaveDirection;
using Textos = std::vector<std::string>;

using corvane::test::escribe_grabacion;
using corvane::test::esperar;

std::filesystem::path codec_de_prueba() {
    return platform::ruta_ejecutable().parent_path() / "codec_prueba" / archivo_codec();
}

// The signalling core with its outgoing items collected.
class SenalPrueba : public Senalizacion {
public:
    using Senalizacion::Senalizacion;
    void _envia(Saliente item) override {
        const std::string texto = item.binario ? std::string() : item.datos;
        {
            std::lock_guard l(m_);
            enviados_.push_back(std::move(item));
        }
        if (al_enviar) al_enviar(texto);
    }
    // Runs as each message leaves: the server's answer can come back at once.
    std::function<void(const std::string&)> al_enviar;
    Textos textos() {
        std::lock_guard l(m_);
        Textos r;
        for (const auto& s : enviados_)
            if (!s.binario) r.push_back(s.datos);
        return r;
    }
    std::vector<std::string> binarios() {
        std::lock_guard l(m_);
        std::vector<std::string> r;
        for (const auto& s : enviados_)
            if (s.binario) r.push_back(s.datos);
        return r;
    }
    void olvida() {
        std::lock_guard l(m_);
        enviados_.clear();
    }
    // Everything in the order it was handed over: texts as they are, each
    // binary message as "<bin>".
    Textos orden() {
        std::lock_guard l(m_);
        Textos r;
        for (const auto& e : enviados_) r.push_back(e.binario ? "<bin>" : e.datos);
        return r;
    }

private:
    std::mutex m_;
    std::vector<Saliente> enviados_;
};

// Tasks of the "network loop" on a clock that moves only when told; the
// same clock serves as the countdown's steady clock.
class Programador : public Reloj {
public:
    double epoch() const override { return 1.7e9 + monotono(); }
    double monotono() const override {
        std::lock_guard l(m_);
        return ahora_ms_ / 1000.0;
    }
    bool programa(std::function<void()> t, int ms) {
        std::lock_guard l(m_);
        tareas_.emplace(std::make_pair(ahora_ms_ + std::max(ms, 0), serie_++), std::move(t));
        return true;
    }
    // Moves the clock on, running every task that falls due, in order.
    void avanza(int64_t ms) {
        const int64_t fin = ahora_ms() + ms;
        for (;;) {
            std::function<void()> t;
            {
                std::lock_guard l(m_);
                auto it = tareas_.begin();
                if (it == tareas_.end() || it->first.first > fin) break;
                ahora_ms_ = std::max(ahora_ms_, it->first.first);
                t = std::move(it->second);
                tareas_.erase(it);
            }
            t();
        }
        std::lock_guard l(m_);
        ahora_ms_ = fin;
    }
    int64_t ahora_ms() const {
        std::lock_guard l(m_);
        return ahora_ms_;
    }
    size_t pendientes() const {
        std::lock_guard l(m_);
        return tareas_.size();
    }

private:
    mutable std::mutex m_;
    int64_t ahora_ms_ = 0;
    uint64_t serie_ = 0;
    std::map<std::pair<int64_t, uint64_t>, std::function<void()>> tareas_;
};

// A gate that a thread reaches and waits at until it is opened.
class Cerrojo {
public:
    void llega() {
        std::unique_lock l(m_);
        llegado_ = true;
        cv_.notify_all();
        cv_.wait(l, [&] { return abierto_; });
    }
    bool espera_llegada(std::chrono::milliseconds limite = std::chrono::seconds(5)) {
        std::unique_lock l(m_);
        return cv_.wait_for(l, limite, [&] { return llegado_; });
    }
    void abre() {
        std::lock_guard l(m_);
        abierto_ = true;
        cv_.notify_all();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool llegado_ = false, abierto_ = false;
};

// The voice hooks of the signalling with a gap around the call microphone's
// hooks: what the user-interface thread may do between the handler's change
// of the call record and the voice path taking its lock.
class HuecoEnGanchos : public VozSink {
public:
    explicit HuecoEnGanchos(std::unique_ptr<VozSink> v) : v_(std::move(v)) {}
    void abre_audio() override { v_->abre_audio(); }
    void limpia_audio() override { v_->limpia_audio(); }
    void audio_rx(std::string_view datos) override { v_->audio_rx(datos); }
    std::optional<GrabacionAbierta> recepcion_empieza(const Recepcion& rx) override {
        return v_->recepcion_empieza(rx);
    }
    void recepcion_termina(uint64_t serie) override { v_->recepcion_termina(serie); }
    void cierra_grabacion(bool aparte) override { v_->cierra_grabacion(aparte); }
    void abre_micro_llamada() override {
        hueco(antes_de_abrir);
        v_->abre_micro_llamada();
    }
    void cierra_micro() override {
        hueco(antes_de_cerrar);
        v_->cierra_micro();
        hueco(tras_cerrar);
    }
    // Each runs once.
    std::function<void()> antes_de_abrir, antes_de_cerrar, tras_cerrar;

private:
    static void hueco(std::function<void()>& f) {
        auto g = std::exchange(f, nullptr);
        if (g) g();
    }
    std::unique_ptr<VozSink> v_;
};

// What would have sounded: (Hz, ms) in order.
struct Tonos {
    std::mutex m;
    std::vector<std::pair<int, int>> sonados;
    void suena(int f, int ms) {
        std::lock_guard l(m);
        sonados.emplace_back(f, ms);
    }
    std::vector<std::pair<int, int>> lista() {
        std::lock_guard l(m);
        return sonados;
    }
    void limpia() {
        std::lock_guard l(m);
        sonados.clear();
    }
};

// The expected decoded frame of the test codec for `in`, the n-th call.
std::vector<int16_t> decodificada(const std::string& in, int n) {
    std::vector<int16_t> pcm(240);
    for (int i = 0; i < 238; ++i)
        pcm[i] = static_cast<int16_t>((i % 2 ? -1 : 1) * static_cast<uint8_t>(in[i % 18]) * 100);
    pcm[238] = 0;
    pcm[239] = static_cast<int16_t>(n);
    return pcm;
}

std::string bytes_de(int base, size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((base + 3 * i) % 200);
    return s;
}

std::vector<int16_t> muestras_de(const std::vector<uint8_t>& b) {
    std::vector<int16_t> r(b.size() / 2);
    for (size_t i = 0; i < r.size(); ++i) r[i] = static_cast<int16_t>(b[2 * i] | (b[2 * i + 1] << 8));
    return r;
}

Pcm pcm48(const std::vector<int16_t>& m) {
    Pcm p(m.size() * 2);
    for (size_t i = 0; i < m.size(); ++i) {
        auto u = static_cast<uint16_t>(m[i]);
        p[2 * i] = static_cast<uint8_t>(u & 0xFF);
        p[2 * i + 1] = static_cast<uint8_t>(u >> 8);
    }
    return p;
}

class VozTest : public ::testing::Test {
protected:
    void SetUp() override {
        lib = BibliotecaCodec::abrir(codec_de_prueba());
        ajustes.set("roger", false);
        ajustes.set("tot", 0);
        ajustes.set("grabar_modo", "off");
        haz_voz();
    }
    // The voice path goes while the signalling it reports to is whole.
    void TearDown() override {
        s.pon_voz(nullptr);
        voz.reset();
    }

    void haz_voz() {
        DependenciasVoz d;
        d.wave = [this](WaveDirection s) -> std::shared_ptr<platform::WaveBackend> {
            if (s == WaveDirection::captura) return mic;
            if (altavoz) return altavoz;
            return spk;
        };
        d.tono = [t = tonos](int f, int ms) { t->suena(f, ms); };
        d.codec = [this]() -> const BibliotecaCodec& {
            if (sin_codec) throw CodecError("no se encuentra la biblioteca");
            return *lib;
        };
        d.programa = [p = prog](std::function<void()> t, int ms) { return p->programa(std::move(t), ms); };
        d.reloj = prog;
        d.salida_wav = salida_wav;
        voz = std::make_shared<Voz>(s, ajustes, datos.path() / "grabaciones", d);
        s.pon_voz(Voz::sink(voz));
    }

    // A connection opened: the audio, then the state.
    void conecta() {
        s._abre_audio();
        s._set_estado(CONNECTED);
    }

    std::vector<Evento> eventos() { return s.eventos.drena(); }

    // Puts the gaps between the signalling and the voice path.
    HuecoEnGanchos& con_huecos() {
        auto h = std::make_unique<HuecoEnGanchos>(Voz::sink(voz));
        HuecoEnGanchos& r = *h;
        s.pon_voz(std::move(h));
        return r;
    }
    static Textos tipos(const std::vector<Evento>& ev) {
        Textos r;
        for (const auto& e : ev) r.push_back(e.tipo);
        return r;
    }
    static std::vector<Evento> de(const std::vector<Evento>& ev, const std::string& tipo) {
        std::vector<Evento> r;
        std::copy_if(ev.begin(), ev.end(), std::back_inserter(r),
                     [&](const Evento& e) { return e.tipo == tipo; });
        return r;
    }

    // A reception on `gssi` from `source` around `f`; the recording it made.
    std::vector<int16_t> recepcion(int64_t gssi, int64_t source, const std::function<void()>& f,
                                   std::filesystem::path* ruta = nullptr) {
        s._control(Json{{"t", "rx"}, {"on", true}, {"gssi", gssi}, {"source", source}}.dump());
        std::filesystem::path archivo;
        {
            std::lock_guard l(s.cerrojo_recepcion());
            archivo = voz->archivo_grabacion();
        }
        f();
        s._control(Json{{"t", "rx"}, {"on", false}}.dump());
        if (ruta) *ruta = archivo;
        if (archivo.empty()) return {};
        WavReader r;
        EXPECT_TRUE(r.read(archivo)) << r.error;
        EXPECT_EQ(r.rate, 8000);
        EXPECT_EQ(r.channels, 1);
        return r.samples;
    }

    test::TempDir datos;
    TablaAjustes ajustes;
    std::shared_ptr<FakeWave> mic = std::make_shared<FakeWave>();
    std::shared_ptr<FakeWave> spk = std::make_shared<FakeWave>();
    // When set, the speaker's devices come from here (over `spk`).
    std::shared_ptr<platform::WaveBackend> altavoz;
    std::shared_ptr<Tonos> tonos = std::make_shared<Tonos>();
    std::shared_ptr<Programador> prog = std::make_shared<Programador>();
    std::unique_ptr<BibliotecaCodec> lib;
    std::atomic<bool> sin_codec{false};
    // The recordings' file layer; real files when empty.
    Grabadora::FabricaSalida salida_wav;
    SenalPrueba s{prog};
    std::shared_ptr<Voz> voz;
};

// ---- receiving

TEST_F(VozTest, CadaTramaEnteraSeDecodificaEnOrdenYLoQueSobraSeIgnora) {
    ajustes.set("grabar_modo", "todo");
    ajustes.set("rx_gain", 1.0);
    conecta();
    struct Caso {
        size_t bytes;
        int tramas;
    };
    int llamadas = 0;
    for (Caso c : {Caso{18, 1}, Caso{36, 2}, Caso{40, 2}, Caso{17, 0}}) {
        const std::string msg = bytes_de(static_cast<int>(c.bytes), c.bytes);
        std::vector<std::vector<int16_t>> esperadas;
        double pico = 0;
        for (int k = 0; k < c.tramas; ++k) {
            esperadas.push_back(decodificada(msg.substr(18 * k, 18), ++llamadas));
            for (int16_t x : esperadas.back()) pico = std::max(pico, std::abs(x) / 32767.0);
        }
        auto grabado = recepcion(101, 2001, [&] {
            s.rx_nivel = 0.5;
            s._audio_rx(msg);
            EXPECT_DOUBLE_EQ(s.rx_nivel.load(), pico) << c.bytes;
        });
        ASSERT_EQ(grabado.size(), size_t(240 * c.tramas)) << c.bytes;
        for (int k = 0; k < c.tramas; ++k)
            EXPECT_TRUE(std::equal(esperadas[k].begin(), esperadas[k].end(), grabado.begin() + 240 * k))
                << c.bytes;
    }
}

TEST_F(VozTest, NivelDeRecepcionEsElMayorPicoDelMensaje) {
    conecta();
    ajustes.set("rx_gain", 1.0);
    std::string msg(36, '\0');
    msg[0] = 50;   // frame 1: peak 5000
    msg[18] = 90;  // frame 2: peak 9000
    recepcion(101, 2001, [&] {
        s._audio_rx(msg);
        EXPECT_NEAR(s.rx_nivel.load(), 9000 / 32767.0, 1e-9);
        s._audio_rx(std::string(17, '\x7f'));
        EXPECT_EQ(s.rx_nivel.load(), 0.0);
    });
    // Speech of no reception and no call moves no level.
    s._audio_rx(msg);
    EXPECT_EQ(s.rx_nivel.load(), 0.0);
}

// The network thread handles speech while the user-interface thread changes
// the monitor list, which ends the reception: once both are done the level
// is 0, whichever way they interleaved.
TEST_F(VozTest, ElNivelNoQuedaTrasUnCambioDeMonitor) {
    conecta();
    ajustes.set("rx_gain", 1.0);
    const std::string msg(4 * 18, '\x50');
    int fallos = 0;
    for (int i = 0; i < 300; ++i) {
        s._control(Json{{"t", "rx"}, {"on", true}, {"gssi", 101}, {"source", 2001}}.dump());
        std::atomic<bool> ya{false};
        std::thread ui([&] {
            while (!ya) {
            }
            s.send_monitor({102});
        });
        ya = true;
        s._audio_rx(msg);
        ui.join();
        ASSERT_FALSE(s.rx().has_value());
        if (s.rx_nivel.load() != 0.0) ++fallos;
    }
    EXPECT_EQ(fallos, 0);
}

// A message may hold up to 4 MiB of frames; only the first few are decoded.
TEST_F(VozTest, DeUnMensajeSoloSeDecodificanLasPrimerasTramas) {
    ajustes.set("grabar_modo", "todo");
    conecta();
    for (size_t tramas : {size_t{4}, size_t{5}, size_t{10}, size_t{1000}}) {
        auto g = recepcion(101, 2001, [&] { s._audio_rx(bytes_de(3, tramas * 18)); });
        EXPECT_EQ(g.size(), 240 * std::min(tramas, Voz::TRAMAS_POR_MENSAJE)) << tramas;
    }
}

// The tail of an over (fewer frames than the prebuffer) plays when its
// reception ends, not in front of the next one.
TEST_F(VozTest, ElFinDeUnaRecepcionTocaLoQueQuedaEnCola) {
    conecta();
    recepcion(101, 2001, [&] {
        s._audio_rx(bytes_de(1, 36));
        s._audio_rx(bytes_de(2, 18));
        std::this_thread::sleep_for(80ms);
        EXPECT_EQ(spk->escrituras().size(), 0u) << "still gathering the prebuffer";
    });
    ASSERT_TRUE(esperar([&] { return spk->escrituras().size() == 3; }));
    // The next reception gathers its prebuffer again.
    spk->avanzar(1s);
    recepcion(102, 2002, [&] {
        s._audio_rx(bytes_de(4, 36));
        std::this_thread::sleep_for(80ms);
        EXPECT_EQ(spk->escrituras().size(), 3u);
    });
    ASSERT_TRUE(esperar([&] { return spk->escrituras().size() == 5; }));
}

TEST_F(VozTest, GananciaDeRecepcion) {
    ajustes.set("grabar_modo", "todo");
    conecta();
    std::string msg(18, '\0');
    msg[0] = 100;  // sample 0: 10000
    msg[1] = 30;   // sample 1: -3000
    msg[2] = 199;  // sample 2: 19900
    struct Caso {
        Json gain;
        int16_t s0, s1, s2;
    };
    for (const Caso& c : {Caso{1.0, 10000, -3000, 19900}, Caso{nullptr, 16000, -4800, 31840},
                          Caso{2.0, 20000, -6000, 32767}, Caso{0.5, 5000, -1500, 9950}}) {
        if (c.gain.is_null())
            ajustes.set("rx_gain", nullptr);
        else
            ajustes.set("rx_gain", c.gain);
        auto g = recepcion(101, 2001, [&] { s._audio_rx(msg); });
        ASSERT_EQ(g.size(), 240u);
        EXPECT_EQ(g[0], c.s0) << c.gain;
        EXPECT_EQ(g[1], c.s1) << c.gain;
        EXPECT_EQ(g[2], c.s2) << c.gain;
    }
}

TEST_F(VozTest, LoDecodificadoSuenaYSilenciadoSuenaCeroPeroSeGraba) {
    ajustes.set("grabar_modo", "todo");
    ajustes.set("rx_gain", 1.0);
    conecta();
    EXPECT_FALSE(voz->muted());
    auto grabado = recepcion(101, 2001, [&] {
        for (int k = 0; k < 3; ++k) s._audio_rx(bytes_de(k, 36));
        ASSERT_TRUE(esperar([&] { return spk->escrituras().size() == 6; }));
    });
    auto w = spk->escrituras();
    ASSERT_EQ(w.size(), 6u);
    for (size_t k = 0; k < 6; ++k) {
        auto m = muestras_de(w[k].datos);
        EXPECT_TRUE(std::equal(m.begin(), m.end(), grabado.begin() + 240 * static_cast<long>(k))) << k;
    }

    voz->set_mute(true);
    EXPECT_TRUE(voz->muted());
    spk->avanzar(1s);
    grabado = recepcion(101, 2001, [&] {
        for (int k = 0; k < 3; ++k) s._audio_rx(bytes_de(k, 36));
        ASSERT_TRUE(esperar([&] { return spk->escrituras().size() == 12; }));
    });
    w = spk->escrituras();
    for (size_t k = 6; k < 12; ++k)
        EXPECT_TRUE(std::all_of(w[k].datos.begin(), w[k].datos.end(), [](uint8_t b) { return b == 0; }));
    ASSERT_EQ(grabado.size(), 6u * 240);
    EXPECT_TRUE(std::any_of(grabado.begin(), grabado.end(), [](int16_t x) { return x != 0; }));

    // The next connection's speaker starts unmuted.
    s._limpia_audio();
    EXPECT_FALSE(voz->muted());
    conecta();
    EXPECT_FALSE(voz->muted());
}

TEST_F(VozTest, SinAltavozNadaSeDecodificaNiSeGraba) {
    ajustes.set("grabar_modo", "todo");
    spk->fallar_apertura(4);
    conecta();
    auto ev = eventos();
    auto avisos = de(ev, "aviso");
    ASSERT_EQ(avisos.size(), 1u);
    EXPECT_EQ(std::get<std::string>(avisos[0].datos), "no se pudo abrir la salida de audio (fake 4)");
    EXPECT_STREQ(s.estado(), "connected");
    auto g = recepcion(101, 2001, [&] { s._audio_rx(bytes_de(1, 36)); });
    EXPECT_TRUE(g.empty());
    EXPECT_EQ(s.rx_nivel.load(), 0.0);
    EXPECT_FALSE(voz->muted());
    voz->set_mute(true);
    EXPECT_FALSE(voz->muted());
}

TEST_F(VozTest, ElAltavozUsaSuDispositivoYCodecQueFallaImpideAbrir) {
    ajustes.set("spk_dev", 0);
    sin_codec = true;
    try {
        s._abre_audio();
        ADD_FAILURE() << "the opening must fail";
    } catch (const CodecError& e) {
        EXPECT_STREQ(e.what(), "no se encuentra la biblioteca");
    }
    EXPECT_TRUE(spk->aperturas().empty());
    sin_codec = false;
    s._abre_audio();
    auto a = spk->aperturas();
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].indice, 0);
    EXPECT_EQ(a[0].formato.rate, 8000u);
    EXPECT_EQ(a[0].nbuf, 10u);
    EXPECT_EQ(a[0].bytes, 480u);
    // A second opening keeps the speaker that is open.
    s._abre_audio();
    EXPECT_EQ(spk->aperturas().size(), 1u);
}

// ---- recorder

TEST_F(VozTest, ModosDeGrabacion) {
    conecta();
    struct Caso {
        Json modo, grabar, gssis;
        int64_t gssi;
        bool graba;
    };
    const Caso casos[] = {
        {"seleccion", true, Json::array({101}), 101, true},
        {"seleccion", true, Json::array({101}), 102, false},
        {"seleccion", true, Json::array({"101", "x"}), 101, false},
        {"off", true, Json::array(), 101, false},
        {"", true, Json::array(), 101, true},
        {nullptr, false, Json::array(), 101, false},
        {"todo", false, Json::array(), 0, true},
    };
    for (const Caso& c : casos) {
        ajustes.set("grabar_modo", c.modo);
        ajustes.set("grabar", c.grabar);
        ajustes.set("grabar_gssis", c.gssis);
        std::filesystem::path ruta;
        bool durante = false;
        recepcion(
            c.gssi, 2001, [&] { durante = voz->grabando(); }, &ruta);
        EXPECT_EQ(durante, c.graba) << c.modo << " " << c.gssi;
        EXPECT_EQ(!ruta.empty(), c.graba);
        EXPECT_FALSE(voz->grabando());
        // The heard record names the file the recorder made, and nothing otherwise.
        ASSERT_FALSE(s.escuchados()->empty());
        EXPECT_EQ(s.escuchados()->front().archivo,
                  c.graba ? std::optional<std::string>(platform::ruta_utf8(ruta)) : std::nullopt);
        if (c.graba) {
            EXPECT_TRUE(std::filesystem::exists(ruta));
            const std::string nombre = platform::ruta_utf8(ruta.filename());
            std::string esperado = "_";
            esperado += std::to_string(c.gssi);
            esperado += "_2001.wav";
            EXPECT_EQ(nombre.substr(6), esperado);
            EXPECT_EQ(ruta.parent_path().parent_path(), datos.path() / "grabaciones");
            EXPECT_EQ(platform::ruta_utf8(ruta.parent_path().filename()).size(), 8u);
        }
    }
}

TEST_F(VozTest, ElFinDeLaConexionCierraLaGrabacion) {
    ajustes.set("grabar_modo", "todo");
    conecta();
    s._control(R"({"t":"rx","on":true,"gssi":101,"source":2001})");
    EXPECT_TRUE(voz->grabando());
    s._audio_rx(bytes_de(1, 36));
    s._limpia_audio();
    EXPECT_FALSE(voz->grabando());
}

// A disk that hangs (a USB stick, a network share, a virus scanner): one kind
// of operation of the recordings' file layer waits in it until the test lets
// it go. So that a fault cannot hang the test, it lets go by itself after
// 10 s; only a path that waits for the disk ever sees that.
class DiscoColgado {
public:
    enum Op { abrir, escribir, cerrar, ninguna };

    void cuelga(Op op) { lenta_ = op; }
    // In the file layer, on whatever thread does the disk work.
    void pasa(Op op) {
        {
            std::lock_guard l(m_);
            ++hechas_[op];
        }
        if (op != lenta_) return;
        std::unique_lock l(m_);
        dentro_ = true;
        cv_.notify_all();
        cv_.wait_for(l, 10s, [&] { return suelto_; });
        dentro_ = false;
    }
    bool espera_dentro() {
        std::unique_lock l(m_);
        return cv_.wait_for(l, 5s, [&] { return dentro_; });
    }
    bool sigue_dentro() {
        std::lock_guard l(m_);
        return dentro_;
    }
    void suelta() {
        std::lock_guard l(m_);
        suelto_ = true;
        cv_.notify_all();
    }
    int hechas(Op op) {
        std::lock_guard l(m_);
        return hechas_[op];
    }

private:
    std::atomic<Op> lenta_{ninguna};
    std::mutex m_;
    std::condition_variable cv_;
    bool dentro_ = false, suelto_ = false;
    std::map<Op, int> hechas_;
};

// Real files, through the disk above.
class SalidaColgada : public SalidaWav {
public:
    explicit SalidaColgada(std::shared_ptr<DiscoColgado> d) : d_(std::move(d)) {}
    bool open(const std::filesystem::path& ruta, int canales, int bits, int rate) noexcept override {
        d_->pasa(DiscoColgado::abrir);
        return w_.open(ruta, canales, bits, rate);
    }
    bool write(std::span<const uint8_t> bytes) noexcept override {
        d_->pasa(DiscoColgado::escribir);
        return w_.write(bytes);
    }
    bool close() noexcept override {
        // The destructor's close of a file that is not open is no disk work.
        if (!w_.is_open()) return true;
        d_->pasa(DiscoColgado::cerrar);
        return w_.close();
    }

private:
    std::shared_ptr<DiscoColgado> d_;
    WavWriter w_;
};

struct CasoDisco {
    const char* nombre;
    DiscoColgado::Op lenta;
};

void PrintTo(const CasoDisco& c, std::ostream* os) {
    *os << c.nombre;
}

class DiscoLentoTest : public VozTest, public ::testing::WithParamInterface<CasoDisco> {
protected:
    void SetUp() override {
        VozTest::SetUp();
        salida_wav = [d = disco] { return std::make_unique<SalidaColgada>(d); };
        haz_voz();
        ajustes.set("grabar_modo", "todo");
        conecta();
    }
    std::shared_ptr<DiscoColgado> disco = std::make_shared<DiscoColgado>();
};

// The views read the reception, the call and the recording light every
// 200 ms (and the meters every 50 ms) on the user-interface thread: none of
// it may wait while the network thread's recording waits for the disk.
TEST_P(DiscoLentoTest, LasLecturasDeLaVistaNoEsperanAlDiscoDeLaGrabacion) {
    const auto op = GetParam().lenta;
    const std::string empieza = R"({"t":"rx","on":true,"gssi":2145,"source":2145101})";
    if (op != DiscoColgado::abrir) s._control(empieza);
    disco->cuelga(op);
    std::thread red([&] {
        if (op == DiscoColgado::abrir) s._control(empieza);
        if (op == DiscoColgado::escribir) s._audio_rx(bytes_de(1, 18));
        if (op == DiscoColgado::cerrar) s._control(R"({"t":"rx","on":false})");
    });
    ASSERT_TRUE(disco->espera_dentro());
    (void)s.rx();
    (void)s.llamada();
    (void)voz->grabando();
    (void)s.escuchados();
    (void)s.rx_nivel.load();
    EXPECT_TRUE(disco->sigue_dentro()) << "the reads waited until the disk let go";
    disco->suelta();
    red.join();
}

INSTANTIATE_TEST_SUITE_P(Operaciones, DiscoLentoTest,
                         ::testing::Values(CasoDisco{"abrir_al_empezar", DiscoColgado::abrir},
                                           CasoDisco{"escribir_una_trama", DiscoColgado::escribir},
                                           CasoDisco{"cerrar_al_terminar", DiscoColgado::cerrar}));

// A change of talkgroup on the user-interface thread ends the reception in
// progress: its recording is completed on the network thread, never by the
// user-interface thread itself; no frame reaches it after the end.
TEST_F(VozTest, ElCierreQuePideLaVistaSeHaceEnElHiloDeRed) {
    auto disco = std::make_shared<DiscoColgado>();
    salida_wav = [disco] { return std::make_unique<SalidaColgada>(disco); };
    haz_voz();
    ajustes.set("grabar_modo", "todo");
    ajustes.set("rx_gain", 1.0);
    conecta();
    s._control(R"({"t":"rx","on":true,"gssi":2145,"source":2145101})");
    std::filesystem::path ruta;
    {
        std::lock_guard l(s.cerrojo_recepcion());
        ruta = voz->archivo_grabacion();
    }
    s._audio_rx(bytes_de(1, 18));
    s.send_monitor({214});
    EXPECT_FALSE(voz->grabando());
    EXPECT_FALSE(s.rx());
    EXPECT_EQ(disco->hechas(DiscoColgado::cerrar), 0) << "the user-interface thread closed the file";
    s._audio_rx(bytes_de(2, 18));
    prog->avanza(0);
    ASSERT_EQ(disco->hechas(DiscoColgado::cerrar), 1);
    WavReader r;
    ASSERT_TRUE(r.read(ruta)) << r.error;
    EXPECT_EQ(r.samples, decodificada(bytes_de(1, 18), 1));
}

// ---- transmitting

TEST_F(VozTest, TransmisionAceptadaYSuFin) {
    ajustes.set("mic_dev", 0);
    conecta();
    eventos();
    ASSERT_TRUE(voz->start_tx(2145));
    EXPECT_TRUE(s.tx_activo);
    EXPECT_EQ(s.tx_gssi, 2145);
    EXPECT_EQ(s.textos(), (Textos{R"({"t": "ptt", "on": true, "tg": 2145})"}));
    EXPECT_EQ(tipos(eventos()), (Textos{"tx"}));
    auto a = mic->aperturas();
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].indice, 0);
    EXPECT_EQ(a[0].formato.rate, 48000u);
    EXPECT_EQ(a[0].bytes, 2880u);
    EXPECT_EQ(a[0].nbuf, 8u);

    for (int k = 1; k <= 3; ++k) {
        mic->avanzar(30ms);
        ASSERT_TRUE(esperar([&] { return s.binarios().size() == size_t(k); })) << k;
    }
    for (const auto& b : s.binarios()) EXPECT_EQ(b.size(), 18u);
    EXPECT_GT(s.tx_nivel.load(), 0.0);

    s.olvida();
    voz->stop_tx();
    EXPECT_FALSE(s.tx_activo);
    EXPECT_EQ(s.tx_nivel.load(), 0.0);
    EXPECT_EQ(s.tx_restante.load(), 0);
    EXPECT_EQ(s.tx_gssi, 2145);
    EXPECT_EQ(s.textos(), (Textos{R"({"t": "ptt", "on": false, "tg": 2145})"}));
    auto ev = eventos();
    ASSERT_EQ(tipos(ev), (Textos{"tx"}));
    EXPECT_EQ(std::get<bool>(ev[0].datos), false);
    EXPECT_FALSE(mic->abierto());
    mic->avanzar(90ms);
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(s.binarios().empty());

    // A second stop has nothing to stop.
    voz->stop_tx();
    EXPECT_TRUE(eventos().empty());
    EXPECT_TRUE(s.textos().size() == 1);
}

// A microphone pulled out during a transmission: its buffer cannot be handed
// back. Delivery stops (no frame over and over again), the loss is said in
// the log, and the transmission ends as it does when the microphone cannot
// be opened.
TEST_F(VozTest, MicrofonoPerdidoTerminaLaTransmisionConUnAviso) {
    conecta();
    ASSERT_TRUE(voz->start_tx(2145));
    eventos();
    s.olvida();
    mic->rechazar_anadidos(6);
    mic->avanzar(30ms);  // one buffer's worth of sound
    ASSERT_TRUE(esperar([&] { return prog->pendientes() > 0; }, 2s)) << "the loss is never noticed";
    std::this_thread::sleep_for(300ms);
    EXPECT_LE(s.binarios().size(), 1u) << "frames delivered beyond the sound captured";
    auto ev = eventos();
    ASSERT_EQ(tipos(ev), (Textos{"aviso"}));
    EXPECT_EQ(std::get<std::string>(ev[0].datos), "se perdió el micrófono (fake 6)");
    EXPECT_TRUE(s.tx_activo) << "until the network loop closes it";

    prog->avanza(0);
    EXPECT_FALSE(s.tx_activo);
    EXPECT_FALSE(mic->abierto());
    ev = eventos();
    ASSERT_EQ(tipos(ev), (Textos{"tx"}));
    EXPECT_EQ(std::get<bool>(ev[0].datos), false);
    const auto orden = s.orden();
    ASSERT_FALSE(orden.empty());
    EXPECT_EQ(orden.back(), R"({"t": "ptt", "on": false, "tg": 2145})");
    // The next transmission opens a new microphone that works.
    mic->rechazar_anadidos(0);
    s.olvida();
    ASSERT_TRUE(voz->start_tx(2145));
    for (int k = 1; k <= 3; ++k) {
        mic->avanzar(30ms);
        ASSERT_TRUE(esperar([&] { return s.binarios().size() == size_t(k); })) << k;
    }
    voz->stop_tx();
}

// Without a network loop the close runs on a thread of its own.
TEST_F(VozTest, MicrofonoPerdidoSinBucleDeRedSeCierraIgual) {
    DependenciasVoz d;
    d.wave = [this](WaveDirection sentido) -> std::shared_ptr<platform::WaveBackend> {
        if (sentido == WaveDirection::captura) return mic;
        return spk;
    };
    d.tono = [](int, int) {};
    d.codec = [this]() -> const BibliotecaCodec& { return *lib; };
    voz = std::make_shared<Voz>(s, ajustes, datos.path() / "grabaciones", d);
    s.pon_voz(Voz::sink(voz));
    conecta();
    ASSERT_TRUE(voz->start_tx(2145));
    mic->perder(-19);
    ASSERT_TRUE(esperar([&] { return !s.tx_activo; }, 3s));
    EXPECT_FALSE(mic->abierto());
    auto avisos = de(eventos(), "aviso");
    ASSERT_EQ(avisos.size(), 1u);
    EXPECT_EQ(std::get<std::string>(avisos[0].datos), "se perdió el micrófono (fake -19)");
}

namespace {

// The test codec's pause before every encode: a slow frame.
class CodecLento {
public:
    CodecLento() {
        std::string error;
        EXPECT_TRUE(lib_.abrir(codec_de_prueba(), error)) << error;
        pausa_ = reinterpret_cast<void (*)(int)>(lib_.simbolo("codec_prueba_pausa"));
        EXPECT_NE(pausa_, nullptr);
    }
    ~CodecLento() { pon(0); }
    void pon(int ms) {
        if (pausa_) pausa_(ms);
    }

private:
    platform::Biblioteca lib_;
    void (*pausa_)(int) = nullptr;
};

}  // namespace

// A frame that takes longer than the stop waits for its thread: the stop
// goes on without it, and the frame, when it ends, is dropped: nothing
// follows "ptt" off and the level stays at 0.
TEST_F(VozTest, UnaTramaLentaNoSigueAlFinDeLaTransmision) {
    CodecLento lento;
    conecta();
    ASSERT_TRUE(voz->start_tx(2145));
    lento.pon(1200);
    mic->avanzar(30ms);
    std::this_thread::sleep_for(150ms);  // the frame is being coded
    voz->stop_tx();
    lento.pon(0);
    std::this_thread::sleep_for(1500ms);  // the frame is over
    const auto orden = s.orden();
    ASSERT_FALSE(orden.empty());
    EXPECT_EQ(orden.back(), R"({"t": "ptt", "on": false, "tg": 2145})");
    EXPECT_EQ(s.tx_nivel.load(), 0.0);
}

// The owner of the voice path goes away while a slow frame is being coded:
// once the voice path is shut, the frame touches nothing of it.
TEST_F(VozTest, UnaTramaLentaNoTocaAlClienteDestruido) {
    CodecLento lento;
    auto otro_mic = std::make_shared<FakeWave>();
    auto senal = std::make_unique<SenalPrueba>(prog);
    DependenciasVoz d;
    d.wave = [&](WaveDirection sentido) -> std::shared_ptr<platform::WaveBackend> {
        if (sentido == WaveDirection::captura) return otro_mic;
        return spk;
    };
    d.tono = [](int, int) {};
    d.codec = [this]() -> const BibliotecaCodec& { return *lib; };
    auto v = std::make_shared<Voz>(*senal, ajustes, datos.path() / "grabaciones", d);
    senal->pon_voz(Voz::sink(v));
    senal->_abre_audio();
    senal->_set_estado(CONNECTED);
    ASSERT_TRUE(v->start_tx(2145));
    lento.pon(1200);
    otro_mic->avanzar(30ms);
    std::this_thread::sleep_for(150ms);
    v->apaga();
    senal.reset();  // the client is gone; the frame is still being coded
    lento.pon(0);
    std::this_thread::sleep_for(1500ms);
    // Reaching here without a fault in the sanitizer build is the test.
    EXPECT_FALSE(otro_mic->abierto());
}

TEST_F(VozTest, NegativasDeStartTx) {
    // Not connected.
    EXPECT_FALSE(voz->start_tx(2145));
    EXPECT_TRUE(s.textos().empty());
    conecta();

    // A reception in progress, unless forced.
    s._control(R"({"t":"rx","on":true,"gssi":214,"source":2001})");
    eventos();
    EXPECT_FALSE(voz->start_tx(2145));
    EXPECT_TRUE(s.textos().empty());
    EXPECT_TRUE(eventos().empty());
    EXPECT_TRUE(mic->aperturas().empty());
    ASSERT_TRUE(voz->start_tx(2145, true));
    EXPECT_FALSE(s.rx_ocupado());

    // A second one while transmitting.
    s.olvida();
    eventos();
    EXPECT_FALSE(voz->start_tx(214));
    EXPECT_FALSE(voz->start_tx(214, true));
    EXPECT_TRUE(s.textos().empty());
    EXPECT_TRUE(eventos().empty());
    EXPECT_EQ(s.tx_gssi, 2145);
}

TEST_F(VozTest, MicrofonoQueFallaEnviaOnYOffAvisaYNoHayTx) {
    ajustes.set("roger", true);
    ajustes.set("roger_mode", 2);
    conecta();
    eventos();
    mic->fallar_apertura(6);
    EXPECT_FALSE(voz->start_tx(2145));
    EXPECT_EQ(s.textos(), (Textos{R"({"t": "ptt", "on": true, "tg": 2145})",
                                  R"({"t": "ptt", "on": false, "tg": 2145})"}));
    auto ev = eventos();
    ASSERT_EQ(tipos(ev), (Textos{"aviso"}));
    EXPECT_EQ(std::get<std::string>(ev[0].datos), "no se pudo abrir el microfono (fake 6)");
    EXPECT_FALSE(s.tx_activo);
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(tonos->lista().empty());
    // Nothing is open, so a stop does nothing.
    s.olvida();
    voz->stop_tx();
    EXPECT_TRUE(s.textos().empty());
    EXPECT_TRUE(eventos().empty());
}

TEST_F(VozTest, SinCodificadorNoHayTransmision) {
    // No opening of the audio yet, so no encoder, and the codec is missing.
    s._set_estado(CONNECTED);
    eventos();
    sin_codec = true;
    EXPECT_FALSE(voz->start_tx(2145));
    auto ev = eventos();
    ASSERT_EQ(tipos(ev), (Textos{"aviso"}));
    EXPECT_EQ(std::get<std::string>(ev[0].datos), "codec no disponible: no se encuentra la biblioteca");
    EXPECT_EQ(s.textos().size(), 2u);
    EXPECT_TRUE(mic->aperturas().empty());
    sin_codec = false;
    EXPECT_TRUE(voz->start_tx(2145));
}

TEST_F(VozTest, TramaDelMicrofono) {
    conecta();
    ajustes.set("hpf", false);
    ajustes.set("agc", false);
    ajustes.set("limiter", false);
    ASSERT_TRUE(voz->_abre_micro());
    std::vector<int16_t> dc(2000, 1000);
    auto esperado_ultimo = [&](double gain) {
        TxChain c(false, false, false);
        c.gain = gain;
        std::array<int16_t, 240> out;
        c.process(std::span<const int16_t>(dc.data(), FRAME_IN), out);
        c.process(std::span<const int16_t>(dc.data(), FRAME_IN), out);
        return static_cast<uint8_t>(static_cast<uint16_t>(out[239]) & 0xFF);
    };
    // Short blocks are ignored.
    voz->_frame_mic(pcm48(std::vector<int16_t>(1439, 1000)));
    EXPECT_TRUE(s.binarios().empty());
    // A longer block gives one frame of its first 1440 samples.
    voz->_frame_mic(pcm48(dc));
    ASSERT_EQ(s.binarios().size(), 1u);
    // The gain is read again for every frame.
    ajustes.set("mic_gain", 2.0);
    voz->_frame_mic(pcm48(std::vector<int16_t>(dc.begin(), dc.begin() + FRAME_IN)));
    auto b = s.binarios();
    ASSERT_EQ(b.size(), 2u);
    EXPECT_EQ(static_cast<uint8_t>(b[1][16]), 2) << "the second coding";
    EXPECT_EQ(static_cast<uint8_t>(b[1][17]), esperado_ultimo(2.0));
    EXPECT_NE(esperado_ultimo(2.0), esperado_ultimo(1.0));
    EXPECT_NEAR(s.tx_nivel.load(), 2000 / 32767.0, 0.01);

    // Once closed, frames are ignored.
    voz->_cierra_micro();
    EXPECT_EQ(s.tx_nivel.load(), 0.0);
    voz->_frame_mic(pcm48(dc));
    EXPECT_EQ(s.binarios().size(), 2u);
}

TEST_F(VozTest, CadaAperturaEmpiezaConUnaCadenaNueva) {
    conecta();
    std::vector<int16_t> voz_alta(FRAME_IN);
    for (size_t i = 0; i < voz_alta.size(); ++i)
        voz_alta[i] = static_cast<int16_t>(8000 * std::sin(i * 0.05));
    std::vector<std::string> primeras;
    for (int k = 0; k < 2; ++k) {
        ASSERT_TRUE(voz->_abre_micro());
        s.olvida();
        voz->_frame_mic(pcm48(voz_alta));
        voz->_frame_mic(pcm48(voz_alta));
        auto b = s.binarios();
        ASSERT_EQ(b.size(), 2u);
        primeras.push_back(b[0].substr(0, 16));
        EXPECT_NE(b[0].substr(0, 16), b[1].substr(0, 16)) << "the chain carries its history";
        voz->_cierra_micro();
    }
    EXPECT_EQ(primeras[0], primeras[1]);
}

// ---- time-out

TEST_F(VozTest, TotOnceCuentaDeDiezACeroPitaEnDiezYCortaALosOnce) {
    ajustes.set("tot", 11);
    conecta();
    eventos();
    ASSERT_TRUE(voz->start_tx(2145));
    EXPECT_EQ(s.tx_restante.load(), 11);
    eventos();
    std::vector<int64_t> tots;
    std::vector<int64_t> cuando;
    for (int paso = 0; paso < 1200; ++paso) {
        prog->avanza(10);
        for (const auto& e : eventos()) {
            if (e.tipo == "tot") {
                tots.push_back(std::get<int64_t>(e.datos));
                cuando.push_back(prog->ahora_ms());
            } else if (e.tipo == "tx") {
                EXPECT_EQ(std::get<bool>(e.datos), false);
                EXPECT_EQ(prog->ahora_ms(), 11000);
            }
        }
        if (prog->ahora_ms() == 10990) {
            EXPECT_TRUE(s.tx_activo);
        }
    }
    EXPECT_EQ(tots, (std::vector<int64_t>{10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0}));
    for (size_t i = 0; i < cuando.size(); ++i) EXPECT_EQ(cuando[i], 1000 * int64_t(i + 1));
    EXPECT_FALSE(s.tx_activo);
    EXPECT_EQ(s.textos().back(), R"({"t": "ptt", "on": false, "tg": 2145})");
    ASSERT_TRUE(esperar([&] { return tonos->lista().size() == 3; }));
    for (auto t : tonos->lista()) EXPECT_EQ(t, std::make_pair(1400, 120));
    EXPECT_EQ(prog->pendientes(), 0u);
}

TEST_F(VozTest, TotDiezSinPitidosCeroSinLimiteNegativoCortaEnSeguida) {
    conecta();
    struct Caso {
        Json tot;
        int64_t corte_ms;  // -1: never
        size_t tots;
    };
    for (const Caso& c :
         {Caso{10, 10000, 10}, Caso{0, -1, 0}, Caso{nullptr, -1, 0}, Caso{"", -1, 0}, Caso{-3, 0, 0}}) {
        ajustes.set("tot", c.tot);
        eventos();
        const int64_t t0 = prog->ahora_ms();
        ASSERT_TRUE(voz->start_tx(2145)) << c.tot;
        EXPECT_EQ(tipos(eventos()), (Textos{"tx"}));
        int64_t corte = -1;
        size_t tots = 0;
        for (int paso = 0; paso <= 1500 && corte < 0; ++paso) {
            prog->avanza(paso > 0 ? 10 : 0);
            for (const auto& e : eventos()) {
                if (e.tipo == "tot") ++tots;
                if (e.tipo == "tx") corte = prog->ahora_ms() - t0;
            }
        }
        EXPECT_EQ(corte, c.corte_ms) << c.tot;
        EXPECT_EQ(tots, c.tots) << c.tot;
        voz->stop_tx();
    }
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(tonos->lista().empty());
}

TEST_F(VozTest, LaCuentaDeUnaTransmisionTerminadaNoTocaLaSiguiente) {
    ajustes.set("tot", 5);
    conecta();
    ASSERT_TRUE(voz->start_tx(2145));
    prog->avanza(600);
    voz->stop_tx();
    ASSERT_TRUE(voz->start_tx(2145));  // within the same second
    eventos();
    prog->avanza(500);  // the first countdown's tick is due at 1000
    EXPECT_EQ(s.tx_restante.load(), 5);
    EXPECT_TRUE(eventos().empty());
    prog->avanza(500);  // the second's first tick, at 1600
    auto ev = eventos();
    ASSERT_EQ(tipos(ev), (Textos{"tot"}));
    EXPECT_EQ(std::get<int64_t>(ev[0].datos), 4);
    prog->avanza(4000);
    ev = eventos();
    EXPECT_EQ(tipos(ev), (Textos{"tot", "tot", "tot", "tot", "tx"}));
    EXPECT_EQ(prog->pendientes(), 0u);
}

// ---- roger beeps

TEST_F(VozTest, RogerSegunElModo) {
    conecta();
    struct Caso {
        Json roger, modo;
        size_t al_pulsar, al_soltar;
    };
    for (const Caso& c : {Caso{true, 0, 1, 0}, Caso{true, 1, 0, 1}, Caso{true, 2, 1, 1},
                          Caso{true, nullptr, 0, 1}, Caso{false, 2, 0, 0}}) {
        ajustes.set("roger", c.roger);
        ajustes.set("roger_mode", c.modo);
        tonos->limpia();
        ASSERT_TRUE(voz->start_tx(2145));
        EXPECT_TRUE(esperar([&] { return tonos->lista().size() == c.al_pulsar; }, 500ms)) << c.modo;
        std::this_thread::sleep_for(30ms);
        voz->stop_tx();
        EXPECT_TRUE(esperar([&] { return tonos->lista().size() == c.al_pulsar + c.al_soltar; }, 500ms))
            << c.modo;
        std::this_thread::sleep_for(30ms);
        EXPECT_EQ(tonos->lista().size(), c.al_pulsar + c.al_soltar) << c.modo;
        for (auto t : tonos->lista()) EXPECT_EQ(t, std::make_pair(1200, 110));
    }
    // Refused: never.
    ajustes.set("roger_mode", 2);
    ajustes.set("roger", true);
    tonos->limpia();
    s._control(R"({"t":"rx","on":true,"gssi":214,"source":2001})");
    EXPECT_FALSE(voz->start_tx(2145));
    voz->stop_tx();
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(tonos->lista().empty());
}

// ---- private calls

// A refusal of the floor that comes back before the request's own line has
// finished must stand: the floor ends up not held.
TEST_F(VozTest, UnaNegativaDelTurnoQueLlegaEnseguidaSeRespeta) {
    conecta();
    s._control(R"({"t":"call","state":"calling","issi":2002,"half":true})");
    s._control(R"({"t":"call","state":"connected","issi":2002})");
    s.al_enviar = [this](const std::string& texto) {
        if (texto.find("\"ptt\"") != std::string::npos)
            s._control(R"({"t":"call","state":"floor","grant":false})");
    };
    voz->priv_floor(true);
    s.al_enviar = nullptr;
    EXPECT_EQ(s.textos(), (Textos{R"({"t": "ptt", "on": true})"}));
    EXPECT_FALSE(s.llamada().floor.value_or(true));
}

TEST_F(VozTest, FloorSoloEnLlamadaConectadaHalf) {
    ajustes.set("roger", true);
    ajustes.set("roger_mode", 2);
    conecta();
    // No call; a call being set up; a full-duplex call.
    voz->priv_floor(true);
    s._control(R"({"t":"call","state":"calling","issi":2002,"half":true})");
    voz->priv_floor(true);
    EXPECT_TRUE(s.textos().empty());
    s._control(R"({"t":"call","state":"calling","issi":2002,"half":false})");
    s._control(R"({"t":"call","state":"connected","issi":2002})");
    EXPECT_EQ(mic->aperturas().size(), 1u) << "full duplex opens the microphone";
    voz->priv_floor(true);
    EXPECT_TRUE(s.textos().empty());
    s._control(R"({"t":"call","state":"ended"})");
    EXPECT_FALSE(mic->abierto());
    s.olvida();
    eventos();
    std::this_thread::sleep_for(30ms);
    tonos->limpia();

    s._control(R"({"t":"call","state":"calling","issi":2002,"half":true})");
    s._control(R"({"t":"call","state":"connected","issi":2002})");
    EXPECT_EQ(mic->aperturas().size(), 1u) << "half duplex waits for the floor";
    eventos();
    voz->priv_floor(true);
    EXPECT_EQ(s.textos(), (Textos{R"({"t": "ptt", "on": true})"}));
    EXPECT_TRUE(s.llamada().floor.value_or(false));
    EXPECT_EQ(mic->aperturas().size(), 2u);
    EXPECT_TRUE(mic->abierto());
    EXPECT_FALSE(s.tx_activo);
    auto ev = eventos();
    ASSERT_EQ(tipos(ev), (Textos{"call"}));
    EXPECT_EQ(std::get<Llamada>(ev[0].datos).floor, true);
    mic->avanzar(30ms);
    ASSERT_TRUE(esperar([&] { return s.binarios().size() == 1; }));
    EXPECT_TRUE(esperar([&] { return tonos->lista().size() == 1; }));

    voz->priv_floor(false);
    EXPECT_EQ(s.textos().back(), R"({"t": "ptt", "on": false})");
    EXPECT_FALSE(s.llamada().floor.value_or(true));
    EXPECT_FALSE(mic->abierto());
    EXPECT_TRUE(esperar([&] { return tonos->lista().size() == 2; }));
    EXPECT_EQ(prog->pendientes(), 0u) << "no countdown for the floor";
}

TEST_F(VozTest, ElFinDeUnaLlamadaNoCierraElMicrofonoDeUnaTransmision) {
    conecta();
    s._control(R"({"t":"call","state":"calling","issi":2002})");
    ASSERT_TRUE(voz->start_tx(2145));
    s._control(R"({"t":"call","state":"error","error":"ocupado"})");
    EXPECT_TRUE(mic->abierto());
    EXPECT_TRUE(s.tx_activo);
    voz->stop_tx();
    EXPECT_FALSE(mic->abierto());
}

TEST_F(VozTest, SoltarElTurnoNoCortaUnaEmergenciaForzadaEnLaLlamada) {
    conecta();
    s._control(R"({"t":"call","state":"calling","issi":2002,"half":true})");
    s._control(R"({"t":"call","state":"connected","issi":2002})");
    ASSERT_TRUE(voz->start_tx(2145, true));
    voz->priv_floor(true);
    voz->priv_floor(false);
    EXPECT_TRUE(mic->abierto());
    EXPECT_TRUE(s.tx_activo);
    mic->avanzar(30ms);
    EXPECT_TRUE(esperar([&] { return s.binarios().size() == 1; }));
    voz->stop_tx();
    EXPECT_FALSE(mic->abierto());
}

TEST_F(VozTest, FinDeConexionDuranteTransmision) {
    ajustes.set("grabar_modo", "todo");
    conecta();
    s._control(R"({"t":"call","state":"incoming","issi":2002})");
    ASSERT_TRUE(voz->start_tx(2145, true));
    voz->set_mute(true);
    eventos();
    s._limpia_audio();
    auto ev = eventos();
    ASSERT_EQ(tipos(ev), (Textos{"tx", "rx", "call"}));
    EXPECT_EQ(std::get<bool>(ev[0].datos), false);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(ev[1].datos));
    EXPECT_TRUE(std::get<Llamada>(ev[2].datos).vacia());
    EXPECT_FALSE(s.tx_activo);
    EXPECT_FALSE(s.llamada().activa);
    EXPECT_FALSE(mic->abierto());
    EXPECT_FALSE(spk->abierto());
    EXPECT_FALSE(voz->muted());

    // The next connection: no transmission, a new unmuted speaker.
    conecta();
    EXPECT_TRUE(spk->abierto());
    EXPECT_FALSE(voz->muted());
    EXPECT_FALSE(s.tx_activo);
    EXPECT_TRUE(voz->start_tx(2145));
}

// ---- the user-interface thread against the network thread

TEST_F(VozTest, DuranteLaLimpiezaDeLaConexionNoSeAbreNingunMicrofono) {
    auto ganchos = std::make_shared<test::WaveConGanchos>(spk);
    altavoz = ganchos;
    struct Caso {
        bool half;
        const char* que;
    };
    for (const Caso& c : {Caso{true, "priv_floor"}, Caso{false, "abre_micro_llamada"}}) {
        conecta();
        s._control(Json{{"t", "call"}, {"state", "calling"}, {"issi", 2002}, {"half", c.half}}.dump());
        s._control(R"({"t":"call","state":"connected","issi":2002})");
        const size_t aperturas = mic->aperturas().size();
        s.olvida();
        // The clean-up is held while it stops the speaker, which may wait.
        auto cerrojo = std::make_shared<Cerrojo>();
        ganchos->al_cerrar([cerrojo] { cerrojo->llega(); });
        std::thread red([&] { s._limpia_audio(); });
        EXPECT_TRUE(cerrojo->espera_llegada()) << c.que;
        EXPECT_STREQ(s.estado(), "connected");
        EXPECT_TRUE(s.llamada().conectada);

        EXPECT_FALSE(voz->start_tx(2145)) << c.que;
        if (c.half)
            voz->priv_floor(true);
        else
            voz->abre_micro_llamada();
        EXPECT_FALSE(mic->abierto()) << c.que;
        EXPECT_TRUE(s.textos().empty()) << c.que;

        ganchos->al_cerrar(nullptr);
        cerrojo->abre();
        red.join();
        EXPECT_FALSE(mic->abierto()) << c.que;
        EXPECT_EQ(mic->aperturas().size(), aperturas) << c.que;
        EXPECT_FALSE(s.tx_activo);
        EXPECT_FALSE(s.llamada().activa);
        s._set_estado(CONNECTING);
    }
    // The next connection transmits again.
    conecta();
    s.olvida();
    EXPECT_TRUE(voz->start_tx(2145));
    EXPECT_EQ(s.textos(), (Textos{R"({"t": "ptt", "on": true, "tg": 2145})"}));
}

TEST_F(VozTest, UnColgadoAntesDeAbrirElMicrofonoDeLaLlamadaLoDejaCerrado) {
    conecta();
    auto& h = con_huecos();
    h.antes_de_abrir = [&] { s.call_hangup(); };
    s._control(R"({"t":"call","state":"calling","issi":2002,"half":false})");
    s._control(R"({"t":"call","state":"connected","issi":2002})");
    EXPECT_FALSE(s.llamada().activa);
    EXPECT_TRUE(mic->aperturas().empty());
    EXPECT_FALSE(mic->abierto());

    // Without a call, or in half duplex, the hook opens nothing either.
    voz->abre_micro_llamada();
    s._control(R"({"t":"call","state":"calling","issi":2002,"half":true})");
    s._control(R"({"t":"call","state":"connected","issi":2002})");
    voz->abre_micro_llamada();
    EXPECT_TRUE(mic->aperturas().empty());
}

TEST_F(VozTest, UnTurnoPedidoMientrasTerminaLaLlamadaNoAbreElMicrofono) {
    struct Caso {
        const char* fin;  // a "call" phase, or "" for call_hangup
        bool tras_cerrar;
        Textos tipos;
    };
    for (const Caso& c :
         {Caso{"ended", true, {"call"}}, Caso{"error", true, {"aviso", "call"}}, Caso{"", true, {"call"}},
          Caso{"ended", false, {"call"}}, Caso{"", false, {"call"}}}) {
        const std::string nombre =
            std::string(*c.fin ? c.fin : "call_hangup") + (c.tras_cerrar ? " tras" : " antes");
        conecta();
        auto& h = con_huecos();
        s._control(R"({"t":"call","state":"calling","issi":2002,"half":true})");
        s._control(R"({"t":"call","state":"connected","issi":2002})");
        ASSERT_TRUE(s.llamada().conectada) << nombre;
        (c.tras_cerrar ? h.tras_cerrar : h.antes_de_cerrar) = [&] { voz->priv_floor(true); };
        s.olvida();
        eventos();
        if (*c.fin)
            s._control(Json{{"t", "call"}, {"state", c.fin}}.dump());
        else
            s.call_hangup();
        EXPECT_FALSE(mic->abierto()) << nombre;
        EXPECT_FALSE(s.llamada().activa) << nombre;
        for (const auto& t : s.textos()) EXPECT_EQ(t.find("ptt"), std::string::npos) << nombre << " " << t;
        EXPECT_EQ(tipos(eventos()), c.tipos) << nombre;
        s._limpia_audio();
    }
}

// ---- instant replay

std::vector<int16_t> sonado(const std::vector<FakeWave::Escritura>& w, size_t desde = 0) {
    std::vector<int16_t> r;
    for (size_t k = desde; k < w.size(); ++k) {
        auto m = muestras_de(w[k].datos);
        r.insert(r.end(), m.begin(), m.end());
    }
    return r;
}

TEST_F(VozTest, LaRepeticionSuenaAlRitmoDelDispositivoYUnaRecepcionEnVivoLaPara) {
    ajustes.set("rx_gain", 1.0);
    conecta();
    const auto ruta = datos.path() / "grabaciones" / "20240102" / "101500_101_2001.wav";
    const auto x = escribe_grabacion(ruta, 240 * 50);
    voz->repite(ruta);
    EXPECT_TRUE(voz->repeticion().activa);
    // The device takes its ten buffers at once, then nothing until it has
    // played one: the replay never runs ahead of the device's clock.
    ASSERT_TRUE(esperar([&] { return spk->escrituras().size() == 10; }));
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(spk->escrituras().size(), 10u);
    // One frame more for every 30 ms the device plays.
    for (size_t n = 11; n <= 13; ++n) {
        spk->avanzar(30ms);
        ASSERT_TRUE(esperar([&] { return spk->escrituras().size() == n; })) << n;
        std::this_thread::sleep_for(20ms);
        EXPECT_EQ(spk->escrituras().size(), n);
    }
    auto w = spk->escrituras();
    for (size_t k = 10; k < 13; ++k) EXPECT_EQ(w[k].cuando, std::chrono::microseconds(30000 * (k - 9))) << k;
    const auto oido = sonado(w);
    EXPECT_TRUE(std::equal(oido.begin(), oido.end(), x.begin()));
    const EstadoRepeticion e = voz->repeticion();
    EXPECT_EQ(e.archivo, platform::ruta_utf8(ruta));
    EXPECT_GT(e.progreso, 0.0);
    EXPECT_LT(e.progreso, 1.0);

    // A live reception starts: the replay stops and what of it was queued
    // goes (a frame already on its way to the device still plays).
    s._control(R"({"t":"rx","on":true,"gssi":102,"source":2002})");
    EXPECT_FALSE(voz->repeticion().activa);
    spk->avanzar(1s);
    std::this_thread::sleep_for(60ms);
    const size_t tras = spk->escrituras().size();
    EXPECT_LE(tras, 14u);
    for (int k = 0; k < 3; ++k) s._audio_rx(bytes_de(k, 36));
    ASSERT_TRUE(esperar([&] { return spk->escrituras().size() == tras + 6; }));
    w = spk->escrituras();
    for (size_t k = 0; k < 6; ++k)
        EXPECT_EQ(muestras_de(w[tras + k].datos),
                  decodificada(bytes_de(static_cast<int>(k / 2), 36).substr(k % 2 * 18, 18),
                               static_cast<int>(k) + 1))
            << k;
    s._control(R"({"t":"rx","on":false})");
}

TEST_F(VozTest, SinConexionLaRepeticionAbreElAltavozYSuenaEnteraHastaElFinal) {
    // 7.5 frames: the last one is short, and shorter than the prebuffer.
    const auto ruta = datos.path() / "uno.wav";
    const auto x = escribe_grabacion(ruta, 240 * 7 + 120);
    voz->repite(ruta);
    ASSERT_TRUE(esperar([&] { return spk->escrituras().size() == 8; }));
    EXPECT_TRUE(esperar([&] { return !voz->repeticion().activa; }));
    EXPECT_EQ(sonado(spk->escrituras()), x);
    EXPECT_EQ(voz->repeticion().progreso, 1.0);
    EXPECT_TRUE(voz->repeticion().fallo.empty());
    // The connection keeps that speaker: one opening in all.
    conecta();
    EXPECT_EQ(spk->aperturas().size(), 1u);
    // Playing it again, then a second click's stop.
    spk->avanzar(1s);
    voz->repite(ruta);
    ASSERT_TRUE(esperar([&] { return spk->escrituras().size() >= 8 + 6; }));
    voz->para_repeticion();
    EXPECT_FALSE(voz->repeticion().activa);
    EXPECT_TRUE(voz->repeticion().fallo.empty());
}

TEST_F(VozTest, UnaRepeticionQueNoPuedeSonarLoDiceYNadaLlegaAlAltavoz) {
    conecta();
    const auto otra = datos.path() / "estereo.wav";
    {
        WavWriter w;
        ASSERT_TRUE(w.open(otra, 2, 16, 8000));
        std::vector<int16_t> m(960, 5);
        ASSERT_TRUE(w.write(std::span<const int16_t>(m)));
        ASSERT_TRUE(w.close());
    }
    struct Caso {
        std::filesystem::path ruta;
        bool falta;
    };
    for (const Caso& c : {Caso{datos.path() / "ya_no_esta.wav", true}, Caso{otra, false}}) {
        voz->repite(c.ruta);
        ASSERT_TRUE(esperar([&] { return !voz->repeticion().activa; })) << c.ruta;
        const EstadoRepeticion e = voz->repeticion();
        EXPECT_FALSE(e.fallo.empty()) << c.ruta;
        EXPECT_EQ(e.falta, c.falta) << c.ruta;
        EXPECT_EQ(e.archivo, platform::ruta_utf8(c.ruta));
    }
    std::this_thread::sleep_for(30ms);
    EXPECT_TRUE(spk->escrituras().empty());
}

}  // namespace
}  // namespace corvane
