/*
 * Writes diagnostic lines to a log file from one background thread. Callers format "time | lugar |
 * tipo | texto" and queue it under the shared state's lock. The detached writer drains the queue
 * in batches and moves the file to a ".1" copy once it would pass its size limit. A line identical
 * to the previous one (apart from its time) is counted and not queued, and lines arriving while
 * the queue is full are counted as lost; both counts later become lines of their own. The shared
 * state is held by a `shared_ptr` that the writer also holds, and `instala_diagnostico` makes one
 * log the target of the free `anota_fallo` functions.
 */
#include "core/comun/diagnostico.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <fstream>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/hora.h"
#include "platform/sistema.h"
#include "platform/traza.h"

namespace corvane {

namespace fs = std::filesystem;

namespace {

// Lines waiting for the writer; more than this at once are counted instead.
constexpr std::size_t MAX_COLA = 512;
// An exception's text is cut here: the line stays one line of a readable size.
constexpr std::size_t MAX_TEXTO = 1000;

// One line of the file: control characters (a text's own line breaks) become
// blanks, and a long text is cut on a character boundary.
void agrega_limpio(std::string& linea, std::string_view s, std::size_t max) {
    // A text longer than the limit is cut back to a UTF-8 character start: with a limit of 5 and a
    // two-byte "é" in bytes 4 and 5, byte 5 is a continuation byte, so only the first four bytes
    // are kept.
    const bool cortado = s.size() > max;
    if (cortado) {
        std::size_t n = max;
        while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
        s = s.substr(0, n);
    }
    for (char c : s) linea.push_back(static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? ' ' : c);
    if (cortado) linea += "…";
}

// "lugar | tipo | texto": what a line says, without its time.
std::string cuerpo_de(std::string_view lugar, std::string_view tipo, std::string_view texto) {
    std::string c;
    // Each field has its own limit: 80 bytes for the place, 200 for the type and MAX_TEXTO for the
    // text.
    agrega_limpio(c, lugar, 80);
    c += " | ";
    agrega_limpio(c, tipo.empty() ? std::string_view("desconocida") : tipo, 200);
    c += " | ";
    agrega_limpio(c, texto, MAX_TEXTO);
    return c;
}

std::string linea_de(std::string_view cuerpo) {
    const auto ahora = std::chrono::system_clock::now();
    const platform::HoraLocal h = platform::hora_local(ahora);
    // Milliseconds within the current second, added after the local time.
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(ahora.time_since_epoch()).count() % 1000;
    char fecha[40];
    std::snprintf(fecha, sizeof fecha, "%04d-%02d-%02d %02d:%02d:%02d.%03d | ", h.anio, h.mes, h.dia, h.hora,
                  h.minuto, h.segundo, static_cast<int>(ms));
    std::string l = fecha;
    l += cuerpo;
    l += '\n';
    return l;
}

std::string repeticiones(std::size_t n) {
    return linea_de(cuerpo_de("diagnostico", "repetida", "la línea anterior se repitió " + std::to_string(n) +
                                                             " veces más"));
}

}  // namespace

struct RegistroDiagnostico::Estado {
    fs::path archivo;
    std::size_t limite;

    std::mutex m;
    std::condition_variable hay, escrito;
    std::deque<std::string> cola;
    std::size_t perdidas = 0;
    // A failure that comes back at every refresh is written once, and how
    // often it came back when something else comes (or at the end).
    std::string ultimo;
    std::size_t repetidas = 0;
    uint64_t encoladas = 0, escritas = 0;
    bool vivo = false, parar = false, fin = false;

    // The writer's alone.
    std::optional<uintmax_t> tam;

    // Both strings are built before the lock is taken, so the lock is held only briefly. Lines
    // arriving before the writer runs or after a stop are dropped.
    void anota(std::string_view lugar, std::string_view tipo, std::string_view texto) noexcept {
        try {
            std::string c = cuerpo_de(lugar, tipo, texto);
            std::string l = linea_de(c);
            std::lock_guard lk(m);
            if (!vivo || parar) return;
            // The body is compared without its time, so a failure repeated at each refresh matches
            // the previous line and only raises the count.
            if (c == ultimo) {
                ++repetidas;
                return;
            }
            // A line dropped here does not become `ultimo`, so it is neither repeated nor counted
            // as a repeat.
            if (cola.size() + 1 >= MAX_COLA) {
                ++perdidas;
                return;
            }
            // Before a different line, any pending repeat count is written as its own line.
            if (repetidas > 0) cola.push_back(repeticiones(std::exchange(repetidas, 0)));
            cola.push_back(std::move(l));
            ultimo = std::move(c);
            ++encoladas;
            hay.notify_one();
        } catch (...) {
            // Out of memory: the line is lost, the caller goes on.
        }
    }

    // Must run inside a catch handler: the bare `throw` rethrows the exception being handled so
    // that its text can be read.
    void anota_actual(std::string_view lugar) noexcept {
        try {
            // The type names what really flew, std::exception or not.
            std::string tipo = platform::tipo_excepcion_actual();
            try {
                throw;
            } catch (const std::exception& e) {
                anota(lugar, tipo, e.what());
            } catch (...) {
                anota(lugar, tipo, {});
            }
        } catch (...) {
        }
    }

    void escribe(const std::deque<std::string>& lote) {
        fs::path anterior = archivo;
        anterior += ".1";
        std::ofstream f;
        for (const std::string& l : lote) {
            std::error_code ec;
            if (!tam) {
                // The size is read from disk only when unknown, and a file that cannot be measured
                // counts as empty.
                const uintmax_t n = fs::file_size(archivo, ec);
                tam = ec ? 0 : n;
            }
            // Moves the file to ".1", dropping an older ".1", when this line would pass the limit:
            // with a limit of 1000, a size of 990 and a 20-byte line, the file is moved first. An
            // empty file takes even a longer line.
            if (*tam > 0 && *tam + l.size() > limite) {
                f.close();
                fs::remove(anterior, ec);
                fs::rename(archivo, anterior, ec);
                tam = 0;
            }
            if (!f.is_open()) {
                f.clear();
                f.open(archivo, std::ios::binary | std::ios::app);
            }
            f.write(l.data(), static_cast<std::streamsize>(l.size()));
            f.flush();
            if (f) {
                *tam += l.size();
            } else {
                // Looked at again with the next line.
                f.close();
                tam.reset();
            }
        }
    }

    void bucle() {
        std::unique_lock lk(m);
        for (;;) {
            // The writer wakes for queued lines, lost lines or a stop.
            hay.wait(lk, [&] { return parar || !cola.empty() || perdidas > 0; });
            // The loop ends only once stopping and with nothing left: no lines, no lost count and
            // no pending repeat count.
            if (cola.empty() && perdidas == 0 && (repetidas == 0 || !parar)) break;
            std::deque<std::string> lote;
            lote.swap(cola);
            if (parar && repetidas > 0) lote.push_back(repeticiones(std::exchange(repetidas, 0)));
            const std::size_t p = std::exchange(perdidas, 0);
            // The queued count is taken before unlocking, so `vacia` sees as written only lines
            // that were in this batch.
            const uint64_t hasta = encoladas;
            lk.unlock();
            try {
                if (p > 0)
                    lote.push_back(linea_de(cuerpo_de("diagnostico", "cola llena", std::to_string(p) + " líneas perdidas")));
                escribe(lote);
            } catch (...) {
                // The size becomes unknown after a failure and is read again with the next batch.
                tam.reset();
            }
            lote.clear();
            lk.lock();
            escritas = hasta;
            escrito.notify_all();
        }
        fin = true;
        escrito.notify_all();
    }
};

RegistroDiagnostico::RegistroDiagnostico(const fs::path& carpeta, std::size_t limite)
    : archivo_(carpeta / NOMBRE), e_(std::make_shared<Estado>()) {
    e_->archivo = archivo_;
    e_->limite = limite;
    try {
        // The thread holds its own copy of the shared state, so the state outlives this object
        // while the writer finishes.
        std::thread([e = e_] {
            platform::nombrar_hilo("diagnostico");
            e->bucle();
        }).detach();
        e_->vivo = true;
    } catch (const std::system_error&) {
        // No writer: lines are dropped, as without a log.
    }
}

RegistroDiagnostico::~RegistroDiagnostico() {
    try {
        std::unique_lock lk(e_->m);
        e_->parar = true;
        e_->hay.notify_one();
        // Waits at most two seconds for the writer to drain; without a writer there is nothing to
        // wait for.
        if (e_->vivo) e_->escrito.wait_for(lk, std::chrono::seconds(2), [&] { return e_->fin; });
    } catch (...) {
    }
}

void RegistroDiagnostico::anota(std::string_view lugar, std::string_view tipo, std::string_view texto) noexcept {
    e_->anota(lugar, tipo, texto);
}

void RegistroDiagnostico::anota_actual(std::string_view lugar) noexcept {
    e_->anota_actual(lugar);
}

// Returns true once every line queued before the call has been written and no lost count is
// pending, or once the writer has ended; false on a timeout.
bool RegistroDiagnostico::vacia(int ms) noexcept {
    try {
        std::unique_lock lk(e_->m);
        const uint64_t objetivo = e_->encoladas;
        return e_->escrito.wait_for(lk, std::chrono::milliseconds(ms), [&] {
            return (e_->escritas >= objetivo && e_->cola.empty() && e_->perdidas == 0) || e_->fin;
        });
    } catch (...) {
        return false;
    }
}

namespace {

// The program's log. Callers copy the state out under the lock, so that a
// log taken down meanwhile only loses their line.
std::mutex instalado_m;
std::shared_ptr<RegistroDiagnostico::Estado> instalado;

// Returns a copy made under the lock, so a log uninstalled meanwhile stays alive for this call.
std::shared_ptr<RegistroDiagnostico::Estado> actual() noexcept {
    try {
        std::lock_guard lk(instalado_m);
        return instalado;
    } catch (...) {
        return nullptr;
    }
}

}  // namespace

void instala_diagnostico(const RegistroDiagnostico* registro) noexcept {
    // A null registry uninstalls the current log.
    auto e = registro ? registro->estado() : nullptr;
    try {
        std::lock_guard lk(instalado_m);
        // After the swap, `e` holds the previous state, which is released only after the lock is
        // let go.
        instalado.swap(e);
    } catch (...) {
    }
}

void anota_fallo(std::string_view lugar) noexcept {
    if (auto e = actual()) e->anota_actual(lugar);
}

void anota_fallo(std::string_view lugar, std::exception_ptr fallo) noexcept {
    auto e = actual();
    if (!e || !fallo) return;
    try {
        // Rethrowing puts the stored exception into a catch handler, which `anota_actual` needs.
        std::rethrow_exception(std::move(fallo));
    } catch (...) {
        e->anota_actual(lugar);
    }
}

}  // namespace corvane
