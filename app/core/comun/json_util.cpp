/*
 * Provides JSON helpers over nlohmann's ordered_json. Outside text gets a character scan for depth
 * before parsing, so deep nesting is refused before any recursion. The lenient readers choose an
 * integer, real or text by the value's type, and share de_real for floats and the numbers module
 * for text. The writers differ in their dump settings: escaped ASCII with hand-built separators
 * for the wire, indentation for the file, and raw UTF-8 for display.
 */
#include "core/comun/json_util.h"

#include <cmath>
#include <limits>

#include "core/comun/numeros.h"

namespace corvane {

namespace {

// The fraction is cut toward zero: 3.9 gives 3, -2.7 gives -2 and 1e19 gives nothing. Exactly
// -2^63 passes.
std::optional<int64_t> de_real(double d) {
    if (!std::isfinite(d)) return std::nullopt;
    d = std::trunc(d);
    // 2^63 is exactly representable; anything at or beyond it does not fit.
    if (d >= 9223372036854775808.0 || d < -9223372036854775808.0) return std::nullopt;
    return static_cast<int64_t>(d);
}

// The separators are written here because dump with indent -1 writes bare commas and colons. Keys
// and scalars are each dumped with ensure_ascii and replacement of invalid UTF-8. The recursion
// goes one call per nesting level.
void escribe(const Json& v, std::string& out) {
    switch (v.type()) {
        case Json::value_t::object: {
            out += '{';
            bool primero = true;
            for (const auto& [k, x] : v.items()) {
                if (!primero) out += ", ";
                primero = false;
                out += Json(k).dump(-1, ' ', true, Json::error_handler_t::replace);
                out += ": ";
                escribe(x, out);
            }
            out += '}';
            break;
        }
        case Json::value_t::array: {
            out += '[';
            bool primero = true;
            for (const auto& x : v) {
                if (!primero) out += ", ";
                primero = false;
                escribe(x, out);
            }
            out += ']';
            break;
        }
        default:
            out += v.dump(-1, ' ', true, Json::error_handler_t::replace);
    }
}

}  // namespace

// A scan, not a parse. Brackets inside strings are skipped, escapes are tracked so \" stays
// inside, and a stray closer never takes the level below zero. {"a":"[["} gives 1 and [[{}]] gives
// 3. The scan stops once the depth passes tope, so the result is at most tope + 1.
int profundidad_json(std::string_view texto, int tope) {
    int nivel = 0, maximo = 0;
    bool en_texto = false, escape = false;
    for (char c : texto) {
        if (en_texto) {
            if (escape)
                escape = false;
            else if (c == '\\')
                escape = true;
            else if (c == '"')
                en_texto = false;
            continue;
        }
        switch (c) {
            case '"':
                en_texto = true;
                break;
            case '[':
            case '{':
                if (++nivel > maximo) {
                    maximo = nivel;
                    if (maximo > tope) return maximo;
                }
                break;
            case ']':
            case '}':
                if (nivel > 0) --nivel;
                break;
            default:
                break;
        }
    }
    return maximo;
}

Json lee_json(std::string_view texto) {
    // With exceptions off, malformed text also gives the discarded value, which callers test with
    // is_discarded.
    if (profundidad_json(texto) > PROFUNDIDAD_MAX) return Json(Json::value_t::discarded);
    return Json::parse(texto.begin(), texto.end(), nullptr, /*allow_exceptions=*/false);
}

bool es_verdadero(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null:
            return false;
        case Json::value_t::boolean:
            return v.get<bool>();
        case Json::value_t::number_integer:
            return v.get<int64_t>() != 0;
        case Json::value_t::number_unsigned:
            return v.get<uint64_t>() != 0;
        case Json::value_t::number_float:
            return v.get<double>() != 0.0;
        case Json::value_t::string:
            return !v.get_ref<const std::string&>().empty();
        case Json::value_t::array:
        case Json::value_t::object:
            return !v.empty();
        default:
            return true;
    }
}

std::optional<int64_t> como_entero(const Json& v) {
    switch (v.type()) {
        case Json::value_t::number_integer:
            return v.get<int64_t>();
        case Json::value_t::number_unsigned: {
            uint64_t u = v.get<uint64_t>();
            if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
            return static_cast<int64_t>(u);
        }
        case Json::value_t::number_float:
            return de_real(v.get<double>());
        // Text goes through lee_entero, so "3.5" gives nothing while the number 3.5 gives 3.
        case Json::value_t::string:
            return lee_entero(v.get_ref<const std::string&>());
        default:
            return std::nullopt;
    }
}

int64_t entero_o(const Json& v, int64_t defecto) {
    // Falsy scalars give 0 before any conversion. Arrays and objects, even empty ones, go on and
    // end at defecto. For example, "" and 0.0 give 0, "0" reads as 0, and true and "abc" give
    // defecto.
    if (!es_verdadero(v) && !v.is_array() && !v.is_object()) return 0;
    if (auto n = como_entero(v)) return *n;
    return defecto;
}

double real_o(const Json& v, double defecto) {
    if (v.is_number()) {
        double d = v.get<double>();
        return std::isfinite(d) ? d : defecto;
    }
    // Text from the server or the settings file has a decimal point whatever
    // the desktop's locale.
    if (v.is_string()) return lee_real(v.get_ref<const std::string&>()).value_or(defecto);
    return defecto;
}

std::string texto_o(const Json& v, const std::string& defecto) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_number_integer() || v.is_number_unsigned()) return v.dump();
    if (v.is_number_float()) {
        double d = v.get<double>();
        // A whole float that fits in int64 is written without a fraction, so 3.0 gives "3" where
        // dump would write "3.0". Values such as 2.5 and 1e300 keep dump's form.
        if (auto n = de_real(d); n && static_cast<double>(*n) == d) return std::to_string(*n);
        return v.dump();
    }
    return defecto;
}

std::string texto_recibido(const Json& v) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_null()) return {};
    return v.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string a_cable(const Json& v) {
    std::string out;
    escribe(v, out);
    return out;
}

std::string a_archivo(const Json& v) {
    return v.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::string utf8_saneado(std::string_view bytes) {
    // Round trip through the JSON writer's replacing UTF-8 check.
    std::string s = Json(std::string(bytes)).dump(-1, ' ', false, Json::error_handler_t::replace);
    return Json::parse(s).get<std::string>();
}

}  // namespace corvane
