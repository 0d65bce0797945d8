#pragma once

#include <QString>

#include "core/comun/json_util.h"

namespace corvane::detail {

// A value received from the server, shown as text: a text as itself, null as
// nothing, anything else in its JSON form.
inline QString texto_json(const Json& v) {
    if (v.is_string()) return QString::fromStdString(v.get<std::string>());
    if (v.is_null()) return {};
    return QString::fromStdString(v.dump(-1, ' ', false, Json::error_handler_t::replace));
}

}  // namespace corvane::detail
