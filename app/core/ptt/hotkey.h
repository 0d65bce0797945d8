#pragma once

// The push-to-talk key for the whole desktop. One chosen key (the media keys
// of Bluetooth push-to-talk buttons included) is reported as press and
// release wherever the focus is, and consumed so that no other program acts
// on it; a learn mode captures the next key pressed anywhere. The decisions
// live here; watching the desktop's keyboard, the desktop's shortcut or a
// pedal is the platform backend's job (platform/ptt.h), and so is saying which
// of them serves. Key codes are Windows virtual-key codes on every platform,
// plus the Linux-only codes of platform/ptt.h.

#include <atomic>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/ptt.h"

namespace corvane {

class PttHook;

namespace detail {

// What the hook thread shares with the owner. It belongs to the owner and to
// every hook thread started for it, so it lives until the last of them ends.
class EstadoPtt final : public platform::LogicaTeclado {
public:
    explicit EstadoPtt(std::function<void(bool)> on_ptt);

    bool _cb(int ncode, unsigned mensaje, int vk, platform::FrenteTeclado& frente) override;
    int tecla_asignada() const override { return vk.load(); }
    bool tecla_permitida() const override { return permitido.load(); }
    bool aprendiendo() const override { return _aprender.load() != nullptr; }
    bool aprendida(int codigo) override;
    void informa(const platform::EstadoTeclado& estado) override;

    // No callback runs once this returns; one already running is waited for.
    void cerrar();
    // A hook thread's backend has returned: a press it reported and never
    // released is released now, or the console would go on transmitting.
    void fin_de_hilo();
    platform::EstadoTeclado teclado() const;

    std::atomic<int> vk{0};
    std::atomic<bool> permitido{true};
    std::atomic<bool> solo_primer_plano{false};
    // Learn mode is on while this holds a callback; the hook thread takes it
    // in one exchange, so one press reaches at most one learn callback.
    std::atomic<std::shared_ptr<const std::function<void(int)>>> _aprender;
    // A press was reported and its release not yet, and the code of that
    // press. Hook thread only.
    std::atomic<bool> _pulsada{false};
    std::atomic<int> _tecla_pulsada{0};

private:
    bool _procede(int tecla, platform::FrenteTeclado& frente) const;
    void _disparo(bool pulsada);
    void _avisa_aprendida(const std::function<void(int)>& callback, int vk);

    std::mutex _llamadas;  // held while a callback runs
    bool _vivo = true;
    std::function<void(bool)> _on_ptt;

    // Written by the hook thread, read by the owner's: only copied under it.
    mutable std::mutex _m_teclado;
    platform::EstadoTeclado _teclado;
};

}  // namespace detail

// One of the hook's settings: stored atomically for the hook thread, and a
// change wakes the backend so that it can follow at once (X11 regrabs).
// Written by the owner's thread only.
template <class T>
class CampoPtt {
public:
    CampoPtt& operator=(T valor);
    CampoPtt& operator=(const CampoPtt& otro) { return *this = otro.get(); }
    operator T() const { return get(); }
    T get() const { return _valor->load(); }

private:
    friend class PttHook;
    CampoPtt(std::atomic<T>& valor, PttHook& dueno) : _valor(&valor), _dueno(&dueno) {}

    std::atomic<T>* _valor;
    PttHook* _dueno;
};

class PttHook {
public:
    using Fabrica = std::function<std::shared_ptr<platform::TecladoGlobal>()>;

    // Creates the hook stopped. on_ptt gets true on a press and false on the
    // release of the assigned key; it runs on the hook thread, inside the
    // keyboard's path, so it must return at once, must not touch the user
    // interface and must not destroy this object (hand the work over to the
    // user-interface thread). The backend comes from `fabrica` at every
    // start(), by default the platform's own for the keyboard.
    explicit PttHook(
        std::function<void(bool)> on_ptt, Fabrica fabrica = [] { return platform::teclado_global(); });
    // Stops the hook; no callback runs after the destructor returns, even
    // while the hook thread is still winding down.
    ~PttHook();
    PttHook(const PttHook&) = delete;
    PttHook& operator=(const PttHook&) = delete;

    // Starts the hook thread "ptt-hook", unless one was started and not
    // stopped since. The backend comes from the factory now; which one serves
    // (and, for none, why) it reports once it runs. When the hook cannot be
    // installed the thread ends and the program has no global key.
    void start();
    // Asks the hook thread to end and forgets it, without waiting. A later
    // start() begins a new thread, which waits until this one has let go.
    void stop();

    // The next key pressed anywhere is consumed and reported to `callback`
    // with its code (on the hook thread, like on_ptt).
    void aprender(std::function<void(int)> callback);
    void cancelar_aprender();

    // The backend serving the key and what it last reported, for the
    // settings window. Any thread; cheap.
    platform::EstadoTeclado teclado() const { return _estado->teclado(); }

private:
    template <class T>
    friend class CampoPtt;
    void _avisar();

    std::shared_ptr<detail::EstadoPtt> _estado;

public:
    // The assigned key; 0 disables push-to-talk through the hook.
    CampoPtt<int> vk{_estado->vk, *this};
    // False while the user types in one of the console's fields: the key is
    // then left to that field.
    CampoPtt<bool> permitido{_estado->permitido, *this};
    // A press is taken only while a window of this process is in front.
    CampoPtt<bool> solo_primer_plano{_estado->solo_primer_plano, *this};

private:
    Fabrica _fabrica;
    std::shared_ptr<platform::TecladoGlobal> _hilo;  // the running thread's backend
    std::shared_future<void> _fin;                   // end of the last thread started
};

template <class T>
CampoPtt<T>& CampoPtt<T>::operator=(T valor) {
    if (_valor->exchange(valor) != valor) _dueno->_avisar();
    return *this;
}

// Display names of key codes, in Spanish.
const std::map<int, std::string>& NOMBRES();

// Display name of a key code: "(sin asignar)" for 0, the table's name, the
// character itself for 48..90, else "Tecla <code>". The desktop's shortcut is
// "Atajo del escritorio"; a pedal's key is "Pedal (<name>)", with the name of
// the keyboard key it stands for or of the button.
std::string nombre_tecla(int vk);

}  // namespace corvane
