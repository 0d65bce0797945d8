// The unpacked Debian package as it would be installed: every file in its
// place, and the package's own simulator and headless console talking to
// each other with the stand-in codec that only the package's private library
// folder holds.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "core/voz/voz.h"
#include "monitor_proceso.h"
#include "simulador.h"
#include "temp_dir.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Monitor;
using test::Simulador;

const fs::path RAIZ = CORVANE_RAIZ;
const fs::path CODEC = fs::path("usr") / CORVANE_LIBDIR_PRIVADA / "libtetracodec.so";

TEST(Paquete, CadaArchivoEnSuSitio) {
    const std::vector<fs::path> archivos = {
        "usr/bin/corvane",
        "usr/bin/corvane-sim",
        "usr/bin/corvane-monitor",
        CODEC,
        "usr/share/corvane/LEEME-CODEC.txt",
        "usr/share/corvane/radio_frontal.png",
        "usr/share/corvane/logo_indicativo.png",
        "usr/share/corvane/demo/escenario.json",
        "usr/share/corvane/demo/usuarios.json",
        "usr/share/applications/corvane.desktop",
        "usr/share/icons/hicolor/256x256/apps/corvane.png",
        fs::path("usr/share/metainfo") / (std::string(CORVANE_APPSTREAM_ID) + ".metainfo.xml"),
        "usr/share/doc/corvane/copyright",
        "usr/share/doc/corvane/changelog.gz",
        "usr/share/man/man1/corvane.1.gz",
        "usr/share/man/man1/corvane-sim.1.gz",
        "usr/share/man/man1/corvane-monitor.1.gz",
        "usr/share/man/es/man1/corvane.1.gz",
        "usr/share/man/es/man1/corvane-sim.1.gz",
        "usr/share/man/es/man1/corvane-monitor.1.gz",
    };
    for (const auto& a : archivos) EXPECT_TRUE(fs::is_regular_file(RAIZ / a)) << a;

    // The demo's speech, made at build time, travels with the package.
    size_t voces = 0;
    for (const auto& e : fs::directory_iterator(RAIZ / "usr/share/corvane/demo/voces"))
        if (e.path().extension() == ".wav" && e.file_size() > 44) ++voces;
    EXPECT_GT(voces, 0u);
}

// The guide that "Ayuda" opens, where the installed console looks for it,
// with every picture it shows beside it.
TEST(Paquete, LaGuiaConSusImagenes) {
    const fs::path guia = RAIZ / "usr/share/corvane/guia";
    std::ifstream f(guia / "index.html", std::ios::binary);
    ASSERT_TRUE(f) << "no index.html in " << guia;
    const std::string html((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_NE(html.find("Guía de uso de Corvane"), std::string::npos);
    const std::regex imagen(R"re(<img [^>]*src="([^"]+)")re");
    size_t imagenes = 0;
    for (auto it = std::sregex_iterator(html.begin(), html.end(), imagen); it != std::sregex_iterator();
         ++it) {
        ++imagenes;
        EXPECT_TRUE(fs::is_regular_file(guia / (*it)[1].str())) << (*it)[1].str();
    }
    EXPECT_GT(imagenes, 10u);
}

TEST(Paquete, ElCodecSoloEnLaCarpetaPrivada) {
    std::vector<fs::path> codecs;
    for (const auto& e : fs::recursive_directory_iterator(RAIZ))
        if (e.path().filename() == "libtetracodec.so") codecs.push_back(fs::relative(e.path(), RAIZ));
    EXPECT_EQ(codecs, std::vector<fs::path>{CODEC});
}

// With an empty data folder filled only by the simulator's demo profile, the
// installed console reaches "connected" only when it has found and loaded a
// codec library, and says that it is the stand-in.
TEST(Paquete, LaConsolaInstaladaConectaConElSustituto) {
    test::TempDir tmp;
    const auto datos = tmp / "Corvane";
    const auto xdg = tmp / "xdg";
    Simulador sim({},
                  {"--escenario", (RAIZ / "usr/share/corvane/demo/escenario.json").string(), "--datos-demo",
                   datos.string()},
                  {{"XDG_CONFIG_HOME", xdg.string()}});
    Monitor m(datos, xdg, {"--sin-altavoz", "--acepto-aviso-legal"});
    EXPECT_TRUE(m.evento("estado", 30s, [](const Json& d) { return d == "connected"; }))
        << "sin conexión; errores: " << Json(m.errores(0, 0ms)).dump();
    EXPECT_TRUE(m.evento("aviso", 10s, [](const Json& d) { return d == Voz::AVISO_SUSTITUTO; }));
    EXPECT_FALSE(m.evento("estado", 0ms, [](const Json& d) { return d == "error"; }));
    m.cmd({{"cmd", "salir"}});
    EXPECT_EQ(m.espera_fin(10s), 0);
}

}  // namespace
}  // namespace corvane
