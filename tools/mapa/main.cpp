// corvane-mapa: the unit map window on its own. It reads the settings of the
// console (or of another data folder), connects with the selected profile
// when the profile is complete and the legal notice was accepted, and ends
// when the window closes.

#include <QApplication>
#include <QStringList>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "core/ajustes/config.h"
#include "net/dispatch_client.h"
#include "platform/sistema.h"
#include "ui_map/dialogo_mapa.h"
#include "ui_map/panel_mapa.h"

namespace {

using namespace corvane;

// Printed on stdout with exit code 0 for --help, and on stderr after the error text with exit code
// 2 when the arguments are wrong.
const char AYUDA[] =
    "Uso: corvane-mapa [--datos CARPETA] [--teselas URL]\n"
    "\n"
    "Abre el mapa de unidades sin la consola, con los ajustes de la consola: las\n"
    "posiciones se piden al servidor del perfil seleccionado y, si el perfil está\n"
    "completo y el aviso legal aceptado, se conecta para poder ubicarse y enviar la\n"
    "posición propia. Termina al cerrar la ventana.\n"
    "\n"
    "Opciones:\n"
    "  --datos CARPETA  carpeta de datos con config.json y la caché de teselas (por\n"
    "                   omisión, la de la consola)\n"
    "  --teselas URL    servidor de teselas para las tres capas, en lugar de los\n"
    "                   públicos (por ejemplo http://127.0.0.1:8080)\n"
    "  --help           muestra esta ayuda\n";

struct Argumentos {
    std::optional<std::string> datos;
    std::optional<std::string> teselas;
};

// Returns the error text, or nullopt when every argument was understood. args[0] is skipped. valor
// refuses a missing or empty next argument and steps i past the one it takes, so a repeated option
// keeps its last value. Any other word, bare words included, is an error, and --help never gets
// here because main returns first.
std::optional<std::string> lee(const QStringList& args, Argumentos& a) {
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString op = args[i];
        auto valor = [&](std::optional<std::string>& v) {
            if (i + 1 >= args.size() || args[i + 1].isEmpty()) return false;
            v = args[++i].toStdString();
            return true;
        };
        if (op == "--datos") {
            if (!valor(a.datos)) return "falta la carpeta de --datos";
        } else if (op == "--teselas") {
            if (!valor(a.teselas)) return "falta la dirección de --teselas";
        } else {
            return "opción desconocida: " + op.toStdString();
        }
    }
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    // --help is looked for in the raw argv, before any QApplication is constructed.
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]) == "--help") {
            std::fputs(AYUDA, stdout);
            return 0;
        }
    QApplication app(argc, argv);
    Argumentos args;
    if (auto error = lee(QApplication::arguments(), args)) {
        std::fprintf(stderr, "%s\n\n%s", error->c_str(), AYUDA);
        return 2;
    }
    // With --datos, the settings come from that folder; otherwise Config's default location is
    // used.
    auto cfg = args.datos ? std::make_unique<Config>(platform::ruta_de_utf8(*args.datos))
                          : std::make_unique<Config>();

    DispatchClient cli(*cfg);
    // Without a complete profile or the accepted legal notice, the map opens with no connection.
    if (cfg->configurado() && cfg->audio.lee(ajuste::LEGAL_OK)) cli.connect(*cfg->actual());

    OpcionesMapa op;
    if (args.teselas)
        for (const Capa& c : CAPAS) op.teselas.bases[std::string(c.nombre)] = *args.teselas;
    dialogo_mapa(nullptr, cli, *cfg, op);
    const int r = app.exec();
    // Runs once the event loop has returned; the exit code is exec()'s result.
    cli.disconnect();
    return r;
}
