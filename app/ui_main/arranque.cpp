#include "ui_main/arranque.h"

#include <QMessageBox>
#include <QThread>
#include <exception>
#include <fstream>
#include <iostream>
#include <typeinfo>

#include "core/ajustes/config.h"
#include "core/comun/diagnostico.h"
#include "core/comun/hilos.h"
#include "platform/traza.h"

namespace corvane {

namespace {
constexpr size_t MAX_CAJA = 1500;
}

Aplicacion::Aplicacion(int& argc, char** argv) : QApplication(argc, argv) {}

bool Aplicacion::notify(QObject* receptor, QEvent* evento) {
    try {
        return QApplication::notify(receptor, evento);
    } catch (...) {
        // Exceptions must not cross Qt's own frames any further. Qt calls
        // this for the events of every thread: another thread's failure goes
        // to that thread's owner (or is dropped), never to the start.
        if (QThread::currentThread() != thread()) {
            if (!ManejoFallos::entrega(std::current_exception())) {
                anota_fallo("eventos.otro_hilo");
                const QString hilo = QThread::currentThread()->objectName();
                std::cerr << "Fallo descartado en el hilo \"" << hilo.toStdString()
                          << "\": " << describir_excepcion_actual() << std::endl;
            }
            return false;
        }
        // The user-interface thread's: keep the first failure and leave every
        // event loop; the start reports it.
        std::string d = describir_excepcion_actual();
        if (receptor)
            d += "\nDurante el evento " + std::to_string(static_cast<int>(evento ? evento->type() : 0)) +
                 " de " + receptor->metaObject()->className();
        if (!fallo_) fallo_ = std::move(d);
        QCoreApplication::exit(1);
        return false;
    }
}

std::optional<std::string> Aplicacion::ejecuta() {
    if (!fallo_) exec();
    return fallo_;
}

std::string describir_excepcion_actual() {
    // The throw site first: later throws (while describing) would replace it.
    const std::string traza = platform::traza_excepcion();
    std::string d;
    try {
        throw;
    } catch (const std::exception& e) {
        d = platform::tipo_excepcion_actual() + ": " + e.what();
    } catch (...) {
        d = platform::tipo_excepcion_actual();
        if (d.empty()) d = "excepción desconocida";
    }
    if (!traza.empty()) d += "\nLanzada en:\n" + traza;
    return d;
}

void _error(const std::string& texto) {
    detail::informe_error(
        texto, APPDIR(),
        [](const QString& caja) {
            if (!detail::hay_pantalla()) return false;
            QMessageBox box(QMessageBox::Critical, QStringLiteral("Corvane"), caja, QMessageBox::Ok);
            box.setTextFormat(Qt::PlainText);  // exception texts may quote the server
            box.exec();
            return true;
        },
        std::cerr);
}

namespace detail {

std::string_view ultimos_caracteres(std::string_view s, size_t n) {
    size_t i = s.size();
    size_t contados = 0;
    while (i > 0 && contados < n) {
        --i;
        // Continuation bytes (10xxxxxx) belong to the character before them.
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) ++contados;
    }
    return s.substr(i);
}

bool hay_pantalla() {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return false;
    const QString p = QGuiApplication::platformName();
    return p != QLatin1String("offscreen") && p != QLatin1String("minimal");
}

void informe_error(const std::string& texto, const std::filesystem::path& carpeta, const MostrarCaja& caja,
                   std::ostream& err) {
    try {
        std::ofstream log(carpeta / "error.log", std::ios::binary | std::ios::app);
        log << texto << '\n';
    } catch (...) {
        // The report still reaches the screen.
    }
    bool mostrada = false;
    try {
        mostrada = caja && caja(QString::fromUtf8(ultimos_caracteres(texto, MAX_CAJA)));
    } catch (...) {
    }
    if (!mostrada) err << texto << std::endl;
}

}  // namespace detail

}  // namespace corvane
