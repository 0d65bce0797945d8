// corvane-monitor: the console without a window. It connects with the
// selected profile of the settings, writes every client event to standard
// output as a JSON line and takes commands as JSON lines on standard input.

#include <QCoreApplication>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "conservador.h"
#include "core/ajustes/aviso_legal.h"
#include "fin.h"
#include "monitor.h"
#include "platform/senales.h"
#include "platform/sistema.h"

namespace {

using namespace corvane;
using namespace corvane::monitor;

const char AYUDA[] =
    "Uso: corvane-monitor [--datos CARPETA] [--sin-ordenes] [--sin-altavoz] [--conservar-dias N]\n"
    "                      [--conservar-mb M] [--acepto-aviso-legal]\n"
    "\n"
    "Consola de despacho sin ventana: se conecta al servidor con el perfil seleccionado\n"
    "en los ajustes (los mismos de la consola), reconecta sola si se cae la conexión,\n"
    "escucha los grupos del perfil y carga los catálogos de nombres al conectar. La voz\n"
    "recibida suena por el altavoz del sistema y se graba según los ajustes de la\n"
    "grabadora; para transmitir, la orden ptt envía un archivo WAV (o el micrófono).\n"
    "\n"
    "Opciones:\n"
    "  --datos CARPETA       carpeta de datos con config.json (por omisión, la de la\n"
    "                        consola: %APPDATA%\\Corvane en Windows, ~/.local/share/Corvane\n"
    "                        en Linux, o \"datos\" junto al programa en modo portátil)\n"
    "  --sin-ordenes         no lee órdenes: sigue en marcha aunque la entrada estándar\n"
    "                        esté cerrada (servicio del sistema); termina con SIGTERM\n"
    "  --sin-altavoz         sin tarjeta de sonido: la voz recibida va a una salida nula\n"
    "                        al ritmo de un altavoz (se sigue decodificando, midiendo y\n"
    "                        grabando)\n"
    "  --conservar-dias N    borra las carpetas de grabaciones (AAAAMMDD) de hace más de\n"
    "                        N días: con 30, el 1 de marzo se borran las de hasta el 29\n"
    "                        de enero. Se revisa al arrancar y cada hora\n"
    "  --conservar-mb M      mientras las carpetas de grabaciones ocupen más de M MB\n"
    "                        (1 MB = 1 000 000 bytes), borra las más antiguas; la de hoy\n"
    "                        y la de la grabación en curso no se borran nunca. Solo se\n"
    "                        borran carpetas con nombre de fecha dentro de \"grabaciones\";\n"
    "                        nada más de la carpeta de datos\n"
    "  --acepto-aviso-legal  acepta el aviso legal de abajo y lo anota en los ajustes\n"
    "                        (solo hace falta si no se aceptó antes en la consola)\n"
    "  --help                muestra esta ayuda\n"
    "\n"
    "Salida estándar: un objeto JSON por línea por cada evento del cliente,\n"
    "  {\"evento\":\"estado\",\"dato\":\"connected\"}\n"
    "  "
    "{\"evento\":\"sds\",\"dato\":{\"in\":true,\"issi\":214002,\"callsign\":\"EA2BCD\",\"text\":\"Hola\",...}"
    "}\n"
    "Los eventos son estado, aviso, rx, escuchado, tx, tot, call, sds, sds-error, hello,\n"
    "unidades, gps, emergencia y catalogos ([nombres de grupo, nombres de unidad]).\n"
    "Los registros llevan todos sus campos; los que faltan, como null. Las recepciones\n"
    "grabadas llevan en \"archivo\" la ruta de su WAV.\n"
    "Cuando se borran grabaciones viejas: {\"conservacion\":{\"borradas\":[\"20240101\"],...}}\n"
    "\n"
    "Registro diario: cada recepción terminada y cada SDS se anota como una línea JSON en\n"
    "grabaciones/AAAAMMDD/registro.jsonl, junto a las grabaciones de ese día (\"archivo\":\n"
    "el nombre del WAV, o null si no se grabó).\n"
    "\n"
    "Entrada estándar: una orden JSON por línea. Al cerrarse la entrada, el monitor\n"
    "desconecta y termina. Las órdenes rechazadas y los errores van a la salida de\n"
    "errores como {\"error\":\"...\",\"cmd\":\"...\"}; una orden rechazada no hace nada.\n"
    "Una clave escrita a mano en claro en config.json se guarda protegida al arrancar\n"
    "(con un aviso {\"aviso\":\"...\"} en la salida de errores).\n"
    "\n"
    "Órdenes:\n";

const char AYUDA_FINAL[] =
    "\n"
    "SIGTERM o SIGINT (Ctrl+C): cierra la grabación en curso con su cabecera completa,\n"
    "desconecta y termina con 0. Si el cierre se atasca (un disco o una red que no\n"
    "responden), otra señal lo corta en seco y termina con 130. Si se cierra quien lee\n"
    "la salida estándar, el monitor termina igual de ordenado, con 3.\n"
    "\n"
    "Códigos de salida: 0 fin normal; 1 sin perfil completo, aviso legal sin aceptar o\n"
    "ajustes que no se pueden guardar; 2 opciones no válidas; 3 la salida estándar se\n"
    "cerró; 130 fin forzado por una segunda señal.\n"
    "\n"
    "Ejemplo con el simulador local:\n"
    "  corvane-sim --puerto 3003 --usuarios tools/sim/usuarios.json &\n"
    "  corvane-monitor --datos ./datos-monitor\n"
    "\n";

// False when the line could not be written (the reader of a pipe went away).
bool escribe_linea(FILE* f, const std::string& s) {
    std::fwrite(s.data(), 1, s.size(), f);
    std::fputc('\n', f);
    return std::fflush(f) == 0 && !std::ferror(f);
}

void error_inicio(const std::string& texto, const Json& extra = Json::object()) {
    Json j = {{"error", texto}};
    for (const auto& [k, v] : extra.items()) j[k] = v;
    escribe_linea(stderr, j.dump(-1, ' ', false, Json::error_handler_t::replace));
}

struct Argumentos {
    std::optional<std::string> datos;
    bool acepto = false;
    bool sin_ordenes = false;
    bool sin_altavoz = false;
    bool ayuda = false;
    Conservacion conservar;
};

constexpr int64_t DIAS_MAX = 36500;
constexpr int64_t MB_MAX = 1000000000;  // a petabyte

// A whole number in decimal digits only, within [1, max].
std::optional<int64_t> numero(const std::string& texto, int64_t max) {
    if (texto.empty() || texto.size() > 12) return std::nullopt;
    int64_t v = 0;
    for (char c : texto) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
    }
    if (v < 1 || v > max) return std::nullopt;
    return v;
}

// Fills `a` from the arguments in UTF-8; returns an error text, empty when
// all is well.
std::string lee_argumentos(const std::vector<std::string>& argv, Argumentos& a) {
    const size_t argc = argv.size();
    for (size_t i = 1; i < argc; ++i) {
        const std::string& op = argv[i];
        if (op == "--help" || op == "-h") {
            a.ayuda = true;
        } else if (op == "--sin-ordenes") {
            a.sin_ordenes = true;
        } else if (op == "--sin-altavoz") {
            a.sin_altavoz = true;
        } else if (op == "--acepto-aviso-legal") {
            a.acepto = true;
        } else if (op == "--datos") {
            if (i + 1 >= argc || argv[i + 1].empty()) return "falta la carpeta de --datos";
            a.datos = argv[++i];
        } else if (op == "--conservar-dias" || op == "--conservar-mb") {
            const bool dias = op == "--conservar-dias";
            const int64_t max = dias ? DIAS_MAX : MB_MAX;
            auto v = i + 1 < argc ? numero(argv[i + 1], max) : std::nullopt;
            if (!v) return op + " necesita un número entero entre 1 y " + std::to_string(max);
            ++i;
            if (dias)
                a.conservar.dias = *v;
            else
                a.conservar.bytes = static_cast<uint64_t>(*v) * 1000000u;
        } else {
            return "opción desconocida: " + op + " (véase --help)";
        }
    }
    return {};
}

// Where the input reader hands its lines; cleared before the application
// goes, so a line read late is dropped.
struct Puente {
    std::mutex mutex;
    QCoreApplication* app = nullptr;
    std::function<void(std::string)> linea;
    std::function<void()> fin;

    void entrega(std::function<void()> llamada) {
        std::lock_guard lock(mutex);
        if (app) QMetaObject::invokeMethod(app, std::move(llamada), Qt::QueuedConnection);
    }
};

void lee_entrada(std::shared_ptr<Puente> puente) {
    std::thread([puente] {
        std::string linea;
        while (std::getline(std::cin, linea)) {
            if (!linea.empty() && linea.back() == '\r') linea.pop_back();
            puente->entrega([puente, linea] { puente->linea(linea); });
        }
        puente->entrega([puente] { puente->fin(); });
    }).detach();
}

}  // namespace

// Exit status when standard output's reader went away.
constexpr int SALIDA_ROTA = 3;

namespace {

int corre(int argc, char** argv) {
    // A reader of the output that goes away (a closed pipe) must not kill the
    // monitor before it has closed its recording: its write fails instead,
    // and the monitor ends in order.
    platform::ignora_tuberia_rota();
    platform::prepara_qt();
    QCoreApplication app(argc, argv);
    // Qt gives the arguments in Unicode on every platform.
    std::vector<std::string> argumentos;
    for (const QString& a : QCoreApplication::arguments()) argumentos.push_back(a.toStdString());
    Argumentos args;
    if (std::string e = lee_argumentos(argumentos, args); !e.empty()) {
        error_inicio(e);
        return 2;
    }
    if (args.ayuda) {
        std::string texto = AYUDA + Monitor::ayuda_ordenes() + AYUDA_FINAL + LEGAL + "\n";
        std::fputs(texto.c_str(), stdout);
        return 0;
    }

    std::unique_ptr<Config> cfg;
    try {
        // Absolute, so that the recordings' paths in the events hold wherever
        // they are read.
        cfg = args.datos
                  ? std::make_unique<Config>(std::filesystem::absolute(platform::ruta_de_utf8(*args.datos)))
                  : std::make_unique<Config>();
    } catch (const std::exception& e) {
        error_inicio(std::string("no se pueden leer los ajustes: ") + e.what());
        return 1;
    }

    // No dialog can ask for what is missing: say what it is and stop.
    if (auto falta = falta_perfil(*cfg)) {
        error_inicio(*falta);
        return 1;
    }
    if (!cfg->audio.lee(ajuste::LEGAL_OK)) {
        if (!args.acepto) {
            error_inicio(
                "Falta aceptar el aviso legal. Acéptalo en la consola o arranca con --acepto-aviso-legal "
                "si estás de acuerdo con él.",
                {{"aviso_legal", LEGAL}});
            return 1;
        }
        cfg->audio.pon(ajuste::LEGAL_OK, true);
        try {
            cfg->guardar();
        } catch (const std::exception& e) {
            error_inicio(e.what());
            return 1;
        }
    }

    try {
        for (const std::string& nombre : protege_claves_en_claro(*cfg))
            escribe_linea(stderr,
                          Json{{"aviso", "La clave del perfil «" + nombre +
                                             "» estaba en claro en config.json; ahora se guarda protegida."}}
                              .dump(-1, ' ', false, Json::error_handler_t::replace));
    } catch (const std::exception& e) {
        // The clear password still works; only protecting it failed.
        error_inicio(e.what());
    }

    int codigo = 0;
    {
        auto puente = std::make_shared<Puente>();
        puente->app = &app;
        // Standard output is what the monitor is for: once its reader has
        // gone, the monitor ends in order.
        std::atomic<bool> salida_rota{false};
        const auto a_salida = [&salida_rota, puente](const std::string& s) {
            if (salida_rota || escribe_linea(stdout, s)) return;
            salida_rota = true;
            puente->entrega([puente] { puente->fin(); });
        };
        const auto a_errores = [](const std::string& s) { escribe_linea(stderr, s); };

        DispatchClient cliente(*cfg);
        Monitor monitor(*cfg, cliente, a_salida, a_errores);
        monitor.prepara_audio(args.sin_altavoz);
        if (!monitor.conectar()) return 1;

        bool terminando = false;
        auto termina = [&] {
            if (terminando) return;
            terminando = true;
            monitor.desconectar();
            // The network thread ends once its WebSocket has closed; its last
            // events are written before the end.
            const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(3);
            while (cliente.hilo_activo() && std::chrono::steady_clock::now() < limite)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            monitor.drena_eventos();
            app.quit();
        };

        QTimer bomba;
        QObject::connect(&bomba, &QTimer::timeout, &app, [&] { monitor.drena_eventos(); });
        bomba.start(100);

        Conservador conservador(
            cfg->rec_dir(), args.conservar, cliente, a_salida, a_errores, platform::hora_local_ahora,
            [&monitor](const std::string& dia) { return dia == monitor.dia_pendiente(); });
        QTimer cada_hora;
        QObject::connect(&cada_hora, &QTimer::timeout, &app, [&] { conservador.comprueba(); });
        if (args.conservar.activa()) {
            conservador.comprueba();
            cada_hora.start(std::chrono::hours(1));
        }

        puente->linea = [&](const std::string& linea) {
            if (!terminando && !monitor.ejecuta(linea)) termina();
        };
        puente->fin = termina;
        if (!args.sin_ordenes) lee_entrada(puente);
        // A service manager's stop, or Ctrl+C: the same orderly end as
        // "salir", which closes the recording in progress with its sizes;
        // another once the loop has ended forces the exit.
        auto fin =
            std::make_shared<PeticionesDeFin>([puente] { puente->entrega([puente] { puente->fin(); }); });
        platform::vigila_peticion_de_fin([fin] { fin->pide(); });

        codigo = app.exec();
        fin->bucle_terminado();
        {
            std::lock_guard lock(puente->mutex);
            puente->app = nullptr;
        }
        if (salida_rota) codigo = SALIDA_ROTA;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    return codigo;
}

}  // namespace

// The recording is closed and the last events written when corre returns.
int main(int argc, char** argv) { platform::termina(corre(argc, argv)); }
