#pragma once

// JSON helpers shared by the settings store and the signalling: the ordered
// JSON type, the lenient readers of stored values and the wire form of
// outgoing messages.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace corvane {

// Member order is part of both the settings file and the wire format.
using Json = nlohmann::ordered_json;

// Deepest nesting of arrays and objects accepted in JSON from outside (a
// message, an answer, the settings file). Copying or writing a JSON value
// recurses once per level, so a text nested much deeper would exhaust the
// stack of the thread that reads it.
inline constexpr int PROFUNDIDAD_MAX = 128;

// Nesting depth of a JSON text (strings skipped); stops counting past `tope`.
int profundidad_json(std::string_view texto, int tope = PROFUNDIDAD_MAX);

// Parses JSON from outside; a discarded value when the text is not JSON or
// is nested deeper than PROFUNDIDAD_MAX.
Json lee_json(std::string_view texto);

// Truth value of a stored value: false, 0, empty text, empty array/object and
// null are false; anything else is true.
bool es_verdadero(const Json& v);

// Whole number from a number (fraction cut off) or a text holding a whole
// number (blanks around it allowed); nothing otherwise. Booleans are not
// numbers here.
std::optional<int64_t> como_entero(const Json& v);

// The settings readers' rule: null, false, 0 and empty text give 0; other
// unreadable values give `defecto`.
int64_t entero_o(const Json& v, int64_t defecto = 0);

// A real from a number or a numeric text; `defecto` otherwise.
double real_o(const Json& v, double defecto);

// Text as stored; numbers in decimal; null and other types give `defecto`.
std::string texto_o(const Json& v, const std::string& defecto = "");

// A value received from outside, shown as text: a text as itself, null as
// nothing, anything else in its JSON form (invalid UTF-8 replaced).
std::string texto_recibido(const Json& v);

// Outgoing signalling form: one blank after every comma and colon, members in
// insertion order, everything outside ASCII as \u escapes (surrogate pairs
// beyond the BMP). Invalid UTF-8 is replaced by U+FFFD.
std::string a_cable(const Json& v);

// Settings-file form: indentation 2, non-ASCII written as itself.
std::string a_archivo(const Json& v);

// Reads UTF-8 text leniently: invalid sequences become U+FFFD.
std::string utf8_saneado(std::string_view bytes);

}  // namespace corvane
