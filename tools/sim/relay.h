#pragma once

// Group voice of the simulated network. One talker per talkgroup: a console's
// group push-to-talk takes the group when it is free and opens a reception
// ("rx" on with source, callsign, name, flag) at every other console that
// monitors the group and is not in a private call; its speech frames go to
// those listeners as they come (one binary message in, the same message out),
// and its release, or its session's end, closes the reception ("rx" off with
// the group). A push-to-talk on a group someone else holds is refused (the
// "tx" answer carries on false) and its frames are dropped.
//
// Scripted traffic: `hablar` makes any unit talk on a group from a WAV file,
// converted to 8 kHz mono, coded with the codec library the console would
// load (the same search) and sent at the pace of speech, one frame every
// 30 ms (or two frames in one 36-byte message every 60 ms), between an "rx"
// on and an "rx" off, so that a console that listens hears it.

#include <QObject>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "locucion.h"
#include "red.h"
#include "servidor.h"

namespace corvane::sim {

class RelayGrupos : public QObject, public RelayVoz {
public:
    RelayGrupos(Red& red, Emisor eventos, QObject* parent = nullptr);
    ~RelayGrupos() override;

    bool ptt_grupo(Red& red, int64_t issi, int64_t gssi, bool on) override;
    void trama(Red& red, int64_t issi, const QByteArray& datos) override;
    void consola_fuera(Red& red, int64_t issi) override;

    // Starts unit `issi` talking on `gssi` from the WAV file. Returns an
    // error text (Spanish), empty when the talk started. Prints
    // {"evento":"hablar","issi","gssi","tramas","oyentes"} at its start and
    // {"evento":"hablar_fin","issi","gssi","tramas"} when it has ended.
    std::string hablar(int64_t issi, int64_t gssi, const std::filesystem::path& wav, bool pares);
    // The same with frames already coded.
    std::string hablar(int64_t issi, int64_t gssi, std::vector<QByteArray> tramas, bool pares);

    // The codec of the scripted talks, for other speech of simulated units.
    Codificador& codificador() { return codificador_; }

    // The unit holding the group; 0 when it is free.
    int64_t hablante(int64_t gssi) const;

private:
    struct Charla {
        int64_t issi = 0;
        int64_t gssi = 0;
        std::vector<int64_t> oyentes;
        std::unique_ptr<Locucion> locucion;  // scripted talks only
    };

    void abre(Charla& c);
    void cierra(int64_t gssi);
    // An error text when `issi` cannot talk on `gssi` now.
    std::string libre(int64_t issi, int64_t gssi) const;

    Red& red_;
    Emisor eventos_;
    std::map<int64_t, std::unique_ptr<Charla>> charlas_;  // by talkgroup
    Codificador codificador_;
};

}  // namespace corvane::sim
