// The recordings window of the real console, end to end: two units talk on
// the console's two groups while it records; the console is closed and
// started again; its "Grabaciones" window lists both receptions, a click on a
// row's play mark plays that recording, and the two are exported to a folder
// picked in the folder dialog.
//
// What the console plays is caught by ALSA itself: the default device of this
// test is ALSA's "file" plugin in front of the "null" device, which writes
// every sample the console hands over into a file of the test's own, one per
// start of the console. The played samples are looked for there.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <regex>
#include <set>

#include "consola_real.h"
#include "core/sonido/wav.h"

namespace corvane::test {
namespace {

class GrabacionesReal : public ConsolaReal {
protected:
    // Unit, group, callsign and group name, as the simulator's built-in set has them.
    struct Habla {
        int issi;
        int gssi;
        const char* callsign;
        const char* grupo;
        double hz;
    };
    static constexpr Habla UNIDADES[2] = {{2145101, 2145, "EA5SIM", "Levante", 140.0},
                                          {2144101, 214, "EA4SIM", "Espana", 310.0}};

    fs::path rec() const { return datos() / "grabaciones"; }

    // ALSA's default device for the next start of the console: the file
    // plugin over the null device, writing raw 16-bit samples to `salida`.
    void altavoz_en(const fs::path& salida) {
        const std::string alsa = CORVANE_ALSA_NULL;
        const fs::path conf = d / (salida.stem().string() + ".conf");
        std::ofstream(conf) << "pcm.!default {\n  type file\n  slave.pcm \"null\"\n  file \"" << salida.string()
                            << "\"\n  format \"raw\"\n}\n";
        entorno_extra["ALSA_CONFIG_PATH"] = alsa.substr(0, alsa.find(':')) + ":" + conf.string();
    }

    // Two and a half seconds of a voiced buzz at `hz`, as a file for the simulator.
    fs::path voz(double hz) {
        std::vector<int16_t> x(8000 * 5 / 2);
        for (size_t k = 0; k < x.size(); ++k)
            x[k] = static_cast<int16_t>(7000 * std::sin(2 * M_PI * hz * double(k) / 8000.0));
        const fs::path p = d / ("voz_" + std::to_string(static_cast<int>(hz)) + ".wav");
        WavWriter w;
        EXPECT_TRUE(w.open(p, 1, 16, 8000));
        EXPECT_TRUE(w.write(std::span<const int16_t>(x)));
        EXPECT_TRUE(w.close());
        return p;
    }

    // The reception lines of every day's log, in the order written.
    std::vector<Json> recepciones() const {
        std::vector<Json> r;
        std::error_code ec;
        std::vector<fs::path> dias;
        for (const auto& e : fs::directory_iterator(rec(), ec)) dias.push_back(e.path());
        std::sort(dias.begin(), dias.end());
        for (const auto& dia : dias) {
            std::ifstream f(dia / "registro.jsonl");
            for (std::string l; std::getline(f, l);) {
                const Json j = Json::parse(l, nullptr, false);
                if (j.is_object() && j.value("tipo", "") == "rx") {
                    Json c = j;
                    c["dia"] = dia.filename().string();
                    r.push_back(c);
                }
            }
        }
        return r;
    }

    // The rows of the list that show a play mark (the blue ▶ of a recording
    // on disk), as screen heights, top to bottom; `c` is the window.
    static std::vector<int> filas_con_marca(const Captura& c, const Geometria& v) {
        std::vector<int> filas;
        // The mark's column is the list's last, at its right edge; the
        // buttons below are left out.
        for (int y = v.y + 60; y < v.y + v.h - 80; ++y) {
            if (c.cuantos(AZUL, v.x + v.w - 110, y, v.x + v.w - 12, y + 1) == 0) continue;
            if (filas.empty() || y - filas.back() > 6)
                filas.push_back(y);
            else
                filas.back() = y;  // the same mark: its lowest line so far
        }
        return filas;
    }

    static std::vector<int16_t> muestras_crudas(const fs::path& p) {
        const std::string b = lee(p);
        std::vector<int16_t> s(b.size() / 2);
        for (size_t i = 0; i < s.size(); ++i)
            s[i] = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint8_t>(b[2 * i])) |
                                        static_cast<uint16_t>(static_cast<uint8_t>(b[2 * i + 1])) << 8);
        return s;
    }
};

TEST_F(GrabacionesReal, RecepcionesListadasTrasReiniciarReproducidasYExportadas) {
    {
        Config cfg(datos());
        cfg.audio.set("grabar_modo", "todo");
        cfg.guardar();
    }
    altavoz_en(d / "altavoz_1.raw");
    ASSERT_NO_FATAL_FAILURE(arranca_conectada());

    // The units talk in turn, one on each of the console's groups; each
    // reception ends in a line of the day's log with its recording.
    for (size_t u = 0; u < 2; ++u) {
        const Habla& h = UNIDADES[u];
        const size_t i = sim.cuantos();
        sim.cmd({{"cmd", "hablar"}, {"issi", h.issi}, {"gssi", h.gssi}, {"wav", voz(h.hz).string()}});
        ASSERT_TRUE(sim.espera_evento("hablar_fin", LIMITE, i)) << consola->drain_stderr();
        ASSERT_TRUE(esperar([&] { return recepciones().size() == u + 1; }, LIMITE, 200ms))
            << "no line for the reception of " << h.callsign << "\n"
            << consola->drain_stderr();
    }
    const std::vector<Json> lineas = recepciones();
    ASSERT_EQ(lineas.size(), 2u);
    std::vector<fs::path> grabadas;
    for (size_t u = 0; u < 2; ++u) {
        EXPECT_EQ(lineas[u].value("source", 0), UNIDADES[u].issi);
        EXPECT_EQ(lineas[u].value("gssi", 0), UNIDADES[u].gssi);
        ASSERT_TRUE(lineas[u]["archivo"].is_string()) << lineas[u].dump();
        grabadas.push_back(rec() / lineas[u]["dia"].get<std::string>() / lineas[u]["archivo"].get<std::string>());
        ASSERT_TRUE(fs::is_regular_file(grabadas.back())) << grabadas.back();
    }
    Geometria cerrada;
    ASSERT_NO_FATAL_FAILURE(cierra_con_el_boton(cerrada));

    // Started again, with a fresh catch of what it plays.
    const fs::path salida = d / "altavoz_2.raw";
    altavoz_en(salida);
    ASSERT_NO_FATAL_FAILURE(arranca_conectada());

    // A click on the recordings control of the radio's body opens the window.
    toca(617, 675);
    const auto id = ventana("Grabaciones", LIMITE);
    ASSERT_TRUE(id) << consola->drain_stderr();
    // Set below the console, where it has room up to 1500 pixels wide.
    xdo({"windowmove", "--sync", *id, "0", std::to_string(g.y + g.h + 40)});
    Geometria v;
    std::vector<int> filas;
    // Both receptions listed, newest first, each with its play mark.
    const bool listadas = esperar(
        [&] {
            v = geometria(*id);
            filas = filas_con_marca(captura_pantalla(v.x, v.y, v.w, v.h), v);
            return filas.size() == 2;
        },
        LIMITE, 200ms);
    ASSERT_TRUE(listadas) << filas.size() << " rows with a play mark\n" << consola->drain_stderr();
    // Narrowest and wide: both marks still in sight at the right edge.
    for (int ancho : {620, 1500, 900}) {
        xdo({"windowsize", "--sync", *id, std::to_string(ancho), std::to_string(ancho == 1500 ? 700 : 600)});
        EXPECT_TRUE(esperar(
            [&] {
                v = geometria(*id);
                filas = filas_con_marca(captura_pantalla(v.x, v.y, v.w, v.h), v);
                return v.w == ancho && filas.size() == 2;
            },
            LIMITE, 200ms))
            << ancho << ": " << filas.size() << " rows with a play mark";
        if (const char* dir = std::getenv("CORVANE_E2E_CAPTURAS"))
            captura_pantalla(v.x, v.y, v.w, v.h)
                .guarda(fs::path(dir) / ("grabaciones_" + std::to_string(ancho) + ".png"));
    }
    ASSERT_EQ(filas.size(), 2u);

    // The older one (the second row) played with a click on its mark.
    const int marca_x = v.x + v.w - 12 - 40, fila_antigua = filas[1] - 4;
    clic(marca_x, fila_antigua);
    // Once played, the mark is the plain ▶ again; the played samples are
    // written out when the device closes, with the console.
    std::this_thread::sleep_for(4s);

    // Both rows selected (a click on the day, a control-click on the other)
    // and exported to a folder typed into the folder dialog.
    const fs::path destino = d / "exportadas";
    fs::create_directories(destino);
    clic(v.x + 40, filas[0] - 4);
    xdo({"keydown", "ctrl"});
    clic(v.x + 40, filas[1] - 4);
    xdo({"keyup", "ctrl"});
    const Captura abajo = captura_pantalla(v.x, v.y + v.h - 60, v.w / 2, 60);
    int n = 0;
    long sx = 0, sy = 0;
    for (int y = abajo.y; y < abajo.y + abajo.alto; ++y)
        for (int x = abajo.x; x < abajo.x + abajo.ancho; ++x)
            if (abajo.en(x, y) == AZUL) {
                sx += x;
                sy += y;
                ++n;
            }
    ASSERT_GT(n, 200) << "no export button";
    clic(static_cast<int>(sx / n), static_cast<int>(sy / n));  // "Exportar seleccionadas…"
    const auto dialogo = ventana("Exportar las grabaciones a…", LIMITE);
    ASSERT_TRUE(dialogo) << consola->drain_stderr();
    xdo({"windowfocus", "--sync", *dialogo});
    std::this_thread::sleep_for(500ms);
    tecla("ctrl+a");
    escribe(destino.string());
    tecla("Return");
    EXPECT_TRUE(esperar([] { return ventanas("Exportar las grabaciones a…").empty(); }, LIMITE, 200ms))
        << "the folder dialog stays";
    const auto informe = ventana("Exportar", LIMITE);
    ASSERT_TRUE(informe) << consola->drain_stderr();

    // Each recording under its readable name, byte for byte.
    std::map<std::string, std::string> exportados;
    for (const auto& e : fs::directory_iterator(destino)) exportados[e.path().filename().string()] = lee(e.path());
    ASSERT_EQ(exportados.size(), 2u);
    std::string vistos;
    for (const auto& [n, contenido] : exportados) vistos += " " + n;
    for (size_t u = 0; u < 2; ++u) {
        const std::string dia = lineas[u]["dia"], hora = lineas[u]["hora"];
        std::string inicio = dia.substr(0, 4) + "-" + dia.substr(4, 2) + "-" + dia.substr(6, 2) + "_" + hora + "_";
        std::replace(inicio.begin() + 11, inicio.end(), ':', '-');
        const std::string fin = std::to_string(UNIDADES[u].gssi) + "_" + UNIDADES[u].callsign + ".wav";
        // The group's name comes with the catalogue; before it the number alone.
        std::string nombre = inicio + UNIDADES[u].grupo + "-" + fin;
        if (!exportados.count(nombre)) nombre = inicio + fin;
        ASSERT_TRUE(exportados.count(nombre)) << nombre << " not among the exported files:" << vistos;
        EXPECT_EQ(exportados[nombre], lee(grabadas[u])) << nombre;
    }
    xdo({"windowfocus", "--sync", *informe});
    tecla("Return");
    EXPECT_TRUE(esperar([] { return ventanas("Exportar").empty(); }, LIMITE, 200ms));

    Geometria ahora;
    ASSERT_NO_FATAL_FAILURE(cierra_con_el_boton(ahora));

    // The samples played are the older recording's (the first unit's), all
    // of them, in order.
    WavReader w;
    ASSERT_TRUE(w.read(grabadas[0])) << w.error;
    ASSERT_GT(w.samples.size(), 8000u);
    const std::vector<int16_t> tocado = muestras_crudas(salida);
    const auto en = std::search(tocado.begin(), tocado.end(), w.samples.begin(), w.samples.end());
    EXPECT_NE(en, tocado.end()) << tocado.size() << " samples played, none of them the recording's "
                                << w.samples.size();
}

}  // namespace
}  // namespace corvane::test
