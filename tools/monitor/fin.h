#pragma once

// Requests from outside to end the monitor (SIGTERM, SIGINT, Ctrl+C, the
// closing of its console), as the signal watcher hands them over on a thread
// of its own.
//
// While the event loop runs, the first request asks for the orderly end, the
// same as "salir" (the recording closed complete, the session closed); the
// ones after it change nothing, the orderly end being under way. Once the
// loop has ended, the program lets go of what it holds (the network thread,
// the retention worker, the recording), which a stuck disk or network can
// hold up: a request then ends the process at once with FORZADO.
//
// Threads: `pide` from any thread; `bucle_terminado` on the loop's thread.

#include <cstdlib>
#include <functional>
#include <mutex>

namespace corvane::monitor {

class PeticionesDeFin {
public:
    static constexpr int FORZADO = 130;  // as a shell reports an end by Ctrl+C

    // `ordenado` is called on the requesting thread and must only hand the
    // end over to the loop; `sale` ends the process (std::_Exit by default).
    explicit PeticionesDeFin(std::function<void()> ordenado, std::function<void(int)> sale = {})
        : ordenado_(std::move(ordenado)), sale_(sale ? std::move(sale) : [](int c) { std::_Exit(c); }) {}

    void pide() {
        bool ordenar = false, forzar = false;
        {
            std::lock_guard l(m_);
            if (bucle_terminado_)
                forzar = true;
            else
                ordenar = !pedido_;
            pedido_ = true;
        }
        if (forzar) sale_(FORZADO);
        if (ordenar) ordenado_();
    }

    void bucle_terminado() {
        std::lock_guard l(m_);
        bucle_terminado_ = true;
    }

private:
    std::function<void()> ordenado_;
    std::function<void(int)> sale_;
    std::mutex m_;
    bool pedido_ = false;
    bool bucle_terminado_ = false;
};

}  // namespace corvane::monitor
