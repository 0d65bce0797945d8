/*
 * Checks, on Windows, the stack trace that cp::traza_excepcion returns for the exception being
 * handled. marcos splits each "  #N module+0xOFFSET" line into a module name and offset, and
 * pasa_por compares those offsets with a function's distance from the executable's base to tell
 * whether a frame falls inside it. traza_al_capturar runs a callable and reads the trace inside
 * its catch-all handler, so each test sees the record of the throw it just caused. The tests cover
 * the first frame, throws inside the runtime, throws that must yield no trace, and per-thread
 * records.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/traza.h"

namespace cp = corvane::platform;

namespace {

// One parsed frame: the module's file name and the offset from that module's base.
struct Marco {
    std::string modulo;
    std::uintptr_t desplazamiento;
};

// "  #N module+0xOFFSET" lines back into parts.
std::vector<Marco> marcos(const std::string& traza) {
    std::vector<Marco> r;
    std::istringstream in(traza);
    std::string linea;
    while (std::getline(in, linea)) {
        // For "  #0 app.exe+0x1a2", mas is 12 and the space after the frame number is at 4, giving
        // module "app.exe" and offset 0x1a2.
        const auto mas = linea.rfind("+0x");
        const auto esp = linea.find(' ', 3);
        // Headers, blank lines and frames without an offset are skipped.
        if (mas == std::string::npos || esp == std::string::npos) continue;
        r.push_back({linea.substr(esp + 1, mas - esp - 1), std::stoull(linea.substr(mas + 3), nullptr, 16)});
    }
    return r;
}

// Frames name modules by bare file name, so the path is cut down to match.
std::string este_programa() {
    wchar_t nombre[MAX_PATH];
    GetModuleFileNameW(nullptr, nombre, MAX_PATH);
    return std::filesystem::path(nombre).filename().string();
}

// The executable's handle is its load address, so this is the offset that a frame inside f shows.
std::uintptr_t desplazamiento(void (*f)()) {
    return reinterpret_cast<std::uintptr_t>(f) - reinterpret_cast<std::uintptr_t>(GetModuleHandleW(nullptr));
}

// Whether a frame of this program lies within the first bytes of `f`.
bool pasa_por(const std::vector<Marco>& ms, void (*f)()) {
    // A frame counts only if it is in this program and within 0x200 bytes after f's start.
    const auto inicio = desplazamiento(f);
    for (const auto& m : ms)
        if (m.modulo == este_programa() && m.desplazamiento >= inicio && m.desplazamiento < inicio + 0x200)
            return true;
    return false;
}

// noinline keeps a frame and address of its own to match against.
[[gnu::noinline, noreturn]] void lanza_desde_ayudante() {
    throw std::runtime_error("fallo de prueba");
}

// The throw happens inside the (statically linked) C++ runtime.
[[gnu::noinline]] void fuera_de_rango() {
    std::vector<int> v;
    (void)v.at(3);
}

// Returns the trace read inside the handler; if f returns normally, it records a failure and
// returns an empty string.
template <class F>
std::string traza_al_capturar(F&& f) {
    try {
        f();
    } catch (...) {
        // Must run while the exception is still being handled.
        return cp::traza_excepcion();
    }
    ADD_FAILURE() << "nada lanzado";
    return {};
}

}  // namespace

TEST(LanzamientosWin, ElPrimerMarcoEsElQueLanza) {
    const std::string t = traza_al_capturar(lanza_desde_ayudante);
    const auto ms = marcos(t);
    ASSERT_FALSE(ms.empty()) << t;
    // rfind from position 0 checks a prefix: frame #0 is this program's.
    EXPECT_EQ(t.rfind("  #0 " + este_programa() + "+0x", 0), 0u) << t;
    EXPECT_TRUE(pasa_por({ms.front()}, lanza_desde_ayudante)) << t;
    // Outside the handler there is nothing being handled.
    EXPECT_EQ(cp::traza_excepcion(), "");
}

TEST(LanzamientosWin, LanzadaDentroDelRuntime) {
    const std::string t = traza_al_capturar(fuera_de_rango);
    EXPECT_TRUE(pasa_por(marcos(t), fuera_de_rango)) << t;
}

TEST(LanzamientosWin, NoAtribuyeUnaPilaAjena) {
    struct Caso {
        const char* nombre;
        void (*previo)();
        void (*lanza)();
    };
    const Caso casos[] = {
        // Never passed through __cxa_throw, after a recorded throw of the
        // same type whose memory it may well reuse.
        {"sin lanzamiento", [] { traza_al_capturar(lanza_desde_ayudante); },
         [] { std::rethrow_exception(std::make_exception_ptr(std::runtime_error("otro"))); }},
        // A throw caught inside the handler replaces the record.
        {"anidada", [] {},
         [] {
             try {
                 lanza_desde_ayudante();
             } catch (...) {
                 try {
                     throw std::logic_error("dentro");
                 } catch (...) {
                 }
                 throw;
             }
         }},
    };
    // Each case runs its setup first, then its throw must produce an empty trace.
    for (const auto& c : casos) {
        c.previo();
        EXPECT_EQ(traza_al_capturar(c.lanza), "") << c.nombre;
    }
}

TEST(LanzamientosWin, CadaHiloTieneLaSuya) {
    std::exception_ptr e;
    try {
        lanza_desde_ayudante();
    } catch (...) {
        e = std::current_exception();
    }
    // Starting as "sin leer" makes a thread that never wrote fail the empty checks.
    std::string sin_nada = "sin leer", ajena = "sin leer", propia;
    std::thread([&] {
        sin_nada = cp::traza_excepcion();
        ajena = traza_al_capturar([&] { std::rethrow_exception(e); });
        propia = traza_al_capturar(lanza_desde_ayudante);
    }).join();
    EXPECT_EQ(sin_nada, "");
    EXPECT_EQ(ajena, "");
    EXPECT_TRUE(pasa_por(marcos(propia), lanza_desde_ayudante)) << propia;
}
