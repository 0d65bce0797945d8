// Wire form of every outgoing message, the readers of incoming members, the
// callsign rule, the records' JSON forms and the event queue.
#include <gtest/gtest.h>

#include <thread>

#include "core/senalizacion/eventos.h"
#include "core/senalizacion/mensajes.h"
#include "core/senalizacion/registros.h"
#include "core/senalizacion/senalizacion.h"

namespace corvane {
namespace {

// One row of the wire table: a label printed when the row fails, the message built by a mensaje::
// helper, and the exact text a_cable must produce, down to spacing and key order.
struct CasoCable {
    const char* nombre;
    Json mensaje;
    const char* esperado;
};

TEST(Mensajes, CadaMensajeSalienteEnSuFormaExacta) {
    const CasoCable casos[] = {
        {"monitor", mensaje::monitor({101, 21469}), R"({"t": "monitor", "tgs": [101, 21469]})"},
        {"monitor vacio", mensaje::monitor({}), R"({"t": "monitor", "tgs": []})"},
        {"scan-hang", mensaje::scan_hang(7), R"({"t": "scan-hang", "seconds": 7})"},
        {"ptt on", mensaje::ptt(true, 214), R"({"t": "ptt", "on": true, "tg": 214})"},
        {"ptt off", mensaje::ptt(false, 214), R"({"t": "ptt", "on": false, "tg": 214})"},
        {"ptt floor", mensaje::ptt_floor(true), R"({"t": "ptt", "on": true})"},
        {"sds", mensaje::sds(214001, "hola", false), R"({"t": "sds", "dest": 214001, "text": "hola", "group": false})"},
        {"sds no ASCII", mensaje::sds(214, "¡Señal €😀", true),
         R"({"t": "sds", "dest": 214, "text": "\u00a1Se\u00f1al \u20ac\ud83d\ude00", "group": true})"},
        {"gps", mensaje::gps(40.4168, -3.7038),
         R"({"t": "gps", "lat": 40.4168, "lon": -3.7038, "speed": 0, "heading": 0, "hasFix": true})"},
        {"gps vel rumbo", mensaje::gps(1.5, 2.25, 30, 270),
         R"({"t": "gps", "lat": 1.5, "lon": 2.25, "speed": 30, "heading": 270, "hasFix": true})"},
        {"gps ip", mensaje::gps_ip(), R"({"t": "gps", "ipFallback": true})"},
        {"emergencia tg", mensaje::emergencia_on(214), R"({"t": "emergency", "on": true, "tg": 214})"},
        {"emergencia tg 0", mensaje::emergencia_on(0), R"({"t": "emergency", "on": true})"},
        {"emergencia posicion", mensaje::emergencia_on(214, 40.5, -3.5),
         R"({"t": "emergency", "on": true, "tg": 214, "lat": 40.5, "lon": -3.5, "hasFix": true})"},
        {"emergencia posicion sin tg", mensaje::emergencia_on(0, 40.5, -3.5),
         R"({"t": "emergency", "on": true, "lat": 40.5, "lon": -3.5, "hasFix": true})"},
        {"emergencia solo lat", mensaje::emergencia_on(214, 40.5, std::nullopt),
         R"({"t": "emergency", "on": true, "tg": 214})"},
        {"emergencia off", mensaje::emergencia_off(), R"({"t": "emergency", "on": false})"},
        {"call-start", mensaje::call_start(214002, true), R"({"t": "call-start", "issi": 214002, "half": true})"},
        {"call-answer", mensaje::call_answer(), R"({"t": "call-answer"})"},
        {"call-hangup", mensaje::call_hangup(), R"({"t": "call-hangup"})"},
    };
    // The row's label names the failing case, since EXPECT_EQ carries on after a mismatch.
    for (const auto& c : casos) EXPECT_EQ(a_cable(c.mensaje), c.esperado) << c.nombre;
}

// lee_identidad accepts a number, truncating a fraction toward zero (214.9 gives 214), and a
// string of digits. An absent member, null, false, "" and 0 all read as 0, and a negative number
// passes unchanged.
TEST(Mensajes, IdentidadesLegibles) {
    const std::pair<const char*, int64_t> casos[] = {
        {R"({"x": 214001})", 214001}, {R"({"x": 214.9})", 214}, {R"({"x": "21469"})", 21469},
        {R"({"x": ""})", 0},          {R"({"x": null})", 0},    {R"({"x": false})", 0},
        {R"({"x": 0})", 0},           {R"({})", 0},             {R"({"x": -5})", -5},
    };
    for (const auto& [texto, valor] : casos) EXPECT_EQ(lee_identidad(Json::parse(texto), "x"), valor) << texto;
}

// These are not integer identities, so each throws MensajeIlegible: text that is not digits, a
// decimal string, true (although false reads as 0), an array, an object, and 1e300, which no
// int64_t can hold.
TEST(Mensajes, IdentidadesIlegiblesSonUnFallo) {
    const char* casos[] = {R"({"x": "abc"})", R"({"x": true})", R"({"x": [1]})",
                           R"({"x": {"n": 1}})", R"({"x": "1.5"})", R"({"x": 1e300})"};
    for (const char* texto : casos) EXPECT_THROW(lee_identidad(Json::parse(texto), "x"), MensajeIlegible) << texto;
}

// Only [ and { outside string literals count, and an escaped quote inside a string does not end
// it. A scalar has depth 0. In {"a": [1, {"b": []}]} the nesting goes {, [, {, [, which gives 4.
TEST(Mensajes, ProfundidadCuentaSoloFueraDeLosTextos) {
    EXPECT_EQ(profundidad_json(R"({"a": [1, {"b": []}]})"), 4);
    EXPECT_EQ(profundidad_json(R"({"a": "[[[[{{{{\"[["})"), 1);
    EXPECT_EQ(profundidad_json("3"), 0);
    // Unbalanced input still gets a count: 100000 unclosed brackets must come out above
    // PROFUNDIDAD_MAX.
    std::string hondo(100000, '[');
    EXPECT_GT(profundidad_json(hondo), PROFUNDIDAD_MAX);
}

// _cs gives "ANUNCIOS" for issi 5000 whatever the callsign, null included. For other issis a
// string is kept as it is, except the lowercase "null" and "" (and JSON null or a default Json),
// which give nullopt. "NULL" is kept, and a number becomes its decimal text.
TEST(Registros, ReglaDelIndicativo) {
    struct Caso {
        int64_t issi;
        Json callsign;
        std::optional<std::string> esperado;
    };
    const Caso casos[] = {
        {214001, "EA1ABC", "EA1ABC"},  {5000, "EA1ABC", "ANUNCIOS"}, {5000, nullptr, "ANUNCIOS"},
        {214001, "null", std::nullopt}, {214001, "", std::nullopt},  {214001, nullptr, std::nullopt},
        {214001, Json(), std::nullopt}, {214001, "NULL", "NULL"},    {214001, 123, "123"},
    };
    for (const auto& c : casos) EXPECT_EQ(_cs(c.issi, c.callsign), c.esperado) << c.issi << " " << c.callsign;
}

// Recepcion is written as gssi, source, callsign, name, flag, archivo in that order, and an unset
// optional is written as null rather than left out.
TEST(Registros, FormasJsonConSusNombresYNulos) {
    Recepcion r{101, 214001, std::nullopt, Json("Ana"), Json::object({{"p", 1}})};
    EXPECT_EQ(a_cable(a_json(r)),
              R"({"gssi": 101, "source": 214001, "callsign": null, "name": "Ana", "flag": {"p": 1}, )"
              R"("archivo": null})");
    Escuchado e;
    // Escuchado extends Recepcion, so assigning through the base reference copies the reception
    // fields, and seconds, ts and archivo are then set on top.
    static_cast<Recepcion&>(e) = r;
    e.seconds = 3;
    e.ts = 1700000000.25;
    e.archivo = "/datos/grabaciones/20231114/231320_101_214001.wav";
    EXPECT_EQ(a_json(e)["seconds"], 3);
    EXPECT_EQ(a_json(e)["ts"], 1700000000.25);
    EXPECT_EQ(a_json(e)["archivo"], "/datos/grabaciones/20231114/231320_101_214001.wav");
    // escuchado_de must read back exactly what a_json wrote.
    EXPECT_EQ(escuchado_de(a_json(e)), e);

    // A ts with no fractional part, 1700000000123.0, goes on the wire as the integer
    // 1700000000123.
    RegistroSds s{true, 214002, "EA2X", "hola", false, 1700000000123.0, true};
    EXPECT_EQ(a_cable(a_json(s)),
              R"({"in": true, "issi": 214002, "callsign": "EA2X", "text": "hola", "group": false, "ts": 1700000000123, "ok": true})");
    EXPECT_EQ(sds_de(a_json(s)), s);

    // An empty Llamada writes {}, while a set one writes all eight keys. callsign stays as null
    // when unset, but floor is left out when unset.
    EXPECT_EQ(a_json(Llamada{}), Json::object());
    Llamada l{true, true, false, true, 214003, std::nullopt, "connected", false};
    EXPECT_EQ(a_cable(a_json(l)),
              R"({"activa": true, "conectada": true, "entrante": false, "half": true, "issi": 214003, "callsign": null, "fase": "connected", "floor": false})");
    l.floor.reset();
    EXPECT_FALSE(a_json(l).contains("floor"));
    EXPECT_EQ(recepcion_de(a_json(r)), r);
}

// With 5000 events nothing is dropped. drena returns them in put order and empties the queue, and
// sacar on an empty queue returns a falsy value.
TEST(Eventos, EnOrdenYSinLimite) {
    ColaEventos cola;
    for (int i = 0; i < 5000; ++i) cola.poner("n", i);
    auto todos = cola.drena();
    ASSERT_EQ(todos.size(), 5000u);
    for (int i = 0; i < 5000; ++i) EXPECT_EQ(std::get<int64_t>(todos[i].datos), i);
    EXPECT_TRUE(cola.empty());
    EXPECT_FALSE(cola.sacar());
}

TEST(Eventos, EsperarDevuelveElSiguienteOVence) {
    ColaEventos cola;
    // On an empty queue esperar returns nothing once its timeout runs out.
    EXPECT_FALSE(cola.esperar(std::chrono::milliseconds(20)));
    std::thread productor([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        cola.poner(evento::ESTADO, std::string(CONNECTING));
    });
    // The producer puts its event after 30 ms, well inside the 5 s wait, so esperar returns that
    // event.
    auto e = cola.esperar(std::chrono::seconds(5));
    productor.join();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->tipo, evento::ESTADO);
    EXPECT_EQ(std::get<std::string>(e->datos), CONNECTING);
    // poner with only a type gives an event whose payload is monostate.
    cola.poner("x");
    EXPECT_TRUE(std::holds_alternative<std::monostate>(cola.sacar()->datos));
}

TEST(Eventos, VariosProductoresNoPierdenNada) {
    ColaEventos cola;
    std::vector<std::thread> hilos;
    for (int h = 0; h < 4; ++h)
        hilos.emplace_back([&cola, h] {
            // Each value encodes its producer and its position, h*1000+i, so the check below can
            // split them apart again.
            for (int i = 0; i < 1000; ++i) cola.poner("n", h * 1000 + i);
        });
    for (auto& t : hilos) t.join();
    auto todos = cola.drena();
    ASSERT_EQ(todos.size(), 4000u);
    // Each producer's events keep their own order.
    std::vector<int64_t> ultimo(4, -1);
    for (const auto& e : todos) {
        const auto v = std::get<int64_t>(e.datos);
        // v / 1000 recovers the producer and v % 1000 its sequence. For example, 2437 is producer
        // 2's event 437, and it must come after that producer's last value seen.
        EXPECT_GT(v % 1000, ultimo[v / 1000]);
        ultimo[v / 1000] = v % 1000;
    }
}

}  // namespace
}  // namespace corvane
