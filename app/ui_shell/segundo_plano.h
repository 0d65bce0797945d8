#pragma once

// Work off the user-interface thread whose result goes back to an object
// that may be gone by then (a window closed, a dialog cancelled).
//
// `en_segundo_plano(contexto, "logo", trabajo, listo)` runs `trabajo()` on a
// new detached thread of that name and then `listo(resultado)` on
// contexto's thread, unless contexto has been destroyed meanwhile: then the
// result is dropped. `listo` may therefore use contexto freely. A failure
// that escapes `trabajo` goes to the diagnostic log under the thread's name,
// and nothing is delivered.
//
// How: contexto gets one child object, its mailbox, on the first call. The
// worker posts to the mailbox under its lock, and the mailbox's destructor
// (contexto's children go with it) empties it under the same lock, so a call
// is either queued before the mailbox starts to go (and Qt drops it with the
// object) or not queued at all. Call on contexto's thread.

#include <QObject>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

#include "net/buzon.h"

namespace corvane {

namespace detail {

// contexto's mailbox, made on the first call.
std::shared_ptr<Buzon> buzon_de(QObject* contexto);

// Starts `cuerpo` on a detached thread named `hilo`; false when no thread
// could be had. A failure escaping `cuerpo` is recorded under `hilo`.
bool lanza_hilo(const char* hilo, std::function<void()> cuerpo);

}  // namespace detail

// True when the thread started; false (and nothing runs) when none could be
// had, which the caller handles as the work's own failure.
template <class Trabajo, class Listo>
bool en_segundo_plano(QObject* contexto, const char* hilo, Trabajo trabajo, Listo listo) {
    using Resultado = std::decay_t<std::invoke_result_t<Trabajo&>>;
    static_assert(!std::is_void_v<Resultado>, "the work hands a result back");
    auto buzon = detail::buzon_de(contexto);
    // Shared, so that the call queued to contexto stays copyable.
    auto al_final = std::make_shared<Listo>(std::move(listo));
    return detail::lanza_hilo(hilo, [buzon, trabajo = std::move(trabajo), al_final]() mutable {
        auto r = std::make_shared<Resultado>(trabajo());
        buzon->entrega([al_final, r] { (*al_final)(std::move(*r)); });
    });
}

}  // namespace corvane
