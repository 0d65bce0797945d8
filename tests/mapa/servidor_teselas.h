#pragma once

// A tiny HTTP/1.1 server on 127.0.0.1 for the map's tests: one thread per
// connection, keep-alive, answers from a table of paths (with the query),
// and a log of every request (path and User-Agent). It serves tiles, and
// odd answers of the GPS resources that the simulator never gives.

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "red_local.h"

namespace corvane::test {

class ServidorTeselas {
public:
    struct Respuesta {
        int estado = 200;
        std::string cuerpo;
        std::chrono::milliseconds demora{0};
        bool cuelga = false;  // never answers
    };

    ServidorTeselas();
    ~ServidorTeselas();

    std::string base() const;  // "http://127.0.0.1:<port>"
    void pon(const std::string& ruta, Respuesta r);
    // Paths not in the table.
    void por_defecto(Respuesta r);

    int peticiones(const std::string& ruta) const;
    int peticiones() const;
    // Connections accepted so far.
    int conexiones() const;
    std::vector<std::string> agentes() const;

private:
    void acepta();
    void atiende(Enchufe fd);
    // Reads what comes within a short step; false when the connection or
    // the server ends.
    bool lee(Enchufe fd, std::string& buf);

    Enchufe escucha_ = SIN_ENCHUFE;
    int puerto_ = 0;
    std::atomic<bool> fin_{false};
    mutable std::mutex m_;
    std::map<std::string, Respuesta> tabla_;
    Respuesta defecto_{404, "no"};
    std::map<std::string, int> cuenta_;
    std::vector<std::string> agentes_;
    std::vector<Enchufe> conexiones_;
    std::vector<std::thread> hilos_;
    std::thread aceptador_;
};

}  // namespace corvane::test
