/*
 * Keeps at most one talk per talkgroup in charlas_, keyed by GSSI. A talk comes from a console's
 * push-to-talk or from a scripted `hablar`. abre fixes its listeners and sends "rx" on; cierra
 * removes it, sends "rx" off and, for scripted talks, disposes of the Locucion. Console frames
 * reach listeners through trama, while a scripted talk's Locucion sends its own frames and calls
 * cierra when it finishes.
 */
#include "relay.h"

namespace corvane::sim {

RelayGrupos::RelayGrupos(Red& red, Emisor eventos, QObject* parent)
    : QObject(parent), red_(red), eventos_(std::move(eventos)) {}

RelayGrupos::~RelayGrupos() = default;

int64_t RelayGrupos::hablante(int64_t gssi) const {
    auto it = charlas_.find(gssi);
    return it == charlas_.end() ? 0 : it->second->issi;
}

void RelayGrupos::abre(Charla& c) {
    // Listeners are taken once, at opening: consoles in a private call are left out, and consoles
    // that start monitoring later are not added.
    for (int64_t o : red_.oyentes(c.gssi, c.issi))
        if (!red_.en_llamada(o)) c.oyentes.push_back(o);
    const Json rx{{"t", "rx"},
                  {"on", true},
                  {"gssi", c.gssi},
                  {"source", c.issi},
                  {"callsign", red_.callsign(c.issi)},
                  {"name", red_.nombre(c.issi)},
                  {"flag", red_.flag(c.issi)}};
    for (int64_t o : c.oyentes) red_.envia(o, rx);
}

void RelayGrupos::cierra(int64_t gssi) {
    auto it = charlas_.find(gssi);
    if (it == charlas_.end()) return;
    // The talk leaves the map before anything is sent, so hablante already reports the group free.
    std::unique_ptr<Charla> c = std::move(it->second);
    charlas_.erase(it);
    const Json fin{{"t", "rx"}, {"on", false}, {"gssi", c->gssi}, {"source", c->issi}};
    for (int64_t o : c->oyentes) red_.envia(o, fin);
    if (!c->locucion) return;
    if (eventos_)
        eventos_(Json{{"evento", "hablar_fin"},
                      {"issi", c->issi},
                      {"gssi", c->gssi},
                      {"tramas", c->locucion->enviadas()}});
    // This may run inside the talk's own timer.
    c->locucion->para();
    // deleteLater puts the destruction off until control is back in the event loop, so the
    // Locucion whose callback may be running is not freed under it.
    c->locucion.release()->deleteLater();
}

bool RelayGrupos::ptt_grupo(Red&, int64_t issi, int64_t gssi, bool on) {
    if (!on) {
        if (hablante(gssi) == issi) cierra(gssi);
        // A release always answers false; a release from a unit not holding the group changes
        // nothing.
        return false;
    }
    if (gssi <= 0) return false;
    const int64_t quien = hablante(gssi);
    if (quien == issi) return true;
    if (quien != 0) return false;
    // One group at a time per talker.
    for (auto it = charlas_.begin(); it != charlas_.end(); ++it) {
        // Only console talks are closed. If 1001 holds group 10 and presses on a free group 20,
        // group 10 gets "rx" off and group 20 opens.
        if (it->second->issi == issi && !it->second->locucion) {
            cierra(it->first);
            break;
        }
    }
    auto c = std::make_unique<Charla>();
    c->issi = issi;
    c->gssi = gssi;
    abre(*c);
    charlas_[gssi] = std::move(c);
    return true;
}

void RelayGrupos::trama(Red&, int64_t issi, const QByteArray& datos) {
    for (const auto& [gssi, c] : charlas_) {
        // Scripted talks are skipped because their frames come from the Locucion. Frames from a
        // talker with no console talk are dropped.
        if (c->issi != issi || c->locucion) continue;
        for (int64_t o : c->oyentes) red_.envia_binario(o, datos);
        return;
    }
}

void RelayGrupos::consola_fuera(Red&, int64_t issi) {
    std::vector<int64_t> suyas;
    for (auto& [gssi, c] : charlas_) {
        // The departing unit's own console talks close; every other talk just stops sending to it.
        if (c->issi == issi && !c->locucion)
            suyas.push_back(gssi);
        else
            std::erase(c->oyentes, issi);
    }
    for (int64_t g : suyas) cierra(g);
}

std::string RelayGrupos::hablar(int64_t issi, int64_t gssi, const std::filesystem::path& wav, bool pares) {
    // The group is checked before the WAV is coded, so a busy group costs no coding.
    if (std::string e = libre(issi, gssi); !e.empty()) return e;
    std::vector<QByteArray> tramas;
    if (std::string e = codificador_.codifica_wav(wav, tramas); !e.empty()) return e;
    return hablar(issi, gssi, std::move(tramas), pares);
}

std::string RelayGrupos::libre(int64_t issi, int64_t gssi) const {
    if (issi <= 0 || gssi <= 0) return "\"issi\" y \"gssi\" deben ser positivos";
    if (int64_t quien = hablante(gssi); quien != 0)
        return "el grupo " + std::to_string(gssi) + " está ocupado por " + std::to_string(quien);
    return {};
}

std::string RelayGrupos::hablar(int64_t issi, int64_t gssi, std::vector<QByteArray> tramas, bool pares) {
    if (std::string e = libre(issi, gssi); !e.empty()) return e;
    auto c = std::make_unique<Charla>();
    c->issi = issi;
    c->gssi = gssi;
    abre(*c);
    if (eventos_)
        eventos_(Json{{"evento", "hablar"},
                      {"issi", issi},
                      {"gssi", gssi},
                      {"tramas", tramas.size()},
                      {"oyentes", c->oyentes}});
    Charla& charla = *c;
    c->locucion = std::make_unique<Locucion>(
        std::move(tramas), pares,
        [this, &charla](const QByteArray& msg) {
            for (int64_t o : charla.oyentes) red_.envia_binario(o, msg);
        },
        [this, gssi] { cierra(gssi); });
    Locucion& l = *c->locucion;
    charlas_[gssi] = std::move(c);
    // Starting only after storing means a talk that ends at once is found by cierra.
    l.empieza();
    return {};
}

}  // namespace corvane::sim
