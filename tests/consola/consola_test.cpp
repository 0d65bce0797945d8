// The console's rules without a window: talkgroup steps and the scanner hang,
// push-to-talk in both modes and from every path, the event pump and its log,
// emergencies, the ring, the forms, profile choices and closing. The client's
// state comes from real signalling messages; its commands, the window and
// the clock are recorded or answered by the test.
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <mutex>

#include "core/consola/consola.h"
#include "esperar.h"
#include "platform/fake/ptt_fake.h"
#include "platform/sistema.h"
#include "temp_dir.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;

// A clock the test moves by hand. monotono starts at 100 s and changes only through avanza, and
// epoch follows it at a fixed offset, so at the start it reads 1700000000. Both values are read
// through an atomic, so a thread reading the clock gets a whole value.
class RelojFalso : public Reloj {
public:
    double epoch() const override { return 1700000000.0 + mono_.load() - 100.0; }
    double monotono() const override { return mono_.load(); }
    // The load and the store are two separate steps; every shown caller runs on the test thread,
    // so no two advances overlap.
    void avanza(double s) { mono_ = mono_.load() + s; }

private:
    std::atomic<double> mono_{100.0};
};

// Everything the console does, in order, as short texts.
struct Diario {
    std::mutex m;
    std::vector<std::string> l;
    // Every access takes the mutex, so lines put from any thread arrive whole and in a single
    // order.
    void pon(std::string s) {
        std::lock_guard g(m);
        l.push_back(std::move(s));
    }
    // Hands back everything logged so far and empties the log, so each check sees only what
    // happened since the previous call; the fixture's diario() also uses it to throw away earlier
    // lines.
    std::vector<std::string> saca() {
        std::lock_guard g(m);
        return std::exchange(l, {});
    }
    // Counts exact matches without emptying the log.
    int cuenta(const std::string& s) {
        std::lock_guard g(m);
        return static_cast<int>(std::count(l.begin(), l.end(), s));
    }
};

// The real signalling class with only its sending replaced. Outgoing items land in the journal as
// "envia <payload>", and msg feeds text to _control, so calls, receptions and the SDS list are
// built by the class's own handling of server messages.
class ClienteFalso : public Senalizacion {
public:
    ClienteFalso(std::shared_ptr<const Reloj> r, Diario& d) : Senalizacion(std::move(r)), d_(d) {}
    void _envia(Saliente item) override { d_.pon("envia " + item.datos); }
    void msg(const std::string& texto) { _control(texto); }

private:
    Diario& d_;
};

// Stands in for the client's commands. Each one writes its name to the journal and makes the state
// change the console then reads: connect sets CONNECTING, disconnect sets OFFLINE, and start_tx
// and stop_tx switch tx_activo.
class MandosFalsos : public MandosCliente {
public:
    MandosFalsos(ClienteFalso& c, Diario& d) : c_(c), d_(d) {}
    void connect(const Perfil& p) override {
        d_.pon("connect " + p.nombre);
        c_._set_estado(CONNECTING);
    }
    void disconnect() override {
        d_.pon("disconnect");
        c_._set_estado(OFFLINE);
    }
    // When concede is false, the attempt is still journaled, but false is returned and tx_activo
    // stays off, which drives the console's refused-transmission path.
    bool start_tx(int64_t gssi, bool forzar) override {
        d_.pon("start_tx " + std::to_string(gssi) + (forzar ? " forzar" : ""));
        if (!concede) return false;
        c_.tx_activo = true;
        return true;
    }
    void stop_tx() override {
        d_.pon("stop_tx");
        c_.tx_activo = false;
    }
    void priv_floor(bool on) override { d_.pon(on ? "floor on" : "floor off"); }
    void set_mute(bool on) override { mudo = on; }
    bool muted() const override { return mudo; }
    bool grabando() const override { return false; }
    void carga_catalogos() override { d_.pon("catalogos"); }
    void repite(const std::string& archivo, double desde) override {
        d_.pon("repite " + archivo + (desde > 0 ? " desde " + std::to_string(desde) : std::string()));
        rep.archivo = archivo;
        rep.activa = true;
        rep.fallo.clear();
        ++rep.turno;
    }
    void para_repeticion() override {
        d_.pon("para_repeticion");
        rep.activa = false;
    }
    EstadoRepeticion repeticion() const override { return rep; }

    bool concede = true;
    bool mudo = false;
    EstadoRepeticion rep;

private:
    ClienteFalso& c_;
    Diario& d_;
};

// The window as calls and answers. Dialogs journal their title and text and return si,
// acepta_legal or the perfil callback, which gives false when unset. pinta_estado only bumps
// repintados and stays out of the journal. programa queues its task instead of running it after
// the delay.
class VistaFalsa : public VistaConsola {
public:
    explicit VistaFalsa(Diario& d) : d_(d) {}
    void informa(const std::string& t, const std::string& x) override { d_.pon("info " + t + ": " + x); }
    void error(const std::string& t, const std::string& x) override { d_.pon("error " + t + ": " + x); }
    bool pregunta(const std::string& t, const std::string& x) override {
        d_.pon("pregunta " + t + ": " + x);
        return si;
    }
    bool aviso_legal() override {
        d_.pon("legal");
        return acepta_legal;
    }
    bool dialogo_perfil(bool primera, bool nuevo) override {
        d_.pon(std::string("perfil") + (primera ? " primera" : "") + (nuevo ? " nuevo" : ""));
        return perfil ? perfil() : false;
    }
    void redibuja() override { d_.pon("redibuja"); }
    void pinta_estado() override { ++repintados; }
    void pinta_registro() override { d_.pon("pinta_registro"); }
    void campos_cambiados() override { d_.pon("campos"); }
    void popup_sds(const RegistroSds& m, bool a, int mas) override {
        d_.pon("popup " + m.text + (a ? " auto" : "") + (mas ? " +" + std::to_string(mas) : ""));
    }
    bool escribiendo() const override { return escribe; }
    void programa(int ms, std::function<void()> t) override {
        d_.pon("programa " + std::to_string(ms));
        tareas.push_back(std::move(t));
    }
    void guarda_ventana() override { d_.pon("guarda_ventana"); }
    void destruye() override { d_.pon("destruye"); }

    // The queue is swapped out before running, so a task that schedules another adds to the fresh
    // queue and is not run in this same pass.
    void corre_tareas() {
        auto t = std::exchange(tareas, {});
        for (auto& f : t) f();
    }

    bool si = true;
    bool acepta_legal = true;
    bool escribe = false;
    int repintados = 0;
    std::function<bool()> perfil;
    std::deque<std::function<void()>> tareas;

private:
    Diario& d_;
};

// A heard reception as the signalling reports it.
Escuchado escucha(int64_t gssi, int64_t source, int64_t seconds, double ts,
                  std::optional<std::string> archivo = std::nullopt) {
    // Only group, source, duration, timestamp and the optional recording are filled in; the other
    // fields of the inner record are left empty or null.
    return Escuchado{{gssi, source, std::nullopt, nullptr, nullptr, std::move(archivo)}, seconds, ts};
}

// Each test starts with one selected profile, Principal, holding groups 101, 102 and 103, and a
// console built over the fakes. The members below depend on the ones declared above them: the
// client on the clock and journal, the controls on the client.
class ConsolaTest : public ::testing::Test {
protected:
    ConsolaTest() {
        cfg.perfiles = {perfil("Principal", "101, 102, 103")};
        cfg.seleccion = "Principal";
        hook.vk = 120;  // F9
        nueva();
    }

    static Perfil perfil(const std::string& nombre, const std::string& gssis) {
        Perfil p;
        p.nombre = nombre;
        p.servidor = "127.0.0.1";
        p.usuario = "214001";
        p.password = "clave";
        p.gssis = gssis;
        p.callsign = "EA5DEM";
        return p;
    }

    // The old console is destroyed before the new one is built, so two consoles never hold the
    // same client, controls and window at the same moment.
    void nueva() {
        c.reset();
        // Sound threads may outlive the test: they hold the notes themselves.
        c = std::make_unique<Consola>(cfg, cli, mandos, hook, vista,
                                      Consola::Opciones{reloj, [n = oido](int f, int ms) { n->pon(f, ms); }, nullptr});
    }

    // What the tone threads play, and how many of them play at once.
    struct Oido {
        std::mutex m;
        std::vector<Nota> notas;
        // a_la_vez counts the tone calls inside pon right now; maximo is the highest count
        // reached, which tests compare with 1 to show that tones never overlapped.
        std::atomic<int> a_la_vez{0}, maximo{0};
        std::atomic<int> espera_ms{1};  // how long each note holds its thread
        void pon(int f, int ms) {
            // Raises maximo to ahora unless another thread already stored a higher count; a failed
            // exchange reloads visto and the condition is checked again.
            const int ahora = ++a_la_vez;
            for (int visto = maximo.load(); ahora > visto && !maximo.compare_exchange_weak(visto, ahora);) {
            }
            {
                std::lock_guard g(m);
                notas.emplace_back(f, ms);
            }
            // Holding the thread makes overlap visible: with a 30 ms hold, a second tone started
            // meanwhile would take a_la_vez to 2.
            std::this_thread::sleep_for(std::chrono::milliseconds(espera_ms.load()));
            --a_la_vez;
        }
    };
    // Returns a copy taken under the lock, so callers can scan it while tone threads keep
    // appending.
    std::vector<Nota> notas_oidas() {
        std::lock_guard g(oido->m);
        return oido->notas;
    }
    // How many notes of this frequency were played.
    int oidas(int frecuencia) {
        const auto n = notas_oidas();
        return static_cast<int>(
            std::count_if(n.begin(), n.end(), [&](Nota x) { return x.first == frecuencia; }));
    }
    // Waits until no tone has played for a while.
    void silencio() {
        // Each round waits 20 holds plus 50 ms (70 ms at the default 1 ms hold, 650 ms at 30 ms),
        // and repeats until the count has stopped growing and no tone call is under way.
        size_t antes = 0;
        do {
            antes = notas_oidas().size();
            std::this_thread::sleep_for(std::chrono::milliseconds(20 * oido->espera_ms.load() + 50));
        } while (notas_oidas().size() != antes || oido->a_la_vez.load() != 0);
    }
    void sds_de(int64_t source, const std::string& texto) {
        // Built as Json and dumped, so the text is escaped correctly whatever characters it holds.
        cli.msg(Json{{"t", "sds"}, {"dir", "in"}, {"source", source}, {"text", texto}}.dump());
    }

    // Sets the client's state directly, with no server, so the console sees a connected client.
    void conecta() { cli._set_estado(CONNECTED); }
    void rx_on(int64_t gssi, int64_t source = 2145101) {
        cli.msg(R"({"t": "rx", "on": true, "gssi": )" + std::to_string(gssi) + R"(, "source": )" +
                std::to_string(source) + "}");
    }
    void rx_off() { cli.msg(R"({"t": "rx", "on": false})"); }
    void hdx_conectada() {
        cli.msg(R"({"t": "call", "state": "incoming", "issi": 214002, "half": true})");
        cli.msg(R"({"t": "call", "state": "connected", "issi": 214002, "half": true})");
    }
    std::vector<std::string> diario() { return d.saca(); }

    test::TempDir dir;
    Config cfg{dir.path()};
    Diario d;
    std::shared_ptr<RelojFalso> reloj = std::make_shared<RelojFalso>();
    ClienteFalso cli{reloj, d};
    MandosFalsos mandos{cli, d};
    VistaFalsa vista{d};
    std::shared_ptr<platform::fake::TecladoFake> teclado = std::make_shared<platform::fake::TecladoFake>();
    PttHook hook{[](bool) {}, [this] { return teclado; }};
    std::shared_ptr<Oido> oido = std::make_shared<Oido>();
    // Declared last, so it is destroyed first, while the fakes it refers to still exist.
    std::unique_ptr<Consola> c;
};

std::vector<std::string> solo(const std::vector<std::string>& l, const std::string& prefijo) {
    std::vector<std::string> r;
    // rfind from position 0 is a starts-with test; matching lines keep their order.
    for (const auto& s : l)
        if (s.rfind(prefijo, 0) == 0) r.push_back(s);
    return r;
}

TEST_F(ConsolaTest, PasosDeGrupoDanLaVueltaEnAmbosSentidos) {
    struct Caso {
        int64_t desde;
        int paso;
        int64_t queda;
    };
    // Steps wrap at both ends of the list (101 back to 103, 103 on to 101); a selection that is
    // not in the list, 999, ends on 102 after a +1 step.
    for (const Caso& k : {Caso{101, -1, 103}, Caso{103, +1, 101}, Caso{102, +1, 103}, Caso{999, +1, 102}}) {
        c->tg_sel = k.desde;
        c->_cambia_tg(k.paso);
        EXPECT_EQ(c->tg_sel, k.queda) << k.desde << " " << k.paso;
    }
    // Only a connected console listening to one group tells the server.
    diario();
    conecta();
    c->_cambia_tg(+1);
    // Scanning is on at this point, so the step from 102 to 103 changes only the local selection
    // and nothing is sent.
    EXPECT_TRUE(solo(diario(), "envia").empty());
    c->_toggle_scan();
    // Turning the scan off narrows monitoring to the selected 103; from then on each step sends
    // its single new group.
    EXPECT_EQ(solo(diario(), "envia"), std::vector<std::string>{R"(envia {"t": "monitor", "tgs": [103]})"});
    c->_cambia_tg(+1);
    EXPECT_EQ(solo(diario(), "envia"), std::vector<std::string>{R"(envia {"t": "monitor", "tgs": [101]})"});

    // With an empty group list there is nothing to step to, and the selection is left as it was.
    cfg.perfiles[0].gssis = "";
    c->tg_sel = 5;
    c->_cambia_tg(+1);
    EXPECT_EQ(c->tg_sel, 5);
}

TEST_F(ConsolaTest, ConectarEligeElPrimerGrupoCuandoElElegidoDesaparece) {
    EXPECT_EQ(c->tg_sel, 101);
    cfg.perfiles[0].gssis = "201, 202";
    // The new list no longer holds 101, so connecting falls back to 201 and, while scanning,
    // monitors the whole list.
    c->conectar();
    EXPECT_EQ(c->tg_sel, 201);
    EXPECT_EQ(cli.monitor_tgs(), (std::vector<int64_t>{201, 202}));
    EXPECT_EQ(solo(diario(), "connect"), std::vector<std::string>{"connect Principal"});

    c->scan = false;
    c->tg_sel = 202;
    // With scanning off, connecting monitors only the selected group.
    c->conectar();
    EXPECT_EQ(cli.monitor_tgs(), std::vector<int64_t>{202});
}

TEST_F(ConsolaTest, ConectarSinDatosPideElPerfilYReintenta) {
    cfg.perfiles[0].password.clear();
    vista.perfil = [] { return false; };
    // The password is missing, so the first-time profile dialog opens; declining it connects
    // nothing.
    c->conectar();
    EXPECT_EQ(diario(), std::vector<std::string>{"perfil primera"});

    vista.perfil = [this] {
        cfg.perfiles[0].password = "nueva";
        return true;
    };
    // This time the dialog fills in the password and accepts, so conectar goes on to connect.
    c->conectar();
    EXPECT_EQ(solo(diario(), "connect"), std::vector<std::string>{"connect Principal"});

    // Deleting the last profile leaves none; connecting asks again.
    c->_borrar_perfil("Principal");
    // With no profile left there is no current profile and no selected group.
    EXPECT_FALSE(cfg.actual());
    EXPECT_FALSE(c->tg_sel);
    vista.perfil = [] { return false; };
    diario();
    c->conectar();
    EXPECT_EQ(diario(), std::vector<std::string>{"perfil primera"});
}

TEST_F(ConsolaTest, ArranqueConAvisoLegal) {
    vista.acepta_legal = false;
    // The notice is declined: no connection, the close path runs, and its 150 ms step is the only
    // task queued.
    c->_arranque();
    auto l = diario();
    EXPECT_EQ(l.front(), "legal");
    EXPECT_TRUE(solo(l, "connect").empty());
    EXPECT_EQ(solo(l, "programa"), std::vector<std::string>{"programa 150"});
    // Refused, the console closes like any other close: the window's place first.
    EXPECT_EQ(l[1], "guarda_ventana");
    c->cerrar();
    EXPECT_TRUE(diario().empty());  // once only

    // Once the settings record the notice as accepted, start-up skips it and connects at once.
    cfg.audio.set("legal_ok", true);
    c->_arranque();
    l = diario();
    EXPECT_TRUE(solo(l, "legal").empty());
    EXPECT_EQ(solo(l, "connect"), std::vector<std::string>{"connect Principal"});
}

TEST_F(ConsolaTest, SinEsperaElPttVuelveAlGrupoElegidoAlMomento) {
    conecta();
    rx_on(102);
    // scan_hang is not set here, so when reception on 102 ends, the next check returns the active
    // group to the selected 101.
    c->_vigila_hang();
    EXPECT_EQ(c->tg_activo(), 102);
    rx_off();
    c->_vigila_hang();
    EXPECT_EQ(c->tg_activo(), 101);
    EXPECT_EQ(c->_hang_restante(), 0);
}

TEST_F(ConsolaTest, EsperaDelEscanerConTransmisionYSoltado) {
    cfg.audio.set("scan_hang", 8);
    conecta();
    rx_on(102);
    c->_vigila_hang();
    rx_off();
    c->_vigila_hang();
    EXPECT_EQ(c->tg_activo(), 102);
    // With an 8 s hang, 102 stays active after its reception ends, with 8 s left; three seconds
    // later 5 remain.
    EXPECT_EQ(c->_hang_restante(), 8);
    reloj->avanza(3);
    c->_vigila_hang();
    EXPECT_EQ(c->_hang_restante(), 5);

    // Push-to-talk answers on the hanging group, and transmitting keeps it.
    c->_ptt_raton(true);
    EXPECT_EQ(solo(diario(), "start_tx"), std::vector<std::string>{"start_tx 102"});
    // Twenty seconds of transmitting on the hanging group do not use up the hang: 102 stays active
    // throughout.
    for (int i = 0; i < 20; ++i) {
        reloj->avanza(1);
        c->_vigila_hang();
    }
    EXPECT_EQ(c->tg_activo(), 102);
    c->_ptt_raton(false);
    // Releasing restarts the full 8 s.
    EXPECT_EQ(c->_hang_restante(), 8);
    reloj->avanza(7.6);
    c->_vigila_hang();
    // After 7.6 s, 0.4 s are left and the reading is 1, so part of a second counts as a whole one;
    // 0.5 s more passes the end and the hang is dropped.
    EXPECT_EQ(c->_hang_restante(), 1);
    reloj->avanza(0.5);
    c->_vigila_hang();
    EXPECT_FALSE(c->tg_hang);
    EXPECT_EQ(c->tg_activo(), 101);
}

TEST_F(ConsolaTest, SinEsperaEnElGrupoElegidoNiSinEscanear) {
    cfg.audio.set("scan_hang", 8);
    conecta();
    struct Caso {
        bool scan;
        int64_t gssi;
    };
    // No hang follows a reception on the selected group itself, nor any reception while scanning
    // is off.
    for (const Caso& k : {Caso{true, 101}, Caso{false, 102}}) {
        c->scan = k.scan;
        rx_on(k.gssi);
        c->_vigila_hang();
        rx_off();
        c->_vigila_hang();
        EXPECT_FALSE(c->tg_hang) << k.gssi;
        EXPECT_EQ(c->tg_activo(), 101);
    }
    // A step or a scan toggle lets go of a hang at once.
    c->scan = true;
    rx_on(103);
    c->_vigila_hang();
    rx_off();
    c->_vigila_hang();
    ASSERT_TRUE(c->tg_hang);
    c->_toggle_scan();
    EXPECT_FALSE(c->tg_hang);
}

TEST_F(ConsolaTest, ReglasDelPttPorOrden) {
    // Not connected: nothing at all.
    c->_ptt_raton(true);
    EXPECT_TRUE(solo(diario(), "start_tx").empty());
    EXPECT_FALSE(c->_ptt_pulsado);

    conecta();
    rx_on(102);  // receiving: wait
    c->_ptt_raton(true);
    EXPECT_TRUE(solo(diario(), "start_tx").empty());
    rx_off();

    mandos.concede = false;  // refused: not engaged, still repainted
    const int antes = vista.repintados;
    c->_ptt_raton(true);
    EXPECT_EQ(solo(diario(), "start_tx"), std::vector<std::string>{"start_tx 101"});
    // A refused start leaves _ptt_pulsado false, so the release that follows has no transmission
    // to stop.
    EXPECT_FALSE(c->_ptt_pulsado);
    EXPECT_GT(vista.repintados, antes);
    c->_ptt_raton(false);
    EXPECT_TRUE(solo(diario(), "stop_tx").empty());

    // No group anywhere: the box.
    mandos.concede = true;
    cfg.perfiles[0].gssis = "";
    c->tg_sel.reset();
    // With the profile's groups, the selection and the monitored list all cleared, there is no
    // group to transmit on.
    cli.set_monitor_tgs({});
    c->_ptt_raton(true);
    // The information box is the only journal line: no start_tx is attempted.
    EXPECT_EQ(diario(), std::vector<std::string>{"info Sin grupo: Configura al menos un GSSI en el perfil."});
    // ...but the monitored list serves when there is no selection.
    cli.set_monitor_tgs({777});
    c->_ptt_raton(true);
    EXPECT_EQ(solo(diario(), "start_tx"), std::vector<std::string>{"start_tx 777"});
}

TEST_F(ConsolaTest, TeclaYBarraEnModoMomentaneo) {
    conecta();
    // Key and mouse overlap, yet the pair of inputs gives one start_tx and one stop_tx.
    c->_tk_tecla_down(120);
    c->_ptt_raton(true);
    c->_ptt_raton(false);
    c->_tk_tecla_up(120);
    auto l = diario();
    EXPECT_EQ(solo(l, "start_tx").size(), 1u);
    EXPECT_EQ(solo(l, "stop_tx").size(), 1u);

    // The mouse's transmission is not the key's to end.
    c->_ptt_raton(true);
    c->_tecla_ptt(false);
    EXPECT_TRUE(c->_ptt_pulsado);
    c->_ptt_raton(false);
    diario();

    // A key pressed while typing starts nothing, and its release ends nothing.
    vista.escribe = true;
    c->_tk_tecla_down(120);
    vista.escribe = false;
    c->_tk_tecla_up(120);
    // Another key, and an unknown one with no key assigned, do nothing either.
    c->_tk_tecla_down(121);
    // With vk at 0 no key is assigned, so key code 0 must not match it.
    hook.vk = 0;
    c->_tk_tecla_down(0);
    c->_tk_tecla_up(0);
    EXPECT_TRUE(solo(diario(), "start_tx").empty());
}

TEST_F(ConsolaTest, ModoEnclavadoAlternaConCadaPulsacion) {
    conecta();
    // Switching to latched mode also stores PTT_HOLD as false in the settings.
    c->_toggle_modo_ptt();
    EXPECT_FALSE(c->momentaneo());
    EXPECT_FALSE(cfg.audio.lee(ajuste::PTT_HOLD));
    diario();
    // In latched mode a press toggles: press and release start, the next press stops, and the
    // mouse bar works the same way.
    c->_tecla_ptt(true);
    c->_tecla_ptt(false);
    EXPECT_TRUE(c->_ptt_pulsado);
    c->_tecla_ptt(true);
    EXPECT_FALSE(c->_ptt_pulsado);
    c->_ptt_raton(true);
    c->_ptt_raton(false);
    EXPECT_TRUE(c->_ptt_pulsado);
    // Switching the mode releases what is engaged.
    c->_toggle_modo_ptt();
    EXPECT_FALSE(c->_ptt_pulsado);
    const auto l = diario();
    // Two starts and two stops: the key's transmission, and the bar's, which the mode switch
    // ended.
    EXPECT_EQ(solo(l, "start_tx").size(), 2u);
    EXPECT_EQ(solo(l, "stop_tx").size(), 2u);
}

TEST_F(ConsolaTest, EnLlamadaSemiduplexElPttPideElTurno) {
    conecta();
    hdx_conectada();
    c->vista = Vista::sds;
    c->_tecla_ptt(true);
    c->_tecla_ptt(false);
    // In a connected half-duplex call the key asks for and then returns the floor instead of
    // starting a group transmission, even from the SDS view.
    EXPECT_EQ(diario(), (std::vector<std::string>{"floor on", "floor off"}));
}

TEST_F(ConsolaTest, BombaDeEventosRegistroYAvisos) {
    // 41 receptions, one more than the log keeps: the oldest (1000) is dropped and the newest
    // (1040) comes first.
    for (int i = 0; i < 41; ++i)
        cli.eventos.poner(evento::ESCUCHADO, escucha(101, 1000 + i, 3, 1.0e9 + i));
    // An empty notice adds no log line: after the batch the log still holds exactly 40 receptions.
    cli.eventos.poner(evento::AVISO, std::string());
    c->_drena_eventos();
    ASSERT_EQ(c->registro.size(), 40u);
    EXPECT_EQ(c->registro.front().issi, 1040);
    EXPECT_EQ(c->registro.back().issi, 1001);
    EXPECT_EQ(c->registro.front().ts, 1.0e9 + 40);
    // One repaint of the log for the whole batch, not one per event.
    EXPECT_EQ(diario(), std::vector<std::string>{"pinta_registro"});

    cli.eventos.poner(evento::AVISO, std::string("Micrófono no disponible"));
    // This SDS record, with its first field false, leaves the log as it is: after the batch the
    // notice is first and reception 1040 is second.
    cli.eventos.poner(evento::SDS, RegistroSds{false, 5, std::nullopt, "saliente", false, 0, true});
    c->_drena_eventos();
    diario();
    EXPECT_EQ(c->registro.front().tipo, "aviso");
    EXPECT_EQ(c->registro.front().texto, "Micrófono no disponible");
    EXPECT_EQ(c->registro[1].issi, 1040);

    // A connection error is told once per change to the state.
    cli._set_error("Usuario o contraseña incorrectos");
    cli._set_estado("error");
    cli._set_estado("error");
    c->_drena_eventos();
    EXPECT_EQ(diario(), std::vector<std::string>{"error Conexión: Usuario o contraseña incorrectos"});

    // On connecting: the own position (with consent) and then the catalogues.
    cfg.audio.set("gps_compartir", true);
    cfg.audio.set("gps_lat", 39.5);
    cfg.audio.set("gps_lon", -0.25);
    cli._set_estado(CONNECTED);
    c->_drena_eventos();
    auto l = diario();
    ASSERT_EQ(l.size(), 2u);
    EXPECT_NE(l[0].find(R"("t": "gps")"), std::string::npos);
    EXPECT_EQ(l[1], "catalogos");
    // With consent withdrawn, a position report sends nothing.
    cfg.audio.set("gps_compartir", false);
    c->_reporta_gps();
    EXPECT_TRUE(diario().empty());
}

// The records the events carry reach the call log and the message box
// field by field as they were put, odd texts included.
TEST_F(ConsolaTest, LosRegistrosDeLosEventosLleganTalCual) {
    Escuchado e = escucha(21469, 2145101, 7, 1700000400.125, "/grab/20240102/101500_21469_2145101 ñ 中.wav");
    // The prefix counts 8 characters with Ñ as one, so the padding brings the callsign to
    // MAX_CALLSIGN characters of quotes, braces, a backslash and non-ASCII text, all of which must
    // come through unchanged.
    e.callsign = "EA5Ñ\"{}\\" + std::string(MAX_CALLSIGN - 8, 'x');
    const RegistroSds m{true, 2145102, "EA5B", "¿Llegáis? \"😀\" {\"t\": 1}", false, 1700000400123.0, true};
    cli.eventos.poner(evento::ESCUCHADO, e);
    cli.eventos.poner(evento::SDS, m);
    c->_drena_eventos();
    // The SDS was queued after the reception, so it is first in the log, newest on top.
    ASSERT_EQ(c->registro.size(), 2u);
    const EntradaRegistro& sds = c->registro[0];
    EXPECT_EQ(sds.tipo, "sds");
    EXPECT_EQ(sds.issi, m.issi);
    EXPECT_EQ(sds.texto, m.text);
    const EntradaRegistro& rx = c->registro[1];
    EXPECT_EQ(rx.tipo, "rx");
    EXPECT_EQ(rx.issi, e.source);
    EXPECT_EQ(rx.gssi, e.gssi);
    EXPECT_EQ(rx.callsign, e.callsign);
    EXPECT_EQ(rx.seg, e.seconds);
    EXPECT_EQ(rx.ts, e.ts);
    EXPECT_EQ(rx.archivo, e.archivo);
    // The incoming message raises a single pop-up with its second flag set.
    EXPECT_EQ(solo(diario(), "popup"), std::vector<std::string>{"popup " + m.text + " auto"});
}

TEST_F(ConsolaTest, RepeticionDesdeElRegistroYRepetirUltimo) {
    conecta();
    cli.eventos.poner(evento::ESCUCHADO, escucha(101, 2001, 4, 1.0e9, "/grab/20240102/101500_101_2001.wav"));
    cli.eventos.poner(evento::ESCUCHADO, escucha(102, 2002, 2, 1.0e9 + 9));
    cli.eventos.poner(evento::AVISO, std::string("algo"));
    c->_drena_eventos();
    // The notice takes a log row too, so the recorded reception is at index 2.
    ASSERT_EQ(c->registro.size(), 3u);
    EXPECT_EQ(c->registro[2].archivo, "/grab/20240102/101500_101_2001.wav");
    EXPECT_FALSE(c->registro[1].archivo);
    diario();

    // Rows without a recording do nothing; a recorded one starts, and its
    // second click stops.
    c->_repite(0);
    // Row 0 (the notice), row 1 (no recording) and row 7 (past the end) are ignored without any
    // journal line.
    c->_repite(1);
    c->_repite(7);
    EXPECT_TRUE(diario().empty());
    c->_repite(2);
    EXPECT_EQ(diario(),
              (std::vector<std::string>{"repite /grab/20240102/101500_101_2001.wav", "pinta_registro"}));
    // Clicking the playing row again stops the replay.
    c->_repite(2);
    EXPECT_EQ(diario(), (std::vector<std::string>{"para_repeticion", "pinta_registro"}));

    // "Repetir último" takes the newest recording of the log, by its key too;
    // the push-to-talk key stays push-to-talk.
    c->_repite_ultimo();
    EXPECT_EQ(diario().front(), "repite /grab/20240102/101500_101_2001.wav");
    // With a replay key set, pressing it while a replay plays stops it, like a second click on the
    // row.
    cfg.audio.set("repetir_vk", 0x79);
    c->_tk_tecla_down(0x79);
    EXPECT_EQ(diario().front(), "para_repeticion");
    // When the replay key has the push-to-talk key's code, pressing it starts a transmission and
    // plays nothing.
    cfg.audio.set("repetir_vk", 120);
    c->_tk_tecla_down(120);
    EXPECT_EQ(diario().front(), "start_tx 101");
    c->_tk_tecla_up(120);
    cfg.audio.set("repetir_vk", 0x79);
    vista.escribe = true;
    c->_tk_tecla_down(0x79);
    vista.escribe = false;
    diario();

    // A replay that found its file gone: told once, and the file is marked
    // absent, so "repetir último" has nothing left to play.
    mandos.rep = EstadoRepeticion{"/grab/20240102/101500_101_2001.wav", false, 0,
                                  "no se pudo abrir el archivo WAV",    true,  9};
    c->_refrescar();
    // The second refresh sees the same report and adds no second line.
    c->_refrescar();
    EXPECT_EQ(c->registro.front().texto, "Grabación no encontrada");
    EXPECT_EQ(c->registro[1].texto, "algo");
    EXPECT_TRUE(c->grabaciones_ausentes.count("/grab/20240102/101500_101_2001.wav"));
    diario();
    // The notice pushed the recorded reception from row 2 to row 3; its file is now marked absent,
    // so neither the row nor "repetir último" starts anything.
    c->_repite(3);
    c->_repite_ultimo();
    EXPECT_EQ(c->registro.front().texto, "No hay ninguna grabación que repetir");
    for (const auto& l : diario()) EXPECT_EQ(l.find("repite"), std::string::npos) << l;
    // Any other failure is told with its reason.
    mandos.rep =
        EstadoRepeticion{"/grab/otra.wav", false, 0, "la grabación no es de 8 kHz y un canal", false, 10};
    c->_refrescar();
    EXPECT_EQ(c->registro.front().texto, "Repetición: la grabación no es de 8 kHz y un canal");
    EXPECT_FALSE(c->grabaciones_ausentes.count("/grab/otra.wav"));
    diario();
    // The file is back: found by the next look at the disk.
    EXPECT_TRUE(c->pon_presencia("/grab/20240102/101500_101_2001.wav", true));
    EXPECT_FALSE(c->pon_presencia("/grab/20240102/101500_101_2001.wav", true));
    c->_repite_ultimo();
    EXPECT_EQ(diario().front(), "repite /grab/20240102/101500_101_2001.wav");
}

TEST_F(ConsolaTest, SdsDeEmergenciaParpadeaSinTonoDeSds) {
    // SDS from this ISSI raise the alarm.
    cfg.audio.set("emergencia_issi", 2145999);
    conecta();
    c->vista = Vista::privada;
    cli.msg(R"({"t": "sds", "dir": "in", "source": 2145999, "text": "socorro en el km 12"})");
    c->_drena_eventos();
    auto l = diario();
    EXPECT_EQ(solo(l, "popup"), std::vector<std::string>{"popup socorro en el km 12 auto"});
    EXPECT_EQ(solo(l, "redibuja").size(), 1u);
    ASSERT_TRUE(c->emergencia_vigente());
    EXPECT_EQ(c->emerg->issi, 2145999);
    EXPECT_EQ(c->emerg->texto, "socorro en el km 12");
    // The alarm pulls the screen from the private view back to the radio view, with one redraw.
    EXPECT_EQ(c->vista, Vista::radio);
    ASSERT_TRUE(test::esperar([&] { return notas_oidas().size() >= SIRENA.size(); }));
    std::this_thread::sleep_for(50ms);
    auto oidas = notas_oidas();
    std::vector<Nota> sirena;
    // SIRENA may include entries of frequency 0 or below; only notes with a positive frequency
    // reach the tone callback, so the comparison leaves the others out.
    for (auto n : SIRENA)
        if (n.first > 0) sirena.push_back(n);
    EXPECT_EQ(oidas, sirena);

    // It lasts 60 s unless acknowledged.
    reloj->avanza(59);
    EXPECT_TRUE(c->emergencia_vigente());
    reloj->avanza(1);
    EXPECT_FALSE(c->emergencia_vigente());
    // _alerta_emergencia raises an alarm directly, and acknowledging it clears emerg at once.
    c->_alerta_emergencia(7, "");
    c->_reconoce_emergencia();
    EXPECT_FALSE(c->emerg);
    silencio();  // the SDS tone never plays over a siren

    // Any other SDS plays the SDS tone, unless switched off.
    {
        // Cleared so that the search below sees only tones that followed the new message.
        std::lock_guard g(oido->m);
        oido->notas.clear();
    }
    cli.msg(R"({"t": "sds", "dir": "in", "source": 2145101, "text": "hola"})");
    c->_drena_eventos();
    EXPECT_FALSE(c->emerg);
    EXPECT_TRUE(test::esperar([&] {
        const auto n = notas_oidas();
        return std::find(n.begin(), n.end(), AVISO_SDS.front()) != n.end();
    }));
}

// The alarm ISSI as the settings file holds it: an SDS from the network's
// emergency unit raises the alarm unless the operator chose none (0, empty or
// null); a damaged value does not silence it.
TEST_F(ConsolaTest, SdsDeLaIssiDeEmergenciaSegunLoGuardado) {
    const struct {
        const char* caso;
        std::optional<Json> guardado;  // nothing: the key is missing
        bool alarma;
    } casos[] = {
        {"sin clave", std::nullopt, true}, {"ilegible", Json("abc"), true}, {"booleano", Json(true), true},
        {"texto", Json("214112"), true},   {"null", Json(nullptr), false},  {"cero", Json(0), false},
        {"vacia", Json(""), false},        {"otra", Json(214113), false},
    };
    conecta();
    for (const auto& caso : casos) {
        // Each case rebuilds the whole settings table with the key removed and then put back as
        // stored, so no case's value carries into the next.
        Json tabla = cfg.audio.copia();
        tabla.erase("emergencia_issi");
        if (caso.guardado) tabla["emergencia_issi"] = *caso.guardado;
        cfg.audio.reemplazar(tabla);
        cli.msg(R"({"t": "sds", "dir": "in", "source": 214112, "text": "socorro"})");
        c->_drena_eventos();
        EXPECT_EQ(c->emergencia_vigente().has_value(), caso.alarma) << caso.caso;
        // Acknowledged so that each case starts with no standing alarm.
        if (c->emerg) c->_reconoce_emergencia();
    }
    // Lets every siren finish before the fixture is torn down.
    silencio();
}

// A flood of 200 messages: one pop-up that names the newest and counts the
// rest, one SDS tone at a time, and a siren that never plays twice at once;
// every message still reaches the log.
TEST_F(ConsolaTest, RafagaDeSdsUnaVentanitaYUnTonoALaVez) {
    // A 30 ms hold per note keeps tones going long enough for any overlap to be counted.
    oido->espera_ms = 30;
    conecta();
    for (int i = 0; i < 200; ++i) sds_de(2145000 + i, "mensaje " + std::to_string(i));
    c->_refrescar();
    auto l = diario();
    // The 200 messages give one pop-up naming the last and counting the other 199.
    EXPECT_EQ(solo(l, "popup"), std::vector<std::string>{"popup mensaje 199 auto +199"});
    ASSERT_EQ(c->registro.size(), 40u);
    // The log keeps the newest 40, newest first: row i holds message 199 − i.
    for (size_t i = 0; i < 40; ++i) EXPECT_EQ(c->registro[i].texto, "mensaje " + std::to_string(199 - i));
    EXPECT_EQ(solo(l, "pinta_registro").size(), 1u);

    // More while that pop-up is open: it is replaced and the count goes on.
    sds_de(2145300, "uno más");
    sds_de(2145301, "y otro");
    c->_refrescar();
    // 202 messages have arrived since the pop-up opened: the newest is named and the other 201 are
    // counted.
    EXPECT_EQ(solo(diario(), "popup"), std::vector<std::string>{"popup y otro auto +201"});
    // Closed by the operator: the next one stands alone.
    c->_anuncio_cerrado();
    sds_de(2145302, "suelto");
    c->_refrescar();
    EXPECT_EQ(solo(diario(), "popup"), std::vector<std::string>{"popup suelto auto"});
    silencio();
    EXPECT_EQ(oido->maximo.load(), 1);
    // Tones are not played once per message: 203 messages may play no more than three SDS tones.
    EXPECT_LE(oidas(AVISO_SDS.front().first), 3);

    // Alarms from the emergency unit in three quick batches: one siren.
    cfg.audio.set("emergencia_issi", 2145999);
    // maximo is reset so the sirens are checked on their own.
    oido->maximo = 0;
    const int sirena_antes = oidas(SIRENA.front().first);
    for (int tanda = 0; tanda < 3; ++tanda) {
        sds_de(2145999, "socorro " + std::to_string(tanda));
        sds_de(2145999, "socorro bis " + std::to_string(tanda));
        c->_refrescar();
    }
    silencio();
    EXPECT_EQ(oido->maximo.load(), 1);
    EXPECT_EQ(oidas(SIRENA.front().first) - sirena_antes, 4);  // 950 Hz four times in one siren
    ASSERT_TRUE(c->emerg);
    // The standing alarm carries the last message of the last batch.
    EXPECT_EQ(c->emerg->texto, "socorro bis 2");
}

// Instant replay sounds through the speaker beside the microphone: never
// while transmitting or in a connected call, and a replay stops as soon as
// the operator transmits.
TEST_F(ConsolaTest, SinRepeticionAlTransmitirNiEnLlamada) {
    conecta();
    cli.eventos.poner(evento::ESCUCHADO, escucha(101, 2001, 4, 1.0e9, "/grab/20240102/101500_101_2001.wav"));
    c->_drena_eventos();
    diario();

    // Transmitting: refused, with a line in the log.
    c->_ptt_raton(true);
    // The fake start_tx set tx_activo, so the console is transmitting when the replay is asked
    // for.
    ASSERT_TRUE(cli.tx_activo.load());
    diario();
    c->_repite_ultimo();
    EXPECT_TRUE(solo(diario(), "repite").empty());
    EXPECT_EQ(c->registro.front().texto, "Sin repetición: transmites");
    c->_ptt_raton(false);

    // A replay stops before the microphone opens, by every way of transmitting.
    struct Caso {
        const char* nombre;
        std::function<void()> transmite, suelta;
        const char* orden;
    };
    // Each way to transmit, its release, and the start_tx line it writes; the emergency path
    // forces the transmission.
    const std::vector<Caso> casos = {
        {"barra", [&] { c->_ptt_raton(true); }, [&] { c->_ptt_raton(false); }, "start_tx 101"},
        {"tecla", [&] { c->_tk_tecla_down(120); }, [&] { c->_tk_tecla_up(120); }, "start_tx 101"},
        {"emergencia",
         [&] {
             // The confirmation is answered yes, so the alarm goes out and the microphone opens.
             vista.si = true;
             c->_emergencia();
         },
         [&] { c->_emergencia(); }, "start_tx 101 forzar"},
    };
    for (const Caso& k : casos) {
        SCOPED_TRACE(k.nombre);
        c->_repite_ultimo();
        ASSERT_TRUE(mandos.rep.activa);
        diario();
        k.transmite();
        auto l = diario();
        const auto para = std::find(l.begin(), l.end(), "para_repeticion");
        const auto tx = std::find(l.begin(), l.end(), k.orden);
        ASSERT_NE(tx, l.end());
        // para_repeticion must come before the start_tx line; had it not been journaled, find
        // would return the end and this check would fail too.
        EXPECT_LT(para, tx);
        EXPECT_FALSE(mandos.rep.activa);
        // Each way is released; for the emergency, a second _emergencia answered yes closes the
        // alarm and its transmission.
        k.suelta();
    }

    // A connected call, full or half duplex: refused too.
    for (const char* half : {"false", "true"}) {
        SCOPED_TRACE(half);
        cli.msg(std::string(R"({"t": "call", "state": "incoming", "issi": 214002, "half": )") + half + "}");
        c->_drena_eventos();
        c->_repite_ultimo();  // ringing, not yet connected: it plays
        EXPECT_TRUE(mandos.rep.activa);
        diario();
        cli.msg(std::string(R"({"t": "call", "state": "connected", "issi": 214002, "half": )") + half + "}");
        c->_drena_eventos();  // the call opens the microphone: the replay stops
        EXPECT_FALSE(mandos.rep.activa);
        c->_repite_ultimo();
        EXPECT_TRUE(solo(diario(), "repite").empty());
        EXPECT_EQ(c->registro.front().texto, "Sin repetición: en llamada");
        // The call ends, so the half-duplex round starts with no call.
        cli.msg(R"({"t": "call", "state": "ended"})");
        c->_drena_eventos();
    }
}

TEST_F(ConsolaTest, EmergenciaAcusadaPorElServidor) {
    // An alarm the server confirms for this console names the console's own ISSI.
    cli.issi = 214001;
    cli.eventos.poner(evento::EMERGENCIA, true);
    // A later false in the same batch does not clear the alarm that true raised.
    cli.eventos.poner(evento::EMERGENCIA, false);
    c->_drena_eventos();
    ASSERT_TRUE(c->emerg);
    EXPECT_EQ(c->emerg->issi, 214001);
    EXPECT_EQ(c->emerg->texto, "Emergencia activada");
}

TEST_F(ConsolaTest, EmergenciaPropiaConSusTresPreguntas) {
    c->_emergencia();
    EXPECT_EQ(diario(), std::vector<std::string>{"info Emergencia: Hay que estar conectado."});

    conecta();
    vista.si = false;
    // Answering no to the confirmation sends nothing.
    c->_emergencia();
    EXPECT_TRUE(solo(diario(), "envia").empty());

    vista.si = true;
    c->_emergencia();
    auto l = diario();
    EXPECT_EQ(l[0],
              "pregunta Emergencia: ¿Enviar ALARMA DE EMERGENCIA al servidor?\n"
              "Avisa a todas las unidades y abre el micro.");
    // The alarm opens the microphone on the selected group with the forcing flag set.
    EXPECT_EQ(solo(l, "start_tx"), std::vector<std::string>{"start_tx 101 forzar"});
    EXPECT_TRUE(cli.emergencia.load());
    // The forced transmission is not the bar's or the key's to end.
    c->_ptt_raton(false);
    c->_tecla_ptt(false);
    EXPECT_TRUE(solo(diario(), "stop_tx").empty());

    // A second press asks to close the alarm, and the forced transmission is stopped exactly once.
    c->_emergencia();
    l = diario();
    EXPECT_EQ(l[0], "pregunta Emergencia: ¿Cerrar la alarma de emergencia?");
    EXPECT_EQ(solo(l, "stop_tx").size(), 1u);
    EXPECT_FALSE(cli.emergencia.load());
}

TEST_F(ConsolaTest, LlamadaEntranteDesdeSdsSuenaHastaContestar) {
    conecta();
    c->vista = Vista::sds;
    cli.msg(R"({"t": "call", "state": "incoming", "issi": 214002, "half": false})");
    c->_drena_eventos();
    // An incoming call takes the screen from the SDS view to the private view and starts the ring.
    EXPECT_EQ(c->vista, Vista::privada);
    EXPECT_TRUE(c->timbre_sonando());
    // More notes than one ring pattern holds show that the ring repeats.
    ASSERT_TRUE(test::esperar([&] { return notas_oidas().size() > TIMBRE.size(); }));

    // Answering stops the ring before the server reports the call connected.
    c->_priv_contestar();
    EXPECT_FALSE(c->timbre_sonando());
    cli.msg(R"({"t": "call", "state": "connected", "issi": 214002, "half": false})");
    c->_drena_eventos();
    EXPECT_FALSE(c->timbre_sonando());

    // Unanswered, the ring gives up after 45 s.
    cfg.audio.set("timbre_llamada", true);
    c->_timbre(true);
    reloj->avanza(44);
    // A short real wait lets the ring's own timing run before the check; 44 s is still inside the
    // limit.
    std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(c->timbre_sonando());
    reloj->avanza(2);
    EXPECT_TRUE(test::esperar([&] { return !c->timbre_sonando(); }));
    // Off then on at once: one ring, never two.
    c->_timbre(true);
    c->_timbre(false);
    c->_timbre(true);
    EXPECT_TRUE(c->timbre_sonando());
    c->_timbre(false);
}

TEST_F(ConsolaTest, FinDeLlamadaVuelveALaRadioSalvoQueSeMarqueOtroNumero) {
    conecta();
    c->vista = Vista::privada;
    c->v_priv_issi = "214002";
    // Hanging up schedules a return to the radio view; by the time the task runs, a new number has
    // been typed, so the view stays private.
    c->_priv_colgar();
    c->v_priv_issi = "2145";
    vista.corre_tareas();
    EXPECT_EQ(c->vista, Vista::privada);
    diario();

    cli.msg(R"({"t": "call", "state": "calling", "issi": 214002})");
    cli.msg(R"({"t": "call", "state": "ended"})");
    c->_drena_eventos();
    // calling and then ended queue two 2500 ms tasks; run with the dialled field unchanged, they
    // return the screen to the radio view.
    EXPECT_EQ(solo(diario(), "programa"), (std::vector<std::string>{"programa 2500", "programa 2500"}));
    vista.corre_tareas();
    EXPECT_EQ(c->vista, Vista::radio);
}

TEST_F(ConsolaTest, FormularioSds) {
    struct Caso {
        std::string dest, texto;
        bool envia;
    };
    conecta();
    // Refused: a destination with a letter, blank text, no destination, and 999999999. The
    // accepted case shows that both fields are trimmed before sending.
    for (const Caso& k : {Caso{"12a", "hola", false}, Caso{"214002", "  ", false}, Caso{"", "hola", false},
                          Caso{"999999999", "hola", false}, Caso{" 214002 ", " hola ", true}}) {
        c->v_sds_dest = k.dest;
        c->v_sds_texto = k.texto;
        c->_envia_sds();
        const auto env = solo(diario(), "envia");
        EXPECT_EQ(env.size(), k.envia ? 1u : 0u) << k.dest;
        EXPECT_EQ(c->v_sds_dest, k.dest);
        // A refused send keeps what was typed; a sent one clears the text and keeps the
        // destination as typed.
        EXPECT_EQ(c->v_sds_texto, k.envia ? "" : k.texto);
        if (k.envia) {
            EXPECT_EQ(env[0], R"(envia {"t": "sds", "dest": 214002, "text": "hola", "group": false})");
        }
    }
    // Sets the destination to 9998, individual, and puts the given text in the box.
    c->_sds_servicio("gps ");
    EXPECT_EQ(c->v_sds_dest, "9998");
    EXPECT_FALSE(c->sds_grupo);
    EXPECT_EQ(c->v_sds_texto, "gps ");

    cli._set_estado(OFFLINE);
    c->_envia_sds();
    EXPECT_EQ(solo(diario(), "info"), std::vector<std::string>{"info SDS: Hay que estar conectado."});

    // Replies: to the other party, individually unless a sent group message
    // names its group (an incoming one names only its sender).
    struct Respuesta {
        bool in, group;
        int64_t issi;
        std::string dest;
        bool grupo;
    };
    // An incoming message is answered to its sender individually even if it came to a group; a
    // sent group message is answered to its group; ISSI 0 leaves the destination empty.
    for (const Respuesta& k :
         {Respuesta{true, false, 2145101, "2145101", false}, Respuesta{true, true, 2145101, "2145101", false},
          Respuesta{false, true, 2145, "2145", true}, Respuesta{false, false, 214002, "214002", false},
          Respuesta{true, false, 0, "", false}}) {
        RegistroSds m;
        m.in = k.in;
        m.group = k.group;
        m.issi = k.issi;
        c->vista = Vista::radio;
        c->sds_grupo = !k.grupo;
        c->_responder_sds(m);
        EXPECT_EQ(c->vista, Vista::sds);
        EXPECT_EQ(c->v_sds_dest, k.dest);
        EXPECT_EQ(c->sds_grupo, k.grupo) << k.in << k.group;
    }
    // Each reply switches to the SDS view with one redraw.
    EXPECT_EQ(solo(diario(), "redibuja").size(), 5u);
}

TEST_F(ConsolaTest, AbrirMensajeDeLaListaYErroresDeEnvio) {
    cli.msg(R"({"t": "sds", "dir": "in", "source": 2145101, "text": "primero"})");
    cli.msg(R"({"t": "sds", "dir": "out", "dest": 214002, "text": "segundo", "ok": false})");
    // The SDS list is indexed newest first: 0 is "segundo", 1 is "primero" and 2 is past the end;
    // these pop-ups carry no second flag.
    c->_abre_mensaje(1);
    c->_abre_mensaje(0);
    c->_abre_mensaje(2);  // no such message
    EXPECT_EQ(solo(diario(), "popup"), (std::vector<std::string>{"popup primero", "popup segundo"}));

    // A message the server refused goes to the log, which the operator sees.
    cli.msg(R"({"t": "sds", "dir": "?", "error": "Destino desconocido"})");
    // A bare sds message, with neither direction nor error text, is logged with the default text
    // "Error SDS".
    cli.msg(R"({"t": "sds"})");
    c->_drena_eventos();
    ASSERT_GE(c->registro.size(), 2u);
    EXPECT_EQ(c->registro[0].tipo, "aviso");
    EXPECT_EQ(c->registro[0].texto, "SDS: Error SDS");
    EXPECT_EQ(c->registro[1].texto, "SDS: Destino desconocido");
}

TEST_F(ConsolaTest, SdsSinLeerCuentaLasEntrantesDeLasVeinteUltimas) {
    for (int i = 0; i < 25; ++i)
        cli.msg(R"({"t": "sds", "dir": ")" + std::string(i % 2 ? "in" : "out") +
                R"(", "source": 5, "dest": 5, "text": "x"})");
    // Of 25 messages alternating out and in, the last 20 (indices 5 to 24) hold the 10 odd,
    // incoming ones, and only those count as unread.
    EXPECT_EQ(c->sds_sin_leer(), 10);
}

TEST_F(ConsolaTest, NombresDeAjustesSobreLosDelServidor) {
    cli.agrega_issi_servidor({{2145101, "Móvil Valencia"}, {2145102, "Otro"}});
    cli.agrega_tg_servidor({{101, "Nacional"}});
    cfg.issi_names = {{"2145102", "Base"}};
    cfg.tg_names = {{"102", "Local"}};
    // The settings' names win over the server's, which win over the callsign passed in; with none
    // of them the name is empty.
    EXPECT_EQ(c->nombre_issi(2145101, "EA5X"), "Móvil Valencia");
    EXPECT_EQ(c->nombre_issi(2145102, "EA5X"), "Base");
    EXPECT_EQ(c->nombre_issi(2145103, "EA5X"), "EA5X");
    EXPECT_EQ(c->nombre_issi(2145103, std::nullopt), "");
    // ISSI 0 has no entry anywhere, so the callsign is used.
    EXPECT_EQ(c->nombre_issi(0, "EA5X"), "EA5X");
    EXPECT_EQ(c->nombre_tg(101), "Nacional");
    EXPECT_EQ(c->nombre_tg(102), "Local");
    EXPECT_EQ(c->nombre_tg(103), "");
    EXPECT_EQ(c->nombre_tg(std::nullopt), "");
}

TEST_F(ConsolaTest, Medidores) {
    // _db turns an amplitude into a 0 to 1 bar that is linear in decibels: 1.0 gives full, 0.1
    // (−20 dB) gives half, and 0.01 (−40 dB) and below give zero.
    EXPECT_DOUBLE_EQ(_db(1.0), 1.0);
    EXPECT_DOUBLE_EQ(_db(0.01), 0.0);
    EXPECT_DOUBLE_EQ(_db(0.1), 0.5);
    EXPECT_DOUBLE_EQ(_db(0.0009), 0.0);

    conecta();
    rx_on(101);
    cli.rx_nivel = 1.0;
    c->_tick_vu();
    EXPECT_DOUBLE_EQ(c->_vu_rx, 1.0);
    cli.rx_nivel = 0.0;
    c->_tick_vu();
    c->_tick_vu();
    // With no level, the bar falls by 0.86 and the peak mark by 0.97 per tick: two ticks leave
    // 0.7396 and 0.9409.
    EXPECT_NEAR(c->_vu_rx, 0.86 * 0.86, 1e-12);
    EXPECT_NEAR(c->_pico_rx, 0.97 * 0.97, 1e-12);
    cli.rx_nivel = 1.0;
    mandos.mudo = true;
    // Muting empties both at once.
    c->_tick_vu();
    EXPECT_EQ(c->_vu_rx, 0.0);
    EXPECT_EQ(c->_pico_rx, 0.0);
    // The transmit meter reads only while transmitting, or while a private
    // call is connected (its microphone needs no group transmission).
    cli.tx_nivel = 1.0;
    // The transmit level is ignored while the console neither transmits nor has a connected call;
    // ringing is not enough.
    c->_tick_vu();
    EXPECT_EQ(c->_vu_tx, 0.0);
    cli.msg(R"({"t": "call", "state": "incoming", "issi": 214002, "half": false})");
    c->_tick_vu();
    EXPECT_EQ(c->_vu_tx, 0.0);
    cli.msg(R"({"t": "call", "state": "connected", "issi": 214002, "half": false})");
    c->_tick_vu();
    EXPECT_DOUBLE_EQ(c->_vu_tx, 1.0);
}

// Meters at rest may stop being ticked: they must then read exactly zero,
// and never be at rest while something can move them.
TEST_F(ConsolaTest, MedidoresQuietos) {
    conecta();
    EXPECT_TRUE(c->medidores_quietos());

    rx_on(101);
    EXPECT_FALSE(c->medidores_quietos());  // a reception, even before its first level
    cli.rx_nivel = 1.0;
    c->_tick_vu();
    rx_off();
    cli.rx_nivel = 0.0;
    int ticks = 0;
    // Ticks until the meters are at rest, capped at 1000 so that a meter that never settles fails
    // the test instead of hanging it.
    while (!c->medidores_quietos() && ticks < 1000) {
        c->_tick_vu();
        ++ticks;
    }
    EXPECT_TRUE(c->medidores_quietos());
    EXPECT_LT(ticks, 400);  // the peak mark's fall, not an endless one
    EXPECT_EQ(c->_vu_rx, 0.0);
    EXPECT_EQ(c->_pico_rx, 0.0);

    hdx_conectada();
    EXPECT_FALSE(c->medidores_quietos());
}

TEST_F(ConsolaTest, CambioDePerfilReconectaSoloSiHabiaConexion) {
    cfg.perfiles.push_back(perfil("Segundo", "301"));
    // Not connected: switching profile selects the new profile's first group and schedules
    // nothing.
    c->_elige_perfil("Segundo");
    EXPECT_EQ(c->tg_sel, 301);
    EXPECT_TRUE(solo(diario(), "programa").empty());

    c->conectar();
    diario();
    c->_elige_perfil("Principal");
    // Connected: the console disconnects and schedules a 600 ms task, which reconnects with the
    // newly chosen profile.
    EXPECT_EQ(diario(), (std::vector<std::string>{"disconnect", "programa 600"}));
    vista.corre_tareas();
    EXPECT_EQ(solo(diario(), "connect"), std::vector<std::string>{"connect Principal"});
}

TEST_F(ConsolaTest, GrabadoraGuardaElModo) {
    c->_set_grabar("seleccion", std::vector<int64_t>{101, 103});
    // A fresh Config read from the same directory shows the mode was written to disk, not only
    // kept in memory.
    Config leido(dir.path());
    EXPECT_EQ(leido.audio.lee(ajuste::GRABAR_MODO), "seleccion");
    EXPECT_TRUE(leido.audio.lee(ajuste::GRABAR));
    EXPECT_EQ(leido.audio.get("grabar_gssis"), Json({101, 103}));
    c->_set_grabar("off");
    EXPECT_FALSE(cfg.audio.lee(ajuste::GRABAR));
    // Turning recording off keeps the chosen group list for the next time.
    EXPECT_EQ(cfg.audio.get("grabar_gssis"), Json({101, 103}));
}

TEST_F(ConsolaTest, CerrarGuardaParaElGanchoDesconectaYDestruyeDespues) {
    hook.start();
    ASSERT_TRUE(teclado->esperar_instalado(5s));
    conecta();
    c->conectar();
    diario();
    c->cerrar();
    EXPECT_TRUE(std::filesystem::exists(cfg.config_path()));
    // After closing, the fake keyboard's press of 120 must come to return no value.
    EXPECT_TRUE(test::esperar([&] { return !teclado->pulsar(120).has_value(); }));
    // Closing saves the window's place, disconnects, then schedules a 150 ms step; the window is
    // destroyed only when that step runs.
    EXPECT_EQ(diario(), (std::vector<std::string>{"guarda_ventana", "disconnect", "programa 150"}));
    vista.corre_tareas();
    EXPECT_EQ(diario(), std::vector<std::string>{"destruye"});
}

// ---------------------------------------------------------------- daily log and history

// ---------------------------------------------------------------- what the screen shows

// The activity line over every mix of transmit, receive, private call and
// alarm: the alarm over all, then transmit, receive, the call, nothing; each
// names whom it concerns.
TEST_F(ConsolaTest, LineaDeActividadPorPrecedencia) {
    struct Caso {
        bool tx, rx, llamada, alarma;
        Actividad estado;
        std::optional<int64_t> issi;
        std::string nombre, texto;
    };
    const std::string sos = "⚠ EMERGENCIA — Caída en la senda";
    // Sixteen cases, every mix of the four flags. With the alarm set, all eight show the alarm and
    // its unit; otherwise transmitting beats receiving and the call, and receiving beats the call.
    const Caso casos[] = {
        {false, false, false, false, Actividad::reposo, std::nullopt, "", "Sin actividad"},
        {false, false, true, false, Actividad::privada, std::nullopt, "", "Llamada privada EA5PRI"},
        {false, true, false, false, Actividad::recibe, 2145101, "EA5RX", "Recibiendo"},
        {false, true, true, false, Actividad::recibe, 2145101, "EA5RX", "Recibiendo"},
        {true, false, false, false, Actividad::transmite, 214001, "EA5DEM", "Transmitiendo"},
        {true, false, true, false, Actividad::transmite, 214001, "EA5DEM", "Transmitiendo"},
        {true, true, false, false, Actividad::transmite, 214001, "EA5DEM", "Transmitiendo"},
        {true, true, true, false, Actividad::transmite, 214001, "EA5DEM", "Transmitiendo"},
        {false, false, false, true, Actividad::emergencia, 2145777, "", sos},
        {false, false, true, true, Actividad::emergencia, 2145777, "", sos},
        {false, true, false, true, Actividad::emergencia, 2145777, "", sos},
        {false, true, true, true, Actividad::emergencia, 2145777, "", sos},
        {true, false, false, true, Actividad::emergencia, 2145777, "", sos},
        {true, false, true, true, Actividad::emergencia, 2145777, "", sos},
        {true, true, false, true, Actividad::emergencia, 2145777, "", sos},
        {true, true, true, true, Actividad::emergencia, 2145777, "", sos},
    };
    conecta();
    cli.issi = 214001;
    for (const Caso& k : casos) {
        SCOPED_TRACE(std::to_string(k.tx) + std::to_string(k.rx) + std::to_string(k.llamada) + std::to_string(k.alarma));
        // A fresh console per case, after transmit, reception and call have been cleared, so no
        // alarm or state carries over.
        nueva();
        cli.tx_activo = false;
        rx_off();
        cli.msg(R"({"t": "call", "state": "ended", "issi": 214002})");
        if (k.llamada) cli.msg(R"({"t": "call", "state": "calling", "issi": 214002, "callsign": "EA5PRI"})");
        if (k.rx)
            cli.msg(R"({"t": "rx", "on": true, "gssi": 101, "source": 2145101, "callsign": "EA5RX"})");
        cli.tx_activo = k.tx;
        if (k.alarma) c->_alerta_emergencia(2145777, "Caída en la senda");
        const LineaActividad a = c->actividad();
        EXPECT_EQ(a.estado, k.estado);
        EXPECT_EQ(a.issi, k.issi);
        EXPECT_EQ(a.nombre, k.nombre);
        EXPECT_EQ(a.texto, k.texto);
    }
    // Lets the sirens of the alarm cases finish before the fixture is torn down.
    silencio();
}

// What the talk bars say and in which role, and the time-out's warning.
TEST_F(ConsolaTest, BarrasDeHablarYAvisoDelTot) {
    const BarraHablar solo_hdx{RolBarra::apagada, "MANTÉN PARA HABLAR (solo en HDX)"};
    const BarraHablar libre{RolBarra::libre, "PULSA PARA HABLAR (F9)"};
    const BarraHablar transmitiendo{RolBarra::hablando, "● TRANSMITIENDO"};
    // Each case from a quiet, disconnected console.
    auto caso = [&](const char* nombre, const std::function<void()>& prepara, const BarraHablar& radio,
                    const std::optional<AvisoTot>& tot, const BarraHablar& privada) {
        SCOPED_TRACE(nombre);
        // Each case goes back to momentary mode, offline, idle and with no call before a new
        // console is built.
        cfg.audio.pon(ajuste::PTT_HOLD, true);
        cli._set_estado(OFFLINE);
        cli.tx_activo = false;
        cli.tx_restante = 0;
        rx_off();
        cli.msg(R"({"t": "call", "state": "ended", "issi": 214002})");
        nueva();
        prepara();
        EXPECT_EQ(c->barra_radio(), radio);
        EXPECT_EQ(c->tot(), tot);
        EXPECT_EQ(c->barra_privada(), privada);
    };
    caso("sin conexión", [] {}, {RolBarra::apagada, "SIN CONEXIÓN"}, std::nullopt, solo_hdx);
    caso("libre, pulsar", [&] { conecta(); }, libre, std::nullopt, solo_hdx);
    caso(
        "libre, tocar",
        [&] {
            conecta();
            c->_toggle_modo_ptt();
        },
        {RolBarra::libre, "TOCA PARA HABLAR (F9)"}, std::nullopt, solo_hdx);
    caso(
        "recibiendo",
        [&] {
            conecta();
            rx_on(101);
        },
        {RolBarra::ocupada, "🔒 RECIBIENDO — espera"}, std::nullopt, solo_hdx);
    // With 11 s left the warning is off and with 10 s it is on, so the warning starts at 10 s.
    for (const auto& [restante, aviso] : {std::pair{11, false}, std::pair{10, true}})
        caso(
            "transmitiendo con límite",
            [&] {
                conecta();
                cli.tx_activo = true;
                cli.tx_restante = restante;
            },
            transmitiendo, AvisoTot{restante, aviso}, solo_hdx);
    caso(
        "transmitiendo sin límite",
        [&] {
            conecta();
            cli.tx_activo = true;
        },
        transmitiendo, std::nullopt, solo_hdx);
    caso(
        "privada dúplex conectada",
        [&] {
            conecta();
            cli.msg(R"({"t": "call", "state": "incoming", "issi": 214002, "half": false})");
            cli.msg(R"({"t": "call", "state": "connected", "issi": 214002, "half": false})");
        },
        libre, std::nullopt, solo_hdx);
    caso(
        "privada símplex conectada",
        [&] {
            conecta();
            hdx_conectada();
        },
        libre, std::nullopt, {RolBarra::libre, "MANTÉN PARA HABLAR"});
    caso(
        "privada símplex con la palabra",
        [&] {
            conecta();
            hdx_conectada();
            cli.msg(R"({"t": "call", "state": "floor", "issi": 214002, "grant": true})");
        },
        libre, std::nullopt, {RolBarra::hablando, "● HABLANDO"});
}

// The private view's top box through a call's phases.
TEST_F(ConsolaTest, LlamadaEnPantallaPorFases) {
    conecta();
    EXPECT_EQ(c->llamada_en_pantalla(), (LineaLlamada{FaseLlamada::ninguna, std::nullopt, "", "Sin llamada"}));
    cli.msg(R"({"t": "call", "state": "calling", "issi": 214002, "callsign": "EA5PRI"})");
    EXPECT_EQ(c->llamada_en_pantalla(), (LineaLlamada{FaseLlamada::saliente, 214002, "EA5PRI", "Llamando… · FDX"}));
    cli.msg(R"({"t": "call", "state": "ended", "issi": 214002})");
    // The incoming message carries no callsign, so the call's name is empty.
    cli.msg(R"({"t": "call", "state": "incoming", "issi": 214003, "half": true})");
    EXPECT_EQ(c->llamada_en_pantalla(),
              (LineaLlamada{FaseLlamada::entrante, 214003, "", "LLAMADA ENTRANTE · HDX"}));
    cli.msg(R"({"t": "call", "state": "connected", "issi": 214003, "half": true})");
    EXPECT_EQ(c->llamada_en_pantalla(),
              (LineaLlamada{FaseLlamada::conectada, 214003, "", "En conversación · HDX"}));
}

// A held writer (while the history is being read) writes nothing until it
// is let go; one whose owner goes while it is held loses nothing.
TEST_F(ConsolaTest, ElRegistroRetenidoEscribeAlSoltarloOAlIrseSuDueno) {
    cfg.audio.set("popup_sds", false);
    // With the second argument true, the writer is built held: it takes entries but writes nothing
    // until suelta.
    auto retenido = std::make_shared<AnotadorDiario>(cfg.rec_dir(), true);
    c.reset();
    c = std::make_unique<Consola>(cfg, cli, mandos, hook, vista, Consola::Opciones{reloj, {}, retenido});
    conecta();
    sds_de(2146001, "uno");
    sds_de(2146002, "dos");
    c->_drena_eventos();
    // espera returning false after 200 ms shows the held writer still has work pending.
    EXPECT_FALSE(retenido->espera(200ms));
    EXPECT_TRUE(lee_indice(cfg.rec_dir()).entradas.empty());
    retenido->suelta();
    ASSERT_TRUE(retenido->espera(10s));
    EXPECT_EQ(lee_indice(cfg.rec_dir()).entradas.size(), 2u);

    retenido = std::make_shared<AnotadorDiario>(cfg.rec_dir(), true);
    c.reset();
    c = std::make_unique<Consola>(cfg, cli, mandos, hook, vista, Consola::Opciones{reloj, {}, retenido});
    sds_de(2146003, "tres");
    c->_drena_eventos();
    // Destroying the console and then dropping the last reference to the writer must still bring
    // the third entry to disk.
    c.reset();
    retenido.reset();
    EXPECT_TRUE(test::esperar([&] { return lee_indice(cfg.rec_dir()).entradas.size() == 3; }));
}

// The console keeps the station's daily log from its event pump, and a new
// console reads back from it the log and the SDS list the old one showed.
TEST_F(ConsolaTest, ElRegistroDiarioDevuelveLaHistoriaTrasReiniciar) {
    auto diario_disco = std::make_shared<AnotadorDiario>(cfg.rec_dir());
    c.reset();
    c = std::make_unique<Consola>(cfg, cli, mandos, hook, vista, Consola::Opciones{reloj, {}, diario_disco});
    cfg.audio.set("aviso_sds", false);
    cfg.audio.set("popup_sds", false);
    conecta();
    const std::string grabada =
        platform::ruta_utf8(cfg.rec_dir() / "20231114" / "221320_101_2001.wav");
    // More of each than the screen keeps, so the bounds show.
    for (int i = 0; i < 180; ++i) sds_de(2147000 + i, "ráfaga " + std::to_string(i));
    c->_drena_eventos();
    for (int i = 0; i < 30; ++i) {
        rx_on(101 + i % 3, 2145100 + i);
        // Each reception lasts 2.25 s on the fake clock before it ends.
        reloj->avanza(2.25);
        rx_off();
        sds_de(2146000 + i, "mensaje " + std::to_string(i) + " ñandú");
        cli.msg(Json{{"t", "sds"}, {"dir", "out"}, {"dest", 102}, {"group", true}, {"text", "salida " + std::to_string(i)}}.dump());
        reloj->avanza(1.5);
        // Draining on every tenth round leaves events queued between drains, so batches of
        // different sizes reach the log.
        if (i % 10 == 0) c->_drena_eventos();
    }
    Escuchado con_indicativo = escucha(101, 2001, 4, 1700000400.125, grabada);
    con_indicativo.callsign = "EA5XYZ";
    cli.eventos.poner(evento::ESCUCHADO, con_indicativo);
    // A reception the end of the connection cuts short has no heard record.
    rx_on(103, 2149999);
    cli._limpia_audio();
    c->_drena_eventos();
    ASSERT_TRUE(diario_disco->espera(10s));
    EXPECT_EQ(diario_disco->fallos(), 0u);

    // The lines on disk: 30 + 1 receptions, one cut short, 240 messages.
    const LecturaIndice leido = lee_indice(cfg.rec_dir());
    EXPECT_EQ(leido.danadas, 0u);
    size_t rx = 0, cortadas = 0, sds = 0;
    for (const auto& e : leido.entradas) {
        if (e.tipo == EntradaIndice::Tipo::rx) {
            ++rx;
            cortadas += e.cortada;
        } else {
            ++sds;
        }
    }
    // The loop's 30 receptions, the one recorded with a callsign and the cut one make 32; 180
    // burst messages plus 30 each way make 240.
    EXPECT_EQ(rx, 32u);
    EXPECT_EQ(cortadas, 1u);
    EXPECT_EQ(sds, 240u);
    EXPECT_EQ(leido.entradas.front().rx.source, 2149999);

    // The screen before: the log without its notices, and the SDS list.
    std::vector<EntradaRegistro> antes;
    for (const auto& r : c->registro)
        if (r.tipo != "aviso") antes.push_back(r);
    // The screen held a full log, so its rows that are not notices number exactly MAX_REGISTRO.
    ASSERT_EQ(antes.size(), MAX_REGISTRO);
    const auto sds_antes = *cli.sds();
    ASSERT_EQ(sds_antes.size(), MAX_SDS);
    c.reset();
    diario_disco.reset();

    // A restart: a new client and console, the history read back.
    ClienteFalso cli2{reloj, d};
    Consola c2(cfg, cli2, mandos, hook, vista, Consola::Opciones{reloj, {}, nullptr});
    const LecturaIndice ultimas =
        lee_indice(cfg.rec_dir(), [](const LecturaIndice& l) { return historial_completo(l.entradas); });
    c2.restaura(historial_de(ultimas.entradas));
    ASSERT_EQ(c2.registro.size(), antes.size());
    for (size_t i = 0; i < antes.size(); ++i) EXPECT_EQ(c2.registro[i], antes[i]) << "línea " << i;
    EXPECT_EQ(*cli2.sds(), sds_antes);

    // What arrives after the start stays on top of what is restored.
    ClienteFalso cli3{reloj, d};
    Consola c3(cfg, cli3, mandos, hook, vista, Consola::Opciones{reloj, {}, nullptr});
    cli3.eventos.poner(evento::ESCUCHADO, escucha(109, 9, 1, 1700009999.0));
    cli3.msg(Json{{"t", "sds"}, {"dir", "in"}, {"source", 77}, {"text", "nuevo"}}.dump());
    c3._drena_eventos();
    // Restoring after live events puts the history below them: the two new entries stay on top,
    // and the log is cut back to MAX_REGISTRO.
    c3.restaura(historial_de(ultimas.entradas));
    ASSERT_EQ(c3.registro.size(), MAX_REGISTRO);
    EXPECT_EQ(c3.registro[0].texto, "nuevo");
    EXPECT_EQ(c3.registro[1].gssi, 109);
    EXPECT_EQ(c3.registro[2], antes[0]);
    ASSERT_EQ(cli3.sds()->size(), MAX_SDS);
    EXPECT_EQ(cli3.sds()->front().text, "nuevo");
    EXPECT_EQ((*cli3.sds())[1], sds_antes[0]);
}

// A replay picked in the recordings window starts where the operator asks,
// under the log's rules.
TEST_F(ConsolaTest, RepeticionDesdeLaVentanaDeGrabaciones) {
    conecta();
    // An allowed replay returns nullptr and starts at the asked offset; while transmitting, the
    // refusal returns REPETICION_TX and logs that same text.
    EXPECT_EQ(c->repite_archivo("/grab/20240102/101500_101_2001.wav", 0.5), nullptr);
    EXPECT_EQ(solo(diario(), "repite"), (std::vector<std::string>{"repite /grab/20240102/101500_101_2001.wav desde 0.500000"}));
    c->_ptt_raton(true);
    EXPECT_STREQ(c->repite_archivo("/grab/20240102/101500_101_2001.wav"), REPETICION_TX);
    EXPECT_TRUE(solo(diario(), "repite").empty());
    EXPECT_EQ(c->registro.front().texto, REPETICION_TX);
}

}  // namespace
}  // namespace corvane
