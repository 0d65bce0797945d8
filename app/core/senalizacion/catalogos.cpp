/*
 * Reads the server's two name catalogues from raw JSON bodies into lists of id and name. Both
 * readers parse without exceptions, return an empty list for a body of the wrong shape, and skip
 * each element whose id or name cannot be read, keeping the answer's order for the rest.
 */
#include "core/senalizacion/catalogos.h"

#include <optional>

#include "core/comun/json_util.h"

namespace corvane {

namespace {

// With exceptions off, a malformed body comes back as a discarded value, which is neither an
// object nor an array, so both readers return nothing for it.
Json analiza(std::string_view cuerpo) {
    return Json::parse(cuerpo.begin(), cuerpo.end(), nullptr, /*allow_exceptions=*/false);
}

// Text as the catalogues publish it: text as is, a number in decimal, missing
// or null as empty; other types are unreadable.
std::optional<std::string> texto_de(const Json& obj, const char* clave) {
    // A missing or null name gives an engaged empty string, not nullopt: lee_talkgroups keeps such
    // an entry, while lee_directorio treats empty as absent and tries the next field.
    auto it = obj.find(clave);
    if (it == obj.end() || it->is_null()) return std::string();
    if (it->is_string() || it->is_number()) return texto_o(*it);
    return std::nullopt;
}

std::optional<int64_t> entero_de(const Json& obj, const char* clave) {
    auto it = obj.find(clave);
    // A missing id is nullopt and skips the element; a present one is whatever como_entero makes
    // of it.
    if (it == obj.end()) return std::nullopt;
    return como_entero(*it);
}

}  // namespace

std::vector<NombreCatalogo> lee_talkgroups(std::string_view cuerpo) {
    Json j = analiza(cuerpo);
    if (!j.is_object()) return {};
    auto entradas = j.find("entries");
    if (entradas == j.end() || !entradas->is_array()) return {};
    std::vector<NombreCatalogo> r;
    for (const auto& e : *entradas) {
        if (!e.is_object()) continue;
        auto id = entero_de(e, "id");
        auto nombre = texto_de(e, "name");
        // Only this element is dropped: an id that does not convert, or a name that is an object,
        // array or boolean.
        if (!id || !nombre) continue;
        r.push_back({*id, std::move(*nombre)});
    }
    return r;
}

std::vector<NombreCatalogo> lee_directorio(std::string_view cuerpo) {
    Json j = analiza(cuerpo);
    if (!j.is_array()) return {};
    std::vector<NombreCatalogo> r;
    for (const auto& e : j) {
        if (!e.is_object()) continue;
        auto issi = entero_de(e, "issi");
        auto n = texto_de(e, "callsign");
        if (!issi || !n) continue;
        // Only an empty callsign falls back to `name`; a callsign that is not text already gave
        // nullopt and the element was skipped without trying `name`.
        if (n->empty()) n = texto_de(e, "name");
        if (!n || n->empty()) continue;
        r.push_back({*issi, std::move(*n)});
    }
    return r;
}

}  // namespace corvane
