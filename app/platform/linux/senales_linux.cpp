#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <system_error>
#include <thread>

#include "platform/senales.h"
#include "platform/sistema.h"

namespace corvane::platform {

namespace {

// The write end of the self-pipe. A signal handler can only reach static
// storage, and all it does is write one byte here.
volatile sig_atomic_t tuberia = -1;

void al_recibir(int) {
    const int guardado = errno;
    const char c = 1;
    // Non-blocking: with a byte already waiting, one more changes nothing.
    ssize_t r = write(tuberia, &c, 1);
    (void)r;
    errno = guardado;
}

}  // namespace

bool vigila_peticion_de_fin(std::function<void()> al_pedirlo) {
    if (tuberia != -1) return false;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    if (fcntl(fds[1], F_SETFL, O_NONBLOCK) != 0) {
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    try {
        std::thread([lectura = fds[0], f = std::move(al_pedirlo)] {
            nombrar_hilo("senales");
            for (;;) {
                char c;
                const ssize_t n = read(lectura, &c, 1);
                if (n == 1)
                    f();
                else if (n < 0 && errno == EINTR)
                    continue;
                else
                    return;
            }
        }).detach();
    } catch (const std::system_error&) {
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    tuberia = fds[1];
    struct sigaction sa {};
    sa.sa_handler = al_recibir;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    return sigaction(SIGTERM, &sa, nullptr) == 0 && sigaction(SIGINT, &sa, nullptr) == 0;
}

void ignora_tuberia_rota() {
    struct sigaction sa {};
    sa.sa_handler = SIG_IGN;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGPIPE, &sa, nullptr);
}

}  // namespace corvane::platform
