/*
 * Builds the outgoing signalling messages as JSON objects and reads members of incoming ones. Each
 * builder starts from an object holding only `t` and adds its members in the order the header
 * lists. The readers look a member up by name and turn a missing one into 0, false, empty text or
 * null; only lee_identidad throws, for a value that cannot be an identity.
 */
#include "core/senalizacion/mensajes.h"

namespace corvane {

namespace mensaje {

namespace {

Json de_tipo(const char* t) {
    Json j = Json::object();
    // `t` is inserted first, so it is the first member of every message.
    j["t"] = t;
    return j;
}

}  // namespace

Json monitor(const std::vector<int64_t>& tgs) {
    Json j = de_tipo("monitor");
    j["tgs"] = tgs;
    return j;
}

Json scan_hang(int64_t segundos) {
    Json j = de_tipo("scan-hang");
    j["seconds"] = segundos;
    return j;
}

Json ptt(bool on, int64_t tg) {
    Json j = de_tipo("ptt");
    j["on"] = on;
    j["tg"] = tg;
    return j;
}

Json ptt_floor(bool on) {
    Json j = de_tipo("ptt");
    j["on"] = on;
    // Same type as ptt(); it differs only by having no `tg` member.
    return j;
}

Json sds(int64_t dest, const std::string& texto, bool grupo) {
    Json j = de_tipo("sds");
    j["dest"] = dest;
    j["text"] = texto;
    j["group"] = grupo;
    return j;
}

Json gps(double lat, double lon, int64_t vel, int64_t rumbo) {
    Json j = de_tipo("gps");
    j["lat"] = lat;
    j["lon"] = lon;
    j["speed"] = vel;
    j["heading"] = rumbo;
    j["hasFix"] = true;
    return j;
}

Json gps_ip() {
    Json j = de_tipo("gps");
    j["ipFallback"] = true;
    return j;
}

Json emergencia_on(int64_t tg, std::optional<double> lat, std::optional<double> lon) {
    Json j = de_tipo("emergency");
    j["on"] = true;
    // A group of 0 is left out rather than sent as 0.
    if (tg != 0) j["tg"] = tg;
    // One coordinate alone is dropped together with hasFix: the message then carries no position.
    if (lat && lon) {
        j["lat"] = *lat;
        j["lon"] = *lon;
        j["hasFix"] = true;
    }
    return j;
}

Json emergencia_off() {
    Json j = de_tipo("emergency");
    j["on"] = false;
    return j;
}

Json call_start(int64_t issi, bool half) {
    Json j = de_tipo("call-start");
    j["issi"] = issi;
    j["half"] = half;
    return j;
}

Json call_answer() {
    return de_tipo("call-answer");
}

Json call_hangup() {
    return de_tipo("call-hangup");
}

}  // namespace mensaje

int64_t lee_identidad(const Json& msg, const char* clave) {
    auto it = msg.find(clave);
    if (it == msg.end()) return 0;
    const Json& v = *it;
    // Null and false read as no identity; true is neither number nor text and so reaches the
    // throw.
    if (v.is_null() || (v.is_boolean() && !v.get<bool>())) return 0;
    // Empty text is 0; non-empty text goes to como_entero, and text it refuses, such as "abc",
    // throws.
    if (v.is_string() && v.get_ref<const std::string&>().empty()) return 0;
    if (v.is_number() || v.is_string()) {
        if (auto n = como_entero(v)) return *n;
    }
    // Reached for arrays, objects, true, and for numbers or text that como_entero cannot convert.
    throw MensajeIlegible(std::string("mensaje ilegible: \"") + clave + "\" no es una identidad");
}

bool lee_bool(const Json& msg, const char* clave) {
    auto it = msg.find(clave);
    return it != msg.end() && es_verdadero(*it);
}

std::string lee_texto(const Json& msg, const char* clave) {
    auto it = msg.find(clave);
    return it == msg.end() ? std::string() : texto_o(*it);
}

Json lee_valor(const Json& msg, const char* clave) {
    auto it = msg.find(clave);
    return it == msg.end() ? Json() : *it;
}

}  // namespace corvane
