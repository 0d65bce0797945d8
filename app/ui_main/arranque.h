#pragma once

// Program start and the fatal-error report. A failure that escapes the
// building or the running of the main window is appended to error.log in
// the data folder and shown in a message box titled "Corvane"; the program
// then ends with exit code 1.

#include <QApplication>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace corvane {

// The application object of the console. An exception thrown by an event
// handler of the user-interface thread (a timer, a click, a redraw) is stopped
// here: its description is kept and the event loops end, so that the start
// can report it. One thrown on another thread goes to that thread's own
// handling (ManejoFallos, core/comun/hilos.h) and ends nothing else.
class Aplicacion : public QApplication {
public:
    Aplicacion(int& argc, char** argv);

    bool notify(QObject* receptor, QEvent* evento) override;

    // The event loop, unless a failure already escaped while the window was
    // built or shown (no loop was running then to end); the failure, if any.
    std::optional<std::string> ejecuta();

    // Description of the first failure that escaped an event handler of the
    // user-interface thread; only that thread writes and reads it.
    const std::optional<std::string>& fallo() const { return fallo_; }
    void olvida_fallo() { fallo_.reset(); }

private:
    std::optional<std::string> fallo_;
};

// Inside a catch block: the exception's type and message, and the chain of
// calls where it was thrown when the platform recorded it.
std::string describir_excepcion_actual();

// Writes the report of one failure to error.log in the data folder and shows
// it; standard error takes it when no message box can be shown.
void _error(const std::string& texto);

namespace detail {

// Shows the box; false when none can be shown.
using MostrarCaja = std::function<bool(const QString& texto)>;

// _error with its three outlets given: the log's folder, the box, and the
// stream for when there is no box.
void informe_error(const std::string& texto, const std::filesystem::path& carpeta, const MostrarCaja& caja,
                   std::ostream& err);

// The last n characters (code points) of UTF-8 text.
std::string_view ultimos_caracteres(std::string_view utf8, size_t n);

// A message box can be shown: an application with a real screen.
bool hay_pantalla();

}  // namespace detail

}  // namespace corvane
