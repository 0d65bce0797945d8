/*
 * Starts a dbus-daemon listening on a socket in a temporary directory and reads its address, then
 * runs portal_simulado on that bus. A reader thread parses each JSON object line the portal prints
 * into `eventos_` under `m_` and wakes waiters on `hay_`. espera scans that log from a given
 * index, and cmd writes JSON commands to the portal's input. Setting `fin_` is what stops the
 * reader, so it must come before every join of `lector_`.
 */
#include "portal_prueba.h"

#include <csignal>
#include <stdexcept>

namespace corvane::test {

BusPrivado::BusPrivado() {
    // A session bus that anyone on it may use, and that activates nothing:
    // a portal installed on the machine must never answer in a test.
    dir_.write("bus.conf",
               "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig>\n"
               "  <type>session</type>\n"
               "  <listen>unix:path=" +
                   (dir_ / "bus").string() +
                   "</listen>\n"
                   "  <auth>EXTERNAL</auth>\n"
                   "  <policy context=\"default\">\n"
                   "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                   "    <allow eavesdrop=\"true\"/>\n"
                   "    <allow own=\"*\"/>\n"
                   "  </policy>\n"
                   "</busconfig>\n");
    Process::Options o;
    o.pipe_stdin = false;
    // --nofork keeps the daemon as this child, so `demonio_` owns its lifetime, and
    // --print-address=1 makes its first stdout line the address. `dir_` is declared before
    // `demonio_`, so it is destroyed after it and the socket directory outlives the daemon.
    demonio_ = std::make_unique<Process>(
        std::vector<std::string>{"dbus-daemon", "--config-file=" + (dir_ / "bus.conf").string(), "--nofork",
                                 "--print-address=1"},
        o);
    auto linea = demonio_->read_line(std::chrono::seconds(20));
    // No line, or an empty one, within 20 s means the daemon did not come up; its stderr goes into
    // the exception.
    if (!linea || linea->empty())
        throw std::runtime_error("dbus-daemon no dio su dirección: " + demonio_->drain_stderr());
    direccion_ = *linea;
}

PortalSimulado::PortalSimulado(const BusPrivado& bus, const std::vector<std::string>& opciones) {
    // Writing to the portal's stdin after it has exited would otherwise kill the test process with
    // SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    std::vector<std::string> argv = {PORTAL_SIMULADO, "--bus", bus.direccion()};
    argv.insert(argv.end(), opciones.begin(), opciones.end());
    proc_ = std::make_unique<Process>(argv);
    // The reader starts before the wait, since espera only sees lines the reader has stored.
    lector_ = std::thread([this] { lee(); });
    if (!espera("listo", std::chrono::seconds(20))) {
        const std::string error = proc_->drain_stderr();
        {
            // `fin_` must be set before the join, or lee loops forever; the destructor does not
            // run when a constructor throws, so the child is killed here.
            std::lock_guard g(m_);
            fin_ = true;
        }
        proc_->kill();
        lector_.join();
        throw std::runtime_error("el portal simulado no arrancó: " + error);
    }
}

PortalSimulado::~PortalSimulado() {
    try {
        // Asks the portal to leave on its own; any exception is swallowed so the destructor never
        // throws, and the kill below covers a portal still running after 5 s.
        cmd({{"cmd", "salir"}});
    } catch (...) {
    }
    proc_->wait(std::chrono::seconds(5));
    {
        std::lock_guard g(m_);
        fin_ = true;
    }
    proc_->kill();
    lector_.join();
}

void PortalSimulado::lee() {
    for (;;) {
        {
            std::lock_guard g(m_);
            if (fin_) return;
        }
        const auto t0 = std::chrono::steady_clock::now();
        auto linea = proc_->read_line(std::chrono::milliseconds(100));
        if (!linea) {
            // A read that comes back empty in under 50 ms is followed by a 50 ms pause, so the
            // loop never spins.
            if (std::chrono::steady_clock::now() - t0 < std::chrono::milliseconds(50))
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        // Parsed without exceptions, so a line that is not a JSON object is dropped.
        Json j = Json::parse(*linea, nullptr, false);
        if (!j.is_object()) continue;
        {
            std::lock_guard g(m_);
            eventos_.push_back(std::move(j));
        }
        hay_.notify_all();
    }
}

void PortalSimulado::cmd(const Json& orden) {
    proc_->write(orden.dump() + "\n");
}

std::optional<Json> PortalSimulado::espera(const std::string& nombre, std::chrono::milliseconds limite,
                                           size_t desde, size_t* indice,
                                           const std::function<bool(const Json&)>& pred) {
    std::unique_lock l(m_);
    // The deadline is fixed once, so wakeups do not extend the wait.
    const auto fin = std::chrono::steady_clock::now() + limite;
    size_t i = desde;
    for (;;) {
        // `i` is kept across wakeups, so each event is checked once and nothing before `desde` is
        // looked at. If one "pulsa" was found at index 4, passing 5 waits for the next one.
        for (; i < eventos_.size(); ++i) {
            if (eventos_[i].value("evento", "") == nombre && (!pred || pred(eventos_[i]))) {
                if (indice) *indice = i;
                return eventos_[i];
            }
        }
        // Spurious wakeups just rescan; events that arrived by the timeout still get one scan
        // before nullopt is returned.
        if (hay_.wait_until(l, fin) == std::cv_status::timeout && i == eventos_.size()) return std::nullopt;
    }
}

std::vector<Json> PortalSimulado::vistos() {
    std::lock_guard g(m_);
    // A copy taken under the lock, so the reader can keep appending.
    return eventos_;
}

}  // namespace corvane::test
