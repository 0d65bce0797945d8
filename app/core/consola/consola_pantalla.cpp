// What the radio's screen shows, as plain values: the views draw them.

#include <string>

#include "core/consola/consola.h"

namespace corvane {

namespace {

std::string texto_fase(const std::string& fase) {
    if (fase == "calling") return "Llamando…";
    if (fase == "incoming") return "LLAMADA ENTRANTE";
    if (fase == "ringing") return "Dando tono…";
    if (fase == "connected") return "En conversación";
    return fase;
}

}  // namespace

LineaActividad Consola::actividad() {
    LineaActividad r;
    r.texto = "Sin actividad";
    if (const auto& e = emergencia_vigente()) {
        r.estado = Actividad::emergencia;
        r.issi = e->issi;
        r.nombre = nombre_issi(e->issi, std::nullopt);
        r.texto = "⚠ EMERGENCIA — " + (e->texto.empty() ? std::string("alarma") : e->texto);
    } else if (cli.tx_activo.load()) {
        r.estado = Actividad::transmite;
        r.issi = cli.issi.load();
        if (auto p = cfg.actual()) r.nombre = p->callsign;
        r.texto = "Transmitiendo";
    } else if (const auto rx = cli.rx()) {
        r.estado = Actividad::recibe;
        r.issi = rx->source;
        r.nombre = nombre_issi(rx->source, rx->callsign);
        r.texto = "Recibiendo";
    } else if (const Llamada ll = cli.llamada(); ll.activa) {
        r.estado = Actividad::privada;
        r.texto = "Llamada privada " + (ll.callsign ? *ll.callsign : std::to_string(ll.issi));
    }
    return r;
}

BarraHablar Consola::barra_radio() const {
    if (cli.tx_activo.load()) return {RolBarra::hablando, "● TRANSMITIENDO"};
    if (cli.rx()) return {RolBarra::ocupada, "🔒 RECIBIENDO — espera"};
    if (!cli.conectado()) return {RolBarra::apagada, "SIN CONEXIÓN"};
    std::string t = momentaneo() ? "PULSA PARA HABLAR" : "TOCA PARA HABLAR";
    if (const int vk = hook.vk; vk != 0) t += " (" + nombre_tecla(vk) + ")";
    return {RolBarra::libre, t};
}

std::optional<AvisoTot> Consola::tot() const {
    const int64_t restante = cli.tx_restante.load();
    if (!cli.tx_activo.load() || restante <= 0) return std::nullopt;
    return AvisoTot{restante, restante <= 10};
}

LineaLlamada Consola::llamada_en_pantalla() const {
    LineaLlamada r;
    r.texto = "Sin llamada";
    const Llamada ll = cli.llamada();
    if (!ll.activa) return r;
    r.issi = ll.issi;
    r.nombre = nombre_issi(ll.issi, ll.callsign);
    r.texto = texto_fase(ll.fase) + " · " + (ll.half ? "HDX" : "FDX");
    r.fase = ll.conectada ? FaseLlamada::conectada : ll.entrante ? FaseLlamada::entrante : FaseLlamada::saliente;
    return r;
}

BarraHablar Consola::barra_privada() const {
    const Llamada ll = cli.llamada();
    if (ll.activa && ll.floor.value_or(false)) return {RolBarra::hablando, "● HABLANDO"};
    if (ll.activa && ll.conectada && ll.half) return {RolBarra::libre, "MANTÉN PARA HABLAR"};
    return {RolBarra::apagada, "MANTÉN PARA HABLAR (solo en HDX)"};
}

}  // namespace corvane
