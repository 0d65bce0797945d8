/*
 * Writes the demo console profile and plays a scenario's script on a loop. After empieza starts
 * the position timer for moving units, it polls every 200 ms until a console is connected and then
 * starts round one. Each round restarts reloj_ and arms the single-shot pasos_ timer for the next
 * step's mark, or for the end of the cycle, which starts the next round. A private call moves
 * through the phases Ofrecida, Hablando and Colgando on the shared llamada_ state, driven by its
 * timer and by queued network messages, and fin_llamada always returns it to Ninguna.
 */
#include "guion.h"

#include <QDateTime>
#include <algorithm>
#include <cmath>
#include <system_error>

#include "core/ajustes/config.h"
#include "platform/sistema.h"

namespace corvane::sim {

void escribe_perfil_demo(const std::filesystem::path& carpeta, const PerfilDemo& perfil,
                         const std::vector<Usuario>& usuarios, int puerto) {
    auto u = std::find_if(usuarios.begin(), usuarios.end(),
                          [&](const Usuario& x) { return x.usuario == perfil.usuario; });
    if (u == usuarios.end())
        throw std::runtime_error("el usuario " + perfil.usuario +
                                 " del perfil de demostración no está en --usuarios");
    Config cfg(carpeta);
    Perfil p;
    p.gssis = perfil.gssis;
    p.callsign = perfil.callsign;
    // The demo's groups and callsign are only defaults: an existing profile with the same name
    // replaces the whole struct, and the last match wins.
    for (const Perfil& viejo : cfg.perfiles)
        if (viejo.nombre == perfil.nombre) p = viejo;
    p.nombre = perfil.nombre;
    // The name, server, port, TLS flag and credentials are always overwritten, even on a profile
    // that already existed.
    p.servidor = "127.0.0.1";
    p.puerto = puerto;
    p.tls = false;
    p.usuario = u->usuario;
    p.password = u->password;
    // Saves through the store: the file only ever holds the protected form.
    cfg.upsert(p);
}

Reproductor::Reproductor(Red& red, RelayGrupos& relay, Guion guion, Opciones opciones, Emisor eventos,
                         Aviso aviso, QObject* parent)
    : QObject(parent),
      red_(red),
      relay_(relay),
      guion_(std::move(guion)),
      opciones_(std::move(opciones)),
      eventos_(std::move(eventos)),
      aviso_(std::move(aviso)) {
    pasos_.setSingleShot(true);
    pasos_.setTimerType(Qt::PreciseTimer);
    connect(&pasos_, &QTimer::timeout, this, [this] {
        if (siguiente_ < guion_.pasos.size()) {
            const PasoGuion& p = guion_.pasos[siguiente_++];
            // A step plays only on rounds where (ronda_ - 1) is a multiple of cada; with cada 3
            // that is rounds 1, 4 and 7. Once the last step has run, the next timeout falls on the
            // cycle mark and starts a new round.
            if ((ronda_ - 1) % p.cada == 0) ejecuta(p);
            programa();
        } else {
            ronda();
        }
    });
    connect(&gps_, &QTimer::timeout, this, [this] { mueve(); });
    llamada_.reloj.setSingleShot(true);
    // One timer serves two phases: in Ofrecida it is the ring limit, and in Colgando it is the
    // pause before hanging up; in Hablando it is stopped.
    connect(&llamada_.reloj, &QTimer::timeout, this, [this] {
        if (llamada_.fase == Fase::Ofrecida)
            fin_llamada("sin_respuesta");
        else if (llamada_.fase == Fase::Colgando)
            fin_llamada("unidad");
    });
    red_.pon_receptor_simuladas([this](int64_t issi, const Json& m) {
        // Never inside the network's handling: it may be mid-change.
        QMetaObject::invokeMethod(
            this, [this, issi, m] { recibe(issi, m); }, Qt::QueuedConnection);
    });
}

Reproductor::~Reproductor() {
    // Clearing the receiver stops the network from queueing further calls into this object.
    red_.pon_receptor_simuladas({});
}

int Reproductor::ms(double segundos) const {
    // With 2.5 s and acelerar 10, this gives 250 ms. The clamp to the range 1 ms to 24 h keeps a
    // zero or negative wait on the timer and stops the int from overflowing.
    return static_cast<int>(std::clamp(std::lround(segundos * 1000.0 / opciones_.acelerar), 1L, 86400000L));
}

void Reproductor::ev(Json e) const {
    if (eventos_) eventos_(e);
}

void Reproductor::empieza() {
    // Only units with speed and a track move. The stored pointers refer into
    // red_.escenario().unidades, so that vector must not be resized while the player lives.
    for (const UnidadSimulada& u : red_.escenario().unidades)
        if (u.velocidad > 0 && !u.traza.empty()) moviles_.push_back({&u, marcha_inicial(u)});
    // The units start driving at once, even before any console has connected.
    if (!moviles_.empty()) gps_.start(ms(guion_.paso_gps));
    if (guion_.pasos.empty()) return;
    // The first round waits for a console, so whoever connects first (after
    // reading the legal notice, perhaps) sees the script from its start.
    connect(&espera_consola_, &QTimer::timeout, this, [this] {
        if (red_.issis().empty()) return;
        espera_consola_.stop();
        ronda();
    });
    espera_consola_.start(200);
}

void Reproductor::ronda() {
    ++ronda_;
    ev(Json{{"evento", "guion"}, {"paso", "ronda"}, {"n", ronda_}});
    siguiente_ = 0;
    reloj_.start();
    programa();
}

// One timer for the whole round: each step is aimed at its own mark from the
// round's start, so late steps do not push the later ones back.
void Reproductor::programa() {
    // Every mark is counted from the round's start. With steps at 5 s and 12 s, the second step is
    // aimed at 12000 minus elapsed, and a late timer fires it at once (max 0).
    const int64_t hasta =
        siguiente_ < guion_.pasos.size() ? ms(guion_.pasos[siguiente_].en) : ms(guion_.ciclo);
    pasos_.start(static_cast<int>(std::max<int64_t>(0, hasta - reloj_.elapsed())));
}

void Reproductor::omitido(const PasoGuion& p, const std::string& motivo) {
    // The order of this table must match the order of PasoGuion::Tipo.
    static const char* const NOMBRES[] = {"hablar", "sds", "llamada", "emergencia"};
    ev(Json{{"evento", "guion"},
            {"paso", NOMBRES[static_cast<int>(p.tipo)]},
            {"issi", p.issi},
            {"omitido", motivo}});
}

void Reproductor::ejecuta(const PasoGuion& p) {
    switch (p.tipo) {
        case PasoGuion::Tipo::Hablar:
            return hablar(p);
        case PasoGuion::Tipo::Sds: {
            Json destinos = Json::array();
            sds(p.issi, p.texto, destinos);
            // sds fills destinos with one entry per connected console, so an empty array means
            // nobody received the message.
            if (destinos.empty()) return omitido(p, "no hay consolas conectadas");
            return ev(Json{{"evento", "guion"}, {"paso", "sds"}, {"issi", p.issi}, {"destinos", destinos}});
        }
        case PasoGuion::Tipo::Llamada:
            return llamada(p);
        case PasoGuion::Tipo::Emergencia:
            return emergencia(p);
    }
}

std::string Reproductor::voz(const std::string& frase, std::vector<QByteArray>& tramas) {
    if (auto it = voces_.find(frase); it != voces_.end()) {
        // On a cache hit, the frames are copied out, so the file is not read again and the warning
        // is not printed again.
        tramas = it->second;
        return {};
    }
    const std::filesystem::path wav = opciones_.voces / platform::ruta_de_utf8(frase + ".wav");
    std::string e = relay_.codificador().codifica_wav(wav, tramas);
    if (!e.empty()) {
        if (aviso_)
            aviso_("aviso: sin voz para la frase \"" + frase + "\" (" + e +
                   "); la unidad emite un tono. Las voces se generan al compilar con espeak-ng");
        // The tone's frames are cached under the phrase too, so each missing file is reported only
        // once.
        e = relay_.codificador().codifica(tono_sustituto(), tramas);
        if (!e.empty()) return e;
    }
    voces_[frase] = tramas;
    return {};
}

void Reproductor::hablar(const PasoGuion& p) {
    std::vector<QByteArray> tramas;
    std::string e = voz(p.frase, tramas);
    // The relay returns an error text when it cannot play the talk, and the step is then reported
    // as skipped.
    if (e.empty()) e = relay_.hablar(p.issi, p.gssi, std::move(tramas), false);
    if (!e.empty()) omitido(p, e);
}

// A private SDS from the unit to every console.
void Reproductor::sds(int64_t issi, const std::string& texto, Json& destinos) {
    for (int64_t c : red_.issis()) {
        // The unit sends one separate private SDS to each connected console ISSI.
        red_.de_simulada(issi, Json{{"t", "sds"}, {"dest", c}, {"text", texto}, {"group", false}});
        destinos.push_back(c);
    }
}

void Reproductor::emergencia(const PasoGuion& p) {
    Json alarma{{"t", "emergency"}, {"on", true}};
    if (p.gssi > 0) alarma["tg"] = p.gssi;
    red_.de_simulada(p.issi, alarma);
    // What a console reacts to is an SDS from its emergency ISSI.
    Json destinos = Json::array();
    if (!p.texto.empty()) sds(p.issi, p.texto, destinos);
    ev(Json{{"evento", "guion"},
            {"paso", "emergencia"},
            {"issi", p.issi},
            {"gssi", p.gssi},
            {"on", true},
            {"destinos", destinos}});
    if (!p.frase.empty()) hablar(p);
    const int64_t issi = p.issi, gssi = p.gssi;
    // The ISSI and group are captured by value because p belongs to the script. Each emergency
    // schedules its own clear after its duracion, whatever steps follow.
    QTimer::singleShot(ms(p.duracion), this, [this, issi, gssi] {
        red_.de_simulada(issi, Json{{"t", "emergency"}, {"on", false}});
        ev(Json{{"evento", "guion"}, {"paso", "emergencia"}, {"issi", issi}, {"gssi", gssi}, {"on", false}});
    });
}

void Reproductor::llamada(const PasoGuion& p) {
    // Only one scripted call can run at a time.
    if (llamada_.fase != Fase::Ninguna)
        return omitido(p, "la unidad " + std::to_string(llamada_.issi) + " ya está en una llamada");
    int64_t consola = 0;
    // The call goes to the first connected console that is not already in a call.
    for (int64_t c : red_.issis())
        if (!red_.en_llamada(c)) {
            consola = c;
            break;
        }
    if (consola == 0) return omitido(p, "no hay ninguna consola libre");
    std::vector<QByteArray> tramas;
    // The speech is coded before any state changes, so a failure leaves the phase at Ninguna.
    if (std::string e = voz(p.frase, tramas); !e.empty()) return omitido(p, e);

    llamada_.fase = Fase::Ofrecida;
    llamada_.issi = p.issi;
    llamada_.consola = consola;
    llamada_.half = p.half;
    llamada_.pausa = p.pausa;
    llamada_.tramas = std::move(tramas);
    llamada_.reloj.start(ms(p.espera));
    ev(Json{{"evento", "guion"},
            {"paso", "llamada"},
            {"issi", p.issi},
            {"consola", consola},
            {"half", p.half},
            {"fase", "ofrecida"}});
    red_.de_simulada(p.issi, Json{{"t", "call-start"}, {"issi", consola}, {"half", p.half}});
}

// What the network sends to a unit of the script: only its call needs an answer.
void Reproductor::recibe(int64_t issi, const Json& m) {
    if (llamada_.fase == Fase::Ninguna || issi != llamada_.issi || m.value("t", "") != "call") return;
    const std::string estado = m.value("state", "");
    // A connected message counts only while the call is ringing, so a repeated one does nothing.
    if (estado == "connected" && llamada_.fase == Fase::Ofrecida) {
        llamada_.reloj.stop();
        llamada_.fase = Fase::Hablando;
        ev(Json{{"evento", "guion"},
                {"paso", "llamada"},
                {"issi", llamada_.issi},
                {"consola", llamada_.consola},
                {"fase", "contestada"}});
        habla_en_llamada();
    } else if (estado == "ended") {
        // An ended or error message closes the call in any phase.
        fin_llamada("consola");
    } else if (estado == "error") {
        fin_llamada("error", m.value("error", ""));
    }
}

void Reproductor::habla_en_llamada() {
    const int64_t issi = llamada_.issi;
    // In half duplex the unit keys PTT for the length of its speech.
    if (llamada_.half) red_.de_simulada(issi, Json{{"t", "ptt"}, {"on", true}});
    // The Locucion sends each frame through voz_simulada. When it finishes, it releases PTT, moves
    // to Colgando and arms the pause, whose expiry hangs up with "unidad".
    llamada_.locucion = std::make_unique<Locucion>(
        llamada_.tramas, false, [this, issi](const QByteArray& t) { red_.voz_simulada(issi, t); },
        [this, issi] {
            if (llamada_.half) red_.de_simulada(issi, Json{{"t", "ptt"}, {"on", false}});
            llamada_.fase = Fase::Colgando;
            llamada_.reloj.start(ms(llamada_.pausa));
        });
    llamada_.locucion->empieza();
}

// Ends the script's call: `por` "unidad" (it said its piece), "sin_respuesta"
// (nobody answered), "consola" (the console hung up or went) or "error".
void Reproductor::fin_llamada(const std::string& por, const std::string& detalle) {
    // Calling this more than once is harmless: a second call finds the phase already at Ninguna.
    if (llamada_.fase == Fase::Ninguna) return;
    llamada_.reloj.stop();
    size_t tramas = 0;
    if (llamada_.locucion) {
        // The number of frames actually sent is read before stopping, so the end event reports how
        // far the speech got.
        tramas = llamada_.locucion->enviadas();
        llamada_.locucion->para();
        // This may run inside the speech's own timer.
        llamada_.locucion.release()->deleteLater();
    }
    // The network still holds the call unless the other side ended it.
    if (por == "unidad" || por == "sin_respuesta")
        red_.de_simulada(llamada_.issi, Json{{"t", "call-hangup"}});
    Json e{{"evento", "guion"}, {"paso", "llamada"}, {"issi", llamada_.issi}, {"consola", llamada_.consola},
           {"fase", "fin"},     {"por", por},        {"tramas", tramas}};
    if (!detalle.empty()) e["error"] = detalle;
    // Clearing the state here lets the next call step proceed.
    llamada_.fase = Fase::Ninguna;
    llamada_.tramas.clear();
    ev(std::move(e));
}

void Reproductor::mueve() {
    const int64_t ahora = QDateTime::currentSecsSinceEpoch();
    for (Movil& m : moviles_) {
        // Each tick advances paso_gps seconds of driving, while the timer runs every paso_gps /
        // acelerar. With 10 s and acelerar 5, the units cover 10 s of road every 2 s, but their
        // timestamps use the wall clock.
        m.marcha = avanza(*m.unidad, m.marcha, guion_.paso_gps);
        red_.posicion(m.unidad->issi, punto_de(*m.unidad, m.marcha, ahora));
    }
}

}  // namespace corvane::sim
