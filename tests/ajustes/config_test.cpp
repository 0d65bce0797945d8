/*
 * Checks Config, the settings store kept as config.json in a data folder, together with the free
 * functions around it: profile normalisation, GSSI lists, base addresses, password protection and
 * the choice of data folder. Each fixture test gets a fresh TempDir and builds its Config on it,
 * so no test sees another's file. Damaged or foreign input must load as defaults without throwing,
 * and the next save must write a valid file. Many tests build a second Config on the same folder
 * to check what the first one wrote.
 */
#include "core/ajustes/config.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <tuple>
#include <type_traits>
#include <vector>

#include "platform/sistema.h"
#include "temp_dir.h"

using corvane::Config;
using corvane::Json;
using corvane::Perfil;
using corvane::test::TempDir;

namespace {

// Keeps the Linux password key of these tests away from the user's own.
class ConfigTest : public ::testing::Test {
protected:
    // SetUp runs before each test body, so every proteger and desproteger in the test already uses
    // the key folder under this test's own dir/xdg.
    void SetUp() override { corvane::test::pon_entorno("XDG_CONFIG_HOME", (dir / "xdg").string().c_str()); }

    // Reads the file from disk on every call, so each call sees the latest write by guardar or
    // upsert.
    Json archivo() const { return Json::parse(dir.read("config.json")); }

    TempDir dir;
};

// Server, user and password are all filled in, which is what configurado requires (see
// ConfiguradoNeedsServerUserAndPassword).
Perfil perfil(const std::string& nombre, const std::string& password = "clave") {
    Perfil p;
    p.nombre = nombre;
    p.servidor = "radio.example";
    p.usuario = "214001";
    p.password = password;
    return p;
}

}  // namespace

// Defaults come from AUDIO_DEF: 26 keys in table order, from mic_gain to emergencia_issi. ventana
// starts as an empty object, not null.
TEST_F(ConfigTest, WithoutFileEverythingTakesItsDefault) {
    Config c(dir.path());
    EXPECT_TRUE(c.perfiles.empty());
    EXPECT_EQ(c.seleccion, "");
    EXPECT_FALSE(c.actual());
    EXPECT_FALSE(c.configurado());
    Json tabla = c.audio.copia();
    EXPECT_EQ(tabla, corvane::AUDIO_DEF());
    ASSERT_EQ(tabla.size(), 26u);
    EXPECT_EQ(tabla.begin().key(), "mic_gain");
    EXPECT_EQ((--tabla.end()).key(), "emergencia_issi");
    EXPECT_EQ(c.audio.modo_grabacion(), "off");
    EXPECT_TRUE(c.ventana.is_object() && c.ventana.empty());
}

// One damaged file: its name becomes the test name, its content is written verbatim, and perfiles
// is the number of profiles that must survive loading.
struct Danado {
    const char* nombre;
    std::string contenido;
    size_t perfiles;
};

// gtest prints parameters in failure messages; printing only the name keeps the 10 MB garbage case
// out of the output.
void PrintTo(const Danado& d, std::ostream* os) {
    *os << d.nombre;
}

class ConfigDanado : public ConfigTest, public ::testing::WithParamInterface<Danado> {};

// For every damaged file, the surviving profile count must match and the readers must give their
// defaults. The first save then writes a proper object, and a reload must agree with it, so the
// damage does not outlive that save.
TEST_P(ConfigDanado, LoadsDefaultsAndNextSaveIsValid) {
    dir.write("config.json", GetParam().contenido);
    Config c(dir.path());
    EXPECT_EQ(c.perfiles.size(), GetParam().perfiles);
    // Unreadable settings values fall back to the key's default in the readers.
    EXPECT_DOUBLE_EQ(c.audio.lee(corvane::ajuste::RX_GAIN), 1.6);
    EXPECT_EQ(c.audio.lee(corvane::ajuste::TOT), 180);
    c.guardar();
    Json j = archivo();
    ASSERT_TRUE(j.is_object());
    EXPECT_TRUE(j["perfiles"].is_array());
    EXPECT_EQ(j["perfiles"].size(), GetParam().perfiles);
    EXPECT_TRUE(j["audio"].is_object());
    Config otra(dir.path());
    EXPECT_EQ(otra.perfiles.size(), GetParam().perfiles);
}

// The fixed seed gives the same bytes on every run. Each 32-bit draw is cut down to one char.
std::string basura(size_t n) {
    std::mt19937 r(42);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(r());
    return s;
}

// perfil_no_objeto keeps only its object entry, and password_numero and campos_raros keep their
// profile despite the wrong types. truncado and anidado_20000 lose the whole file, including the
// profile they list.
INSTANTIATE_TEST_SUITE_P(
    Casos, ConfigDanado,
    ::testing::Values(
        Danado{"vacio", "", 0}, Danado{"no_json", "{{{ no es json", 0}, Danado{"array", "[1, 2, 3]", 0},
        Danado{"truncado", R"({"perfiles": [{"nombre": "A", "servidor": "x"}], "audio": {"tot": 1)", 0},
        Danado{"perfiles_texto", R"({"perfiles": "A,B"})", 0},
        Danado{"perfil_no_objeto", R"({"perfiles": [5, "x", null, {"nombre": "A"}]})", 1},
        Danado{"audio_array", R"({"audio": [1, 2]})", 0},
        Danado{"audio_tipos", R"({"audio": {"rx_gain": "alto", "tot": "abc", "agc": [], "mic_dev": {}}})", 0},
        Danado{"password_numero", R"({"perfiles": [{"nombre": "A", "password": 1234}]})", 1},
        Danado{"campos_raros", R"({"perfiles": [{"nombre": ["x"], "puerto": true, "tls": {}, "gssis": {}}],
                                  "seleccion": 7, "tg_names": [], "ventana": "grande"})",
               1},
        Danado{"basura_10MB", basura(10 << 20), 0},
        // Would overflow the stack on every start if it were copied.
        Danado{"anidado_20000",
               R"({"perfiles": [{"nombre": "A"}], "audio": {"x": )" + std::string(20000, '[') +
                   std::string(20000, ']') + "}}",
               0}),
    [](const auto& info) { return std::string(info.param.nombre); });

// The depth limit of the damaged case above is the signalling's: a file at
// that depth still loads whole.
TEST_F(ConfigTest, NestingUpToTheLimitLoads) {
    // The file's object and `audio` count as two levels, so max − 2 arrays put the innermost one
    // exactly at the limit.
    const int arrays = corvane::PROFUNDIDAD_MAX - 2;  // inside the file's object and `audio`
    dir.write("config.json", R"({"perfiles": [{"nombre": "A"}], "audio": {"x": )" + std::string(arrays, '[') +
                                 std::string(arrays, ']') + "}}");
    Config c(dir.path());
    EXPECT_EQ(c.perfiles.size(), 1u);
    // The value comes back whole, every level of nesting included.
    Json x = c.audio.get("x");
    int nivel = 0;
    // Each step into a non-empty array counts one level. The innermost array is empty and ends the
    // loop uncounted, hence nivel + 1: for [[[]]] the outer two count, giving 2 + 1 = 3.
    // Json(x[0]) makes a copy first, because x[0] refers into the x being overwritten.
    for (; x.is_array() && !x.empty(); x = Json(x[0])) ++nivel;
    EXPECT_EQ(nivel + 1, arrays);
}

// Port: numeric text is parsed, a real is truncated (443.9 → 443), and unreadable text, booleans
// and null give 3003. TLS: false, 0, empty text and null give false; any other value, even the
// text "no", gives true, and a missing tls gives true. A gssis array is joined with ", ", and a
// numeric usuario becomes text.
TEST_F(ConfigTest, ProfileNormalisation) {
    struct Caso {
        Json puerto;
        int64_t esperado;
    } casos[] = {{"3003", 3003}, {"abc", 3003}, {443.9, 443}, {8443, 8443}, {true, 3003}, {nullptr, 3003}};
    for (const auto& caso : casos) {
        Json j = {{"nombre", "A"}, {"puerto", caso.puerto}};
        EXPECT_EQ(corvane::normaliza_perfil(j).puerto, caso.esperado) << caso.puerto.dump();
    }
    struct CasoTls {
        Json tls;
        bool esperado;
    } tls[] = {{false, false}, {0, false}, {"", false}, {nullptr, false}, {"no", true}, {1, true}};
    for (const auto& caso : tls)
        EXPECT_EQ(corvane::normaliza_perfil(Json{{"tls", caso.tls}}).tls, caso.esperado) << caso.tls.dump();
    EXPECT_TRUE(corvane::normaliza_perfil(Json::object()).tls);
    EXPECT_EQ(corvane::normaliza_perfil(Json{{"gssis", {214, 21469}}}).gssis, "214, 21469");
    EXPECT_EQ(corvane::normaliza_perfil(Json{{"usuario", 214001}}).usuario, "214001");
}

// Saving must write non-ASCII as UTF-8 rather than escapes and indent by two spaces. Top-level
// keys and profile fields must come in a fixed order, with unknown profile members such as "color"
// after the known ones. The password must be in protected form.
TEST_F(ConfigTest, SavedFileFormAndRoundTrip) {
    Config c(dir.path());
    Perfil p = perfil("Casa", "contraseña€");
    p.callsign = "EA1ÑÁ";
    p.gssis = "214; 21469";
    p.extra["color"] = "rojo";
    c.upsert(p);
    c.tg_names["214"] = "Galicia";
    c.ventana = Json{{"ancho", 1000}, {"x", 10}, {"y", 20}};
    c.guardar();

    std::string texto = dir.read("config.json");
    EXPECT_NE(texto.find("\"callsign\": \"EA1ÑÁ\""), std::string::npos)
        << "non-ASCII must be written as itself";
    EXPECT_NE(texto.find("\n  \"perfiles\": [\n    {\n      \"nombre\""), std::string::npos) << texto;
    EXPECT_EQ(texto.find("contraseña"), std::string::npos) << "password written in clear";
    // guardar writes this temporary file first (see FailedSaveReachesCallerAndKeepsOldFile), and
    // after a successful save it must not remain.
    EXPECT_FALSE(std::filesystem::exists(dir / "config.json.tmp"));

    Json j = archivo();
    std::vector<std::string> claves;
    for (const auto& [k, v] : j.items()) claves.push_back(k);
    EXPECT_EQ(claves, (std::vector<std::string>{"perfiles", "seleccion", "audio", "tg_names", "issi_names",
                                                "ventana"}));
    std::vector<std::string> campos;
    for (const auto& [k, v] : j["perfiles"][0].items()) campos.push_back(k);
    EXPECT_EQ(campos, (std::vector<std::string>{"nombre", "servidor", "puerto", "tls", "usuario", "password",
                                                "gssis", "callsign", "color"}));
    EXPECT_TRUE(j["perfiles"][0]["password"].get<std::string>().starts_with("dpapi:"));

    Config otra(dir.path());
    ASSERT_EQ(otra.perfiles.size(), 1u);
    // Whole-profile equality means the protected password opened back to the one typed.
    EXPECT_EQ(otra.perfiles[0], c.perfiles[0]);
    EXPECT_EQ(otra.seleccion, "Casa");
    EXPECT_EQ(otra.nombre_tg(214), "Galicia");
    EXPECT_EQ(otra.nombre_tg("214"), "Galicia");
    EXPECT_EQ(otra.nombre_issi(5), "");
    EXPECT_EQ(otra.ventana, c.ventana);
    EXPECT_TRUE(otra.configurado());
}

// upsert saves by itself: the file is read before any guardar. Protecting the same password twice
// must give different stored text, yet both must open to "clave".
TEST_F(ConfigTest, EverySaveProtectsAnew) {
    Config c(dir.path());
    c.upsert(perfil("A"));
    std::string uno = archivo()["perfiles"][0]["password"];
    c.guardar();
    std::string dos = archivo()["perfiles"][0]["password"];
    EXPECT_NE(uno, dos);
    EXPECT_EQ(corvane::desproteger(uno), "clave");
    EXPECT_EQ(corvane::desproteger(dos), "clave");
}

// A data folder copied from another PC or user account (portable mode): its
// passwords cannot be opened here. Each is kept as it was stored, through
// every save and every edit of its profile, until a new password is typed;
// the password as the console sees it is empty, so the console asks for it.
TEST_F(ConfigTest, APasswordThatCannotBeOpenedHereIsKeptUntilANewOneIsTyped) {
    // A well-formed blob that this machine cannot open, and text after the prefix that is not
    // valid base64: both must be kept verbatim.
    const std::string ajena = "dpapi:" + std::string("Z2FyYmFnZSBibG9iIGRlIG90cm8gUEM=");
    const std::string rota = "dpapi:no es base64!";
    dir.write("config.json", R"({"perfiles": [
      {"nombre": "A", "servidor": "radio.example", "usuario": "214001", "password": ")" +
                                 ajena + R"("},
      {"nombre": "B", "servidor": "radio.example", "usuario": "214002", "password": ")" +
                                 rota + R"("}],
      "seleccion": "A"})");
    Config c(dir.path());
    ASSERT_EQ(c.perfiles.size(), 2u);
    // In memory the password is empty, and the stored text is kept aside in clave_guardada so that
    // saves write it back unchanged.
    EXPECT_EQ(c.perfiles[0].password, "");
    EXPECT_EQ(c.perfiles[0].clave_guardada, ajena);
    EXPECT_EQ(c.perfiles[1].clave_guardada, rota);
    EXPECT_FALSE(c.configurado()) << "the console asks for the password";

    struct Paso {
        const char* nombre;
        std::function<void(Config&)> hacer;
    };
    // Each step is something the console does with profiles; after each one, a save must still
    // write both stored texts exactly as read.
    const Paso pasos[] = {
        {"cerrar la ventana guarda", [](Config& k) { k.guardar(); }},
        {"elegir otro perfil", [](Config& k) { k.seleccionar("B"); }},
        {"editar otro campo del perfil",
         [](Config& k) {
             Perfil p = *k.actual();
             p.gssis = "214, 2145";
             k.upsert(p);
         }},
        {"cargar otra vez", [](Config& k) { k.cargar(); }},
    };
    for (const Paso& paso : pasos) {
        paso.hacer(c);
        c.guardar();
        EXPECT_EQ(archivo()["perfiles"][0]["password"], ajena) << paso.nombre;
        EXPECT_EQ(archivo()["perfiles"][1]["password"], rota) << paso.nombre;
    }

    // A password typed for it replaces the stored one, in protected form.
    Perfil b = c.perfiles[1];
    // Typing a password replaces the stored text with a new protected one that opens to "nueva"
    // and clears clave_guardada. The other profile's stored text is untouched.
    b.password = "nueva";
    c.upsert(b);
    EXPECT_EQ(archivo()["perfiles"][0]["password"], ajena);
    const std::string guardada = archivo()["perfiles"][1]["password"];
    EXPECT_NE(guardada, rota);
    EXPECT_EQ(corvane::desproteger(guardada), "nueva");
    EXPECT_TRUE(c.perfiles[1].clave_guardada.empty());
    Config otra(dir.path());
    EXPECT_EQ(otra.perfiles[1].password, "nueva");
}

// Unknown top-level members are dropped on save, while unknown profile members and unknown audio
// keys are kept.
TEST_F(ConfigTest, ExtraMembersWhereKeptAndWhereDropped) {
    dir.write("config.json", R"({
      "perfiles": [{"nombre": "A", "password": "vieja", "propio": 1}],
      "audio": {"tot": 60, "mio": "x"},
      "otro": true
    })");
    Config c(dir.path());
    EXPECT_EQ(c.perfiles[0].password, "vieja") << "a clear password of an older file is still used";
    c.guardar();
    Json j = archivo();
    EXPECT_FALSE(j.contains("otro"));
    EXPECT_EQ(j["perfiles"][0]["propio"], 1);
    EXPECT_TRUE(j["perfiles"][0]["password"].get<std::string>().starts_with("dpapi:"));
    EXPECT_EQ(j["audio"]["tot"], 60);
    // 26 table keys plus "mio", which is appended after them.
    EXPECT_EQ(j["audio"].size(), 27u);
    EXPECT_EQ((--j["audio"].end()).key(), "mio");
}

TEST_F(ConfigTest, RecorderModeFromTheTwoKeys) {
    struct Caso {
        const char* audio;
        const char* modo;
    } casos[] = {
        {R"({"grabar": true})", "off"},  // the default "off" fills the missing mode
        {R"({"grabar": true, "grabar_modo": ""})", "todo"},
        {R"({"grabar": true, "grabar_modo": null})", "todo"},
        {R"({"grabar": false, "grabar_modo": null})", "off"},
        {R"({"grabar_modo": "seleccion"})", "seleccion"},
    };
    for (const auto& caso : casos) {
        dir.write("config.json", std::string(R"({"audio": )") + caso.audio + "}");
        EXPECT_EQ(Config(dir.path()).audio.modo_grabacion(), caso.modo) << caso.audio;
    }
}

// For tot, null, false, 0 and empty text all read as 0. Numeric text is parsed and unreadable text
// reads as the default 180. A key absent from the table reads its Clave's default, and 0 stored
// for a boolean key reads false.
TEST_F(ConfigTest, SettingsReadersConvert) {
    namespace ajuste = corvane::ajuste;
    Config c(dir.path());
    for (Json cero : {Json(nullptr), Json(false), Json(0), Json("")}) {
        c.audio.set("tot", cero);
        EXPECT_EQ(c.audio.lee(ajuste::TOT), 0) << cero.dump();
    }
    c.audio.set("tot", "45");
    EXPECT_EQ(c.audio.lee(ajuste::TOT), 45);
    c.audio.set("tot", "mucho");
    EXPECT_EQ(c.audio.lee(ajuste::TOT), 180);
    constexpr corvane::Clave<bool> NO_EXISTE{"no_existe", true};
    EXPECT_TRUE(c.audio.lee(NO_EXISTE));
    c.audio.set("agc", 0);
    EXPECT_FALSE(c.audio.lee(ajuste::AGC));
}

// A settings file without a key, or without any, reads every key's declared
// default, and the file written from it holds the 26 keys of the table and
// none of the keys that are only written once set.
TEST_F(ConfigTest, EveryKeyReadsItsDefaultFromAnEmptyFile) {
    dir.write("config.json", R"({"audio": {}})");
    Config c(dir.path());
    // Three branches because list keys expect an empty vector and text keys hold a const char*
    // default. That default must become std::string so that the text, not the pointer, is
    // compared.
    auto comprueba = [&](const auto& clave) {
        using K = std::decay_t<decltype(clave)>;
        if constexpr (std::is_same_v<K, corvane::ClaveLista>)
            EXPECT_EQ(c.audio.lee(clave), std::vector<int64_t>{}) << clave.nombre;
        else if constexpr (std::is_same_v<K, corvane::ClaveTexto>)
            EXPECT_EQ(c.audio.lee(clave), std::string(clave.defecto)) << clave.nombre;
        else
            EXPECT_EQ(c.audio.lee(clave), clave.defecto) << clave.nombre;
    };
    // std::apply spreads the key tuple into a fold, so comprueba runs once per key with that key's
    // own type.
    std::apply([&](const auto&... k) { (comprueba(k), ...); }, corvane::ajuste::TABLA);
    std::apply([&](const auto&... k) { (comprueba(k), ...); }, corvane::ajuste::OPCIONALES);
    // Reading an optional key gives its default but must not add it to the table.
    auto ausente = [&](const auto& clave) { EXPECT_FALSE(c.audio.contiene(clave.nombre)) << clave.nombre; };
    std::apply([&](const auto&... k) { (ausente(k), ...); }, corvane::ajuste::OPCIONALES);

    // The table as the file has always held it.
    c.guardar();
    // The exact compact dump fixes every key's name, order and value at once; a reordered or
    // renamed key fails here.
    EXPECT_EQ(archivo()["audio"].dump(), R"({"mic_gain":1.0,"rx_gain":1.6,"agc":true,"hpf":true,"limiter":true,)"
                                         R"("roger":false,"roger_mode":1,"ptt_hold":true,"tot":180,"scan_hang":0,)"
                                         R"("mic_dev":-1,"spk_dev":-1,"verificar_tls":true,"grabar":false,)"
                                         R"("grabar_modo":"off","grabar_gssis":[],"aviso_sds":true,"ptt_vk":0,)"
                                         R"("ptt_global":true,"gps_compartir":false,"gps_lat":null,"gps_lon":null,)"
                                         R"("legal_ok":false,"popup_sds":true,"timbre_llamada":true,)"
                                         R"("emergencia_issi":214112})");
}

// A whole-number setting as stored → as read. Unreadable values read as the
// key's default everywhere; null, false and empty text are "none" (0) only
// for the keys where 0 means none.
struct LecturaEntera {
    const char* nombre;
    // A pointer to one of the ajuste keys, so one parameter type covers every integer key.
    const corvane::Clave<int64_t>* clave;
    Json guardado;
    int64_t leido;
};

void PrintTo(const LecturaEntera& l, std::ostream* os) {
    *os << l.nombre;
}

class ConfigLecturaEntera : public ConfigTest, public ::testing::WithParamInterface<LecturaEntera> {};

TEST_P(ConfigLecturaEntera, ReadsAsTheConsoleUsesIt) {
    const LecturaEntera& l = GetParam();
    // The file holds only this one key under audio, and a fresh Config reads it, so both loading
    // and the reader's conversion are exercised.
    dir.write("config.json", Json{{"audio", {{std::string(l.clave->nombre), l.guardado}}}}.dump());
    EXPECT_EQ(Config(dir.path()).audio.lee(*l.clave), l.leido);
}

namespace ajuste = corvane::ajuste;

// Roger mode shows that 0 is not "none" everywhere: null and false read as its default 1. The
// microphone's null and empty text read as its default −1. Text with spaces and whole reals are
// accepted as numbers.
INSTANTIATE_TEST_SUITE_P(
    Casos, ConfigLecturaEntera,
    ::testing::Values(
        // The alarm ISSI: a damaged value keeps the network's emergency unit
        // rather than silencing the alarm.
        LecturaEntera{"emergencia_texto_ilegible", &ajuste::EMERGENCIA_ISSI, "abc", 214112},
        LecturaEntera{"emergencia_booleano", &ajuste::EMERGENCIA_ISSI, true, 214112},
        LecturaEntera{"emergencia_lista", &ajuste::EMERGENCIA_ISSI, Json::array({1}), 214112},
        LecturaEntera{"emergencia_null_ninguna", &ajuste::EMERGENCIA_ISSI, nullptr, 0},
        LecturaEntera{"emergencia_vacia_ninguna", &ajuste::EMERGENCIA_ISSI, "", 0},
        LecturaEntera{"emergencia_cero_ninguna", &ajuste::EMERGENCIA_ISSI, 0, 0},
        LecturaEntera{"emergencia_texto", &ajuste::EMERGENCIA_ISSI, " 2145999 ", 2145999},
        LecturaEntera{"emergencia_real", &ajuste::EMERGENCIA_ISSI, 2145999.0, 2145999},
        LecturaEntera{"tot_ilegible", &ajuste::TOT, "mucho", 180},
        LecturaEntera{"tot_null_sin_limite", &ajuste::TOT, nullptr, 0},
        LecturaEntera{"roger_null", &ajuste::ROGER_MODE, nullptr, 1},
        LecturaEntera{"roger_false", &ajuste::ROGER_MODE, false, 1},
        LecturaEntera{"roger_texto", &ajuste::ROGER_MODE, "2", 2},
        LecturaEntera{"mic_null_predeterminado", &ajuste::MIC_DEV, nullptr, -1},
        LecturaEntera{"mic_vacio_predeterminado", &ajuste::MIC_DEV, "", -1},
        LecturaEntera{"mic_3", &ajuste::MIC_DEV, 3, 3},
        LecturaEntera{"teselas_ilegible", &ajuste::TESELAS_MB, "mucho", 300}),
    [](const auto& info) { return std::string(info.param.nombre); });

TEST_F(ConfigTest, ListsAndPositionsReadAsWholeValues) {
    Config c(dir.path());
    // List entries may be numbers, numeric text with spaces, or whole reals.
    c.audio.set("grabar_gssis", Json::array({101, " 102 ", 103.0}));
    EXPECT_EQ(c.audio.lee(ajuste::GRABAR_GSSIS), (std::vector<int64_t>{101, 102, 103}));
    // One unreadable entry spoils the list: recording nothing beats recording the wrong groups.
    c.audio.set("grabar_gssis", Json::array({101, "abc"}));
    // The result tests false, meaning no list at all, and so does a bare text value in place of a
    // list.
    EXPECT_FALSE(c.audio.lee(ajuste::GRABAR_GSSIS));
    c.audio.set("grabar_gssis", "101");
    EXPECT_FALSE(c.audio.lee(ajuste::GRABAR_GSSIS));

    c.audio.pon(ajuste::GPS_LAT, 39.47);
    EXPECT_EQ(c.audio.lee(ajuste::GPS_LAT), 39.47);
    c.audio.set("gps_lat", "39.47");
    // A position stored as text is not converted and reads as no value.
    EXPECT_EQ(c.audio.lee(ajuste::GPS_LAT), std::nullopt);
    c.audio.pon(ajuste::GPS_LAT, std::nullopt);
    // pon with nullopt stores an explicit null, so the key is still present.
    EXPECT_TRUE(c.audio.get("gps_lat").is_null());
    EXPECT_TRUE(c.audio.contiene("gps_lat"));
}

// upsert selects the profile it adds. An unknown selection makes actual() give the first profile.
// Upserting under an old name renames the profile in place and moves the selection. Deleting the
// selected profile moves the selection to A, and deleting every profile empties it. Every change
// is saved, as the final reload shows.
TEST_F(ConfigTest, ProfileOperations) {
    Config c(dir.path());
    c.upsert(perfil("A"));
    c.upsert(perfil("B"));
    c.upsert(perfil("C"));
    EXPECT_EQ(c.seleccion, "C");

    c.seleccionar("no-existe");
    EXPECT_EQ(c.actual()->nombre, "A");

    Perfil renombrado = perfil("B2");
    c.upsert(renombrado, "B");
    ASSERT_EQ(c.perfiles.size(), 3u);
    EXPECT_EQ(c.perfiles[1].nombre, "B2") << "a renamed profile keeps its place";
    EXPECT_EQ(c.seleccion, "B2");

    c.upsert(perfil("A", "otra"));
    EXPECT_EQ(c.perfiles.size(), 3u) << "a new profile with an existing name replaces it";
    EXPECT_EQ(c.perfiles[0].password, "otra");

    c.seleccionar("B2");
    c.borrar("B2");
    EXPECT_EQ(c.seleccion, "A");
    c.borrar("A");
    c.borrar("C");
    EXPECT_EQ(c.seleccion, "");
    EXPECT_FALSE(c.actual());
    EXPECT_TRUE(Config(dir.path()).perfiles.empty());
}

TEST_F(ConfigTest, ConfiguradoNeedsServerUserAndPassword) {
    Config c(dir.path());
    Perfil p = perfil("A");
    c.upsert(p);
    EXPECT_TRUE(c.configurado());
    // Pointers to members let one loop blank each required field in turn. Each q has p's name, so
    // upsert replaces the single profile and each round tests one empty field.
    for (auto campo : {&Perfil::servidor, &Perfil::usuario, &Perfil::password}) {
        Perfil q = p;
        q.*campo = "";
        c.upsert(q);
        EXPECT_FALSE(c.configurado());
    }
}

TEST_F(ConfigTest, FailedSaveReachesCallerAndKeepsOldFile) {
    Config c(dir.path());
    c.upsert(perfil("A"));
    const std::string antes = dir.read("config.json");

    // A folder where the temporary file should go makes the write fail
    // (even for root, unlike a read-only folder).
    std::filesystem::create_directory(dir / "config.json.tmp");
    // The failure reaches the caller as runtime_error. The file on disk stays as it was, while
    // memory keeps the new profile.
    EXPECT_THROW(c.upsert(perfil("B")), std::runtime_error);
    EXPECT_EQ(dir.read("config.json"), antes);
    EXPECT_EQ(c.perfiles.size(), 2u) << "the fields in memory stay as they are";

    std::filesystem::remove(dir / "config.json.tmp");
    // Once the obstacle is gone, a plain save writes both profiles.
    c.guardar();
    EXPECT_EQ(Config(dir.path()).perfiles.size(), 2u);
}

TEST_F(ConfigTest, DataFolderThatCannotBeMade) {
    dir.write("un-archivo", "x");
    // A regular file stands where a folder is needed, so the folder cannot be made. Constructing
    // the Config does not throw; guardar does.
    Config c(dir / "un-archivo" / "datos");
    EXPECT_THROW(c.guardar(), std::runtime_error);
}

// Entries are split on ";" and ",", and spaces are trimmed. Non-numeric text, 0, signed numbers,
// trailing letters and values too large for int64 are dropped. Repeats are dropped too, keeping
// the order of first appearance.
TEST(GssiList, ParsesSplitsAndDropsRepeats) {
    struct Caso {
        const char* texto;
        std::vector<int64_t> esperado;
    } casos[] = {
        {"101; 102, 101, abc, 0, 103", {101, 102, 103}},
        {"", {}},
        {" 214 ,, ;21469 ", {214, 21469}},
        {"-5, +6, 7a, 8", {8}},
        {"99999999999999999999999, 1", {1}},
    };
    for (const auto& caso : casos) {
        Perfil p;
        p.gssis = caso.texto;
        EXPECT_EQ(corvane::gssi_list(p), caso.esperado) << caso.texto;
    }
}

// The scheme follows tls, which is on by default, and the port is always written.
TEST(BaseAddresses, SchemeHostAndPort) {
    Perfil p;
    p.servidor = "radio.example";
    p.puerto = 3003;
    EXPECT_EQ(corvane::http_base(p), "https://radio.example:3003");
    EXPECT_EQ(corvane::ws_base(p), "wss://radio.example:3003");
    p.tls = false;
    EXPECT_EQ(corvane::http_base(p), "http://radio.example:3003");
    EXPECT_EQ(corvane::ws_base(p), "ws://radio.example:3003");
}

// Empty text stays empty, and text already carrying "dpapi:" is not protected twice. desproteger
// returns clear text as it is, and returns empty for invalid base64 or a blob that does not open
// here. The round trip must hold for short, non-ASCII and 500-character passwords.
TEST_F(ConfigTest, ProtectAndUnprotect) {
    using corvane::desproteger;
    using corvane::proteger;
    EXPECT_EQ(proteger(""), "");
    EXPECT_EQ(proteger("dpapi:AAAA"), "dpapi:AAAA");
    EXPECT_EQ(desproteger(""), "");
    EXPECT_EQ(desproteger("en claro"), "en claro");
    EXPECT_EQ(desproteger("dpapi:no es base64!"), "");
    EXPECT_EQ(desproteger("dpapi:" + std::string("Z2FyYmFnZSBibG9i")), "") << "a blob that is not ours";
    for (const std::string& clave : std::vector<std::string>{"a", "contraseña€", std::string(500, 'x')}) {
        std::string guardada = proteger(clave);
        EXPECT_TRUE(guardada.starts_with("dpapi:"));
        EXPECT_EQ(desproteger(guardada), clave);
    }
}

TEST(DataFolder, PortableModeAndFallbacks) {
    namespace fs = std::filesystem;
    TempDir t;
    const fs::path datos_usuario = t / "usuario";
    struct Caso {
        const char* exe;
        std::optional<std::string> appdata;
        bool portable_txt;
        fs::path esperado;
    } casos[] = {
        {"Corvane-PORTABLE.exe", "X", false, t / "bin" / "datos"},
        {"corvane.exe", "X", true, t / "bin" / "datos"},
        {"corvane.exe", corvane::platform::ruta_utf8(t / "roaming"), false, t / "roaming" / "Corvane"},
        {"corvane.exe", std::string(""), false, datos_usuario / "Corvane"},
        {"corvane.exe", std::nullopt, false, datos_usuario / "Corvane"},
    };
    for (const auto& caso : casos) {
        // The bin folder is remade for each case, so a portable.txt from an earlier case does not
        // carry over.
        fs::remove_all(t / "bin");
        fs::create_directories(t / "bin");
        if (caso.portable_txt) t.write("bin/portable.txt", "");
        // An exe named with -PORTABLE, or a portable.txt beside it, gives bin/datos and ignores
        // the variable. Otherwise the variable's folder plus Corvane is used. Empty or missing,
        // the fallback user folder plus Corvane is used.
        EXPECT_EQ(corvane::calcula_appdir(t / "bin" / caso.exe, caso.appdata, datos_usuario), caso.esperado)
            << caso.exe;
    }
}
