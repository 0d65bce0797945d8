// The name catalogues fetched by DispatchClient from corvane-sim on
// 127.0.0.1, plain and over TLS: both loaded, each step failing alone, the
// event when everything fails, no redirects, the time limit, and a client
// destroyed while its loads still wait.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QSslCertificate>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "esperar.h"
#include "net/catalogos_http.h"
#include "net/dispatch_client.h"
#include "simulador.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using test::Simulador;
using Ms = std::chrono::milliseconds;
using Nombres = std::map<int64_t, std::string>;

// The two catalogue requests in the order the client must make them. rutas_http results are
// compared against these exactly, query included.
const char RUTA_TG[] = "/api/quorlin/talkgroups/search?network=adn&limit=500";
const char RUTA_DIR[] = "/api/quorlin/directory";

// What the simulator's built-in scenario and the fixture's two users publish.
const Nombres GRUPOS_SIM = {{214, "España"},   {2140, "Pruebas"}, {2141, "Norte"}, {2144, "Centro"},
                            {2145, "Levante"}, {2147, "Sur"},     {9, "Local"}};
const Nombres UNIDADES_SIM = {{214001, "EA1ABC"},  {214002, "EA2BCD"},  {2145101, "EA5SIM"},
                              {2144101, "EA4SIM"}, {2147101, "EA7SIM"}, {2142101, "EA2SIM"},
                              {2141101, "EA1SIM"}};

// A port on 127.0.0.1 that either never answers (the kernel completes the
// TCP handshakes, nobody reads) or answers every request with `respuesta`.
class ServidorFijo {
public:
    // The address's zero port lets the kernel pick a free one, which getsockname then reads back.
    // With no response, nothing ever accepts: the backlog lets handshakes complete while requests
    // hang.
    explicit ServidorFijo(std::optional<std::string> respuesta) : respuesta_(std::move(respuesta)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in dir{};
        dir.sin_family = AF_INET;
        dir.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&dir), sizeof dir) != 0 || ::listen(fd_, 16) != 0)
            throw std::runtime_error("no se puede escuchar en 127.0.0.1");
        socklen_t largo = sizeof dir;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&dir), &largo);
        puerto_ = ntohs(dir.sin_port);
        if (respuesta_) hilo_ = std::thread([this] { atiende(); });
    }
    // fin_ is set before shutdown, so the accept that shutdown wakes sees the end. The thread is
    // joined before close, so it never touches a closed descriptor.
    ~ServidorFijo() {
        fin_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        if (hilo_.joinable()) hilo_.join();
        ::close(fd_);
    }
    int puerto() const { return puerto_; }
    int peticiones() const { return peticiones_; }

private:
    void atiende() {
        while (!fin_) {
            int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) return;
            std::string cabeza;
            char buf[1024];
            // Reads until the end of the headers or until the peer stops. The body is ignored, and
            // the fixed answer is sent regardless.
            while (cabeza.find("\r\n\r\n") == std::string::npos) {
                ssize_t n = ::recv(c, buf, sizeof buf, 0);
                if (n <= 0) break;
                cabeza.append(buf, size_t(n));
            }
            // Every accepted connection counts, including one that closed before sending anything.
            ++peticiones_;
            ::send(c, respuesta_->data(), respuesta_->size(), MSG_NOSIGNAL);
            ::close(c);
        }
    }

    std::optional<std::string> respuesta_;
    int fd_ = -1;
    int puerto_ = 0;
    std::atomic<bool> fin_{false};
    std::atomic<int> peticiones_{0};
    std::thread hilo_;
};

// Threads of this process by the name the system shows.
int hilos_llamados(const std::string& nombre) {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream f(e.path() / "comm");
        std::string s;
        if (std::getline(f, s) && s == nombre) ++n;
    }
    return n;
}

using corvane::test::esperar;

// The simulator may report a request after its answer has reached the
// client: wait until `al_menos` requests are in.
std::vector<std::string> rutas_http(Simulador& sim, size_t al_menos = 0) {
    std::vector<std::string> r;
    esperar(
        [&] {
            r.clear();
            for (const auto& e : sim.vistos())
                if (e.datos.value("evento", "") == "http") {
                    std::string ruta = e.datos.value("ruta", "");
                    // Login and websocket requests belong to the session and are filtered out,
                    // leaving only catalogue traffic. rfind at 0 tests the prefix.
                    if (ruta != "/api/quorlin/dispatch/auth" && ruta.rfind("/api/dispatch/ws", 0) != 0)
                        r.push_back(ruta);
                }
            // With al_menos at 0, the first poll succeeds, so the list is taken as it stands.
            return r.size() >= al_menos;
        },
        5s);
    return r;
}

class CatalogosTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!Simulador::disponible()) GTEST_SKIP() << "corvane-sim no está construido";
        // Verification is on unless a case turns it off.
        cfg.audio.set("verificar_tls", true);
    }

    static Perfil perfil(const std::string& servidor, int puerto, bool tls, const std::string& clave) {
        Perfil p;
        p.servidor = servidor;
        p.puerto = puerto;
        p.tls = tls;
        p.usuario = std::to_string(Simulador::ISSI);
        p.password = clave;
        p.gssis = "214";
        return p;
    }

    // A profile whose login the simulator rejects: the client holds it, and
    // no session brings "state" messages that would fill the group names.
    static Perfil perfil_sin_sesion(const Simulador& sim) {
        return perfil("127.0.0.1", sim.puerto(), sim.tls(), "clave-equivocada");
    }

    // Payload of the next `catalogos` event, waiting up to `limite`.
    static std::optional<Json> espera_catalogos(DispatchClient& c, Ms limite) {
        // The remaining time is recomputed on every round, so unrelated events never extend the
        // total wait; those events are discarded.
        const auto fin = std::chrono::steady_clock::now() + limite;
        for (;;) {
            auto resta = std::chrono::duration_cast<Ms>(fin - std::chrono::steady_clock::now());
            if (resta.count() <= 0) return std::nullopt;
            auto e = c.eventos.esperar(resta);
            if (e && e->tipo == evento::CATALOGOS) return std::get<Json>(e->datos);
        }
    }

    static bool espera_estado(DispatchClient& c, const char* estado, Ms limite = 15s) {
        return esperar([&] { return std::string_view(c.estado()) == estado; }, limite);
    }

    test::TempDir datos;
    Config cfg{datos.path()};
};

// Without connect the client has no profile, so no load starts: no event and no request.
TEST_F(CatalogosTest, SinConnectNoHaceNada) {
    Simulador sim;
    DispatchClient c(cfg);
    c.carga_catalogos();
    EXPECT_FALSE(espera_catalogos(c, 600ms));
    EXPECT_TRUE(rutas_http(sim).empty());
}

TEST_F(CatalogosTest, ConectadoCargaAmbosEnOrden) {
    Simulador sim;
    DispatchClient c(cfg);
    c.connect(perfil("127.0.0.1", sim.puerto(), false, Simulador::CLAVE));
    ASSERT_TRUE(espera_estado(c, CONNECTED));
    c.carga_catalogos();
    auto dato = espera_catalogos(c, 10s);
    ASSERT_TRUE(dato);
    // The event carries [group count, unit count].
    EXPECT_EQ(*dato, Json::array({GRUPOS_SIM.size(), UNIDADES_SIM.size()}));
    EXPECT_EQ(*c.tg_servidor(), GRUPOS_SIM);
    EXPECT_EQ(*c.issi_servidor(), UNIDADES_SIM);
    EXPECT_EQ(rutas_http(sim, 2), (std::vector<std::string>{RUTA_TG, RUTA_DIR}));
}

struct CasoFallo {
    const char* nombre;
    int tg_estado, dir_estado;
    Nombres tg, issi;
};

void PrintTo(const CasoFallo& c, std::ostream* os) {
    *os << c.nombre;
}

class CatalogosFallo : public CatalogosTest, public ::testing::WithParamInterface<CasoFallo> {};

// Login is rejected, yet the catalogues still load, and a failed step never stops the other. Group
// names from "state" messages merge with the server's: 999 survives every case, and on success the
// server's name for 214 replaces "Del estado". The event always comes, even with both steps
// failing.
TEST_P(CatalogosFallo, CadaPasoFallaSoloYElEventoLlegaSiempre) {
    const CasoFallo& caso = GetParam();
    Simulador sim;
    sim.cmd({{"cmd", "catalogo_estado"}, {"codigo", caso.tg_estado}});
    sim.cmd({{"cmd", "directorio_estado"}, {"codigo", caso.dir_estado}});
    DispatchClient c(cfg);
    c.connect(perfil_sin_sesion(sim));
    ASSERT_TRUE(espera_estado(c, ERROR));
    // Names already known from the "state" messages.
    c._control(
        R"({"t": "state", "groups": [{"gssi": 214, "name": "Del estado"}, {"gssi": 999, "name": "Solo estado"}]})");
    c.carga_catalogos();
    auto dato = espera_catalogos(c, 10s);
    ASSERT_TRUE(dato);
    EXPECT_EQ(*dato, Json::array({caso.tg.size(), caso.issi.size()}));
    EXPECT_EQ(*c.tg_servidor(), caso.tg);
    EXPECT_EQ(*c.issi_servidor(), caso.issi);
    EXPECT_EQ(rutas_http(sim, 2), (std::vector<std::string>{RUTA_TG, RUTA_DIR}))
        << "the second runs after a failure";
}

// The server's groups plus the group known only from the "state" message.
Nombres con_estado(Nombres base) {
    base[999] = "Solo estado";
    return base;
}

INSTANTIATE_TEST_SUITE_P(
    Estados, CatalogosFallo,
    ::testing::Values(
        CasoFallo{"grupos404", 404, 200, {{214, "Del estado"}, {999, "Solo estado"}}, UNIDADES_SIM},
        CasoFallo{"directorio500", 200, 500, con_estado(GRUPOS_SIM), {}},
        CasoFallo{"ambos", 404, 500, {{214, "Del estado"}, {999, "Solo estado"}}, {}}),
    [](const auto& info) { return std::string(info.param.nombre); });

struct CasoTls {
    const char* nombre;
    bool verificar;
    const char* autoridad;  // "servidor", "otra" or none
    bool carga;
};

void PrintTo(const CasoTls& c, std::ostream* os) {
    *os << c.nombre;
}

class CatalogosTls : public CatalogosTest, public ::testing::WithParamInterface<CasoTls> {};

// With verification on, the catalogues load only when the client's own authorities include the
// server's certificate. With verification off they load anyway. An untrusted server gets no
// request, and the event still reports [0, 0].
TEST_P(CatalogosTls, VerificacionConLasAutoridadesDelCliente) {
    const CasoTls& caso = GetParam();
    auto cert = test::haz_certificado(datos, "servidor");
    auto otra = test::haz_certificado(datos, "otra");
    Simulador sim({cert.cert, cert.clave});
    ASSERT_TRUE(sim.tls());
    cfg.audio.set("verificar_tls", caso.verificar);
    DispatchClient c(cfg);
    if (caso.autoridad) {
        // A null autoridad leaves the client's authorities unset.
        const auto& archivo = std::string(caso.autoridad) == "servidor" ? cert.cert : otra.cert;
        c.pon_autoridades(QSslCertificate::fromPath(QString::fromStdString(archivo.string())));
    }
    c.connect(perfil_sin_sesion(sim));
    c.carga_catalogos();
    auto dato = espera_catalogos(c, 10s);
    ASSERT_TRUE(dato);
    if (caso.carga) {
        EXPECT_EQ(*dato, Json::array({GRUPOS_SIM.size(), UNIDADES_SIM.size()}));
        EXPECT_EQ(*c.issi_servidor(), UNIDADES_SIM);
        EXPECT_EQ(rutas_http(sim, 2), (std::vector<std::string>{RUTA_TG, RUTA_DIR}));
    } else {
        EXPECT_EQ(*dato, Json::array({0, 0}));
        EXPECT_TRUE(rutas_http(sim).empty()) << "nothing reaches a server that is not trusted";
    }
}

INSTANTIATE_TEST_SUITE_P(Casos, CatalogosTls,
                         ::testing::Values(CasoTls{"autoridad_del_cliente", true, "servidor", true},
                                           CasoTls{"sin_autoridad", true, nullptr, false},
                                           CasoTls{"otra_autoridad", true, "otra", false},
                                           CasoTls{"sin_verificar", false, nullptr, true}),
                         [](const auto& info) { return std::string(info.param.nombre); });

TEST_F(CatalogosTest, UnaRedireccionNoSeSigue) {
    Simulador sim;
    // The 302 points at the simulator's directory path, which the client must not follow.
    ServidorFijo redirige("HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:" + std::to_string(sim.puerto()) +
                          RUTA_DIR + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    DispatchClient c(cfg);
    c.connect(perfil("127.0.0.1", redirige.puerto(), false, Simulador::CLAVE));
    c.carga_catalogos();
    auto dato = espera_catalogos(c, 10s);
    ASSERT_TRUE(dato);
    EXPECT_EQ(*dato, Json::array({0, 0}));
    // Both steps still reached the redirecting server.
    EXPECT_GE(redirige.peticiones(), 2);
    EXPECT_TRUE(rutas_http(sim).empty());
}

TEST_F(CatalogosTest, UnServidorCalladoVenceElLimiteDeCadaPeticion) {
    ServidorFijo callado(std::nullopt);
    DispatchClient c(cfg);
    // The bounds below take 400 ms as each catalogue request's limit. Two requests in sequence
    // take about 0.8 s, hence the lower bound of 0.75 s.
    c.pon_tiempos({12000, 15000, 20000, 400});
    c.connect(perfil("127.0.0.1", callado.puerto(), false, "x"));
    const auto t0 = std::chrono::steady_clock::now();
    c.carga_catalogos();
    EXPECT_TRUE(esperar([] { return hilos_llamados("catalogos") == 1; }, 2s));
    auto dato = espera_catalogos(c, 10s);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ASSERT_TRUE(dato);
    EXPECT_EQ(*dato, Json::array({0, 0}));
    // Two requests, one limit each.
    EXPECT_GE(s, 0.75);
    EXPECT_LT(s, 5.0);
}

TEST_F(CatalogosTest, DestruirElClienteConCargasEnCursoNoEsperaAlServidor) {
    ServidorFijo callado(std::nullopt);
    const auto t0 = std::chrono::steady_clock::now();
    {
        DispatchClient c(cfg);
        c.connect(perfil("127.0.0.1", callado.puerto(), false, "x"));
        // Three loads are in flight against a server that never answers.
        for (int k = 0; k < 3; ++k) c.carga_catalogos();
        ASSERT_TRUE(esperar([] { return hilos_llamados("catalogos") == 3; }, 2s));
    }
    // Leaving the block destroys the client, which must return without waiting for the requests to
    // time out.
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 5.0)
        << "not the 15 s limit of the requests";
    // Their loads have ended; the threads themselves exit right after.
    EXPECT_TRUE(esperar([] { return hilos_llamados("catalogos") == 0; }, 1s));
}

// Cargas is shared and can outlive the Senalizacion it reports to. After suelta(0ms), the
// destination is destroyed at once.
TEST(Cargas, UnaCargaQueTerminaTrasSoltarNoTocaAlCliente) {
    ServidorFijo callado(std::nullopt);
    auto destino = std::make_unique<Senalizacion>();
    auto cargas = std::make_shared<detail::Cargas>(*destino);
    detail::Cargas::Peticion p;
    p.base = "http://127.0.0.1:" + std::to_string(callado.puerto());
    p.tls = false;
    p.limite_ms = 300;
    detail::Cargas::lanza(cargas, p);
    ASSERT_TRUE(esperar([&] { return hilos_llamados("catalogos") == 1; }, 2s));
    // Let go without waiting: the load ends after its client has gone.
    cargas->suelta(0ms);
    destino.reset();
    // The load ends on its 300 ms limit without reaching the destroyed destination.
    EXPECT_TRUE(esperar([&] { return cargas->activas() == 0; }, 5s));
    detail::Cargas::lanza(cargas, p);
    // After suelta, lanza starts nothing, so the count stays at 0.
    EXPECT_EQ(cargas->activas(), 0) << "nothing starts once let go";
}

}  // namespace
}  // namespace corvane
