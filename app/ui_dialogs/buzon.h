#pragma once

// The way another thread hands a result to a window: a queued call on an
// object of the user-interface thread, through a box that the object empties
// before it dies. A call posted while the object lives is dropped with it if
// it dies first (Qt removes its pending posted events); a call posted after
// the box was emptied is never made.

#include <QObject>
#include <mutex>
#include <utility>

namespace corvane::detail {

struct Buzon {
    std::mutex mutex;
    QObject* destino = nullptr;  // set and cleared on destino's thread

    // Empties the box; from here no call reaches `destino`.
    void cierra() {
        std::lock_guard lock(mutex);
        destino = nullptr;
    }

    // From any thread: runs `llamada` later on destino's thread, unless the
    // box is empty. The lock is held while posting, so that destino cannot
    // start to die before the call is queued (its death then drops the call).
    template <class F>
    bool entrega(F&& llamada) {
        std::lock_guard lock(mutex);
        if (!destino) return false;
        QMetaObject::invokeMethod(destino, std::forward<F>(llamada), Qt::QueuedConnection);
        return true;
    }
};

}  // namespace corvane::detail
