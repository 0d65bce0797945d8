// The console built for Windows (corvane.exe, mingw-w64) under Wine with the
// `windows` platform on a private X server, against the Linux corvane-sim on
// 127.0.0.1, driven with xdotool and judged from outside as the Linux build
// is (consola_real.h). Each test has a Wine prefix of its own, a copy of the
// prepared one, so that %APPDATA% is fresh and Wine's desktop process belongs
// to this test's X server.
//
// What Wine does differently, and the tests follow:
//  - it sets APPDATA itself (C:\users\<user>\AppData\Roaming of the prefix)
//    whatever the Linux side has: the settings are looked for there;
//  - it hands no variable beginning with QT_ to Windows programs: the
//    console is started as a person starts it, and chooses its platform
//    (the `windows` plugin, with Qt's FreeType font engine under Wine);
//  - X key events reach Wine only in the window that has the X input focus:
//    the console is given it with a click on its body before F9 is held, and
//    the low-level hook then sees the key as Windows would.

#include <iostream>

#include "consola_real.h"
#include "red_local.h"

namespace corvane::test {

namespace {

fs::path prefijo_de(const TempDir& d) {
    return d / "wine";
}

std::map<std::string, std::string> entorno_wine(const fs::path& prefijo) {
    std::string bin = "Z:" CORVANE_QT_WINDOWS_BIN;
    std::replace(bin.begin(), bin.end(), '/', '\\');
    return {{"WINEPREFIX", prefijo.string()},
            {"WINEDEBUG", "-all"},
            {"WINEDLLOVERRIDES", "mscoree,mshtml="},
            {"WINEPATH", bin},
            {"FONTCONFIG_FILE", CORVANE_WINE_FUENTES}};
}

// A copy of the prepared prefix: the system's DLLs hard links (Wine never
// writes them), every other file (registry, settings, users' folders) a copy
// of its own, which Wine may rewrite in place.
void copia_prefijo(const fs::path& p) {
    ASSERT_EQ(run({"cp", "-al", CORVANE_WINEPREFIX, p.string()}, 60s).status, 0);
    std::error_code ec;
    fs::remove(p / "wineserver", ec);  // the prepared prefix's server lock
    const fs::path windows = p / "drive_c" / "windows";
    std::vector<fs::path> propios;
    for (auto it = fs::recursive_directory_iterator(p); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path& f = it->path();
        if (f == windows / "system32" || f == windows / "syswow64" || f == windows / "winsxs") {
            it.disable_recursion_pending();
            continue;
        }
        if (!it->is_symlink() && it->is_regular_file()) propios.push_back(f);
    }
    for (const auto& f : propios) {
        const fs::path copia = f.string() + ".copia";
        fs::copy_file(f, copia);
        fs::rename(copia, f);
    }
}

void para_wine(const fs::path& prefijo) {
    Process::Options o;
    o.env = entorno_wine(prefijo);
    run({"wineserver", "-k"}, 30s, o);
    run({"wineserver", "-w"}, 30s, o);
}

}  // namespace

// Wine's message trace is kept to WM_APPCOMMAND (its registry's SpyInclude):
// how the tests see the volume steps the window sends.
void ConsolaReal::prepara() {
    ASSERT_NO_FATAL_FAILURE(copia_prefijo(prefijo_de(d)));
    std::ofstream(prefijo_de(d) / "user.reg", std::ios::app)
        << "\n[Software\\\\Wine\\\\Debug] 1734000000\n\"SpyInclude\"=\"WM_APPCOMMAND\"\n";
}

void ConsolaReal::recoge() {
    if (consola && consola->running()) consola->kill();
    para_wine(prefijo_de(d));
}

// %APPDATA%\Corvane of the prefix's user.
fs::path ConsolaReal::datos() const {
    const fs::path usuarios = prefijo_de(d) / "drive_c" / "users";
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(usuarios, ec))
        if (e.path().filename() != "Public" && fs::exists(e.path() / "AppData" / "Roaming"))
            return e.path() / "AppData" / "Roaming" / "Corvane";
    return usuarios / "sin-usuario" / "AppData" / "Roaming" / "Corvane";
}

void ConsolaReal::arranca() {
    Process::Options o;
    o.env = entorno_wine(prefijo_de(d));
    o.env["WINEDEBUG"] = "-all,trace+message";
    // Wine's sound goes through ALSA: its null device, as on Linux.
    o.env["ALSA_CONFIG_PATH"] = CORVANE_ALSA_NULL;
    for (const auto& [k, valor] : entorno_extra) o.env[k] = valor;
    o.pipe_stdin = false;
    consola = std::make_unique<Process>(std::vector<std::string>{"wine", CORVANE_EXE}, o);
}

// A password stored by the Linux side opens only there: the Windows build
// gets it in clear, as a person's hand-written file would have it, and
// protects it at its next save.
void ConsolaReal::ajusta_config_usada() {
    Json cfg = Json::parse(lee(datos() / "config.json"));
    for (auto& p : cfg["perfiles"]) p["password"] = Simulador::CLAVE;
    std::ofstream(datos() / "config.json") << cfg.dump(2);
}

namespace {

class ConsolaWine : public ConsolaReal {
protected:
    // Closed from the radio's own button: the settings file gets the
    // window's place and the password through DPAPI, then the program ends.
    void cierra_y_guarda(const fs::path& config, Geometria& ahora) {
        ahora = geometria(principal);
        clic(ahora.x + static_cast<int>(ahora.w - 33 * sc()), ahora.y + static_cast<int>(29 * sc()));
        ASSERT_TRUE(esperar(
            [&] {
                const Json c = Json::parse(lee(config), nullptr, false);
                return c.is_object() && c.contains("ventana") && c["ventana"].value("x", -1) == ahora.x &&
                       c["ventana"].value("y", -1) == ahora.y;
            },
            LIMITE, 100ms))
            << lee(config);
        const auto rc = consola->wait(10s);
        ASSERT_TRUE(rc) << "the console has not ended 10 s after saving";
        EXPECT_EQ(*rc, 0);
        EXPECT_TRUE(ventanas("Corvane").empty()) << "the window still shows";
    }

    // Gives the console the X input focus, as a person's click does: on the
    // radio's body, away from every control.
    void enfoca() {
        toca(640, 110);
        std::this_thread::sleep_for(500ms);
    }
};

TEST_F(ConsolaWine, DelAvisoLegalAlCierreConTeclaGlobalSdsYLlamadaContestada) {
    fs::create_directories(datos());
    std::ofstream(datos() / "config.json") << R"({"audio": {"ptt_vk": 120}})";
    arranca();

    size_t i = 0;
    ASSERT_NO_FATAL_FAILURE(primer_uso(i));
    ASSERT_NO_FATAL_FAILURE(busca_principal());
    // The window stands where the console put it, cut to the radio's shape.
    EXPECT_TRUE(hasta_ver([&](const Captura& c) { return sin_color_clave(c); }));
    guarda_captura("wine_conectada");

    // F9 through the low-level keyboard hook.
    enfoca();
    ASSERT_NO_FATAL_FAILURE(habla_con_f9(i));

    // The other unit writes: the pop-up opens; it goes with a right-click.
    auto otra = otra_unidad();
    ASSERT_TRUE(otra);
    otra->cmd({{"cmd", "sds"}, {"dest", Simulador::ISSI}, {"texto", "prueba de enlace"}});
    EXPECT_TRUE(otra->evento("sds", LIMITE,
                             [](const Json& j) { return !j.value("in", true) && j.value("ok", false); }));
    const auto popup = ventana("SDS de .*", LIMITE);
    ASSERT_TRUE(popup) << consola->drain_stderr();
    guarda_captura("wine_sds");
    ASSERT_NO_FATAL_FAILURE(cierra_con_el_derecho(*popup));

    // It calls: answered with a click.
    ASSERT_NO_FATAL_FAILURE(contesta_llamada(*otra));
    otra->cmd({{"cmd", "colgar"}});
    ASSERT_TRUE(otra->evento("call", LIMITE, [](const Json& d) { return d == Json::object(); }));

    Geometria ahora;
    ASSERT_NO_FATAL_FAILURE(cierra_y_guarda(datos() / "config.json", ahora));
    const std::string texto = lee(datos() / "config.json");
    const Json cfg = Json::parse(texto);
    EXPECT_EQ(cfg["ventana"]["ancho"], 1000);
    EXPECT_EQ(cfg["ventana"]["x"], ahora.x);
    EXPECT_EQ(cfg["ventana"]["y"], ahora.y);
    EXPECT_EQ(cfg["perfiles"][0]["gssis"], "2145, 214");
    EXPECT_EQ(cfg["audio"]["legal_ok"], true);
    // The password went through DPAPI: its blob is stored, never the text.
    EXPECT_TRUE(cfg["perfiles"][0]["password"].get<std::string>().starts_with("dpapi:"))
        << cfg["perfiles"][0]["password"];
    EXPECT_EQ(texto.find(Simulador::CLAVE), std::string::npos);
}

// The corner grip and the cut outline, as on Linux; then the large knob
// turned with the wheel, one notch up and one down: the window sends
// WM_APPCOMMAND with APPCOMMAND_VOLUME_UP (10) and _DOWN (9) for the shell.
// (Wine's shell moves no volume; Windows' does, with its own indicator.)
TEST_F(ConsolaWine, EsquinaFormaYRuedaDelVolumen) {
    ASSERT_NO_FATAL_FAILURE(arranca_conectada());
    ASSERT_NO_FATAL_FAILURE(unidad_habla());
    ASSERT_NO_FATAL_FAILURE(dos_anchos("wine"));

    consola->drain_stderr();
    xdo({"mousemove", "--sync", std::to_string(sx(172)), std::to_string(sy(453)), "click", "4"});
    std::string traza;
    EXPECT_TRUE(esperar(
        [&] {
            traza += consola->drain_stderr();
            return traza.find("WM_APPCOMMAND") != std::string::npos &&
                   traza.find("lp=000a0000") != std::string::npos;
        },
        LIMITE, 100ms))
        << traza;
    traza.clear();
    xdo({"click", "5"});
    EXPECT_TRUE(esperar(
        [&] {
            traza += consola->drain_stderr();
            return traza.find("WM_APPCOMMAND") != std::string::npos &&
                   traza.find("lp=00090000") != std::string::npos;
        },
        LIMITE, 100ms))
        << traza;
}

// The portable zip as a Windows user gets it, in a fresh prefix: laid out and
// packed by the same script as scripts/paquete-windows.sh, from the Windows
// half of this build, then unpacked under C:\Corvane. demo.bat starts the
// simulator and the console; after the legal notice the console logs in with
// the demo's profile and shows a unit talking. In portable mode nothing is
// written outside the unpacked folder.
class ZipWindows : public ConsolaWine {
protected:
    // Every file under `raiz` but those of `fuera`, with its size and time.
    static std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>> archivos(
        const fs::path& raiz, const fs::path& fuera) {
        std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>> r;
        std::error_code ec;
        for (auto it =
                 fs::recursive_directory_iterator(raiz, fs::directory_options::skip_permission_denied, ec);
             it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (ec) break;
            if (it->path() == fuera) {
                it.disable_recursion_pending();
                continue;
            }
            if (it->is_symlink(ec) || !it->is_regular_file(ec)) continue;
            r[fs::relative(it->path(), raiz).string()] = {it->file_size(ec), it->last_write_time(ec)};
        }
        return r;
    }

    // The simulator's events so far, from its log in the demo's data folder.
    static std::vector<Json> eventos(const fs::path& log) {
        std::vector<Json> r;
        std::istringstream s(lee(log));
        for (std::string l; std::getline(s, l);) {
            Json e = Json::parse(l, nullptr, false);
            if (e.is_object()) r.push_back(std::move(e));
        }
        return r;
    }
};

TEST_F(ZipWindows, DemoDesdeElZipEnUnPrefijoNuevoSinEscribirFuera) {
    const auto hecho =
        run({"sh", CORVANE_CARPETA_WINDOWS, CORVANE_WIN_ARBOL, CORVANE_SHARE, (d / "zip").string()}, 300s);
    ASSERT_EQ(hecho.status, 0) << hecho.out;
    // The script's last line: the zip's path.
    std::string ultima;
    fs::path zip;
    for (std::istringstream s(hecho.out); std::getline(s, ultima);)
        if (!ultima.empty()) zip = ultima;
    ASSERT_TRUE(fs::exists(zip)) << hecho.out;
    const fs::path unidad = prefijo_de(d) / "drive_c";
    ASSERT_EQ(
        run({"python3", "-m", "zipfile", "-e", zip.string(), (unidad / "Corvane").string()}, 120s).status, 0);
    const std::string nombre = zip.stem().string();
    const fs::path carpeta = unidad / "Corvane" / nombre;
    ASSERT_TRUE(fs::exists(carpeta / "demo.bat"));
    const auto antes = archivos(unidad, carpeta);

    // The demo's port is fixed: a demo left running by another run would
    // answer in place of this one.
    ASSERT_TRUE(puerto_libre(3003)) << "127.0.0.1:3003 is taken (a demo still running?)";
    // As a double click on demo.bat: nothing of the build on Wine's path.
    Process::Options o;
    o.env = {{"WINEPREFIX", prefijo_de(d).string()},
             {"WINEDEBUG", "-all"},
             {"WINEDLLOVERRIDES", "mscoree,mshtml="}};
    o.env["ALSA_CONFIG_PATH"] = CORVANE_ALSA_NULL;
    o.unset_env = {"WINEPATH", "FONTCONFIG_FILE"};
    o.pipe_stdin = false;
    consola = std::make_unique<Process>(
        std::vector<std::string>{"wine", "cmd", "/c", "C:\\Corvane\\" + nombre + "\\demo.bat"}, o);

    ASSERT_NO_FATAL_FAILURE(acepta_aviso(120s));

    // Logged in with the demo's profile, listening to its groups.
    const fs::path log = carpeta / "datos" / "simulador.log";
    EXPECT_TRUE(esperar(
        [&] {
            for (const auto& e : eventos(log))
                if (e.value("evento", "") == "recibido" &&
                    e.value("texto", "").find(R"("t": "monitor")") != std::string::npos)
                    return true;
            return false;
        },
        120s, 200ms))
        << lee(log) << consola->drain_stderr();
    ASSERT_NO_FATAL_FAILURE(busca_principal());
    // A unit talks (the scenario's first phrases come within seconds): the RX light.
    EXPECT_TRUE(hasta_ver([&](const Captura& c) { return parte(c, LUZ_CONECTADA, LUZ) > 0.3; }, 90s))
        << consola->drain_stderr();
    guarda_captura("zip_demo");

    Geometria ahora;
    ASSERT_NO_FATAL_FAILURE(cierra_y_guarda(carpeta / "datos" / "config.json", ahora));
    para_wine(prefijo_de(d));

    // The console's settings, with the window's place, in the folder's datos\.
    const Json cfg = Json::parse(lee(carpeta / "datos" / "config.json"), nullptr, false);
    EXPECT_EQ(cfg["ventana"]["x"], ahora.x) << cfg.dump();
    EXPECT_EQ(cfg["perfiles"][0]["nombre"], "Demostración");
    // Nothing of Corvane's outside the folder: no new or changed file but
    // Wine's own.
    const auto despues = archivos(unidad, carpeta);
    std::vector<std::string> cambiados;
    for (const auto& [ruta, dato] : despues)
        if (auto it = antes.find(ruta); it == antes.end() || it->second != dato) cambiados.push_back(ruta);
    std::string lista;
    for (const auto& c : cambiados) lista += "  " + c + "\n";
    std::cout << "[ zip ] written outside the folder:\n" << lista;
    EXPECT_FALSE(fs::exists(datos())) << datos();
    for (const auto& c : cambiados) {
        std::string minusculas = c;
        std::transform(minusculas.begin(), minusculas.end(), minusculas.begin(), ::tolower);
        EXPECT_EQ(minusculas.find("corvane"), std::string::npos) << c;
    }
}

}  // namespace
}  // namespace corvane::test
