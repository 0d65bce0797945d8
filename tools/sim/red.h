#pragma once

// The simulated network behind the session WebSockets: who is connected, what
// each console listens to, SDS routing, private calls with their floor,
// emergencies and reported positions. It knows nothing of sockets: each console
// is reached through a Canal, and the transport feeds in what arrives.
//
// Messages (JSON text, member `t` names the type):
//   console -> network: monitor {tgs}, scan-hang {seconds}, sds {dest, text, group},
//     ptt {on, tg} (group) / ptt {on} (floor of a half-duplex call),
//     call-start {issi, half}, call-answer, call-hangup,
//     emergency {on, tg?, lat?, lon?, hasFix?}, gps {lat, lon, speed, heading, hasFix} / gps {ipFallback}
//   network -> console: hello {issi}, state {groups, units}, sds (dir "in" / "out"),
//     call {state: calling|ringing|incoming|connected|floor|ended|error},
//     rx {on, gssi, source, ...}, tx {on}, gps-ack {ok, lat?, lon?}, emergency-ack {on},
//     emergency {on, issi, callsign, tg} (another unit's alarm)
// Binary messages are coded speech frames: inside a connected private call they
// go to the other end (in half duplex only from the floor holder); all others
// are handed to the group voice relay (relay.h).
//
// A simulated unit has no session, but a script may act for it (Red::de_simulada):
// it sends SDS, places a private call to a console and talks in it, hangs up,
// raises an emergency, exactly as a console would. What the network sends to
// it goes to the script's receiver (pon_receptor_simuladas).

#include <QByteArray>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "datos.h"

namespace corvane::sim {

class Canal {
public:
    virtual ~Canal() = default;
    virtual void envia_texto(const std::string& texto) = 0;
    virtual void envia_binario(const QByteArray& datos) = 0;
    // Ends the connection normally (WebSocket close); the transport reports
    // the end later through Red::cierra.
    virtual void cierra(const std::string& motivo) = 0;
};

class Red;

// Where group voice is carried. The network answers the group push-to-talk
// with "tx" on the relay's word and hands it every speech frame sent outside a
// private call; a relay sends "rx" and frames to the group's listeners
// (Red::oyentes, Red::envia, Red::envia_binario).
class RelayVoz {
public:
    virtual ~RelayVoz() = default;
    // Returns whether the talker holds the group (the `on` of the "tx" answer).
    virtual bool ptt_grupo(Red& red, int64_t issi, int64_t gssi, bool on) = 0;
    virtual void trama(Red& red, int64_t issi, const QByteArray& datos) = 0;
    // The console's session ended (a transmission in progress ends with it).
    virtual void consola_fuera(Red& red, int64_t issi) = 0;
};

class Red {
public:
    Red(std::vector<Usuario> usuarios, Escenario escenario, std::optional<Coordenada> posicion_ip);

    // Without a relay a group push-to-talk is granted and its frames dropped.
    void pon_relay(RelayVoz* relay) { relay_ = relay; }
    // Messages addressed to simulated units; dropped without a receiver. It is
    // called from inside the network's handling: it must not call back into it.
    using Receptor = std::function<void(int64_t issi, const Json& mensaje)>;
    void pon_receptor_simuladas(Receptor r) { receptor_ = std::move(r); }

    const Usuario* usuario(const std::string& nombre) const;

    // A console's WebSocket is open. A console already there with that ISSI
    // is dropped and its connection closed.
    void abre(Canal& canal, int64_t issi, const std::string& origen);
    // Its connection has ended (any cause). Unknown or replaced channels are ignored.
    void cierra(Canal& canal);
    void texto(Canal& canal, const std::string& texto);
    void binario(Canal& canal, const QByteArray& datos);

    // A simulated unit (one with no session) sends this message: "sds",
    // "call-start", "call-hangup", "ptt" (the floor of its call) or "emergency";
    // others are ignored. Returns false when `issi` is no simulated unit or has a session.
    bool de_simulada(int64_t issi, const Json& mensaje);
    // A speech frame of a simulated unit in its connected private call.
    void voz_simulada(int64_t issi, const QByteArray& datos);
    // A new position report of a unit.
    void posicion(int64_t issi, const PuntoGps& p) { guarda_posicion(issi, p); }
    const Escenario& escenario() const { return escenario_; }

    Canal* canal_de(int64_t issi) const;
    std::vector<int64_t> issis() const;
    // Consoles that monitor the group, in ISSI order, leaving out `excepto`.
    std::vector<int64_t> oyentes(int64_t gssi, int64_t excepto = 0) const;
    void envia(int64_t issi, const Json& mensaje);
    void envia_binario(int64_t issi, const QByteArray& datos);
    // A console with a private call, being set up or connected.
    bool en_llamada(int64_t issi) const { return llamadas_.count(issi) != 0; }
    // What the network knows of a unit (users first, then simulated units);
    // empty when nothing.
    std::string callsign(int64_t issi) const;
    std::string nombre(int64_t issi) const;
    std::string flag(int64_t issi) const;

    // Look-ups served over HTTP.
    Json catalogo(size_t limite) const;
    Json directorio() const;
    Json posiciones() const;
    // Null when the unit is unknown and has never reported.
    Json historial(int64_t issi, size_t limite) const;

private:
    struct Consola {
        Canal* canal = nullptr;
        const Usuario* usuario = nullptr;
        std::string origen;
        std::vector<int64_t> monitor;
        int64_t scan_hang = 0;
    };
    struct Llamada {
        int64_t llamante = 0;
        int64_t llamado = 0;
        bool half = false;
        bool conectada = false;
        int64_t turno = 0;  // who holds the floor of a half-duplex call
        int64_t otro(int64_t issi) const { return issi == llamante ? llamado : llamante; }
    };

    void quita(int64_t issi);
    void maneja(int64_t yo, const Json& m);
    void binario_de(int64_t yo, const QByteArray& datos);
    void difunde_estado();
    Json estado() const;
    bool es_simulada(int64_t issi) const;
    void guarda_posicion(int64_t issi, const PuntoGps& p);

    void monitor(int64_t yo, const Json& m);
    void sds(int64_t yo, const Json& m);
    void ptt(int64_t yo, const Json& m);
    void emergencia(int64_t yo, const Json& m);
    void gps(int64_t yo, const Json& m);
    void llama(int64_t yo, const Json& m);
    void contesta(int64_t yo);
    void cuelga(int64_t yo);
    void error_llamada(int64_t yo, int64_t otro, const std::string& texto);

    std::vector<Usuario> usuarios_;
    Escenario escenario_;
    std::optional<Coordenada> posicion_ip_;
    RelayVoz* relay_ = nullptr;
    std::map<int64_t, Consola> consolas_;
    std::map<const Canal*, int64_t> por_canal_;
    std::map<int64_t, std::shared_ptr<Llamada>> llamadas_;  // both ends point at the call
    std::map<int64_t, std::deque<PuntoGps>> posiciones_;
    std::map<int64_t, int64_t> emergencias_;  // who has raised an alarm, and on which group
    Receptor receptor_;
};

}  // namespace corvane::sim
