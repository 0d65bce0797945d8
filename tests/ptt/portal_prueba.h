#pragma once

// A private session bus (a dbus-daemon of the test's own, which activates no
// service) and the stand-in global-shortcuts portal on it (portal_simulado),
// driven through its standard input and watched through its output.

#include <chrono>
#include <condition_variable>
#include <functional>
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

class BusPrivado {
public:
    BusPrivado();
    // The address to hand to a client, as DBUS_SESSION_BUS_ADDRESS holds it.
    const std::string& direccion() const { return direccion_; }

private:
    TempDir dir_;
    std::unique_ptr<Process> demonio_;
    std::string direccion_;
};

class PortalSimulado {
public:
    // `opciones`: more arguments of portal_simulado (--version 1, --sin-interfaz…).
    PortalSimulado(const BusPrivado& bus, const std::vector<std::string>& opciones = {});
    ~PortalSimulado();

    void cmd(const Json& orden);
    // The first event named `nombre` from index `desde` on that `pred`
    // accepts; its index in `indice`.
    std::optional<Json> espera(const std::string& nombre, std::chrono::milliseconds limite, size_t desde = 0,
                               size_t* indice = nullptr,
                               const std::function<bool(const Json&)>& pred = nullptr);
    std::vector<Json> vistos();

private:
    void lee();

    std::unique_ptr<Process> proc_;
    std::thread lector_;
    std::mutex m_;
    std::condition_variable hay_;
    std::vector<Json> eventos_;
    bool fin_ = false;
};

}  // namespace corvane::test
