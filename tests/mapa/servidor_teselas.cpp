#include "servidor_teselas.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace corvane::test {

ServidorTeselas::ServidorTeselas() {
    escucha_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int uno = 1;
    ::setsockopt(escucha_, SOL_SOCKET, SO_REUSEADDR, &uno, sizeof uno);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(escucha_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(escucha_, 64) != 0)
        throw std::runtime_error("no se puede escuchar");
    socklen_t l = sizeof a;
    ::getsockname(escucha_, reinterpret_cast<sockaddr*>(&a), &l);
    puerto_ = ntohs(a.sin_port);
    aceptador_ = std::thread([this] { acepta(); });
}

ServidorTeselas::~ServidorTeselas() {
    fin_ = true;
    ::shutdown(escucha_, SHUT_RDWR);
    aceptador_.join();
    {
        std::lock_guard lk(m_);
        for (int fd : conexiones_) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& h : hilos_) h.join();
    // Closed only here, so that no number is reused while the test runs.
    for (int fd : conexiones_) ::close(fd);
    ::close(escucha_);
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
    for (;;) {
        const int fd = ::accept(escucha_, nullptr, nullptr);
        if (fd < 0) return;
        std::lock_guard lk(m_);
        if (fin_) {
            ::close(fd);
            return;
        }
        conexiones_.push_back(fd);
        hilos_.emplace_back([this, fd] { atiende(fd); });
    }
}

void ServidorTeselas::atiende(int fd) {
    std::string buf;
    char trozo[4096];
    for (;;) {
        std::size_t fin_cab;
        while ((fin_cab = buf.find("\r\n\r\n")) == std::string::npos) {
            const auto n = ::recv(fd, trozo, sizeof trozo, 0);
            if (n <= 0) return;
            buf.append(trozo, static_cast<std::size_t>(n));
        }
        const std::string cab = buf.substr(0, fin_cab);
        buf.erase(0, fin_cab + 4);
        const auto sp1 = cab.find(' ');
        const auto sp2 = cab.find(' ', sp1 + 1);
        const std::string ruta = cab.substr(sp1 + 1, sp2 - sp1 - 1);
        std::string agente;
        std::string baja = cab;
        std::transform(baja.begin(), baja.end(), baja.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        if (auto p = baja.find("\r\nuser-agent:"); p != std::string::npos) {
            auto ini = cab.find_first_not_of(' ', p + 13);
            agente = cab.substr(ini, cab.find("\r\n", ini) - ini);
        }
        Respuesta r;
        {
            std::lock_guard lk(m_);
            ++cuenta_[ruta];
            agentes_.push_back(agente);
            auto it = tabla_.find(ruta);
            r = it != tabla_.end() ? it->second : defecto_;
        }
        if (r.cuelga) {
            // Holds the connection until the client gives up or the server ends.
            while (::recv(fd, trozo, sizeof trozo, 0) > 0) {
            }
            return;
        }
        if (r.demora.count() > 0) std::this_thread::sleep_for(r.demora);
        std::string resp = "HTTP/1.1 " + std::to_string(r.estado) + " X\r\nContent-Type: image/png\r\n" +
                           "Content-Length: " + std::to_string(r.cuerpo.size()) + "\r\n\r\n" + r.cuerpo;
        std::size_t enviado = 0;
        while (enviado < resp.size()) {
            const auto n = ::send(fd, resp.data() + enviado, resp.size() - enviado, MSG_NOSIGNAL);
            if (n <= 0) return;
            enviado += static_cast<std::size_t>(n);
        }
    }
}

}  // namespace corvane::test
