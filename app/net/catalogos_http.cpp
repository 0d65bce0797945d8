/*
 * lanza hands corre to Peticiones on a thread of its own, and corre fetches and parses each
 * catalogue without the lock. Only the merge and the event reach the client, through con_destino,
 * under the mutex that suelta takes to clear the pointer.
 */
#include "net/catalogos_http.h"

#include <map>

#include "core/senalizacion/catalogos.h"
#include "core/senalizacion/senalizacion.h"

namespace corvane::detail {

namespace {

std::map<int64_t, std::string> como_mapa(std::vector<NombreCatalogo> nombres) {
    std::map<int64_t, std::string> m;
    // In answer order, so a repeated id keeps its last name.
    for (auto& n : nombres) m[n.id] = std::move(n.nombre);
    return m;
}

// A view without a copy: it stays valid only while `b` lives, which covers each parse in corre.
std::string_view vista(const QByteArray& b) {
    return std::string_view(b.constData(), size_t(b.size()));
}

}  // namespace

Cargas::Cargas(Senalizacion& destino) : destino_(&destino) {}

void Cargas::lanza(const std::shared_ptr<Cargas>& cargas, Peticion peticion) {
    {
        std::lock_guard lock(cargas->mutex_);
        // After suelta no new load starts.
        if (!cargas->destino_) return;
    }
    OpcionesGet op;
    op.tls = peticion.tls;
    op.verificar = peticion.verificar;
    op.autoridades = std::move(peticion.autoridades);
    op.limite_ms = peticion.limite_ms;
    op.cuerpo_max = CUERPO_MAX;
    // No thread to be had: like any other failed load, nothing is loaded.
    Peticiones::lanza(
        cargas->peticiones_, "catalogos", std::move(op),
        [cargas, base = std::move(peticion.base)](const Peticiones::Get& get) { cargas->corre(get, base); });
}

void Cargas::suelta(std::chrono::milliseconds espera) {
    {
        std::lock_guard lock(mutex_);
        // Cleared before the requests are aborted, so a load that finishes in between finds no
        // client.
        destino_ = nullptr;
    }
    peticiones_->cierra(espera);
}

int Cargas::activas() const {
    return peticiones_->activas();
}

void Cargas::con_destino(const std::function<void(Senalizacion&)>& accion) {
    std::lock_guard lock(mutex_);
    if (destino_) accion(*destino_);
}

void Cargas::corre(const Peticiones::Get& get, const std::string& base) {
    if (auto cuerpo = get(base + std::string(RUTA_TALKGROUPS))) {
        auto nombres = como_mapa(lee_talkgroups(vista(*cuerpo)));
        // The merge is the only step that holds the mutex.
        con_destino([&](Senalizacion& s) { s.agrega_tg_servidor(nombres); });
    }
    if (auto cuerpo = get(base + std::string(RUTA_DIRECTORIO))) {
        auto nombres = como_mapa(lee_directorio(vista(*cuerpo)));
        con_destino([&](Senalizacion& s) { s.agrega_issi_servidor(nombres); });
    }
    // Emitted even when both requests failed, with the counts of the names already known.
    con_destino([](Senalizacion& s) {
        s._ev(evento::CATALOGOS, Json::array({s.tg_servidor()->size(), s.issi_servidor()->size()}));
    });
}

}  // namespace corvane::detail
