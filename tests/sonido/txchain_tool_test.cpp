/*
 * Runs the corvane-txchain binary through a shell with stdin and stdout redirected to files in a
 * temporary folder. It checks that the raw 16-bit output is byte for byte what the same samples
 * give when they are fed frame by frame through a TxChain in the test. Separate tests cover
 * several option sets, empty and odd-length input, and the help text and usage errors.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

#include "core/sonido/txchain.h"
#include "subprocess.h"
#include "temp_dir.h"

namespace corvane {
namespace {

// Serialises samples low byte first. The cast to uint16_t makes negative values give their
// two's-complement bytes, so -2 becomes 0xFE 0xFF.
std::string bytes_de(const std::vector<int16_t>& m) {
    std::string b;
    for (int16_t v : m) {
        auto u = static_cast<uint16_t>(v);
        b.push_back(static_cast<char>(u & 0xFF));
        b.push_back(static_cast<char>(u >> 8));
    }
    return b;
}

// What the filter should write: the same frames through one chain.
std::string esperado(const std::vector<int16_t>& x, TxChain c) {
    // The chain is taken by value, so each call starts from the caller's fresh chain and carries
    // its state from frame to frame in order, as the binary does over one run.
    std::string out;
    for (size_t i = 0; i < x.size(); i += FRAME_IN) {
        // The last chunk may be shorter than FRAME_IN; for 10 * FRAME_IN + 101 samples the
        // eleventh call gets 101.
        size_t n = std::min<size_t>(FRAME_IN, x.size() - i);
        auto r = c.process(std::span<const int16_t>(x.data() + i, n));
        out.append(r.pcm.begin(), r.pcm.end());
    }
    return out;
}

// Uses /bin/sh so the redirections work, with paths in single quotes so folder names with spaces
// survive. Each call reuses the same two file names, so it overwrites the previous run's input and
// output.
test::RunResult filtra(const test::TempDir& dir, const std::string& opciones, const std::string& entrada) {
    dir.write("entrada.raw", entrada);
    return test::run({"/bin/sh", "-c",
                      std::string("'") + TXCHAIN_BIN + "' " + opciones + " < '" +
                          (dir / "entrada.raw").string() + "' > '" + (dir / "salida.raw").string() + "'"});
}

// A 180 Hz and a 1260 Hz sine at RATE_IN under a 3 Hz envelope that swings between 0 and 1, plus a
// 20000 impulse every 4801 samples, starting at sample 0.
std::vector<int16_t> voz(size_t n) {
    std::vector<int16_t> x(n);
    for (size_t i = 0; i < n; ++i) {
        double t = static_cast<double>(i) / RATE_IN;
        double env = 0.5 + 0.5 * std::sin(2 * std::numbers::pi * 3 * t);
        x[i] = static_cast<int16_t>(env * (12000 * std::sin(2 * std::numbers::pi * 180 * t) +
                                           6000 * std::sin(2 * std::numbers::pi * 1260 * t) +
                                           20000 * (i % 4801 == 0)));
    }
    return x;
}

TEST(CorvaneTxchain, FiltraTramaATramaConUnaCadena) {
    test::TempDir dir;
    // Ten whole frames and a partial one of 101 samples (17 out).
    auto x = voz(10 * FRAME_IN + 101);
    struct Caso {
        std::string opciones;
        TxChain cadena;
    };
    std::vector<Caso> casos;
    // The positional flags follow the options as the cases show: first the high-pass, second the
    // AGC, third the limiter, then the tilt.
    casos.push_back({"", TxChain()});
    casos.push_back({"--sin-hpf --sin-agc", TxChain(false, false, true)});
    casos.push_back({"--sin-limitador --ganancia 3.5", TxChain(true, true, false)});
    // The gain is not a constructor argument here, so the expected chain gets --ganancia through
    // its gain field.
    casos.back().cadena.gain = 3.5;
    casos.push_back({"--tilt 0 --sin-agc", TxChain(true, false, true, 0.0)});
    for (auto& caso : casos) {
        auto r = filtra(dir, caso.opciones, bytes_de(x));
        ASSERT_EQ(r.status, 0) << caso.opciones;
        auto salida = dir.read("salida.raw");
        // Ten whole frames give 10 * FRAME_OUT samples and the partial one 17, at 2 bytes each.
        EXPECT_EQ(salida.size(), 2u * (10 * FRAME_OUT + 17)) << caso.opciones;
        EXPECT_EQ(salida, esperado(x, caso.cadena)) << caso.opciones;
    }
}

TEST(CorvaneTxchain, EntradaVaciaYMediaMuestra) {
    test::TempDir dir;
    ASSERT_EQ(filtra(dir, "", "").status, 0);
    EXPECT_EQ(dir.read("salida.raw"), "");
    // A lone byte is less than one sample; it is dropped and the run still succeeds.
    ASSERT_EQ(filtra(dir, "", std::string("\x10", 1)).status, 0);
    EXPECT_EQ(dir.read("salida.raw"), "");
    // 13 samples and a stray byte: 3 samples out.
    ASSERT_EQ(filtra(dir, "", std::string(27, '\x05')).status, 0);
    EXPECT_EQ(dir.read("salida.raw").size(), 6u);
}

// Help goes to stdout with status 0. An unknown option, a missing value and a non-numeric value
// each exit with status 2.
TEST(CorvaneTxchain, AyudaYErroresDeUso) {
    auto ayuda = test::run({TXCHAIN_BIN, "--help"});
    EXPECT_EQ(ayuda.status, 0);
    EXPECT_NE(ayuda.out.find("Uso: corvane-txchain"), std::string::npos);
    EXPECT_NE(ayuda.out.find("--sin-limitador"), std::string::npos);
    EXPECT_NE(ayuda.out.find("play -t raw -r 8000"), std::string::npos);
    EXPECT_EQ(test::run({TXCHAIN_BIN, "--desconocida"}).status, 2);
    EXPECT_EQ(test::run({TXCHAIN_BIN, "--ganancia"}).status, 2);
    EXPECT_EQ(test::run({TXCHAIN_BIN, "--ganancia", "mucha"}).status, 2);
}

}  // namespace
}  // namespace corvane
