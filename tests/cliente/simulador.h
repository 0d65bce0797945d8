#pragma once

// corvane-sim driven through its control channel: JSON commands on its
// standard input, JSON events on its standard output, read as they come by a
// thread of their own and stamped with their arrival time.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/comun/json_util.h"
#include "subprocess.h"
#include "temp_dir.h"

namespace corvane::test {

using Reloj = std::chrono::steady_clock;

struct EventoSim {
    Json datos;
    Reloj::time_point llegada;
};

class Simulador {
public:
    struct Opciones {
        std::filesystem::path cert;  // PEM certificate and key: TLS when given
        std::filesystem::path clave;
    };

    static std::filesystem::path programa();
    static bool disponible() { return std::filesystem::exists(programa()); }

    // `argumentos`: more options; `entorno`: added to its environment.
    explicit Simulador(const Opciones& opciones, const std::vector<std::string>& argumentos = {},
                       const std::map<std::string, std::string>& entorno = {});
    Simulador() : Simulador(Opciones{}) {}
    ~Simulador();

    int puerto() const { return puerto_; }
    bool tls() const { return tls_; }

    void cmd(const Json& orden);

    // The first event from `desde` on (an index into the events seen) that
    // satisfies `pred`, waiting up to `limite`; its index in `indice`.
    std::optional<EventoSim> espera(const std::function<bool(const Json&)>& pred,
                                    std::chrono::milliseconds limite, size_t desde = 0,
                                    size_t* indice = nullptr);
    std::optional<EventoSim> espera_evento(const std::string& nombre, std::chrono::milliseconds limite,
                                           size_t desde = 0, size_t* indice = nullptr);
    // Every event seen so far.
    std::vector<EventoSim> vistos();
    size_t cuantos();
    // Texts received from the console so far, from event index `desde` on.
    std::vector<std::string> recibidos(size_t desde = 0);

    static constexpr int ISSI = 214001;
    static constexpr int ISSI_2 = 214002;
    static constexpr const char* CLAVE = "clave-de-prueba";

private:
    void lee();

    TempDir dir_;
    std::unique_ptr<Process> proc_;
    std::thread lector_;
    std::mutex mutex_;
    std::condition_variable hay_;
    std::vector<EventoSim> eventos_;
    bool fin_ = false;
    int puerto_ = 0;
    bool tls_ = false;
};

// A certificate for 127.0.0.1 and its key, made with the openssl command.
struct Certificado {
    std::filesystem::path cert, clave;
};
Certificado haz_certificado(const TempDir& dir, const std::string& nombre);

}  // namespace corvane::test
