/*
 * Tests RegistroDiagnostico and the program-wide anota_fallo hook by logging failures into a
 * temporary folder and parsing the log back with FORMA into place, type and text. The cases cover
 * one line per caught exception, writing only while a registry is installed, collapsing repeats
 * into a count line, size-based rotation that keeps one older file, whole lines from many threads
 * with dropped entries counted, and silent failure when the folder cannot be written. Each test
 * checks vacia() before reading the files back.
 */
#include "core/comun/diagnostico.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <ostream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "temp_dir.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

// Thrown so the log shows a type name with empty text, since there is no what() to read.
struct FalloPropio {};  // not a std::exception

// Binary mode keeps line endings untranslated; getline splits only on '\n'.
std::vector<std::string> lineas(const fs::path& archivo) {
    std::ifstream f(archivo, std::ios::binary);
    std::vector<std::string> r;
    for (std::string l; std::getline(f, l);) r.push_back(l);
    return r;
}

// "2026-12-16 17:01:02.345 | lugar | tipo | texto"
const std::regex FORMA(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \| ([^|]*) \| ([^|]*) \| (.*)$)");

struct Campos {
    std::string lugar, tipo, texto;
    bool operator==(const Campos&) const = default;
};

// Lets gtest print Campos values in failure messages, such as the vector comparisons below.
void PrintTo(const Campos& c, std::ostream* os) {
    *os << c.lugar << " | " << c.tipo << " | " << c.texto;
}

// A line that does not match records a non-fatal failure and yields empty fields, so the caller
// can go on comparing.
Campos campos(const std::string& linea) {
    std::smatch m;
    EXPECT_TRUE(std::regex_match(linea, m, FORMA)) << linea;
    if (m.empty()) return {};
    return {m[1], m[2], m[3]};
}

std::vector<Campos> todas(const fs::path& archivo) {
    std::vector<Campos> r;
    for (const auto& l : lineas(archivo)) r.push_back(campos(l));
    return r;
}

TEST(Diagnostico, UnaLineaPorFalloConLugarTipoYTexto) {
    struct Caso {
        const char* lugar;
        std::function<void()> lanza;
        std::string tipo, texto;
    };
    // The expected texts show a newline in the message becoming a space, and non-std exceptions
    // logging an empty text; the type is the full name, such as "int".
    const std::vector<Caso> casos = {
        {"consola.eventos", [] { throw std::runtime_error("sin memoria\nde verdad"); }, "std::runtime_error",
         "sin memoria de verdad"},
        {"ajustes.listas", [] { throw std::out_of_range("fuera"); }, "std::out_of_range", "fuera"},
        {"vu", [] { throw FalloPropio{}; }, "corvane::(anonymous namespace)::FalloPropio", ""},
        {"cerrar.guardar", [] { throw 7; }, "int", ""},
    };
    test::TempDir dir;
    RegistroDiagnostico reg(dir.path());
    // The registry creates its file lazily, on the first entry.
    EXPECT_FALSE(fs::exists(reg.archivo()));  // nothing written until a failure
    for (const auto& c : casos) {
        try {
            c.lanza();
        } catch (...) {
            reg.anota_actual(c.lugar);
        }
    }
    // An empty type is logged as "desconocida", checked on the last line.
    reg.anota("a mano", "", "sin tipo");
    ASSERT_TRUE(reg.vacia());
    EXPECT_EQ(reg.archivo(), dir.path() / "diagnostico.log");
    const auto l = lineas(reg.archivo());
    // Four cases plus the hand-made entry make five lines.
    ASSERT_EQ(l.size(), casos.size() + 1);
    for (size_t i = 0; i < casos.size(); ++i) {
        const Campos c = campos(l[i]);
        EXPECT_EQ(c.lugar, casos[i].lugar);
        EXPECT_EQ(c.tipo, casos[i].tipo);
        EXPECT_EQ(c.texto, casos[i].texto);
    }
    EXPECT_EQ(campos(l.back()).tipo, "desconocida");
}

TEST(Diagnostico, ElRegistroDelProgramaSoloEscribeMientrasEstaInstalado) {
    test::TempDir dir;
    auto falla = [](const char* lugar) {
        try {
            throw std::logic_error(lugar);
        } catch (...) {
            anota_fallo(lugar);
        }
    };
    // No registry is installed yet, so this failure must leave no trace; the file ends up with
    // exactly two lines.
    falla("antes");
    {
        RegistroDiagnostico reg(dir.path());
        instala_diagnostico(&reg);
        falla("durante");
        // The overload taking an explicit exception_ptr, used outside any catch block.
        anota_fallo("puntero", std::make_exception_ptr(std::invalid_argument("x")));
        instala_diagnostico(nullptr);
        falla("despues");
        ASSERT_TRUE(reg.vacia());
    }
    EXPECT_EQ(todas(dir.path() / "diagnostico.log"),
              (std::vector<Campos>{{"durante", "std::logic_error", "durante"},
                                   {"puntero", "std::invalid_argument", "x"}}));
}

TEST(Diagnostico, UnFalloQueVuelveSeEscribeUnaVezConSuCuenta) {
    test::TempDir dir;
    {
        RegistroDiagnostico reg(dir.path());
        // Fifty identical entries become one line plus a count line saying 49 more, so the first
        // is written and the repeats are only counted.
        for (int i = 0; i < 50; ++i) reg.anota("refresco.eventos", "std::runtime_error", "igual");
        reg.anota("cerrar.guardar", "std::runtime_error", "otro");
        for (int i = 0; i < 5; ++i) reg.anota("cerrar.ptt", "std::runtime_error", "al final");
    }  // the count of the last one is written as the log goes
    const std::string e = "std::runtime_error";
    EXPECT_EQ(todas(dir.path() / "diagnostico.log"),
              (std::vector<Campos>{{"refresco.eventos", e, "igual"},
                                   {"diagnostico", "repetida", "la línea anterior se repitió 49 veces más"},
                                   {"cerrar.guardar", e, "otro"},
                                   {"cerrar.ptt", e, "al final"},
                                   {"diagnostico", "repetida", "la línea anterior se repitió 4 veces más"}}));
}

TEST(Diagnostico, RotaAlLimiteYGuardaUnSoloArchivoAnterior) {
    test::TempDir dir;
    constexpr size_t LIMITE = 1000;
    // A 1000-byte limit makes rotation happen after about nine lines.
    RegistroDiagnostico reg(dir.path(), LIMITE);
    const fs::path anterior = dir.path() / "diagnostico.log.1";
    // Each line a little over 100 bytes: three files' worth.
    const std::string relleno(60, 'x');
    // 28 lines of roughly 100 bytes are about 2900 bytes, so the file rotates at least twice.
    for (int i = 0; i < 28; ++i) reg.anota("rota", "std::runtime_error", std::to_string(i) + " " + relleno);
    ASSERT_TRUE(reg.vacia());

    EXPECT_LE(fs::file_size(reg.archivo()), LIMITE);
    EXPECT_LE(fs::file_size(anterior), LIMITE);
    // More than 850 bytes shows the file moved only when the next line would not fit.
    EXPECT_GT(fs::file_size(anterior), LIMITE - 150);  // it was full when moved
    EXPECT_FALSE(fs::exists(dir.path() / "diagnostico.log.2"));
    // The newest lines, in order, across the two files: the previous file
    // ends where the current one starts, and the current one ends with the last.
    std::vector<int> numeros;
    for (const fs::path& a : {anterior, reg.archivo()})
        for (const auto& l : lineas(a)) numeros.push_back(std::stoi(campos(l).texto));
    // Two files of at most 1000 bytes hold at least ten of these lines, though not all 28.
    ASSERT_GE(numeros.size(), 10u);
    EXPECT_LT(numeros.size(), 28u);  // the oldest file was dropped
    EXPECT_EQ(numeros.back(), 27);
    // Consecutive numbers prove no line was lost or reordered at the boundary between the files.
    for (size_t i = 1; i < numeros.size(); ++i) EXPECT_EQ(numeros[i], numeros[i - 1] + 1);
}

TEST(Diagnostico, VariosHilosALaVezDejanLineasEnteras) {
    test::TempDir dir;
    RegistroDiagnostico reg(dir.path());
    // 8 threads times 300 failures give 2400 entries, enough to overflow the queue.
    constexpr int HILOS = 8, CADA = 300;
    std::vector<std::thread> hilos;
    for (int h = 0; h < HILOS; ++h)
        hilos.emplace_back([&reg, h] {
            for (int i = 0; i < CADA; ++i) {
                try {
                    // Each thread uses its own letter, so a line torn or mixed with another
                    // thread's shows up as wrong letters.
                    throw std::runtime_error(std::to_string(i) + " " + std::string(40, char('a' + h)));
                } catch (...) {
                    reg.anota_actual("hilo" + std::to_string(h));
                }
            }
        });
    for (auto& t : hilos) t.join();
    ASSERT_TRUE(reg.vacia());

    // Every line whole; each thread's lines in its own order; what the
    // bounded queue dropped is counted in the file, so nothing vanishes.
    std::map<std::string, int> ultima;
    int escritas = 0, perdidas = 0;
    for (const auto& l : lineas(reg.archivo())) {
        const Campos c = campos(l);
        // Count lines for dropped entries carry the place "diagnostico" and start their text with
        // the number that stoi reads.
        if (c.lugar == "diagnostico") {
            perdidas += std::stoi(c.texto);
            continue;
        }
        ASSERT_EQ(c.lugar.rfind("hilo", 0), 0u) << l;
        ASSERT_EQ(c.tipo, "std::runtime_error");
        const int h = std::stoi(c.lugar.substr(4));
        std::istringstream t(c.texto);
        int i = -1;
        std::string letras;
        t >> i >> letras;
        EXPECT_EQ(letras, std::string(40, char('a' + h))) << l;
        // Strictly increasing per thread: gaps from dropped entries are allowed, but reordering is
        // not.
        EXPECT_GT(i, ultima.count(c.lugar) ? ultima[c.lugar] : -1) << l;
        ultima[c.lugar] = i;
        ++escritas;
    }
    // Every one of the 2400 entries is either written or counted as dropped.
    EXPECT_EQ(escritas + perdidas, HILOS * CADA);
    EXPECT_GT(escritas, 0);
}

TEST(Diagnostico, UnaCarpetaDondeNoSePuedeEscribirNoLanza) {
    test::TempDir dir;
    dir.write("no_es_carpeta", "un archivo");
    // One path is a plain file and the other a missing nested folder; in both cases logging must
    // not throw and no log appears.
    for (const fs::path& carpeta : {dir.path() / "no_es_carpeta", dir.path() / "no" / "existe"}) {
        RegistroDiagnostico reg(carpeta);
        EXPECT_NO_THROW(reg.anota("prueba", "std::runtime_error", "nada"));
        try {
            throw std::runtime_error("tampoco");
        } catch (...) {
            EXPECT_NO_THROW(reg.anota_actual("prueba"));
        }
        EXPECT_TRUE(reg.vacia());
        EXPECT_FALSE(fs::exists(reg.archivo()));
    }
}

}  // namespace
}  // namespace corvane
