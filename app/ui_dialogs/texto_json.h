#pragma once

#include <QString>

#include "core/comun/json_util.h"

namespace corvane::detail {

// A value received from the server, shown as text (texto_recibido).
inline QString texto_json(const Json& v) {
    return QString::fromStdString(texto_recibido(v));
}

}  // namespace corvane::detail
