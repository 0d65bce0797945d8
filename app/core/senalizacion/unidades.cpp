/*
 * Reads the "units" list of a "state" message into Unidad records, one per entry and in order.
 * Each record holds the members converted to their types and, beside them, the same members in
 * text as received.
 */
#include "core/senalizacion/unidades.h"

#include "core/senalizacion/registros.h"

namespace corvane {

namespace {

// A missing key yields a static null value, so callers can test is_string or is_array on the
// result with no end check. The returned reference stays valid.
const Json& miembro(const Json& entrada, const char* clave) {
    static const Json nulo;
    const auto it = entrada.find(clave);
    return it == entrada.end() ? nulo : *it;
}

}  // namespace

Unidad unidad_de(const Json& entrada) {
    Unidad u;
    // Not an object: the record stays empty but still takes its row.
    if (!entrada.is_object()) return u;
    const Json& issi = miembro(entrada, "issi");
    const Json& callsign = miembro(entrada, "callsign");
    const Json& hotspot = miembro(entrada, "hotspot");
    u.issi = como_entero(issi).value_or(0);
    u.callsign = _cs(u.issi, callsign);
    u.name = texto_recibido(miembro(entrada, "name"));
    u.flag = texto_recibido(miembro(entrada, "flag"));
    if (hotspot.is_string()) u.hotspot = hotspot.get<std::string>();
    u.recibido.issi = texto_recibido(issi);
    u.recibido.callsign = texto_recibido(callsign);
    u.recibido.hotspot = texto_recibido(hotspot);
    if (const Json& grupos = miembro(entrada, "groups"); grupos.is_array()) {
        u.recibido.groups.reserve(grupos.size());
        // recibido.groups gets one item per entry, while groups keeps only whole numbers. So ["x",
        // 5] gives one group and two received texts, and the two lists' positions need not match.
        for (const Json& g : grupos) {
            if (auto n = como_entero(g)) u.groups.push_back(*n);
            u.recibido.groups.push_back(texto_recibido(g));
        }
    }
    return u;
}

std::vector<Unidad> unidades_de(const Json& estado) {
    std::vector<Unidad> r;
    if (!estado.is_object()) return r;
    const Json& lista = miembro(estado, "units");
    if (!lista.is_array()) return r;
    r.reserve(lista.size());
    for (const Json& entrada : lista) r.push_back(unidad_de(entrada));
    return r;
}

std::string origen(std::string_view hotspot) {
    // Units that connect through the companion mobile application.
    if (hotspot == "dimetraconnect") return "VessaroConnect";
    return std::string(hotspot);
}

}  // namespace corvane
