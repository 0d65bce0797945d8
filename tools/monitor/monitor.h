#pragma once

// The headless front-end's logic: the client's events written as JSON lines,
// the commands read as JSON lines, and the console's reactions that need no
// window (the catalogue load and the own position on every connection).
// Everything runs on the thread of the Qt event loop; main.cpp adds the
// options, the input reader and the timer.
//
// Output, one JSON object per line:
//   stdout  {"evento": KIND, "dato": PAYLOAD} for every client event, in
//           order; {"estado": {...}} for the command "estado";
//           {"conservacion": {...}} when old recordings were removed
//   stderr  {"error": TEXT} and, for a refused command, "cmd": NAME;
//           {"aviso": TEXT} for what needs no answer
//
// Every finished reception and every SDS is also a line of the daily call
// log beside the recordings (core/voz/registro_diario.h), written as its event
// is drained.
//
// Commands live in one table (`ordenes`); a new one is a new row. A handler
// reads every member through Miembros first, which throws OrdenInvalida with
// the reason, so a bad command changes nothing.

#include <functional>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <QObject>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>

#include "core/ajustes/config.h"
#include "core/sonido/wave_headless.h"
#include "core/voz/anotador_diario.h"
#include "core/voz/registro_diario.h"
#include "net/dispatch_client.h"
#include "platform/wave.h"

namespace corvane::monitor {

// Largest TETRA identity (24 bits); 0 means none.
inline constexpr int64_t SSI_MAX = 16777215;
inline constexpr int64_t SCAN_HANG_MAX = 3600;

class OrdenInvalida : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The members of one command, read strictly: a member the command does not
// know, a missing required one or one of the wrong type or range throws
// OrdenInvalida with a Spanish text.
class Miembros {
public:
    Miembros(const Json& orden, std::initializer_list<const char*> conocidos);

    int64_t entero(const char* clave, int64_t min, int64_t max) const;
    std::optional<int64_t> entero_opcional(const char* clave, int64_t min, int64_t max) const;
    bool booleano(const char* clave) const;
    bool booleano(const char* clave, bool defecto) const;
    double real(const char* clave, double min, double max) const;
    std::string texto(const char* clave) const;
    std::optional<std::string> texto_opcional(const char* clave) const;
    std::vector<int64_t> enteros(const char* clave, int64_t min, int64_t max) const;

private:
    const Json& valor(const char* clave) const;
    const Json& orden_;
};

class Monitor {
public:
    using Linea = std::function<void(const std::string&)>;

    struct Orden {
        const char* nombre;
        const char* ejemplo;  // for --help
        const char* ayuda;    // for --help, one line
        std::function<void(Monitor&, const Json&)> ejecuta;
    };
    // The command table.
    static const std::vector<Orden>& ordenes();
    // The commands as --help lists them.
    static std::string ayuda_ordenes();

    // `salida` and `errores` take one line each, without the line break.
    Monitor(Config& cfg, DispatchClient& cliente, Linea salida, Linea errores);

    ~Monitor();

    // The monitor's sound, given to the client before it connects: the
    // system's speaker, or the paced null output (`sin_altavoz`), so that
    // speech is still decoded, metered and recorded without a sound card;
    // the system's microphone, or a WAV file while a "ptt" or "floor" with
    // "wav" holds it. `sistema` is the system's sound API.
    void prepara_audio(bool sin_altavoz,
                       std::shared_ptr<platform::WaveBackend> sistema = platform::wave_backend());

    // "ptt" (group `tg`) or "floor" (the half-duplex call) on: with a file,
    // the file is what is said, and the push-to-talk is released by itself
    // once the whole file has gone out. Throws OrdenInvalida with the reason
    // when the transmission does not start.
    void habla(bool floor, int64_t tg, const std::optional<std::filesystem::path>& wav, bool forzar);
    // "ptt" or "floor" off.
    void calla(bool floor);

    // Connects with the selected profile, monitoring all of its groups.
    // False, with a message on `errores`, when the profile is incomplete.
    bool conectar();
    void desconectar();

    // Handles one input line. False when the monitor is to end ("salir").
    bool ejecuta(std::string_view linea);

    // Writes every queued client event and applies the reactions to them.
    void drena_eventos();

    // The client's public state as the command "estado" prints it.
    Json estado() const;
    // Writes the pending events, then {"estado": estado()}.
    void imprime_estado();

    // The day folder the line of the reception in progress will be written
    // to, as far as the drained events tell; empty when none (any thread).
    std::string dia_pendiente() const;

    // "salir": ejecuta returns false from now on.
    void pide_fin() { fin_ = true; }

    // A refusal or failure on `errores`; `orden` names the command when known.
    void error(const std::string& texto, const std::string& orden = {});

    Config& cfg() { return cfg_; }
    DispatchClient& cliente() { return cli_; }

    // The client must be connected for commands that only send; otherwise
    // throws OrdenInvalida with the console's own text.
    void exige_conexion() const;

    struct Microfono;

private:
    void al_conectar();
    void fin_de_archivo(uint64_t serie, bool floor);
    // The daily call log's share of an event.
    void anota(std::string_view tipo, const DatoEvento& dato);

    Config& cfg_;
    DispatchClient& cli_;
    Linea salida_, errores_;
    bool fin_ = false;

    // Where the end of a file is handed over, from the capture thread, to
    // the thread of this object.
    QObject contexto_;
    std::shared_ptr<Microfono> micro_;
    // Every push-to-talk gets a number; the end of a file releases only the
    // one it belongs to.
    uint64_t serie_ = 0;

    RegistroDiario registro_;
    // The events followed as the console follows them: a reception that
    // ends without a heard record (the connection's end) still gets its line.
    LineasDiario lineas_;
    // Its day folder, for the retention worker.
    mutable std::mutex pendiente_mutex_;
    std::string dia_pendiente_;
};

// Why the selected profile cannot be used to connect (Spanish), or nothing
// when it is complete.
std::optional<std::string> falta_perfil(const Config& cfg);

// A password written into config.json by hand is read as written. When a
// stored profile holds one in clear and every password can be protected,
// the settings are saved (all passwords protected) and the names of those
// profiles returned; nothing is saved when protection fails, since the
// monitor has no way to ask for a password again. Throws what guardar throws.
std::vector<std::string> protege_claves_en_claro(Config& cfg);

// An event's payload as the monitor writes it: records carry every field,
// so a call record that exists gets `floor` null when it has none.
Json dato_completo(std::string_view tipo, Json dato);

}  // namespace corvane::monitor
