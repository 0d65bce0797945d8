// The console's forms and choices: the SDS form, private calls, views and
// panel, profiles and the recorder mode.

#include <algorithm>

#include "core/consola/consola.h"

namespace corvane {

// ---------------------------------------------------------------- SDS

void Consola::_sds_tipo(bool grupo) {
    sds_grupo = grupo;
    vista_.redibuja();
}

void Consola::_sds_servicio(const std::string& plantilla) {
    v_sds_dest = std::to_string(SERVICIO_SDS);
    sds_grupo = false;
    v_sds_texto = plantilla;
    vista_.redibuja();
}

void Consola::_envia_sds() {
    const auto dest = lee_numero(recorta(v_sds_dest));
    const std::string texto = recorta(v_sds_texto);
    if (!dest || texto.empty()) return;
    if (!cli.conectado()) {
        vista_.informa("SDS", "Hay que estar conectado.");
        return;
    }
    cli.send_sds(*dest, texto, sds_grupo);
    v_sds_texto.clear();
    vista_.campos_cambiados();
}

void Consola::_abre_mensaje(size_t i) {
    const auto lista = cli.sds();
    if (!lista || i >= lista->size()) return;
    vista_.popup_sds((*lista)[i], false, 0);
}

void Consola::_ver_sds() {
    if (vista == Vista::sds) return;
    vista = Vista::sds;
    vista_.redibuja();
}

void Consola::_responder_sds(const RegistroSds& m) {
    vista = Vista::sds;
    v_sds_dest = m.issi != 0 ? std::to_string(m.issi) : "";
    sds_grupo = m.group && !m.in;
    vista_.redibuja();
}

int Consola::sds_sin_leer() const {
    const auto lista = cli.sds();
    if (!lista) return 0;
    const size_t n = std::min<size_t>(lista->size(), 20);
    return static_cast<int>(std::count_if(lista->begin(), lista->begin() + static_cast<std::ptrdiff_t>(n),
                                          [](const RegistroSds& m) { return m.in; }));
}

// ---------------------------------------------------------------- private calls

void Consola::_priv_modo(bool half) {
    priv_half = half;
    vista_.redibuja();
}

void Consola::_priv_llamar() {
    if (auto issi = lee_numero(recorta(v_priv_issi))) cli.call_start(*issi, priv_half);
}

void Consola::_priv_contestar() {
    _timbre(false);
    // Answered, a full-duplex call opens the microphone at once.
    corta_repeticion();
    cli.call_answer();
}

void Consola::_priv_colgar() {
    _timbre(false);
    cli.call_hangup();
    _volver_a_radio();
}

void Consola::_priv_floor(bool on) {
    if (on) corta_repeticion();
    mandos.priv_floor(on);
    vista_.pinta_estado();
}

void Consola::_volver_a_radio(int espera) {
    vista_.programa(espera, [this, marca = v_priv_issi] { _volver_a_radio_ya(marca); });
}

void Consola::_volver_a_radio_ya(const std::string& marca) {
    if (vista != Vista::privada || cli.llamada().activa || v_priv_issi != marca) return;
    vista = Vista::radio;
    vista_.redibuja();
}

// ---------------------------------------------------------------- views and panel

void Consola::_cambia_vista(Vista v) {
    vista = vista == v ? Vista::radio : v;
    vista_.redibuja();
}

void Consola::_toggle_unidades() {
    panel = panel == Panel::registro ? Panel::unidades : Panel::registro;
    vista = Vista::radio;
    vista_.redibuja();
}

void Consola::_toggle_logo() {
    vista = vista == Vista::logo ? Vista::radio : Vista::logo;
    vista_.redibuja();
}

// ---------------------------------------------------------------- profiles and recorder

void Consola::_elige_perfil(const std::string& nombre) {
    guarda_ajustes([&] { cfg.seleccionar(nombre); });
    primer_gssi_como_sel();
    _suelta_hang();
    const std::string e = cli.estado();
    if (e == CONNECTED || e == CONNECTING) {
        mandos.disconnect();
        vista_.programa(RECONECTA_MS, [this] { conectar(); });
    }
    vista_.pinta_estado();
}

void Consola::_borrar_perfil(const std::string& nombre) {
    if (!vista_.pregunta("Borrar perfil", "¿Borrar el perfil «" + nombre + "»?")) return;
    const std::string e = cli.estado();
    if (e == CONNECTED || e == CONNECTING) mandos.disconnect();
    guarda_ajustes([&] { cfg.borrar(nombre); });
    primer_gssi_como_sel();
    _suelta_hang();
    vista_.pinta_estado();
}

void Consola::editar_perfil(bool nuevo) {
    // Editing never reconnects: a changed group list applies at the next connection.
    if (vista_.dialogo_perfil(false, nuevo)) vista_.redibuja();
}

void Consola::_set_grabar(const std::string& modo, const std::optional<std::vector<int64_t>>& gssis) {
    cfg.audio.pon(ajuste::GRABAR_MODO, modo);
    cfg.audio.pon(ajuste::GRABAR, modo != "off");
    if (gssis) cfg.audio.pon(ajuste::GRABAR_GSSIS, *gssis);
    guarda_ajustes();
    vista_.pinta_estado();
}

}  // namespace corvane
