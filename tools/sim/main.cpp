// corvane-sim: a dispatch-network server on this machine, for running and
// testing the console without any outside network.

#include <QCoreApplication>
#include <QDateTime>
#include <QSslConfiguration>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "control.h"
#include "core/comun/numeros.h"
#include "datos.h"
#include "guion.h"
#include "platform/sistema.h"
#include "red.h"
#include "relay.h"
#include "servidor.h"

namespace {

using namespace corvane;
using namespace corvane::sim;

// Printed as it stands to stdout by --help, before Qt starts.
const char AYUDA[] =
    "Uso: corvane-sim --usuarios ARCHIVO [opciones]\n"
    "\n"
    "Simulador local del servidor de la red de despacho: acceso, WebSocket de sesión,\n"
    "SDS, llamadas privadas, voz de grupo, emergencias, posiciones y catálogos.\n"
    "Escucha HTTP y WebSocket (o HTTPS y WSS) en un solo puerto.\n"
    "\n"
    "Opciones:\n"
    "  --puerto N          puerto TCP (0 = uno libre; por omisión 0)\n"
    "  --escucha DIR       dirección local donde escuchar (por omisión 127.0.0.1)\n"
    "  --cert ARCHIVO      certificado PEM: activa TLS (exige --clave)\n"
    "  --clave ARCHIVO     clave privada PEM sin contraseña del certificado\n"
    "  --usuarios ARCHIVO  usuarios que pueden entrar (JSON, obligatorio)\n"
    "  --unidades ARCHIVO  grupos y unidades simuladas (JSON; por omisión los integrados)\n"
    "  --escenario ARCHIVO escenario que se repite en bucle: grupos, unidades con sus rutas,\n"
    "                      frases y guion (unidades que hablan, mandan SDS, llaman a una\n"
    "                      consola y dan una emergencia); en lugar de --unidades\n"
    "  --voces CARPETA     carpeta con FRASE.wav de cada frase del escenario (por omisión\n"
    "                      share/corvane/demo/voces junto a la carpeta del programa)\n"
    "  --acelerar N        divide entre N todas las esperas del escenario (la voz no)\n"
    "  --datos-demo CARPETA  escribe en CARPETA/config.json el perfil de demostración del\n"
    "                      escenario apuntando a este simulador (clave protegida) y lo elige\n"
    "  --fluctuacion MS    retrasa cada mensaje, en cada sentido, entre 0 y MS ms al azar\n"
    "                      sin desordenarlos (de 0 a 1000; por omisión 0, sin retraso)\n"
    "  --ip-lat X          latitud que se devuelve al pedir la ubicación por IP\n"
    "  --ip-lon Y          longitud ídem (sin ellas, la ubicación por IP falla)\n"
    "  --control           lee órdenes JSON por la entrada estándar, una por línea;\n"
    "                      al cerrarse la entrada, el simulador termina\n"
    "  --help              muestra esta ayuda\n"
    "\n"
    "Al arrancar escribe en la salida estándar una línea JSON:\n"
    "  {\"evento\":\"escuchando\",\"puerto\":N,\"tls\":false}\n"
    "y después un evento JSON por línea: login, http, ws_abierto, ws_cerrado,\n"
    "recibido, recibido_bin, sesiones, hablar, hablar_fin, simulada y guion (los pasos del\n"
    "escenario). Los errores van a la salida de errores.\n"
    "\n"
    "Órdenes de control (una por línea):\n"
    "  {\"cmd\":\"login\",\"estados\":[500,200]}    estados de los próximos accesos (200 = normal)\n"
    "  {\"cmd\":\"login_retraso\",\"ms\":N}         retrasa cada respuesta de acceso\n"
    "  {\"cmd\":\"login_sin_token\",\"n\":K}        los K próximos accesos buenos, sin token\n"
    "  {\"cmd\":\"login_cuerpo\",\"texto\":\"...\"}   el próximo acceso responde 200 con ese cuerpo\n"
    "  {\"cmd\":\"rechazar_ws\",\"n\":K}            rechaza con 403 las K próximas conexiones WebSocket\n"
    "  {\"cmd\":\"retraso_ws\",\"ms\":N}            retrasa la respuesta a cada conexión WebSocket\n"
    "  {\"cmd\":\"cerrar\",\"issi\":N}              cierra normalmente la sesión de ese ISSI\n"
    "  {\"cmd\":\"abortar\",\"issi\":N}             corta su conexión TCP\n"
    "  {\"cmd\":\"enviar\",\"issi\":N,\"texto\":\"...\"}   envía ese mensaje de texto tal cual\n"
    "  {\"cmd\":\"enviar_bin\",\"issi\":N,\"hex\":\"...\"}  envía ese mensaje binario\n"
    "  {\"cmd\":\"catalogo_estado\",\"codigo\":404}   responde así al catálogo de grupos (200 = normal)\n"
    "  {\"cmd\":\"directorio_estado\",\"codigo\":500} ídem para el directorio\n"
    "  {\"cmd\":\"gps_estado\",\"codigo\":500}        ídem para posiciones e históricos\n"
    "  {\"cmd\":\"hablar\",\"issi\":N,\"gssi\":G,\"wav\":\"archivo.wav\"}\n"
    "                                         la unidad N habla en el grupo G con ese WAV, a ritmo real\n"
    "                                         (\"pares\":true: dos tramas por mensaje de 36 bytes)\n"
    "  {\"cmd\":\"simulada\",\"issi\":N,\"mensaje\":{...},\"veces\":K,\"cada_ms\":M}\n"
    "                                         la unidad simulada N manda ese mensaje (sds, call-start,\n"
    "                                         call-hangup, ptt, emergency) K veces, una cada M ms;\n"
    "                                         {n} en su \"text\" es su número (1, 2, ...)\n"
    "  {\"cmd\":\"sesiones\"}                       escribe {\"evento\":\"sesiones\",\"issis\":[...]}\n"
    "  {\"cmd\":\"salir\"}                          termina\n";

// Flushes after every line, so a process reading the pipe sees each event or error as soon as it
// is written.
void escribe_linea(FILE* f, const std::string& s) {
    std::fwrite(s.data(), 1, s.size(), f);
    std::fputc('\n', f);
    std::fflush(f);
}

// Errors and status lines go to stderr with the program's prefix, which keeps stdout for JSON
// events alone.
void error(const std::string& texto) {
    escribe_linea(stderr, "corvane-sim: " + texto);
}

// One compact JSON object per line. The replace handler substitutes invalid UTF-8 in strings
// instead of throwing.
void evento(const Json& e) {
    escribe_linea(stdout, e.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// Everything the command line sets. servidor gathers the options later handed to
// Servidor::escucha.
struct Argumentos {
    Servidor::Opciones servidor;
    std::string usuarios, unidades, escenario, voces, datos_demo;
    double acelerar = 1;
    std::optional<double> ip_lat, ip_lon;
    bool control = false;
    bool ayuda = false;
};

// With a point whatever the desktop's locale (Qt sets LC_NUMERIC from it).
std::optional<double> real(const std::string& s) {
    return lee_real(s);
}

// Fills `a`; returns an error text, empty when all is well.
std::string lee_argumentos(int argc, char** argv, Argumentos& a) {
    for (int i = 1; i < argc; ++i) {
        const std::string op = argv[i];
        // Takes the next argument as the option's value and moves i past it. Returns false when
        // the option is the last argument. A repeated option overrides the earlier one.
        auto valor = [&](std::string& destino) -> bool {
            if (i + 1 >= argc) return false;
            destino = argv[++i];
            return true;
        };
        std::string v;
        if (op == "--help" || op == "-h") {
            a.ayuda = true;
        } else if (op == "--control") {
            a.control = true;
        } else if (op == "--puerto") {
            if (!valor(v)) return "falta el valor de --puerto";
            // The five-digit limit is checked before stoi so the conversion cannot overflow.
            // "70000" passes the digit check but fails the 65535 bound, and "0" asks for a free
            // port.
            bool ok = !v.empty() && v.size() <= 5 && v.find_first_not_of("0123456789") == std::string::npos;
            if (!ok || std::stoi(v) > 65535) return "puerto no válido: " + v;
            a.servidor.puerto = static_cast<quint16>(std::stoi(v));
        } else if (op == "--escucha") {
            if (!valor(v)) return "falta el valor de --escucha";
            if (!a.servidor.direccion.setAddress(QString::fromStdString(v)))
                return "dirección no válida: " + v;
        } else if (op == "--cert") {
            if (!valor(v)) return "falta el valor de --cert";
            a.servidor.cert = QString::fromStdString(v);
        } else if (op == "--clave") {
            if (!valor(v)) return "falta el valor de --clave";
            a.servidor.clave = QString::fromStdString(v);
        } else if (op == "--usuarios") {
            if (!valor(a.usuarios)) return "falta el valor de --usuarios";
        } else if (op == "--unidades") {
            if (!valor(a.unidades)) return "falta el valor de --unidades";
        } else if (op == "--escenario") {
            if (!valor(a.escenario)) return "falta el valor de --escenario";
        } else if (op == "--voces") {
            if (!valor(a.voces)) return "falta el valor de --voces";
        } else if (op == "--datos-demo") {
            if (!valor(a.datos_demo)) return "falta el valor de --datos-demo";
        } else if (op == "--acelerar") {
            if (!valor(v)) return "falta el valor de --acelerar";
            auto d = real(v);
            // Written as a negation, so a NaN from the parser fails too.
            if (!d || !(*d >= 1 && *d <= 1000)) return "--acelerar va de 1 a 1000: " + v;
            a.acelerar = *d;
        } else if (op == "--fluctuacion") {
            if (!valor(v)) return "falta el valor de --fluctuacion";
            // Same check as the port, with up to four digits and then the range 0..1000.
            bool ok = !v.empty() && v.size() <= 4 && v.find_first_not_of("0123456789") == std::string::npos;
            if (!ok || std::stoi(v) > 1000) return "--fluctuacion va de 0 a 1000 ms: " + v;
            a.servidor.fluctuacion_ms = std::stoi(v);
        } else if (op == "--ip-lat" || op == "--ip-lon") {
            if (!valor(v)) return "falta el valor de " + op;
            auto d = real(v);
            if (!d) return "número no válido en " + op + ": " + v;
            (op == "--ip-lat" ? a.ip_lat : a.ip_lon) = *d;
        } else {
            return "opción desconocida: " + op + " (véase --help)";
        }
    }
    // --help returns before the required-option checks, so it works without --usuarios. An unknown
    // option has already failed in the loop.
    if (a.ayuda) return {};
    if (a.usuarios.empty()) return "falta --usuarios ARCHIVO (véase --help)";
    if (a.ip_lat.has_value() != a.ip_lon.has_value()) return "--ip-lat y --ip-lon van juntas";
    if (a.ip_lat && !coordenada_valida(*a.ip_lat, *a.ip_lon)) return "posición por IP fuera de rango";
    if (a.servidor.cert.isEmpty() != a.servidor.clave.isEmpty()) return "--cert y --clave van juntas";
    if (!a.escenario.empty() && !a.unidades.empty())
        return "--escenario ya trae las unidades: sin --unidades";
    // Any --acelerar other than 1 counts as given.
    if (a.escenario.empty() && (!a.voces.empty() || !a.datos_demo.empty() || a.acelerar != 1))
        return "--voces, --acelerar y --datos-demo son para un --escenario";
    return {};
}

// Beside the program's folder, as in a build tree or an installation.
std::filesystem::path voces_por_omision() {
    // Goes two levels up from the executable, so a program in PREFIX/bin looks in
    // PREFIX/share/corvane/demo/voces.
    return platform::ruta_ejecutable().parent_path().parent_path() / "share" / "corvane" / "demo" / "voces";
}

// Reads the control channel on a thread of its own and hands each line to the
// event loop; the end of the input ends the program.
void lee_control(QCoreApplication& app, Servidor& servidor, RelayGrupos& relay) {
    // The thread is detached and holds app, servidor and relay by reference. main never joins it,
    // and leaves through _Exit whenever it was started.
    std::thread([&app, &servidor, &relay] {
        std::string linea;
        while (std::getline(std::cin, linea)) {
            // A trailing CR is dropped so CRLF input works. Lines of only spaces or tabs are
            // skipped.
            if (!linea.empty() && linea.back() == '\r') linea.pop_back();
            if (linea.find_first_not_of(" \t") == std::string::npos) continue;
            // The line is copied into the queued call, which runs on the event-loop thread where
            // the server and relay live. A Salir order quits the loop, and problems reported in
            // fallo go to stderr.
            QMetaObject::invokeMethod(
                &app,
                [&app, &servidor, &relay, linea] {
                    std::string fallo;
                    if (ejecuta_control(servidor, linea, evento, fallo, &relay) == Orden::Salir) app.quit();
                    if (!fallo.empty()) error(fallo);
                },
                Qt::QueuedConnection);
        }
        // End of input, or a read error, quits the loop the same way.
        QMetaObject::invokeMethod(
            &app, [&app] { app.quit(); }, Qt::QueuedConnection);
    }).detach();
}

}  // namespace

int main(int argc, char** argv) {
    Argumentos args;
    // Argument errors exit with code 2. Loading, listening and profile errors below exit with 1.
    if (std::string e = lee_argumentos(argc, argv, args); !e.empty()) {
        error(e);
        return 2;
    }
    if (args.ayuda) {
        std::fputs(AYUDA, stdout);
        return 0;
    }

    // Runs before the QCoreApplication is built.
    platform::prepara_qt();
    QCoreApplication app(argc, argv);
    std::vector<Usuario> usuarios;
    Escenario escenario;
    Guion guion;
    try {
        usuarios = lee_usuarios(args.usuarios);
        // A single time in seconds, passed to the scenario builders.
        const int64_t ahora = QDateTime::currentSecsSinceEpoch();
        if (!args.escenario.empty()) {
            const Json j = lee_archivo_json(args.escenario);
            try {
                // Errors from building the scenario or its script are rethrown with the file name
                // in front.
                escenario = escenario_de_json(j, ahora);
                guion = guion_de_json(j, escenario);
            } catch (const std::runtime_error& e) {
                throw std::runtime_error(args.escenario + ": " + e.what());
            }
            if (!args.datos_demo.empty() && !guion.perfil)
                throw std::runtime_error(args.escenario + ": --datos-demo necesita \"perfil_demo\"");
        } else {
            // Without --escenario, the units file or the built-in scenario is used. Only the
            // built-in one gets the time.
            escenario = args.unidades.empty() ? escenario_integrado(ahora) : lee_escenario(args.unidades);
        }
    } catch (const std::exception& e) {
        error(e.what());
        return 1;
    }
    std::optional<Coordenada> ip;
    if (args.ip_lat) ip = Coordenada{*args.ip_lat, *args.ip_lon};

    int codigo = 0;
    {
        // Red takes the users by value, so this copies them. The local list stays for the demo
        // profile and the warnings below, while the scenario is moved in.
        Red red(usuarios, std::move(escenario), ip);
        // Red and the relay refer to each other: the relay receives Red here, and Red receives the
        // relay through pon_relay. The block's objects are destroyed in reverse order, server
        // first and Red last.
        RelayGrupos relay(red, evento);
        red.pon_relay(&relay);
        Servidor servidor(red, evento);
        QString fallo;
        // With port 0 the real port is known only after this call, and servidor.puerto() reports
        // it from then on.
        if (!servidor.escucha(args.servidor, fallo)) {
            error(fallo.toStdString());
            return 1;
        }
        if (!args.datos_demo.empty()) {
            // Before the first line: whoever waits for it may start a console at once.
            try {
                escribe_perfil_demo(platform::ruta_de_utf8(args.datos_demo), *guion.perfil, usuarios,
                                    servidor.puerto());
            } catch (const std::exception& e) {
                error(e.what());
                return 1;
            }
        }
        // Qt's WebSocket takes the default TLS settings even for a plain
        // connection, and making them reads the system's certificate store:
        // seconds under Wine. Done before the port is announced, so that no
        // client's first opening waits for it, and after the demo's profile,
        // which a console started meanwhile reads.
        (void)QSslConfiguration::defaultConfiguration();
        // The first line on stdout, carrying the bound port even when 0 was asked for.
        evento(Json{{"evento", "escuchando"}, {"puerto", servidor.puerto()}, {"tls", servidor.tls()}});

        const std::string esquema = servidor.tls() ? "https" : "http";
        error("escuchando en " + esquema + "://" + args.servidor.direccion.toString().toStdString() + ":" +
              std::to_string(servidor.puerto()));
        // Users marked demo still get in; each one only earns a warning on stderr.
        for (const Usuario& u : usuarios)
            if (u.demo)
                error("aviso: el usuario " + u.usuario +
                      " tiene credenciales de demostración; úsalo solo para pruebas en este equipo");

        // Exists only with a scenario. It drives the scripted units through Red and the relay, and
        // reports through evento and error.
        std::unique_ptr<Reproductor> reproductor;
        if (!args.escenario.empty()) {
            Reproductor::Opciones o;
            o.voces = args.voces.empty() ? voces_por_omision() : platform::ruta_de_utf8(args.voces);
            o.acelerar = args.acelerar;
            reproductor = std::make_unique<Reproductor>(red, relay, std::move(guion), o, evento, error);
            reproductor->empieza();
        }

        // Started last, so no control order can run before the server, relay and player exist.
        if (args.control) lee_control(app, servidor, relay);
        codigo = app.exec();
    }
    if (args.control) {
        // The reader thread may still wait on the input and refers to the
        // application: leave without tearing it down.
        std::fflush(stdout);
        std::fflush(stderr);
        // _Exit runs no destructors or atexit handlers, which is why both streams are flushed by
        // hand first.
        std::_Exit(codigo);
    }
    return codigo;
}
