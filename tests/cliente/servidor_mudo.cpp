/*
 * Runs a loopback test server: an acceptor thread polls the listening socket and starts one thread
 * per accepted connection. Each connection thread reads the request headers, answers a POST with a
 * fixed JSON login reply, and treats anything else as a WebSocket opening: it counts it,
 * optionally answers with 101, then drains input without ever replying. The socket list and thread
 * list are shared under mutex_, and fin_ ends both loops. The destructor sets fin_ and shuts every
 * socket down before joining, so that blocked poll and recv calls return.
 */
#include "servidor_mudo.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <stdexcept>
#include <string>

namespace corvane::test {

namespace {

// Loops over partial sends until all of s is out. MSG_NOSIGNAL keeps a closed peer from raising
// SIGPIPE, and a send returning 0 or an error yields false.
bool escribe(int fd, const std::string& s) {
    size_t hecho = 0;
    while (hecho < s.size()) {
        ssize_t n = ::send(fd, s.data() + hecho, s.size() - hecho, MSG_NOSIGNAL);
        if (n <= 0) return false;
        hecho += size_t(n);
    }
    return true;
}

// Case-sensitive substring search, so the first match wins. Returns the value up to the next CRLF,
// or empty when the header is absent; "Content-Length: 42\r\n" gives "42".
std::string cabecera(const std::string& peticion, const std::string& nombre) {
    auto p = peticion.find(nombre + ": ");
    if (p == std::string::npos) return {};
    p += nombre.size() + 2;
    return peticion.substr(p, peticion.find("\r\n", p) - p);
}

}  // namespace

ServidorMudo::ServidorMudo(bool completa_apertura) : completa_(completa_apertura) {
    escucha_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int uno = 1;
    ::setsockopt(escucha_, SOL_SOCKET, SO_REUSEADDR, &uno, sizeof uno);
    // Zero-initialised, so sin_port is 0 and the kernel picks a free port, read back below with
    // getsockname.
    sockaddr_in dir{};
    dir.sin_family = AF_INET;
    dir.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(escucha_, reinterpret_cast<sockaddr*>(&dir), sizeof dir) != 0 || ::listen(escucha_, 16) != 0)
        throw std::runtime_error("no se puede escuchar en 127.0.0.1");
    socklen_t largo = sizeof dir;
    ::getsockname(escucha_, reinterpret_cast<sockaddr*>(&dir), &largo);
    puerto_ = ntohs(dir.sin_port);
    // Started only after puerto_ is set, so the acceptor never sees a half-built object.
    aceptador_ = std::thread([this] { acepta(); });
}

ServidorMudo::~ServidorMudo() {
    fin_ = true;
    ::shutdown(escucha_, SHUT_RDWR);
    {
        std::lock_guard lock(mutex_);
        for (int fd : conexiones_) ::shutdown(fd, SHUT_RDWR);
    }
    aceptador_.join();
    for (auto& h : hilos_) h.join();
    for (int fd : conexiones_) ::close(fd);
    ::close(escucha_);
}

void ServidorMudo::acepta() {
    while (!fin_) {
        pollfd p{escucha_, POLLIN, 0};
        // The 100 ms timeout makes the loop recheck fin_ at least that often; the destructor's
        // shutdown also wakes it.
        if (::poll(&p, 1, 100) <= 0) continue;
        int fd = ::accept(escucha_, nullptr, nullptr);
        if (fd < 0) continue;
        std::lock_guard lock(mutex_);
        conexiones_.push_back(fd);
        hilos_.emplace_back([this, fd] { atiende(fd); });
    }
}

void ServidorMudo::atiende(int fd) {
    std::string peticion;
    char buf[4096];
    // Collects bytes until the blank line that ends the headers. A peer close or error drops the
    // connection with no reply.
    while (!fin_ && peticion.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return;
        peticion.append(buf, size_t(n));
    }
    if (peticion.rfind("POST ", 0) == 0) {
        ++logins_;
        // The leading "0" turns a missing header into 0: "42" becomes "042", which parses as 42.
        size_t largo = std::stoul("0" + cabecera(peticion, "Content-Length"));
        // Body bytes that arrived with the headers count toward Content-Length; the rest are read
        // and discarded, not kept.
        size_t cuerpo = peticion.size() - (peticion.find("\r\n\r\n") + 4);
        while (cuerpo < largo) {
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) return;
            cuerpo += size_t(n);
        }
        const std::string json = R"({"token": "mudo", "issi": 214001})";
        escribe(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                        std::to_string(json.size()) + "\r\nConnection: close\r\n\r\n" + json);
        ::shutdown(fd, SHUT_WR);
        return;
    }
    // Any request that is not a POST counts as a WebSocket opening, whether or not it is answered.
    ++aperturas_;
    if (completa_) {
        // The fixed value the WebSocket handshake appends to the client's key; its SHA-1 in Base64
        // is the accept value the client checks.
        QByteArray clave = QByteArray::fromStdString(cabecera(peticion, "Sec-WebSocket-Key")) +
                           "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
        QByteArray acepta = QCryptographicHash::hash(clave, QCryptographicHash::Sha1).toBase64();
        escribe(fd, "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                    "Sec-WebSocket-Accept: " +
                        acepta.toStdString() + "\r\n\r\n");
    }
    // From here on: read and ignore everything, answer nothing.
    while (!fin_ && ::recv(fd, buf, sizeof buf, 0) > 0) {
    }
}

}  // namespace corvane::test
