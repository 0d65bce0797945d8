/*
 * Turns client events into daily-log lines and writes them away from the caller's thread.
 * LineasDiario::evento decides the lines; AnotadorDiario::evento passes each to encola, which
 * queues it and starts the detached worker when none is running. The worker takes one line at a
 * time, releases the lock while writing, and counts failures. The Cola is shared through
 * shared_ptr, so it outlives the owner: the destructor only sets fin, and the worker then writes
 * every queued line, held or not, before it ends.
 */
#include "core/voz/anotador_diario.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/voz/registro_diario.h"
#include "platform/hora.h"
#include "platform/sistema.h"

namespace corvane {

std::vector<LineaDiario> LineasDiario::evento(std::string_view tipo, const DatoEvento& dato, double ahora) {
    std::vector<LineaDiario> r;
    if (tipo == evento::ESCUCHADO) {
        en_curso_.reset();
        if (const auto* e = std::get_if<Escuchado>(&dato)) {
            LineaDiario l;
            l.e = *e;
            l.llegada = ahora;
            r.push_back(std::move(l));
        }
    } else if (tipo == evento::RX) {
        // A new rx while one is still in progress means the earlier reception never got its heard
        // record.
        if (en_curso_) {
            // Ended without a heard record: cut short by the connection's end.
            LineaDiario l;
            l.e = std::move(*en_curso_);
            en_curso_.reset();
            // Whole seconds, never less than one: an rx at 100.0 replaced at 100.4 truncates to 0
            // and is written as 1.
            l.e.seconds = std::max<int64_t>(1, static_cast<int64_t>(ahora - l.e.ts));
            l.cortada = true;
            l.llegada = ahora;
            r.push_back(std::move(l));
        }
        if (const auto* rx = std::get_if<Recepcion>(&dato)) {
            Escuchado e;
            // Copies only the Recepcion part into the Escuchado; ts is set to the rx's own time.
            static_cast<Recepcion&>(e) = *rx;
            e.ts = ahora;
            en_curso_ = std::move(e);
        }
    } else if (tipo == evento::SDS) {
        if (const auto* s = std::get_if<RegistroSds>(&dato)) {
            LineaDiario l;
            l.sds = true;
            l.s = *s;
            l.llegada = ahora;
            r.push_back(std::move(l));
        }
    }
    return r;
}

bool anota(RegistroDiario& registro, const LineaDiario& l) {
    if (!l.sds) return registro.anota_recepcion(l.e, l.cortada);
    // llegada is double seconds since 1970, converted to a system_clock time_point and then to
    // local time.
    const auto llegada = platform::hora_local(std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(l.llegada))));
    return registro.anota_sds(l.s, llegada);
}

struct AnotadorDiario::Cola {
    Cola(std::filesystem::path carpeta, bool retenido) : retenido(retenido), registro(std::move(carpeta)) {}

    std::mutex m;
    std::condition_variable cambio;
    std::deque<LineaDiario> lineas;
    std::size_t en_mano = 0;  // taken by the worker, not yet written
    std::size_t fallos = 0;
    bool hilo = false;
    bool retenido;
    bool fin = false;
    RegistroDiario registro;  // the worker's only
};

namespace {

void trabaja(const std::shared_ptr<AnotadorDiario::Cola>& c) {
    platform::nombrar_hilo("registro");
    std::unique_lock lk(c->m);
    for (;;) {
        // Once the owner is gone, held lines are written all the same.
        c->cambio.wait(lk, [&] { return c->fin || (!c->retenido && !c->lineas.empty()); });
        // The wait only ends on an empty queue when fin is set, so this is the worker's only exit.
        if (c->lineas.empty()) break;
        LineaDiario l = std::move(c->lineas.front());
        c->lineas.pop_front();
        // Counting the popped line keeps espera from reporting done while it is still being
        // written.
        ++c->en_mano;
        lk.unlock();
        const bool ok = anota(c->registro, l);
        lk.lock();
        --c->en_mano;
        if (!ok) ++c->fallos;
        // Wakes espera after each write.
        c->cambio.notify_all();
    }
    // Clearing hilo under the lock lets a later encola start a new worker.
    c->hilo = false;
    c->cambio.notify_all();
}

}  // namespace

AnotadorDiario::AnotadorDiario(std::filesystem::path grabaciones, bool retenido)
    : c_(std::make_shared<Cola>(std::move(grabaciones), retenido)) {}

void AnotadorDiario::suelta() {
    std::lock_guard lk(c_->m);
    c_->retenido = false;
    c_->cambio.notify_all();
}

AnotadorDiario::~AnotadorDiario() {
    std::lock_guard lk(c_->m);
    c_->fin = true;
    c_->cambio.notify_all();
}

void AnotadorDiario::evento(std::string_view tipo, const DatoEvento& dato, double ahora) {
    for (LineaDiario& l : lineas_.evento(tipo, dato, ahora)) encola(std::move(l));
}

void AnotadorDiario::encola(LineaDiario l) {
    std::lock_guard lk(c_->m);
    c_->lineas.push_back(std::move(l));
    if (!c_->hilo) {
        try {
            std::thread([c = c_] { trabaja(c); }).detach();
            // hilo is set only once the thread exists; on failure the line stays queued and the
            // next encola tries again.
            c_->hilo = true;
        } catch (const std::system_error&) {
            // No thread now: the line waits for the next one.
            return;
        }
    }
    c_->cambio.notify_all();
}

bool AnotadorDiario::espera(std::chrono::milliseconds tope) {
    std::unique_lock lk(c_->m);
    // A held queue or a failed thread start leaves lines queued, so this returns false after tope.
    return c_->cambio.wait_for(lk, tope, [&] { return c_->lineas.empty() && c_->en_mano == 0; });
}

std::size_t AnotadorDiario::fallos() const {
    std::lock_guard lk(c_->m);
    return c_->fallos;
}

}  // namespace corvane
