#pragma once

// A server on 127.0.0.1 that accepts every login and then goes quiet on the
// WebSocket: it either completes the opening handshake and never answers a
// ping (nor anything else), or never answers the handshake at all. It shows
// how the client notices a connection that is silently gone.

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace corvane::test {

class ServidorMudo {
public:
    explicit ServidorMudo(bool completa_apertura);
    ~ServidorMudo();

    int puerto() const { return puerto_; }
    int aperturas() const { return aperturas_.load(); }  // WebSocket handshakes asked for
    int logins() const { return logins_.load(); }

private:
    void acepta();
    void atiende(int fd);

    bool completa_;
    int escucha_ = -1;
    int puerto_ = 0;
    std::atomic<bool> fin_{false};
    std::atomic<int> aperturas_{0}, logins_{0};
    std::thread aceptador_;
    std::mutex mutex_;
    std::vector<int> conexiones_;
    std::vector<std::thread> hilos_;
};

}  // namespace corvane::test
