/*
 * Runs a loopback HTTP server for tests. The constructor opens a listening socket and starts an
 * accept thread, which starts one thread per connection. Each connection thread parses request
 * heads, logs the path and User-Agent under m_, and answers from the table or the default. m_
 * guards all shared tables, counts and lists, and fin_ stops every loop within one PASO step. The
 * destructor joins all threads before closing any socket.
 */
#include "servidor_teselas.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace corvane::test {

namespace {

// Every wait on a socket lasts at most this long, so each loop rechecks fin_ about every 50 ms.
constexpr std::chrono::milliseconds PASO{50};

}  // namespace

ServidorTeselas::ServidorTeselas() {
    escucha_ = escucha_local(puerto_);
    aceptador_ = std::thread([this] { acepta(); });
}

ServidorTeselas::~ServidorTeselas() {
    // Setting fin_ first lets the accept and read loops leave after their current step, so the
    // joins below return.
    fin_ = true;
    aceptador_.join();
    // The accept thread is joined first, so hilos_ no longer grows while it is walked.
    for (auto& h : hilos_) h.join();
    // Closed only here, so that no number is reused while the test runs.
    for (Enchufe fd : conexiones_) cierra(fd);
    cierra(escucha_);
}

std::string ServidorTeselas::base() const {
    return "http://127.0.0.1:" + std::to_string(puerto_);
}

void ServidorTeselas::pon(const std::string& ruta, Respuesta r) {
    std::lock_guard lk(m_);
    tabla_[ruta] = std::move(r);
}

void ServidorTeselas::por_defecto(Respuesta r) {
    std::lock_guard lk(m_);
    defecto_ = std::move(r);
}

int ServidorTeselas::peticiones(const std::string& ruta) const {
    std::lock_guard lk(m_);
    auto it = cuenta_.find(ruta);
    return it == cuenta_.end() ? 0 : it->second;
}

int ServidorTeselas::peticiones() const {
    std::lock_guard lk(m_);
    int n = 0;
    for (const auto& [r, c] : cuenta_) n += c;
    return n;
}

int ServidorTeselas::conexiones() const {
    std::lock_guard lk(m_);
    return static_cast<int>(conexiones_.size());
}

std::vector<std::string> ServidorTeselas::agentes() const {
    std::lock_guard lk(m_);
    return agentes_;
}

void ServidorTeselas::acepta() {
    while (!fin_) {
        // Polling with a timeout keeps acepta from blocking forever, so it sees fin_.
        if (!legible(escucha_, PASO)) continue;
        const Enchufe fd = test::acepta(escucha_);
        if (fd == SIN_ENCHUFE) continue;
        std::lock_guard lk(m_);
        conexiones_.push_back(fd);
        // Connections are never removed, so conexiones() counts every one accepted, closed or not.
        hilos_.emplace_back([this, fd] { atiende(fd); });
    }
}

bool ServidorTeselas::lee(Enchufe fd, std::string& buf) {
    while (!fin_) {
        if (!legible(fd, PASO)) continue;
        char trozo[4096];
        const long n = recibe(fd, trozo, sizeof trozo);
        if (n <= 0) return false;
        buf.append(trozo, static_cast<std::size_t>(n));
        return true;
    }
    return false;
}

void ServidorTeselas::atiende(Enchufe fd) {
    std::string buf;
    for (;;) {
        std::size_t fin_cab;
        // With keep-alive, bytes after one head stay in buf for the next request. Request bodies
        // are never read.
        while ((fin_cab = buf.find("\r\n\r\n")) == std::string::npos) {
            if (!lee(fd, buf)) return;
        }
        const std::string cab = buf.substr(0, fin_cab);
        buf.erase(0, fin_cab + 4);
        const auto sp1 = cab.find(' ');
        const auto sp2 = cab.find(' ', sp1 + 1);
        // For "GET /5/10/12.png HTTP/1.1": sp1 = 3, sp2 = 16, so ruta = "/5/10/12.png". A query
        // string stays in it.
        const std::string ruta = cab.substr(sp1 + 1, sp2 - sp1 - 1);
        std::string agente;
        std::string baja = cab;
        std::transform(baja.begin(), baja.end(), baja.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        // Lowering a copy makes the header name case-insensitive, and offsets still fit cab. 13 is
        // the length of "\r\nuser-agent:". A request without the header logs an empty agent.
        if (auto p = baja.find("\r\nuser-agent:"); p != std::string::npos) {
            auto ini = cab.find_first_not_of(' ', p + 13);
            agente = cab.substr(ini, cab.find("\r\n", ini) - ini);
        }
        Respuesta r;
        {
            std::lock_guard lk(m_);
            // The request is counted before the answer is chosen, so hung and delayed requests
            // count too.
            ++cuenta_[ruta];
            agentes_.push_back(agente);
            auto it = tabla_.find(ruta);
            r = it != tabla_.end() ? it->second : defecto_;
        }
        if (r.cuelga) {
            // Holds the connection until the client gives up or the server ends.
            std::string nada;
            while (lee(fd, nada)) nada.clear();
            return;
        }
        if (r.demora.count() > 0) std::this_thread::sleep_for(r.demora);
        // The reason phrase is always "X", and the type is image/png whatever the status.
        std::string resp = "HTTP/1.1 " + std::to_string(r.estado) + " X\r\nContent-Type: image/png\r\n" +
                           "Content-Length: " + std::to_string(r.cuerpo.size()) + "\r\n\r\n" + r.cuerpo;
        if (!envia_todo(fd, resp.data(), resp.size())) return;
    }
}

}  // namespace corvane::test
