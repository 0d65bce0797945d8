/*
 * Runs the fake hook on whatever thread calls ejecutar, while test threads hand it actions through
 * servir. servir queues a pointer to an event on its own stack and blocks until the hook thread
 * has run the action against the logic and marked it done. One mutex and one condition variable
 * guard all state, and each change a waiter may be looking for is followed by notify_all. servir
 * accepts nothing until the hook thread has set _instalado, and nothing once that flag is cleared
 * at the end.
 */
#include "platform/fake/ptt_fake.h"

namespace corvane::platform::fake {

void TecladoFake::ejecutar(LogicaTeclado& logica) {
    std::unique_lock<std::mutex> l(_m);
    if (_parar || !_instala) {
        _terminado = true;
        _cv.notify_all();
        return;
    }
    // The state is reported with the lock released, as every action is, so that the logic can call
    // back into methods of this object that take _m.
    if (_al_instalar) {
        const EstadoTeclado estado = *_al_instalar;
        l.unlock();
        logica.informa(estado);
        l.lock();
    }
    _instalado = true;
    _cv.notify_all();
    for (;;) {
        // A stop ends the loop only when retener is not in force, and only once the queue is
        // empty, so events already queued are still served.
        _cv.wait(l, [&] { return (_parar && !_retenido) || !_cola.empty(); });
        if (_cola.empty()) break;
        Evento* e = _cola.front();
        _cola.pop_front();
        l.unlock();
        // Runs unlocked. The result and hecho are set under the lock, where the waiting servir
        // sees them.
        bool r = e->accion(logica);
        l.lock();
        e->resultado = r;
        e->hecho = true;
        _cv.notify_all();
    }
    for (Evento* e : _cola) e->hecho = true;
    _cola.clear();
    // Cleared under the same lock as the queue, so from here on servir returns nothing instead of
    // queueing.
    _instalado = false;
    _terminado = true;
    _cv.notify_all();
}

void TecladoFake::detener() {
    std::lock_guard<std::mutex> g(_m);
    _parar = true;
    _cv.notify_all();
}

void TecladoFake::retener() {
    std::lock_guard<std::mutex> g(_m);
    _retenido = true;
}

void TecladoFake::liberar() {
    std::lock_guard<std::mutex> g(_m);
    _retenido = false;
    _cv.notify_all();
}

void TecladoFake::avisar() {
    std::lock_guard<std::mutex> g(_m);
    ++_avisos;
}

bool TecladoFake::somos_el_frente() {
    std::lock_guard<std::mutex> g(_m);
    // Counts each query, so a test can check how often the logic asked about the front window.
    ++_consultas;
    return _frente;
}

void TecladoFake::poner_frente(bool nuestro) {
    std::lock_guard<std::mutex> g(_m);
    _frente = nuestro;
}

std::optional<bool> TecladoFake::enviar(unsigned mensaje, int vk, int ncode) {
    // Calls the logic's callback as a real hook would, passing this object as the source of the
    // front-window answer.
    return servir([this, mensaje, vk, ncode](LogicaTeclado& l) { return l._cb(ncode, mensaje, vk, *this); });
}

std::optional<bool> TecladoFake::aprendida(int codigo) {
    return servir([codigo](LogicaTeclado& l) { return l.aprendida(codigo); });
}

bool TecladoFake::informar(const EstadoTeclado& estado) {
    return servir([estado](LogicaTeclado& l) {
               l.informa(estado);
               return true;
           })
        .has_value();
}

void TecladoFake::estado_al_instalar(const EstadoTeclado& estado) {
    std::lock_guard<std::mutex> g(_m);
    _al_instalar = estado;
}

// The queue holds a pointer to this stack Evento, so the call must not return before the hook
// thread sets hecho; the wait ensures that. The result stays empty if the event was marked done
// without running.
std::optional<bool> TecladoFake::servir(std::function<bool(LogicaTeclado&)> accion) {
    Evento e{std::move(accion), std::nullopt};
    std::unique_lock<std::mutex> l(_m);
    if (!_instalado || (_parar && !_retenido)) return std::nullopt;
    _cola.push_back(&e);
    _cv.notify_all();
    _cv.wait(l, [&] { return e.hecho; });
    return e.resultado;
}

bool TecladoFake::esperar_instalado(std::chrono::milliseconds limite) {
    std::unique_lock<std::mutex> l(_m);
    // A hook that ended without installing also wakes the wait, but the call then returns false.
    return _cv.wait_for(l, limite, [&] { return _instalado || _terminado; }) && _instalado;
}

bool TecladoFake::esperar_fin(std::chrono::milliseconds limite) {
    std::unique_lock<std::mutex> l(_m);
    return _cv.wait_for(l, limite, [&] { return _terminado; });
}

bool TecladoFake::instalado() {
    std::lock_guard<std::mutex> g(_m);
    return _instalado;
}

int TecladoFake::avisos() {
    std::lock_guard<std::mutex> g(_m);
    return _avisos;
}

int TecladoFake::consultas_frente() {
    std::lock_guard<std::mutex> g(_m);
    return _consultas;
}

}  // namespace corvane::platform::fake
