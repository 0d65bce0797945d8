// The signalling state driven message by message, without sockets: the
// effect and the events of every incoming message, the commands and what they
// send, the reception and call lifecycles, and the order of events when two
// threads change the reception at once.
#include <gtest/gtest.h>

#include <cmath>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "core/senalizacion/senalizacion.h"

namespace corvane {
namespace {

// An event's payload as the kind it must be (a payload of another kind
// throws, and the test fails).
template <class T>
const T& dato(const Evento& e) {
    return std::get<T>(e.datos);
}

// True for an event with no payload, such as the "rx" that marks a reception ended.
bool nada(const Evento& e) {
    return std::holds_alternative<std::monostate>(e.datos);
}

// A Reloj whose two clocks start apart (epoch at 1700000000.5, monotonic at 5000) and move only
// when avanza is called, so reception lengths and timestamps are exact numbers. The clocks are
// atomic because the signalling may read them from more than one thread.
class RelojFalso : public Reloj {
public:
    double epoch() const override { return epoch_.load(); }
    double monotono() const override { return mono_.load(); }
    // Both clocks move by the same amount, so a length measured on the monotonic clock matches the
    // epoch time that passed.
    void avanza(double s) {
        epoch_ = epoch_ + s;
        mono_ = mono_ + s;
    }

private:
    std::atomic<double> epoch_{1700000000.5};
    std::atomic<double> mono_{5000.0};
};

// Notes every hook the signalling calls on the voice path.
class VozAnotada : public VozSink {
public:
    void abre_audio() override { anota("abre_audio"); }
    void limpia_audio() override { anota("limpia_audio"); }
    void audio_rx(std::string_view d) override { anota("audio_rx:" + std::to_string(d.size())); }
    // A recording is opened only for groups listed in archivos, and these are numbered 1, 2, … in
    // the order they open. Any other group gets nullopt, and the later release of that reception
    // shows as "suelta:0".
    std::optional<GrabacionAbierta> recepcion_empieza(const Recepcion& rx) override {
        anota("graba:" + std::to_string(rx.gssi));
        std::lock_guard lock(m_);
        auto it = archivos.find(rx.gssi);
        if (it == archivos.end()) return std::nullopt;
        return GrabacionAbierta{++series_, it->second};
    }
    void recepcion_termina(uint64_t serie) override { anota("suelta:" + std::to_string(serie)); }
    void cierra_grabacion(bool aparte) override { anota(aparte ? "cierra_aparte" : "cierra"); }
    void abre_micro_llamada() override { anota("abre_micro"); }
    void cierra_micro() override { anota("cierra_micro"); }

    // Returns the notes so far and clears them, so each check sees only what happened since the
    // previous call.
    std::vector<std::string> saca() {
        std::lock_guard lock(m_);
        return std::exchange(notas_, {});
    }

    // The file the recorder says it opened, by group; none for the others.
    std::map<int64_t, std::string> archivos;

private:
    // Under the lock, since hooks can run on the network thread and the interface thread at once.
    void anota(std::string s) {
        std::lock_guard lock(m_);
        notas_.push_back(std::move(s));
    }
    std::mutex m_;
    std::vector<std::string> notas_;
    uint64_t series_ = 0;
};

// Catches the text of each outgoing item instead of sending it, and salida drains that text as
// saca does for the voice notes.
class ClientePrueba : public Senalizacion {
public:
    using Senalizacion::Senalizacion;
    void _envia(Saliente item) override {
        std::lock_guard lock(m_);
        enviados_.push_back(item.datos);
    }
    std::vector<std::string> salida() {
        std::lock_guard lock(m_);
        return std::exchange(enviados_, {});
    }

private:
    std::mutex m_;
    std::vector<std::string> enviados_;
};

class SenalizacionTest : public ::testing::Test {
protected:
    // reloj is declared before c, so it is built first and can be handed to c's constructor. c
    // owns the sink after pon_voz, and voz only borrows it.
    SenalizacionTest() : reloj(std::make_shared<RelojFalso>()), c(reloj) {
        auto v = std::make_unique<VozAnotada>();
        voz = v.get();
        c.pon_voz(std::move(v));
    }

    // Feeds one incoming text as though it arrived from the network.
    void control(const std::string& texto) { c._control(texto); }

    // Drains every event, so the next check starts from an empty queue.
    std::vector<Evento> ev() { return c.eventos.drena(); }

    static std::vector<std::string> tipos(const std::vector<Evento>& es) {
        std::vector<std::string> t;
        for (const auto& e : es) t.push_back(e.tipo);
        return t;
    }

    // Some commands, such as call_start, act only when connected. The state change's own event is
    // drained so it does not appear in the test's list.
    void conecta() {
        c._set_estado(CONNECTED);
        ev();
    }

    std::shared_ptr<RelojFalso> reloj;
    ClientePrueba c;
    VozAnotada* voz;
};

using Textos = std::vector<std::string>;

TEST_F(SenalizacionTest, EstadoInicial) {
    EXPECT_STREQ(c.estado(), "offline");
    EXPECT_FALSE(c.conectado());
    EXPECT_FALSE(c.error());
    EXPECT_EQ(c.issi, 0);
    EXPECT_FALSE(c.rx());
    EXPECT_TRUE(c.llamada().vacia());
    EXPECT_TRUE(c.escuchados()->empty());
    EXPECT_TRUE(c.sds()->empty());
    EXPECT_EQ(*c.unidades(), Json::object());
    EXPECT_TRUE(c.lista_unidades()->empty());
    EXPECT_FALSE(c.gps_ack());
    EXPECT_FALSE(c.emergencia);
    EXPECT_TRUE(c.eventos.empty());
}

TEST_F(SenalizacionTest, SetEstadoEmiteSoloAlCambiar) {
    // Repeating a state gives no event, so these three calls make two events.
    c._set_estado(CONNECTING);
    c._set_estado(CONNECTING);
    c._set_estado(CONNECTED);
    auto es = ev();
    ASSERT_EQ(es.size(), 2u);
    EXPECT_EQ(dato<std::string>(es[0]), "connecting");
    EXPECT_EQ(dato<std::string>(es[1]), "connected");
    EXPECT_TRUE(c.conectado());
}

TEST_F(SenalizacionTest, ComandosEnvianSuMensajeExacto) {
    struct Caso {
        std::function<void()> orden;
        Textos esperado;
    };
    // The cases run in order on one client, so reafirma_monitor resends the list stored by
    // send_monitor in the case before it. Reordering the cases would change its output.
    const Caso casos[] = {
        {[&] { c.set_scan_hang(12); }, {R"({"t": "scan-hang", "seconds": 12})"}},
        {[&] { c.send_sds(214002, "vale", false); },
         {R"({"t": "sds", "dest": 214002, "text": "vale", "group": false})"}},
        {[&] { c.send_gps(40.25, -3.5); },
         {R"({"t": "gps", "lat": 40.25, "lon": -3.5, "speed": 0, "heading": 0, "hasFix": true})"}},
        {[&] { c.pedir_ubicacion_ip(); }, {R"({"t": "gps", "ipFallback": true})"}},
        {[&] { c.emergencia_on(0); }, {R"({"t": "emergency", "on": true})"}},
        {[&] { c.emergencia_off(); }, {R"({"t": "emergency", "on": false})"}},
        {[&] { c.call_answer(); }, {R"({"t": "call-answer"})"}},
        {[&] {
             c.send_monitor({214, 21469});
         },
         {R"({"t": "monitor", "tgs": [214, 21469]})"}},
        {[&] { c.reafirma_monitor(); }, {R"({"t": "monitor", "tgs": [214, 21469]})"}},
    };
    for (size_t i = 0; i < std::size(casos); ++i) {
        casos[i].orden();
        EXPECT_EQ(c.salida(), casos[i].esperado) << "caso " << i;
    }
}

// The flag follows the commands at once and the acknowledgement overrides it. The commands
// themselves emit no event, so only the ack's "emergencia" event (false) is queued.
TEST_F(SenalizacionTest, EmergenciaCambiaAntesDeLaRespuesta) {
    c.emergencia_on(214, 40.5, -3.5);
    EXPECT_TRUE(c.emergencia);
    control(R"({"t": "emergency-ack", "on": false})");
    EXPECT_FALSE(c.emergencia);
    c.emergencia_on(214);
    c.emergencia_off();
    EXPECT_FALSE(c.emergencia);
    auto es = ev();
    ASSERT_EQ(es.size(), 1u);
    EXPECT_EQ(es[0].tipo, "emergencia");
    EXPECT_EQ(dato<bool>(es[0]), false);
}

TEST_F(SenalizacionTest, HelloTomaLaIssiSoloSiNoEsCero) {
    // The issi arrives as the string "214001" and is read as a number. A later issi of 0, or none
    // at all, leaves it unchanged. Each hello still emits an event carrying the whole message, so
    // three messages give three events.
    control(R"({"t": "hello", "issi": "214001", "motd": "hola"})");
    EXPECT_EQ(c.issi, 214001);
    control(R"({"t": "hello", "issi": 0})");
    control(R"({"t": "hello"})");
    EXPECT_EQ(c.issi, 214001);
    auto es = ev();
    ASSERT_EQ(es.size(), 3u);
    EXPECT_EQ(es[0].tipo, "hello");
    EXPECT_EQ(dato<Json>(es[0])["motd"], "hola");
}

TEST_F(SenalizacionTest, StateGuardaElMensajeYLosNombresDeGrupo) {
    // The group entries with gssi "abc", with an empty name, or that are not objects are skipped
    // without any failure, while the string "21472" is read as a number.
    control(R"({"t": "state", "groups": [{"gssi": 214, "name": "Nacional"}, {"gssi": "abc", "name": "X"},
               {"gssi": 21469, "name": ""}, "basura", {"gssi": "21472", "name": "Galicia"}],
               "units": [{"issi": 214001, "callsign": "EA1ABC"}]})");
    EXPECT_EQ((*c.unidades())["units"][0]["callsign"], "EA1ABC");
    const auto lista = c.lista_unidades();
    ASSERT_EQ(lista->size(), 1u);
    EXPECT_EQ((*lista)[0].issi, 214001);
    EXPECT_EQ((*lista)[0].callsign, "EA1ABC");
    auto tg = c.tg_servidor();
    EXPECT_EQ(*tg, (std::map<int64_t, std::string>{{214, "Nacional"}, {21472, "Galicia"}}));
    // Names are added or replaced, never removed.
    control(R"({"t": "state", "groups": [{"gssi": 214, "name": "Nac"}]})");
    EXPECT_EQ(*c.tg_servidor(), (std::map<int64_t, std::string>{{214, "Nac"}, {21472, "Galicia"}}));
    // The stored message is replaced whole, so a state without "units" clears both the message's
    // units and the derived list.
    EXPECT_FALSE(c.unidades()->contains("units"));
    EXPECT_TRUE(c.lista_unidades()->empty());
    EXPECT_EQ(lista->size(), 1u) << "an old snapshot stays whole";
    EXPECT_EQ((*tg).at(214), "Nacional") << "an old snapshot stays whole";
    auto es = ev();
    // Each state emits "unidades" with the whole message as its payload.
    ASSERT_EQ(tipos(es), (Textos{"unidades", "unidades"}));
    EXPECT_EQ(dato<Json>(es[0])["t"], "state");
}

TEST_F(SenalizacionTest, TxGpsAckYEmergencyAck) {
    // on: 1 counts as true, and a missing on counts as false.
    control(R"({"t": "tx", "on": 1})");
    control(R"({"t": "tx"})");
    control(R"({"t": "gps-ack", "ok": true, "lat": 40.1, "lon": -3.2})");
    EXPECT_EQ((*c.gps_ack())["lat"], 40.1);
    c.pedir_ubicacion_ip();
    // Asking for an IP position clears the stored acknowledgement without emitting an event, which
    // is why the list below holds a single "gps" event.
    EXPECT_FALSE(c.gps_ack());
    control(R"({"t": "emergency-ack", "on": true})");
    EXPECT_TRUE(c.emergencia);
    auto es = ev();
    ASSERT_EQ(tipos(es), (Textos{"tx", "tx", "gps", "emergencia"}));
    EXPECT_EQ(dato<bool>(es[0]), true);
    EXPECT_EQ(dato<bool>(es[1]), false);
    EXPECT_EQ(dato<Json>(es[2])["ok"], true);
    EXPECT_EQ(dato<bool>(es[3]), true);
}

TEST_F(SenalizacionTest, DosRecepcionesSeguidasDanUnEscuchado) {
    // A new "on" while a reception is live closes the old one into a heard record before the new
    // one starts, so the events are rx, escuchado, rx.
    control(
        R"({"t": "rx", "on": true, "gssi": 101, "source": 214001, "callsign": "EA1ABC", "name": "Ana", "flag": "es"})");
    reloj->avanza(2.5);
    control(R"({"t": "rx", "on": true, "gssi": 102, "source": "214002"})");
    auto es = ev();
    ASSERT_EQ(tipos(es), (Textos{"rx", "escuchado", "rx"}));
    EXPECT_EQ(dato<Recepcion>(es[0]), (Recepcion{101, 214001, "EA1ABC", "Ana", "es"}));
    EXPECT_EQ(dato<Escuchado>(es[1]).gssi, 101);
    // The 2.5 s on the monotonic clock is truncated to 2 seconds, and ts is the epoch when the
    // reception began, before the clock moved.
    EXPECT_EQ(dato<Escuchado>(es[1]).seconds, 2);
    EXPECT_EQ(dato<Escuchado>(es[1]).ts, 1700000000.5);
    EXPECT_EQ(dato<Escuchado>(es[1]).name, "Ana");
    EXPECT_EQ(dato<Recepcion>(es[2]).gssi, 102);
    EXPECT_EQ(c.rx()->gssi, 102);
    EXPECT_EQ(c.escuchados()->size(), 1u);
    // The recorder opens before the reception lock is taken, then hears of
    // the end of the reception replaced (none had a recording here).
    EXPECT_EQ(voz->saca(), (Textos{"graba:101", "suelta:0", "graba:102", "suelta:0"}));
}

TEST_F(SenalizacionTest, LaRecepcionYSuEscuchadoNombranSuGrabacion) {
    voz->archivos[101] = "/datos/grabaciones/20240305/090703_101_214001.wav";
    conecta();
    // Recorded and ended by its message; not recorded and replaced; recorded
    // and cut short by the connection's end, which gives no heard record.
    control(R"({"t": "rx", "on": true, "gssi": 101, "source": 214001})");
    control(R"({"t": "rx", "on": false})");
    control(R"({"t": "rx", "on": true, "gssi": 102, "source": 214002})");
    control(R"({"t": "rx", "on": true, "gssi": 101, "source": 214003})");
    // While the reception is live, c.rx() already carries the file the recorder opened.
    EXPECT_EQ(c.rx()->archivo, voz->archivos[101]);
    c._limpia_audio();
    auto es = ev();
    // The events are: rx 101; its escuchado and an empty rx from the "off"; rx 102; then escuchado
    // 102 and rx 101 from the replacement; finally an empty rx and an empty call from
    // _limpia_audio, with no heard record for the cut reception.
    ASSERT_EQ(tipos(es), (Textos{"rx", "escuchado", "rx", "rx", "escuchado", "rx", "rx", "call"}));
    const std::string archivo = voz->archivos[101];
    EXPECT_EQ(dato<Recepcion>(es[0]).archivo, archivo);
    EXPECT_EQ(dato<Escuchado>(es[1]).archivo, archivo);
    EXPECT_FALSE(dato<Recepcion>(es[3]).archivo);
    EXPECT_FALSE(dato<Escuchado>(es[4]).archivo);
    EXPECT_EQ(dato<Recepcion>(es[5]).archivo, archivo);
    EXPECT_TRUE(nada(es[6]));
    auto lista = c.escuchados();
    // The list is newest first: [0] is the 102 reception without a file, [1] the first 101 with
    // its file. The third reception, cut short, added nothing.
    ASSERT_EQ(lista->size(), 2u);
    EXPECT_FALSE((*lista)[0].archivo);
    EXPECT_EQ((*lista)[1].archivo, voz->archivos[101]);
    // Each end lets go of the recording of its own reception, by number;
    // the one that ended by its message is then completed on this thread.
    EXPECT_EQ(voz->saca(), (Textos{"graba:101", "suelta:0", "suelta:1", "cierra", "graba:102", "suelta:0",
                                   "graba:101", "suelta:0", "limpia_audio", "suelta:2"}));
}

TEST_F(SenalizacionTest, FinDeOtroGrupoNoCambiaNadaYSinGrupoTermina) {
    control(R"({"t": "rx", "on": true, "gssi": 102, "source": 214001})");
    ev();
    voz->saca();
    // An "off" that names a group other than the live one is ignored entirely: no event, no hook,
    // and the reception stays.
    control(R"({"t": "rx", "on": false, "gssi": 101})");
    EXPECT_TRUE(ev().empty());
    EXPECT_TRUE(voz->saca().empty());
    EXPECT_EQ(c.rx()->gssi, 102);
    // An "off" with no gssi ends whichever reception is live.
    control(R"({"t": "rx", "on": false})");
    auto es = ev();
    ASSERT_EQ(tipos(es), (Textos{"escuchado", "rx"}));
    EXPECT_TRUE(nada(es[1]));
    EXPECT_FALSE(c.rx());
    EXPECT_EQ(voz->saca(), (Textos{"suelta:0", "cierra"}));
}

TEST_F(SenalizacionTest, FinDelMismoGrupoTermina) {
    control(R"({"t": "rx", "on": true, "gssi": 102, "source": 214001})");
    // The matching gssi arrives as the string "102" and still matches.
    control(R"({"t": "rx", "on": false, "gssi": "102"})");
    EXPECT_EQ(tipos(ev()), (Textos{"rx", "escuchado", "rx"}));
}

TEST_F(SenalizacionTest, FinSinRecepcionEmiteRxNuloSinEscuchado) {
    // With nothing to end, the "off" still emits an empty rx and zeroes rx_nivel, but records
    // nothing.
    c.rx_nivel = 0.7;
    control(R"({"t": "rx", "on": false, "gssi": 101})");
    auto es = ev();
    ASSERT_EQ(tipos(es), (Textos{"rx"}));
    EXPECT_TRUE(nada(es[0]));
    EXPECT_TRUE(c.escuchados()->empty());
    EXPECT_EQ(c.rx_nivel, 0.0);
}

TEST_F(SenalizacionTest, DuracionTruncadaYAlMenosUnSegundo) {
    // seconds is the whole part of the length, at least 1: 3.7 gives 3, 0.4 and 0.0 give 1, and
    // 59.99 gives 59. front() is each round's own record because the list is newest first.
    const std::pair<double, int64_t> casos[] = {{3.7, 3}, {0.4, 1}, {0.0, 1}, {1.0, 1}, {59.99, 59}};
    for (const auto& [dur, seg] : casos) {
        control(R"({"t": "rx", "on": true, "gssi": 101, "source": 214001})");
        reloj->avanza(dur);
        control(R"({"t": "rx", "on": false})");
        EXPECT_EQ(c.escuchados()->front().seconds, seg) << dur;
    }
}

TEST_F(SenalizacionTest, IndicativoDeAnunciosYTextoNull) {
    // Source 5000 takes "ANUNCIOS" over the callsign it was sent with, and a lowercase "null" text
    // stores no callsign.
    control(R"({"t": "rx", "on": true, "gssi": 101, "source": 5000, "callsign": "EA9ZZZ"})");
    EXPECT_EQ(c.rx()->callsign, "ANUNCIOS");
    control(R"({"t": "rx", "on": true, "gssi": 101, "source": 214001, "callsign": "null"})");
    EXPECT_EQ(c.rx()->callsign, std::nullopt);
}

// A callsign of any length from the network keeps its first 256 bytes in
// every record (never half a character), so that lists of records stay cheap
// to copy: a reception, a call and a flood of SDS.
TEST_F(SenalizacionTest, IndicativoLarguisimoSeCorta) {
    struct Caso {
        const char* nombre;
        std::string indicativo;
        std::string queda;
    };
    std::string ascii;
    while (ascii.size() < 20000) ascii += "EA5LARGO-" + std::to_string(ascii.size()) + " ";
    std::string enes;
    // 300 two-byte characters make 600 bytes. 256 is even, so the cut falls between characters and
    // keeps 128 of them.
    for (int i = 0; i < 300; ++i) enes += "ñ";  // two bytes each
    std::string tres = "ab";
    // 2 + 3*84 = 254 bytes. The next character would span bytes 255 to 257, so it is dropped
    // whole.
    for (int i = 0; i < 200; ++i) tres += "中";  // three bytes each: byte 256 falls inside one
    const std::vector<Caso> casos = {
        {"ascii", ascii, ascii.substr(0, 256)},
        {"dos bytes", enes, enes.substr(0, 256)},
        {"tres bytes", tres, tres.substr(0, 2 + 3 * 84)},
        {"justo", ascii.substr(0, 256), ascii.substr(0, 256)},
        {"corto", "EA5DEM", "EA5DEM"},
    };
    for (const Caso& k : casos) {
        // Names the case in any failure reported inside this scope.
        SCOPED_TRACE(k.nombre);
        control(
            Json{{"t", "rx"}, {"on", true}, {"gssi", 101}, {"source", 2145777}, {"callsign", k.indicativo}}
                .dump());
        EXPECT_EQ(c.rx()->callsign, k.queda);
        control(Json{{"t", "sds"},
                     {"dir", "in"},
                     {"source", 2145777},
                     {"sourceCallsign", k.indicativo},
                     {"text", "hola"}}
                    .dump());
        EXPECT_EQ(c.sds()->front().callsign, k.queda);
        control(
            Json{{"t", "call"}, {"state", "incoming"}, {"issi", 2145777}, {"callsign", k.indicativo}}.dump());
        EXPECT_EQ(c.llamada().callsign, k.queda);
        // The reception is ended each round, while the SDS list grows and the next "incoming" call
        // replaces the record.
        control(R"({"t": "rx", "on": false})");
    }
}

TEST_F(SenalizacionTest, ElEscuchado41EchaAlMasViejo) {
    // 41 receptions in groups 1 to 41. The oldest, group 1, is evicted, and with the newest first
    // the back is group 2, which puts MAX_ESCUCHADOS at 40.
    for (int i = 1; i <= 41; ++i) {
        control(R"({"t": "rx", "on": true, "gssi": )" + std::to_string(i) + R"(, "source": 214001})");
        control(R"({"t": "rx", "on": false})");
    }
    auto lista = c.escuchados();
    ASSERT_EQ(lista->size(), MAX_ESCUCHADOS);
    EXPECT_EQ(lista->front().gssi, 41);
    EXPECT_EQ(lista->back().gssi, 2);
}

TEST_F(SenalizacionTest, SdsEntranteSalienteYError) {
    control(
        R"({"t": "sds", "dir": "in", "source": 214002, "sourceCallsign": "EA2X", "text": "hola", "group": 0})");
    control(
        R"({"t": "sds", "dir": "in", "source": 5000, "text": "aviso", "group": true, "ts": 1699999999000})");
    // Outgoing records take their issi from dest and ignore sourceCallsign, leaving callsign null.
    // A missing text becomes "", and a missing ok becomes true.
    control(R"({"t": "sds", "dir": "out", "dest": 214, "text": "a todos", "group": true, "ok": false})");
    control(R"({"t": "sds", "dir": "out", "dest": 214003, "sourceCallsign": "X"})");
    // An error emits "sds-error" whatever dir says and is not stored. An empty error text falls
    // back to "Error SDS", so the list keeps only the four records, newest first.
    control(R"({"t": "sds", "dir": "mal", "error": "destino desconocido"})");
    control(R"({"t": "sds", "error": ""})");
    auto es = ev();
    ASSERT_EQ(tipos(es), (Textos{"sds", "sds", "sds", "sds", "sds-error", "sds-error"}));
    EXPECT_EQ(dato<RegistroSds>(es[0]), (RegistroSds{true, 214002, "EA2X", "hola", false, 1700000000500.0, true}));
    EXPECT_EQ(dato<RegistroSds>(es[1]),
              (RegistroSds{true, 5000, "ANUNCIOS", "aviso", true, 1699999999000.0, true}));
    EXPECT_EQ(dato<RegistroSds>(es[2]),
              (RegistroSds{false, 214, std::nullopt, "a todos", true, 1700000000500.0, false}));
    EXPECT_EQ(dato<RegistroSds>(es[3]),
              (RegistroSds{false, 214003, std::nullopt, "", false, 1700000000500.0, true}));
    EXPECT_EQ(dato<std::string>(es[4]), "destino desconocido");
    EXPECT_EQ(dato<std::string>(es[5]), "Error SDS");
    auto lista = c.sds();
    ASSERT_EQ(lista->size(), 4u);
    EXPECT_EQ(lista->front().issi, 214003);
}

// A time no message can have (beyond about the year 318 000, before 1970,
// or no number at all) is not stored: the console's clock stands in, as for
// a message without one; the times messages do have, in milliseconds or in
// seconds, stay as they came.
TEST_F(SenalizacionTest, UnSdsConUnaHoraImposibleTomaLaDeLaConsola) {
    // The console time in milliseconds, 1700000000.5 s × 1000.
    const double consola = 1700000000500.0;
    // 1e16 is refused but 9999999999999998 is kept, so the limit lies between them. Strings are
    // read as numbers, and negative or out-of-range values are refused. 1699999999 is kept as it
    // came, without being scaled.
    const std::pair<const char*, double> casos[] = {
        {"1e16", consola},
        {"9999999999999998", 9999999999999998.0},
        {"1e300", consola},
        {"\"1e20\"", consola},
        {"18446744073709551615", consola},
        {"-5", consola},
        {"-1e300", consola},
        {"\"1e400\"", consola},
        {"1699999999000", 1699999999000.0},
        {"1699999999", 1699999999.0},
        {"\"1699999999000\"", 1699999999000.0},
    };
    for (const auto& [ts, esperado] : casos) {
        control(std::string(R"({"t": "sds", "dir": "in", "source": 214002, "text": "x", "ts": )") + ts + "}");
        auto es = ev();
        ASSERT_EQ(tipos(es), Textos{"sds"}) << ts;
        EXPECT_EQ(dato<RegistroSds>(es[0]).ts, esperado) << ts;
        EXPECT_EQ(c.sds()->front().ts, esperado) << ts;
    }
}

// A position that is no place on Earth (a settings file edited by hand, a
// broken answer) is never sent; an emergency still goes, without it.
TEST_F(SenalizacionTest, UnaPosicionFueraDelGloboNoSeEnvia) {
    conecta();
    // These values fall outside latitude ±90 or longitude ±180, or are huge, NaN or infinite. Each
    // pass therefore sends no gps and one emergency without position.
    const std::pair<double, double> malas[] = {{91, 0},        {-90.5, 0}, {0, 180.01},  {0, -200},
                                               {1e300, 1e300}, {NAN, 0},   {0, INFINITY}};
    for (const auto& [lat, lon] : malas) {
        c.send_gps(lat, lon);
        c.emergencia_on(214, lat, lon);
    }
    // The bounds are inclusive: 90 and -180 are sent, written with ".0".
    c.send_gps(90, -180);
    const auto salida = c.salida();
    ASSERT_EQ(salida.size(), std::size(malas) + 1);
    for (size_t i = 0; i < std::size(malas); ++i)
        EXPECT_EQ(salida[i], R"({"t": "emergency", "on": true, "tg": 214})") << i;
    EXPECT_EQ(salida.back(),
              R"({"t": "gps", "lat": 90.0, "lon": -180.0, "speed": 0, "heading": 0, "hasFix": true})");
}

TEST_F(SenalizacionTest, ElSds201EchaAlMasViejo) {
    // 201 SDS against a cap of MAX_SDS. The oldest, "1", is evicted, the newest "201" is at the
    // front and "2" at the back.
    for (int i = 1; i <= 201; ++i)
        control(R"({"t": "sds", "dir": "in", "source": 214001, "text": ")" + std::to_string(i) + R"("})");
    auto lista = c.sds();
    ASSERT_EQ(lista->size(), MAX_SDS);
    EXPECT_EQ(lista->front().text, "201");
    EXPECT_EQ(lista->back().text, "2");
}

TEST_F(SenalizacionTest, ConectadaSinHalfTrasLlamandoHalfSigueHalfSinMicro) {
    // A "connected" without half keeps the half flag from the "calling" before it. A connected
    // half call opens no microphone, so no voice hook runs.
    control(R"({"t": "call", "state": "calling", "issi": 214002, "callsign": "EA2X", "half": true})");
    control(R"({"t": "call", "state": "connected"})");
    auto l = c.llamada();
    EXPECT_TRUE(l.activa && l.conectada && l.half);
    EXPECT_FALSE(l.entrante);
    EXPECT_EQ(l.issi, 214002);
    EXPECT_EQ(l.callsign, "EA2X");
    EXPECT_EQ(l.fase, "connected");
    EXPECT_TRUE(voz->saca().empty());
    auto es = ev();
    ASSERT_EQ(tipos(es), (Textos{"call", "call"}));
    EXPECT_EQ(dato<Llamada>(es[0]).fase, "calling");
    EXPECT_EQ(dato<Llamada>(es[1]), l);
}

TEST_F(SenalizacionTest, ConectadaSinFaseAnteriorEsDuplexYAbreMicro) {
    // With no earlier phase and no half flag the call is duplex, and connecting it opens the
    // microphone.
    control(R"({"t": "call", "state": "connected", "issi": 214009})");
    auto l = c.llamada();
    EXPECT_TRUE(l.activa && l.conectada);
    EXPECT_FALSE(l.half);
    EXPECT_EQ(l.issi, 214009);
    EXPECT_EQ(voz->saca(), (Textos{"abre_micro"}));
}

TEST_F(SenalizacionTest, EntranteYNuevaFaseReemplazaLaConectada) {
    control(R"({"t": "call", "state": "incoming", "issi": 214004, "half": false})");
    EXPECT_TRUE(c.llamada().entrante);
    // issi 0 keeps the earlier 214004, while half true replaces the earlier false.
    control(R"({"t": "call", "state": "connected", "issi": 0, "half": true})");
    EXPECT_EQ(c.llamada().issi, 214004);
    EXPECT_TRUE(c.llamada().half);
    // A new phase after "connected" starts a fresh record: not connected, not incoming, not half,
    // no callsign, floor unset.
    control(R"({"t": "call", "state": "ringing", "issi": 214005})");
    auto l = c.llamada();
    EXPECT_EQ(l, (Llamada{true, false, false, false, 214005, std::nullopt, "ringing", std::nullopt}));
}

TEST_F(SenalizacionTest, FloorDenegadoNoCierraElMicro) {
    control(R"({"t": "call", "state": "calling", "issi": 214002, "half": true})");
    control(R"({"t": "call", "state": "connected"})");
    // In a connected half call cambia_floor returns true and emits a call event with floor true.
    // The server's refusal then sets floor false without touching the microphone.
    EXPECT_TRUE(c.cambia_floor(true));
    control(R"({"t": "call", "state": "floor", "grant": false})");
    EXPECT_EQ(c.llamada().floor, false);
    EXPECT_TRUE(voz->saca().empty());
    auto es = ev();
    ASSERT_EQ(tipos(es), (Textos{"call", "call", "call", "call"}));
    EXPECT_EQ(dato<Llamada>(es[2]).floor, true);
    EXPECT_EQ(dato<Llamada>(es[3]).floor, false);
}

TEST_F(SenalizacionTest, FloorSoloEnLlamadaHalfConectada) {
    // Without a call, cambia_floor returns false and a "floor" message leaves the record empty. In
    // a connected duplex call cambia_floor also returns false and floor stays unset.
    EXPECT_FALSE(c.cambia_floor(true));
    control(R"({"t": "call", "state": "floor", "grant": true})");
    EXPECT_TRUE(c.llamada().vacia());
    control(R"({"t": "call", "state": "connected", "half": false})");
    EXPECT_FALSE(c.cambia_floor(true));
    EXPECT_EQ(c.llamada().floor, std::nullopt);
}

TEST_F(SenalizacionTest, FinYErrorDeLlamada) {
    struct Caso {
        const char* mensaje;
        Textos tipos;
        Json aviso;
    };
    const Caso casos[] = {
        {R"({"t": "call", "state": "ended"})", {"call"}, nullptr},
        {R"({"t": "call", "state": "error", "error": "ocupado"})", {"aviso", "call"}, "ocupado"},
        {R"({"t": "call", "state": "error"})", {"aviso", "call"}, "Error de llamada"},
    };
    // set_monitor_tgs only stores the list: the first case's output holds just the one resend.
    c.set_monitor_tgs({214});
    for (const auto& caso : casos) {
        // Each round starts from a connected duplex call, which opened the microphone the ending
        // must close.
        control(R"({"t": "call", "state": "connected", "issi": 214002})");
        ev();
        voz->saca();
        control(caso.mensaje);
        auto es = ev();
        // An error emits an "aviso" with its text, or "Error de llamada" without one, before the
        // empty call record. Every ending also closes the microphone and resends the stored
        // monitor list.
        EXPECT_EQ(tipos(es), caso.tipos) << caso.mensaje;
        if (!caso.aviso.is_null()) {
            EXPECT_EQ(dato<std::string>(es[0]), caso.aviso);
        }
        EXPECT_TRUE(dato<Llamada>(es.back()).vacia());
        EXPECT_TRUE(c.llamada().vacia());
        EXPECT_EQ(voz->saca(), (Textos{"cierra_micro"}));
        EXPECT_EQ(c.salida(), (Textos{R"({"t": "monitor", "tgs": [214]})"}));
    }
}

TEST_F(SenalizacionTest, FaseDesconocidaSoloEmiteElRegistro) {
    control(R"({"t": "call", "state": "calling", "issi": 214002})");
    ev();
    // An unknown or missing state still emits a call event, carrying the record unchanged in its
    // "calling" phase.
    control(R"({"t": "call", "state": "raro"})");
    control(R"({"t": "call"})");
    auto es = ev();
    ASSERT_EQ(tipos(es), (Textos{"call", "call"}));
    EXPECT_EQ(dato<Llamada>(es[0]).fase, "calling");
}

TEST_F(SenalizacionTest, CallStartSoloConectadoYSinLlamada) {
    // call_start sends nothing while disconnected, or while a call record is active ("ringing"
    // counts). When it does send, it neither fills the record nor emits anything.
    c.call_start(214002, true);
    EXPECT_TRUE(c.salida().empty()) << "not connected";
    conecta();
    control(R"({"t": "call", "state": "ringing", "issi": 214002})");
    c.call_start(214003, false);
    EXPECT_TRUE(c.salida().empty()) << "a call is active";
    control(R"({"t": "call", "state": "ended"})");
    ev();
    c.call_start(214003, false);
    EXPECT_EQ(c.salida(), (Textos{R"({"t": "call-start", "issi": 214003, "half": false})"}));
    EXPECT_TRUE(c.llamada().vacia()) << "the record waits for the server";
    EXPECT_TRUE(ev().empty());
}

TEST_F(SenalizacionTest, CallHangupVaciaCierraMicroYReafirma) {
    c.set_monitor_tgs({214, 21469});
    control(R"({"t": "call", "state": "connected", "issi": 214002})");
    ev();
    voz->saca();
    // Hangup sends its own message and then the stored monitor list, closes the microphone, clears
    // the record, and emits one empty call event.
    c.call_hangup();
    EXPECT_EQ(c.salida(), (Textos{R"({"t": "call-hangup"})", R"({"t": "monitor", "tgs": [214, 21469]})"}));
    EXPECT_EQ(voz->saca(), (Textos{"cierra_micro"}));
    EXPECT_TRUE(c.llamada().vacia());
    auto es = ev();
    ASSERT_EQ(tipos(es), (Textos{"call"}));
    EXPECT_TRUE(dato<Llamada>(es[0]).vacia());
}

TEST_F(SenalizacionTest, ReafirmaSinListaNoEnvia) {
    // With no stored list, reafirma_monitor sends nothing, and hangup sends only its own message.
    c.reafirma_monitor();
    c.call_hangup();
    EXPECT_EQ(c.salida(), (Textos{R"({"t": "call-hangup"})"}));
}

TEST_F(SenalizacionTest, MonitorQueDejaFueraLaRecepcionLaTermina) {
    control(R"({"t": "rx", "on": true, "gssi": 101, "source": 214001})");
    ev();
    voz->saca();
    // A list that still holds the live group leaves the reception alone.
    c.send_monitor({101, 102});
    EXPECT_TRUE(ev().empty());
    EXPECT_TRUE(c.rx());
    // A list that leaves the live group out ends that reception as an "off" would, with its
    // escuchado and then an empty rx. Both lists were still sent.
    c.send_monitor({102});
    auto es = ev();
    ASSERT_EQ(tipos(es), (Textos{"escuchado", "rx"}));
    EXPECT_EQ(dato<Escuchado>(es[0]).gssi, 101);
    EXPECT_FALSE(c.rx());
    EXPECT_EQ(c.monitor_tgs(), (std::vector<int64_t>{102}));
    // The user-interface thread never completes a recording itself.
    EXPECT_EQ(voz->saca(), (Textos{"suelta:0", "cierra_aparte"}));
    EXPECT_EQ(c.salida().size(), 2u);
}

TEST_F(SenalizacionTest, RxOcupadoSoloSinTransmitir) {
    // rx_ocupado is true only while receiving and not transmitting.
    EXPECT_FALSE(c.rx_ocupado());
    control(R"({"t": "rx", "on": true, "gssi": 101, "source": 214001})");
    EXPECT_TRUE(c.rx_ocupado());
    c.tx_activo = true;
    EXPECT_FALSE(c.rx_ocupado());
}

TEST_F(SenalizacionTest, LimpiezaDeVozVaciaRecepcionYLlamada) {
    control(R"({"t": "rx", "on": true, "gssi": 101, "source": 214001})");
    control(R"({"t": "call", "state": "connected", "issi": 214002, "half": true})");
    c.rx_nivel = 0.5;
    c.tx_nivel = 0.4;
    ev();
    voz->saca();
    // _limpia_audio emits an empty rx and an empty call, writes no heard record, and zeroes both
    // levels. Its notes are the voice cleanup, then the release of serial 0, as this reception had
    // no recording.
    c._limpia_audio();
    auto es = ev();
    ASSERT_EQ(tipos(es), (Textos{"rx", "call"}));
    EXPECT_TRUE(nada(es[0]));
    EXPECT_TRUE(dato<Llamada>(es[1]).vacia());
    EXPECT_FALSE(c.rx());
    EXPECT_TRUE(c.llamada().vacia());
    EXPECT_TRUE(c.escuchados()->empty()) << "the end of a connection makes no heard record";
    EXPECT_EQ(c.rx_nivel, 0.0);
    EXPECT_EQ(c.tx_nivel, 0.0);
    EXPECT_EQ(voz->saca(), (Textos{"limpia_audio", "suelta:0"}));
    // Opening audio and incoming voice bytes pass straight through to the sink, and 36 bytes note
    // as "audio_rx:36".
    c._abre_audio();
    c._audio_rx(std::string(36, '\0'));
    EXPECT_EQ(voz->saca(), (Textos{"abre_audio", "audio_rx:36"}));
}

TEST_F(SenalizacionTest, TextoQueNoEsJsonSeIgnora) {
    // Empty, truncated or misspelt JSON, a stray byte sequence, and a string cut mid-character are
    // all dropped without throwing.
    const char* casos[] = {
        "", "{", "hola", R"({"t": "rx", "on": tru})", "\xff\xfe", R"({"t": "sds", "text": "\xc3"})"};
    for (const char* t : casos) EXPECT_NO_THROW(control(t)) << t;
    // 200000 levels of nesting are dropped the same way, without throwing and without events.
    std::string hondo = R"({"t": "state", "x": )" + std::string(200000, '[') + std::string(200000, ']') + "}";
    EXPECT_NO_THROW(control(hondo));
    EXPECT_TRUE(ev().empty());
}

TEST_F(SenalizacionTest, SinTipoOTipoDesconocidoNoCambiaNada) {
    // No "t", an unknown "t", or a "t" that is not a string: the message is ignored and nothing is
    // sent.
    const char* casos[] = {R"({})", R"({"t": "nuevo", "on": true})", R"({"t": 5})",
                           R"({"t": null, "issi": "x"})"};
    for (const char* t : casos) EXPECT_NO_THROW(control(t)) << t;
    EXPECT_TRUE(ev().empty());
    EXPECT_TRUE(c.salida().empty());
}

TEST_F(SenalizacionTest, NoObjetoOIdentidadIlegibleEsUnFallo) {
    // Unlike unparsable text, valid JSON that is not an object throws MensajeIlegible, as does an
    // identity member lee_identidad rejects.
    const char* casos[] = {
        "[1, 2]",
        "42",
        R"("rx")",
        "null",
        R"({"t": "hello", "issi": true})",
        R"({"t": "rx", "on": true, "gssi": 101, "source": "EA1ABC"})",
        R"({"t": "rx", "on": false, "gssi": [101]})",
        R"({"t": "sds", "dir": "in", "source": {"issi": 1}})",
        R"({"t": "sds", "dir": "out", "dest": "grupo"})",
        R"({"t": "call", "state": "incoming", "issi": "x"})",
        R"({"t": "call", "state": "connected", "issi": 1.5e300})",
    };
    for (const char* t : casos) EXPECT_THROW(control(t), MensajeIlegible) << t;
    EXPECT_TRUE(ev().empty()) << "a failed message changes nothing";
    EXPECT_FALSE(c.rx());
    EXPECT_TRUE(c.llamada().vacia());
}

TEST_F(SenalizacionTest, MensajeEnormeSeProcesa) {
    std::string unidades;
    // 20000 units make a message of about a megabyte, which is parsed whole and listed in order.
    for (int i = 0; i < 20000; ++i) {
        if (i) unidades += ", ";
        unidades += R"({"issi": )" + std::to_string(214000 + i) + R"(, "callsign": "EA)" + std::to_string(i) +
                    R"(", "groups": [214, 21469]})";
    }
    control(R"({"t": "state", "units": [)" + unidades + "]}");
    EXPECT_EQ((*c.unidades())["units"].size(), 20000u);
    ASSERT_EQ(c.lista_unidades()->size(), 20000u);
    EXPECT_EQ(c.lista_unidades()->back().callsign, "EA19999");
}

// The user-interface thread drops receptions through the monitor list while
// the network thread starts and ends them: replaying the events in queue
// order must always give a legal sequence and end in the final state.
TEST_F(SenalizacionTest, EventosEnElOrdenDeLosCambiosEntreHilos) {
    // The voice sink is replaced by none, so no recording hooks run, and voz is not used again.
    c.pon_voz(nullptr);
    std::atomic<bool> fin{false};
    std::thread red([&] {
        // The network thread starts 3000 receptions alternating between groups 101 and 102, ending
        // every third with an "off".
        for (int i = 0; i < 3000; ++i) {
            control(R"({"t": "rx", "on": true, "gssi": )" + std::to_string(101 + i % 2) +
                    R"(, "source": 214001})");
            if (i % 3 == 0) control(R"({"t": "rx", "on": false})");
        }
        fin = true;
    });
    int n = 0;
    while (!fin) c.send_monitor({(n++ % 2) ? int64_t{101} : int64_t{102}});
    red.join();

    std::optional<int64_t> actual;  // group being received, as the events tell it
    size_t escuchados = 0;
    // The replay tracks the live group. An escuchado must follow a live reception of the same
    // group. Any rx, empty or not, must find no reception pending, which means the replaced or
    // ended one already gave its heard record.
    for (const auto& e : ev()) {
        if (e.tipo == "escuchado") {
            ASSERT_TRUE(actual) << "a heard record without a reception";
            EXPECT_EQ(dato<Escuchado>(e).gssi, *actual);
            ++escuchados;
            actual.reset();
        } else if (e.tipo == "rx") {
            if (nada(e)) {
                EXPECT_FALSE(actual) << "a reception ended without its heard record";
                actual.reset();
            } else {
                EXPECT_FALSE(actual) << "a reception replaced without its heard record";
                actual = dato<Recepcion>(e).gssi;
            }
        }
    }
    // The replayed group must equal the final reception, and the number of heard records, capped
    // at MAX_ESCUCHADOS, must equal the list's size.
    EXPECT_EQ(actual, c.rx() ? std::optional<int64_t>(c.rx()->gssi) : std::nullopt);
    EXPECT_EQ(c.escuchados()->size(), std::min(escuchados, MAX_ESCUCHADOS));
}

}  // namespace
}  // namespace corvane
