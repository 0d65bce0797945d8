#pragma once

// The settings store: config.json in the data folder, with the connection
// profiles, the settings table (kept under "audio"), the user's names for
// talkgroups and units, and the main window's geometry.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ajustes/claves.h"
#include "core/comun/json_util.h"

namespace corvane {

// Connection profile. Members of a stored profile beyond the eight named
// ones live in `extra` and are written back after them.
struct Perfil {
    std::string nombre = "Principal";
    std::string servidor = "localhost";
    int64_t puerto = 3003;
    bool tls = true;
    std::string usuario;
    std::string password;  // clear text in memory, protected in the file
    // The stored form of a password that cannot be opened here (a settings
    // file from another PC or user account): written back as it is while
    // `password` stays empty, so that the password still opens where it was
    // saved. Typing a password replaces it.
    std::string clave_guardada;
    std::string gssis;  // "214, 21469" — see gssi_list
    std::string callsign;
    Json extra = Json::object();

    bool operator==(const Perfil&) const = default;
};

// Defaults of a profile record.
const Perfil& PERFIL_DEF();

// Defaults of the settings table, in file order (26 keys): the defaults of
// ajuste::TABLA.
const Json& AUDIO_DEF();

// The settings table. Owned by the user-interface thread; other threads read
// single keys while it changes, so every access takes the table's lock.
class TablaAjustes {
public:
    TablaAjustes();

    // A stored value as it is; null when missing.
    Json get(std::string_view clave) const;
    void set(std::string_view clave, Json valor);
    bool contiene(std::string_view clave) const;
    Json copia() const;
    void reemplazar(Json tabla);

    // Typed readers: a missing key gives its default, and so does a stored
    // value of the wrong type. Booleans take the stored value's truth value;
    // whole numbers cut a fraction off and read numeric text, and with
    // `vacio_es_cero` null, false and empty text read as 0.
    bool lee(const Clave<bool>& clave) const;
    int64_t lee(const Clave<int64_t>& clave) const;
    double lee(const Clave<double>& clave) const;
    std::string lee(const ClaveTexto& clave) const;
    // Only a number is a position; anything else reads as none.
    std::optional<double> lee(const ClaveReal& clave) const;
    // Nothing when the stored list is not a list of whole numbers: a damaged
    // list counts as no list at all.
    std::optional<std::vector<int64_t>> lee(const ClaveLista& clave) const;

    void pon(const Clave<bool>& clave, bool valor);
    void pon(const Clave<int64_t>& clave, int64_t valor);
    void pon(const Clave<double>& clave, double valor);
    void pon(const ClaveTexto& clave, std::string_view valor);
    void pon(const ClaveReal& clave, std::optional<double> valor);
    void pon(const ClaveLista& clave, const std::vector<int64_t>& valor);

    // "off", "todo" or "seleccion": grabar_modo when it is non-empty text,
    // otherwise "todo" when grabar is true, else "off".
    std::string modo_grabacion() const;

private:
    mutable std::mutex mutex_;
    Json tabla_;
};

class Config {
public:
    // Uses the program's data folder (APPDIR).
    Config();
    // Uses another data folder (tests, the headless monitor's --datos).
    explicit Config(std::filesystem::path carpeta);

    std::vector<Perfil> perfiles;
    std::string seleccion;
    TablaAjustes audio;
    Json tg_names = Json::object();
    Json issi_names = Json::object();
    Json ventana = Json::object();

    void cargar();
    // Throws std::runtime_error (Spanish text) when the file cannot be written;
    // the old config.json then stays intact.
    void guardar();

    bool configurado() const;
    std::optional<Perfil> actual() const;
    void upsert(const Perfil& perfil, const std::string& nombre_viejo = "");
    void borrar(const std::string& nombre);
    void seleccionar(const std::string& nombre);

    std::string nombre_tg(const Json& gssi) const;
    std::string nombre_issi(const Json& issi) const;

    const std::filesystem::path& carpeta() const { return carpeta_; }
    std::filesystem::path config_path() const { return carpeta_ / "config.json"; }
    std::filesystem::path rec_dir() const { return carpeta_ / "grabaciones"; }

private:
    std::filesystem::path carpeta_;
};

// Normalising a stored or edited profile (defaults, port, tls, gssis).
Perfil normaliza_perfil(const Json& stored);
Json perfil_a_json(const Perfil& p);

std::string proteger(const std::string& texto);
std::string desproteger(const std::string& valor);

std::vector<int64_t> gssi_list(const Perfil& perfil);
std::string http_base(const Perfil& perfil);
std::string ws_base(const Perfil& perfil);

// Data folder, fixed once per process: "datos" beside the executable in
// portable mode, else Corvane under APPDATA (or the platform's user data
// folder; see docs/desarrollo.md).
const std::filesystem::path& APPDIR();
// The rule behind APPDIR, for a given executable, APPDATA value and user data folder.
std::filesystem::path calcula_appdir(const std::filesystem::path& ejecutable,
                                     const std::optional<std::string>& appdata,
                                     const std::filesystem::path& datos_usuario);
std::filesystem::path CONFIG_PATH();
std::filesystem::path REC_DIR();

}  // namespace corvane
