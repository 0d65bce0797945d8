/*
 * Converts the signalling records to and from their JSON forms and applies the callsign rule.
 * Writing puts absent optionals as null and whole-number times as integers. Reading starts from a
 * default record and replaces only the fields present with a usable type, so a value that is not
 * an object gives the defaults unchanged.
 */
#include "core/senalizacion/registros.h"

#include <cmath>

namespace corvane {

namespace {

Json opcional(const std::optional<std::string>& s) {
    return s ? Json(*s) : Json(nullptr);
}

std::optional<std::string> texto_opcional(const Json& j, const char* clave) {
    auto it = j.find(clave);
    // A callsign or file path that is a number or any other non-text type reads as absent; it is
    // not converted.
    if (it == j.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

bool booleano(const Json& j, const char* clave, bool defecto) {
    auto it = j.find(clave);
    // Only a JSON boolean counts: 1 or "true" give the default.
    return (it != j.end() && it->is_boolean()) ? it->get<bool>() : defecto;
}

int64_t entero(const Json& j, const char* clave) {
    auto it = j.find(clave);
    return it == j.end() ? 0 : como_entero(*it).value_or(0);
}

double real(const Json& j, const char* clave) {
    auto it = j.find(clave);
    return it == j.end() ? 0.0 : real_o(*it, 0.0);
}

// Milliseconds are whole numbers nearly always; write them without a fraction.
Json numero(double d) {
    // Below 9e15 every whole double is an exact integer (2^53 is about 9.007e15), so the cast
    // loses nothing: 1700000000123.0 is written as an integer, 1.5 and NaN stay doubles.
    if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) < 9.0e15) return static_cast<int64_t>(d);
    return d;
}

}  // namespace

std::optional<std::string> _cs(int64_t identidad, const Json& callsign) {
    // The announcements' identity is named the same whatever callsign came with it.
    if (identidad == ANUNCIOS_ISSI) return "ANUNCIOS";
    std::string s = texto_o(callsign);
    if (s.empty() || s == "null") return std::nullopt;
    if (s.size() > MAX_CALLSIGN) {
        size_t n = MAX_CALLSIGN;
        // Not in the middle of a character: back to the first byte of one.
        while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
        s.resize(n);
    }
    return s;
}

Json a_json(const Recepcion& r) {
    Json j = Json::object();
    j["gssi"] = r.gssi;
    j["source"] = r.source;
    j["callsign"] = opcional(r.callsign);
    j["name"] = r.name;
    j["flag"] = r.flag;
    j["archivo"] = opcional(r.archivo);
    return j;
}

Json a_json(const Escuchado& e) {
    // The heard record's JSON is the reception's fields plus seconds and ts.
    Json j = a_json(static_cast<const Recepcion&>(e));
    j["seconds"] = e.seconds;
    j["ts"] = e.ts;
    return j;
}

Json a_json(const RegistroSds& s) {
    Json j = Json::object();
    j["in"] = s.in;
    j["issi"] = s.issi;
    j["callsign"] = opcional(s.callsign);
    j["text"] = s.text;
    j["group"] = s.group;
    j["ts"] = numero(s.ts);
    j["ok"] = s.ok;
    return j;
}

Json a_json(const Llamada& l) {
    Json j = Json::object();
    // An empty call gives {} with no fields; floor is left out when unknown rather than written as
    // null.
    if (l.vacia()) return j;
    j["activa"] = l.activa;
    j["conectada"] = l.conectada;
    j["entrante"] = l.entrante;
    j["half"] = l.half;
    j["issi"] = l.issi;
    j["callsign"] = opcional(l.callsign);
    j["fase"] = l.fase;
    if (l.floor) j["floor"] = *l.floor;
    return j;
}

Recepcion recepcion_de(const Json& j) {
    Recepcion r;
    if (!j.is_object()) return r;
    r.gssi = entero(j, "gssi");
    r.source = entero(j, "source");
    r.callsign = texto_opcional(j, "callsign");
    // name and flag keep whatever JSON was stored, null when missing.
    r.name = j.value("name", Json());
    r.flag = j.value("flag", Json());
    r.archivo = texto_opcional(j, "archivo");
    return r;
}

Escuchado escuchado_de(const Json& j) {
    Escuchado e;
    // The base fields are set first even for a non-object, which then returns with seconds 1 and
    // ts 0.
    static_cast<Recepcion&>(e) = recepcion_de(j);
    if (!j.is_object()) return e;
    e.seconds = entero(j, "seconds");
    e.ts = real(j, "ts");
    return e;
}

RegistroSds sds_de(const Json& j) {
    RegistroSds s;
    if (!j.is_object()) return s;
    s.in = booleano(j, "in", false);
    s.issi = entero(j, "issi");
    s.callsign = texto_opcional(j, "callsign");
    s.text = texto_opcional(j, "text").value_or("");
    s.group = booleano(j, "group", false);
    s.ts = real(j, "ts");
    // ok defaults to true, so a line without it reads as a successful message.
    s.ok = booleano(j, "ok", true);
    return s;
}

}  // namespace corvane
