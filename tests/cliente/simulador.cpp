/*
 * Runs corvane-sim as a child process with a generated two-user file and its control flag, then
 * talks to it line by line. cmd writes one JSON command to its input. A reader thread parses each
 * output line into a timestamped EventoSim, appends it under mutex_ and signals hay_. The espera
 * functions scan that growing list from a caller-chosen index. Construction succeeds only after
 * the "escuchando" event reports the port and TLS flag; destruction asks the simulator to quit,
 * then stops the reader and kills the process.
 */
#include "simulador.h"

#include <csignal>
#include <stdexcept>

namespace corvane::test {

std::filesystem::path Simulador::programa() {
    // The path is fixed at build time by the CORVANE_SIM_PATH macro.
    return CORVANE_SIM_PATH;
}

Simulador::Simulador(const Opciones& opciones, const std::vector<std::string>& argumentos,
                     const std::map<std::string, std::string>& entorno) {
#ifdef SIGPIPE
    // A simulator that dies must fail the test, not kill it through a write.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    // Both users share CLAVE, and each username is its ISSI written as text.
    Json usuarios = Json::array();
    usuarios.push_back(
        {{"usuario", std::to_string(ISSI)}, {"password", CLAVE}, {"issi", ISSI}, {"callsign", "EA1ABC"}});
    usuarios.push_back(
        {{"usuario", std::to_string(ISSI_2)}, {"password", CLAVE}, {"issi", ISSI_2}, {"callsign", "EA2BCD"}});
    dir_.write("usuarios.json", usuarios.dump());

    // Port 0 lets the simulator pick its own port, which it announces in the "escuchando" event.
    std::vector<std::string> argv = {
        programa().string(), "--puerto", "0", "--usuarios", (dir_ / "usuarios.json").string(), "--control"};
    if (!opciones.cert.empty()) {
        // TLS options are added only when a certificate path is given; the key path goes with it.
        argv.insert(argv.end(), {"--cert", opciones.cert.string(), "--clave", opciones.clave.string()});
    }
    argv.insert(argv.end(), argumentos.begin(), argumentos.end());
    Process::Options po;
    // Stderr merged into the same stream means diagnostics also reach the reader, which skips any
    // line that is not a JSON object.
    po.merge_stderr = true;
    po.env = entorno;
    proc_ = std::make_unique<Process>(argv, po);
    lector_ = std::thread([this] { lee(); });
    auto primero = espera_evento("escuchando", std::chrono::seconds(20));
    if (!primero) throw std::runtime_error("corvane-sim no anunció su puerto");
    // A missing field falls back to 0 or false rather than throwing.
    puerto_ = primero->datos.value("puerto", 0);
    tls_ = primero->datos.value("tls", false);
}

Simulador::~Simulador() {
    // The write can fail if the child already exited; it is swallowed because a destructor must
    // not throw.
    try {
        cmd({{"cmd", "salir"}});
    } catch (...) {
    }
    proc_->wait(std::chrono::seconds(3));
    {
        std::lock_guard lock(mutex_);
        // Set under mutex_ because lee() reads it under the same lock; after kill, the reader sees
        // it within about one 100 ms read timeout.
        fin_ = true;
    }
    proc_->kill();
    lector_.join();
}

void Simulador::lee() {
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (fin_) return;
        }
        // Only this thread reads the output; reaping the child is left to the
        // destructor, so an output closed early just slows the polling down.
        const auto t0 = Reloj::now();
        auto linea = proc_->read_line(std::chrono::milliseconds(100));
        if (!linea) {
            // Stops a closed output from spinning the loop: a read that gives up after 2 ms is
            // followed by a 50 ms sleep.
            if (Reloj::now() - t0 < std::chrono::milliseconds(50))
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        // Parsing with exceptions off yields a discarded value instead of throwing, which the
        // object check below rejects.
        Json j = Json::parse(*linea, nullptr, false);
        if (!j.is_object()) continue;  // the simulator's own diagnostics
        {
            std::lock_guard lock(mutex_);
            eventos_.push_back(EventoSim{std::move(j), Reloj::now()});
        }
        hay_.notify_all();
    }
}

void Simulador::cmd(const Json& orden) {
    proc_->write(orden.dump() + "\n");
}

std::optional<EventoSim> Simulador::espera(const std::function<bool(const Json&)>& pred,
                                           std::chrono::milliseconds limite, size_t desde, size_t* indice) {
    std::unique_lock lock(mutex_);
    const auto fin = Reloj::now() + limite;
    // i survives across waits, so each wakeup checks only the events added since the last scan.
    size_t i = desde;
    for (;;) {
        for (; i < eventos_.size(); ++i) {
            if (pred(eventos_[i].datos)) {
                if (indice) *indice = i;
                return eventos_[i];
            }
        }
        // nullopt only when the deadline passed and nothing new arrived; if events came in
        // meanwhile, they are scanned once more even past the deadline.
        if (hay_.wait_until(lock, fin) == std::cv_status::timeout && i == eventos_.size())
            return std::nullopt;
    }
}

std::optional<EventoSim> Simulador::espera_evento(const std::string& nombre, std::chrono::milliseconds limite,
                                                  size_t desde, size_t* indice) {
    // An event without "evento" compares as "" and so never matches a non-empty name.
    return espera([&](const Json& j) { return j.value("evento", "") == nombre; }, limite, desde, indice);
}

std::vector<EventoSim> Simulador::vistos() {
    std::lock_guard lock(mutex_);
    // Returns a copy, so the caller can read it while the reader thread keeps appending.
    return eventos_;
}

size_t Simulador::cuantos() {
    std::lock_guard lock(mutex_);
    return eventos_.size();
}

std::vector<std::string> Simulador::recibidos(size_t desde) {
    std::vector<std::string> textos;
    std::lock_guard lock(mutex_);
    for (size_t i = desde; i < eventos_.size(); ++i)
        if (eventos_[i].datos.value("evento", "") == "recibido")
            textos.push_back(eventos_[i].datos.value("texto", ""));
    return textos;
}

Certificado haz_certificado(const TempDir& dir, const std::string& nombre) {
    Certificado c{dir / (nombre + ".pem"), dir / (nombre + ".key")};
    auto r = run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                  "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", c.clave.string(),
                  "-out", c.cert.string()});
    if (r.status != 0) throw std::runtime_error("openssl falló: " + r.out);
    return c;
}

}  // namespace corvane::test
