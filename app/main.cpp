// Corvane's start: the data folder and its diagnostic log, the settings, the
// main window and its event loop, and the report of a failure that escapes them.

#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <filesystem>
#include <iostream>
#include <memory>

#include "core/ajustes/config.h"
#include "core/comun/diagnostico.h"
#include "platform/sistema.h"
#include "ui_main/arranque.h"
#include "ui_main/dispatcher.h"

namespace {

int corre(int argc, char** argv) {
    using namespace corvane;

    // Before anything else, and before any window: without the data folder
    // there is nowhere to write a report.
    {
        std::error_code ec;
        const auto& carpeta = APPDIR();
        if (!std::filesystem::is_directory(carpeta, ec)) std::filesystem::create_directories(carpeta, ec);
        std::error_code ec_final;
        if (!std::filesystem::is_directory(carpeta, ec_final)) {
            std::cerr << "No se pudo crear la carpeta de datos " << carpeta.string() << ": "
                      << (ec ? ec.message() : "no es una carpeta") << std::endl;
            return 1;
        }
    }

    // Failures the console catches and goes on without leave a line in the
    // data folder; the log is taken down before it goes.
    RegistroDiagnostico diagnostico(APPDIR());
    instala_diagnostico(&diagnostico);
    struct Retira {
        ~Retira() { instala_diagnostico(nullptr); }
    } retira;

    // What this system needs of Qt's window system plugin, unless the user
    // chose one (a -platform argument wins over the variable).
    platform::prepara_qt();
    if (auto p = platform::plataforma_qt(); p && !qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", QByteArray::fromStdString(*p));
    Aplicacion app(argc, argv);
    app.setApplicationName(QStringLiteral("Corvane"));
    app.setApplicationVersion(QStringLiteral("1.0"));
    // The window's own close ends the program, not the last window of many.
    app.setQuitOnLastWindowClosed(false);
    // Qt's own texts (standard buttons, the context menu of text fields) in
    // Spanish, like the rest of the console; without the file they stay in English.
    QTranslator traduccion;
    if (traduccion.load(QLocale(QLocale::Spanish), QStringLiteral("qtbase"), QStringLiteral("_"),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        app.installTranslator(&traduccion);

    std::unique_ptr<Config> cfg;
    std::unique_ptr<Dispatcher> ventana;
    std::string fallo;
    try {
        cfg = std::make_unique<Config>();
        ventana = std::make_unique<Dispatcher>(*cfg);
        QObject::connect(ventana.get(), &RadioShell::cerrada, &app, &QCoreApplication::quit,
                         Qt::QueuedConnection);
        ventana->show();
        if (auto f = app.ejecuta()) fallo = *f;
    } catch (...) {
        fallo = describir_excepcion_actual();
    }
    if (fallo.empty()) return 0;

    if (ventana) ventana->hide();
    _error(fallo);
    return 1;
}

}  // namespace

// Everything of the console is closed and saved when corre returns.
int main(int argc, char** argv) { corvane::platform::termina(corre(argc, argv)); }
