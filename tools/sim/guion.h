#pragma once

// A scenario that corvane-sim plays on a loop (--escenario): besides the
// talkgroups and units of a units file, the phrases the units say and a
// script of timed steps — a unit talks on a group, sends an SDS to the
// consoles, calls a console privately, raises an emergency — while the moving
// units drive on and report a new position every few seconds. Every wait can
// be shortened (--acelerar); speech keeps its pace. The first round starts
// when the first console connects; the units drive from the start.
//
// The player lives on the simulator's event-loop thread, like the network it
// acts on. It reaches the network only through what a unit could do
// (Red::de_simulada, Red::voz_simulada, the relay's scripted talks) and hears
// back through the network's receiver for simulated units, one queued call
// per message, so it never runs inside the network's own handling.

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "datos.h"
#include "locucion.h"
#include "red.h"
#include "relay.h"
#include "servidor.h"

namespace corvane::sim {

// Writes the demo profile into config.json of the console's data folder
// `carpeta` (made when missing), pointing at this simulator on 127.0.0.1:`puerto`,
// with the user's password from `usuarios`, and selects it. The settings
// store writes the password protected. Other profiles and settings stay; an
// existing profile of that name keeps its groups and callsign. Throws
// std::runtime_error (Spanish) when the user is unknown or the file cannot be written.
void escribe_perfil_demo(const std::filesystem::path& carpeta, const PerfilDemo& perfil,
                         const std::vector<Usuario>& usuarios, int puerto);

class Reproductor : public QObject {
public:
    struct Opciones {
        std::filesystem::path voces;  // <frase>.wav for each phrase
        double acelerar = 1;          // every wait divided by this
    };
    using Aviso = std::function<void(const std::string&)>;

    // Prints its steps through `eventos` ({"evento":"guion","paso":…});
    // missing speech files are reported once each through `aviso`.
    Reproductor(Red& red, RelayGrupos& relay, Guion guion, Opciones opciones, Emisor eventos, Aviso aviso,
                QObject* parent = nullptr);
    ~Reproductor() override;

    void empieza();

private:
    struct Movil {
        const UnidadSimulada* unidad;
        Marcha marcha;
    };
    enum class Fase { Ninguna, Ofrecida, Hablando, Colgando };
    // The private call a unit of the script is making.
    struct Llamada {
        Fase fase = Fase::Ninguna;
        int64_t issi = 0;
        int64_t consola = 0;
        bool half = false;
        double pausa = 0;
        std::vector<QByteArray> tramas;
        std::unique_ptr<Locucion> locucion;
        QTimer reloj;  // the ring's limit, then the pause before hanging up
    };

    int ms(double segundos) const;
    void ronda();
    void programa();
    void ejecuta(const PasoGuion& p);
    void hablar(const PasoGuion& p);
    void sds(int64_t issi, const std::string& texto, Json& destinos);
    void llamada(const PasoGuion& p);
    void emergencia(const PasoGuion& p);
    void mueve();
    void recibe(int64_t issi, const Json& m);
    void habla_en_llamada();
    void fin_llamada(const std::string& por, const std::string& detalle = {});
    // The frames of a phrase (a tone when its file is missing); an error text
    // when not even the tone can be coded.
    std::string voz(const std::string& frase, std::vector<QByteArray>& tramas);
    void omitido(const PasoGuion& p, const std::string& motivo);
    void ev(Json e) const;

    Red& red_;
    RelayGrupos& relay_;
    Guion guion_;
    Opciones opciones_;
    Emisor eventos_;
    Aviso aviso_;
    std::vector<Movil> moviles_;
    std::map<std::string, std::vector<QByteArray>> voces_;
    QTimer pasos_;
    QTimer gps_;
    QTimer espera_consola_;
    QElapsedTimer reloj_;
    int ronda_ = 0;
    size_t siguiente_ = 0;
    Llamada llamada_;
};

}  // namespace corvane::sim
