#include "red_local.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <stdexcept>

namespace corvane::test {

namespace {

#ifdef _WIN32
using Nativo = SOCKET;
// Passed to send. On POSIX it is MSG_NOSIGNAL, so a vanished peer gives an error instead of
// SIGPIPE; Winsock raises no such signal, so it is 0.
constexpr int SIN_SENAL = 0;
using Largo = int;

void inicia() {
    // A function-local static is initialised once, even with several threads, so WSAStartup runs a
    // single time.
    static const bool hecho = [] {
        WSADATA w;
        return WSAStartup(MAKEWORD(2, 2), &w) == 0;
    }();
    if (!hecho) throw std::runtime_error("WSAStartup falló");
}
void cierra_nativo(Nativo s) {
    ::closesocket(s);
}
#else
using Nativo = int;
constexpr int SIN_SENAL = MSG_NOSIGNAL;
using Largo = socklen_t;

void inicia() {}
void cierra_nativo(Nativo s) {
    ::close(s);
}
#endif

Nativo n(Enchufe e) {
    return static_cast<Nativo>(e);
}

Enchufe local(int& puerto, bool escuchar, int cola) {
    inicia();
    const Nativo s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s == static_cast<Nativo>(SIN_ENCHUFE)) throw std::runtime_error("no hay socket");
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The zeroed address leaves the port at 0, so the system chooses a free one. Listening happens
    // only when asked.
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || (escuchar && ::listen(s, cola) != 0)) {
        cierra_nativo(s);
        throw std::runtime_error("no se puede escuchar en 127.0.0.1");
    }
    Largo l = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &l);
    // getsockname gives the chosen port in network order, and ntohs converts it.
    puerto = ntohs(a.sin_port);
    return static_cast<Enchufe>(s);
}

}  // namespace

Enchufe escucha_local(int& puerto, int cola) {
    return local(puerto, true, cola);
}

bool legible(Enchufe e, std::chrono::milliseconds espera) {
#ifdef _WIN32
    fd_set l;
    FD_ZERO(&l);
    FD_SET(n(e), &l);
    // The milliseconds are split into seconds and microseconds: 1500 ms gives 1 s and 500000 µs.
    timeval t{static_cast<long>(espera.count() / 1000), static_cast<long>(espera.count() % 1000 * 1000)};
    // Winsock ignores the first argument of select.
    return ::select(0, &l, nullptr, nullptr, &t) > 0;
#else
    pollfd p{n(e), POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(espera.count())) > 0;
#endif
}

Enchufe acepta(Enchufe e) {
    const Nativo c = ::accept(n(e), nullptr, nullptr);
    return c == static_cast<Nativo>(SIN_ENCHUFE) ? SIN_ENCHUFE : static_cast<Enchufe>(c);
}

long recibe(Enchufe e, char* datos, std::size_t cuanto) {
    return static_cast<long>(::recv(n(e), datos, static_cast<Largo>(cuanto), 0));
}

bool envia_todo(Enchufe e, const char* datos, std::size_t cuanto) {
    std::size_t hecho = 0;
    while (hecho < cuanto) {
        // send may take only part of the data, so the loop resends the rest. Zero or an error
        // means the peer is gone.
        const auto r = ::send(n(e), datos + hecho, static_cast<Largo>(cuanto - hecho), SIN_SENAL);
        if (r <= 0) return false;
        hecho += static_cast<std::size_t>(r);
    }
    return true;
}

void cierra(Enchufe e) {
    if (e != SIN_ENCHUFE) cierra_nativo(n(e));
}

int puerto_cerrado() {
    int puerto = 0;
    // The socket is bound but never listens and is then closed, so the system-chosen port has no
    // listener.
    cierra(local(puerto, false, 0));
    return puerto;
}

bool puerto_libre(int puerto) {
    inicia();
    const Nativo s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s == static_cast<Nativo>(SIN_ENCHUFE)) return false;
#ifndef _WIN32
    // As servers do here: a port whose last connection is still closing is free.
    const int si = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &si, sizeof si);
#endif
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(puerto));
    // The port counts as free only if both bind and listen succeed. The socket is closed either
    // way.
    const bool libre = ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(s, 1) == 0;
    cierra_nativo(s);
    return libre;
}

}  // namespace corvane::test
