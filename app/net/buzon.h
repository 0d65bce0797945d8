#pragma once

// A result's way back to an object on its own thread that may be gone by
// then: the worker queues a call on the object, the object empties the box
// before it goes, so a result that arrives later is dropped.

#include <functional>
#include <mutex>

class QObject;

namespace corvane::detail {

struct Buzon {
    std::mutex mutex;
    QObject* destino = nullptr;  // set and cleared on destino's thread

    // Empties the box; from here no result reaches `destino`.
    void cierra();
    // From any thread: queues `llamada` to run on destino's thread, unless
    // the box is empty. False when it was.
    bool entrega(std::function<void()> llamada);
};

}  // namespace corvane::detail
