#include "net/buzon.h"

#include <QMetaObject>
#include <QObject>

namespace corvane::detail {

void Buzon::cierra() {
    std::lock_guard lock(mutex);
    destino = nullptr;
}

bool Buzon::entrega(std::function<void()> llamada) {
    // Held while posting, so that the object cannot start to die before the
    // call is queued (its death then drops the call).
    std::lock_guard lock(mutex);
    if (!destino) return false;
    QMetaObject::invokeMethod(destino, std::move(llamada), Qt::QueuedConnection);
    return true;
}

}  // namespace corvane::detail
