/*
 * Tests how BibliotecaCodec opens the codec library and turns each loading failure into a
 * CodecError, how TetraEncoder and TetraDecoder pass frames to the codec_prueba library, and where
 * the codec file is searched for. Fixture tests open a fresh BibliotecaCodec in SetUp and build
 * encoders and decoders on it. The test library's output repeats its inputs and a per-instance
 * call count, so each expected byte can be traced back to the input. The detail::LugaresCodec
 * tests fix the search order by building a temporary tree, and by checking which file wins as more
 * files are added.
 */
#include "core/sonido/codec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/biblioteca.h"
#include "platform/sistema.h"
#include "temp_dir.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

// The folder of the running test executable, where the test libraries are built in subfolders.
fs::path carpeta_programa() {
    return platform::ruta_ejecutable().parent_path();
}

// The test libraries built beside this program, each in its own folder.
fs::path biblioteca_de_prueba(const std::string& variante) {
    // For example, "codec_prueba" gives <program folder>/codec_prueba/<codec file name>.
    return carpeta_programa() / variante / archivo_codec();
}

// Runs f and returns the CodecError's message, or "(sin error)" if f returns normally. Other
// exception types are not caught and reach gtest.
template <typename F>
std::string error_de(F&& f) {
    try {
        f();
    } catch (const CodecError& e) {
        return e.what();
    }
    return "(sin error)";
}

// Each value is cast to int16 and then written low byte first: -1 gives FF FF, 32767 gives FF 7F,
// -32768 gives 00 80, and 0x1234 gives 34 12.
std::vector<uint8_t> le(const std::vector<int>& v) {
    std::vector<uint8_t> b;
    for (int s : v) {
        auto u = static_cast<uint16_t>(static_cast<int16_t>(s));
        b.push_back(static_cast<uint8_t>(u & 0xFF));
        b.push_back(static_cast<uint8_t>(u >> 8));
    }
    return b;
}

// Rebuilds sample i from its two little-endian bytes. The int16 cast restores the sign: bytes 38
// FF give 0xFF38, which reads as -200.
int16_t muestra(const std::array<uint8_t, PCM_BYTES>& pcm, size_t i) {
    return static_cast<int16_t>(pcm[2 * i] | (pcm[2 * i + 1] << 8));
}

// Each test gets its own library handle. It is declared before any encoder or decoder in the test
// body, so it outlives them.
class BibliotecaDePrueba : public ::testing::Test {
protected:
    void SetUp() override { lib = BibliotecaCodec::abrir(biblioteca_de_prueba("codec_prueba")); }
    std::unique_ptr<BibliotecaCodec> lib;
};

// One frame is 240 samples of 16 bits, which is 480 PCM bytes, and codes to 18 bytes.
TEST(Codec, Tamanos) {
    EXPECT_EQ(FRAME_SAMPLES, 240);
    EXPECT_EQ(FRAME_BYTES, 18);
    EXPECT_EQ(PCM_BYTES, 480);
    EXPECT_EQ(archivo_codec(), CODEC_ARCHIVO);
}

// An empty path means that no candidate was found, and the message names the expected file.
TEST(Codec, SinBibliotecaNoSeEncuentra) {
    EXPECT_EQ(error_de([] { BibliotecaCodec::abrir(std::nullopt); }),
              std::string("no se encuentra ") + CODEC_ARCHIVO);
}

// Each case puts a file with the library's name in its own subfolder. The platform loader must
// refuse it with a non-empty reason that names the file, and BibliotecaCodec must report exactly
// that reason.
TEST(Codec, ArchivoQueNoCargaDaLaDescripcionDelCargador) {
    test::TempDir dir;
    struct Caso {
        const char* nombre;
        std::string contenido;
    } casos[] = {
        {"texto", "esto no es una biblioteca\r\n"},
        {"vacio", ""},
        {"cabecera rota", std::string("MZ\x90\0\x03\0\0\0", 8) + std::string(200, 'x')},
    };
    for (const auto& caso : casos) {
        auto ruta = dir / caso.nombre / archivo_codec();
        // This writes the same file that ruta names: the name is relative to the temporary folder.
        dir.write((fs::path(caso.nombre) / archivo_codec()).string(), caso.contenido);
        std::string del_cargador;
        platform::Biblioteca b;
        ASSERT_FALSE(b.abrir(ruta, del_cargador)) << caso.nombre;
        EXPECT_FALSE(b.abierta());
        EXPECT_FALSE(del_cargador.empty()) << caso.nombre;
        EXPECT_EQ(error_de([&] { BibliotecaCodec::abrir(ruta); }), del_cargador) << caso.nombre;
        EXPECT_NE(del_cargador.find(CODEC_ARCHIVO), std::string::npos) << del_cargador;
    }
}

// The codec_incompleto variant loads but exports no tetra_decode. The error names the file and the
// missing symbol.
TEST(Codec, BibliotecaSinUnaFuncion) {
    EXPECT_EQ(error_de([] { BibliotecaCodec::abrir(biblioteca_de_prueba("codec_incompleto")); }),
              std::string(CODEC_ARCHIVO) + " no exporta tetra_decode");
}

// nombre comes from tetra_codec_name in the library. A second, independent platform::Biblioteca
// can open the same path, and simbolo returns null for a name that is not exported.
TEST_F(BibliotecaDePrueba, CargaYResuelveLasFunciones) {
    EXPECT_EQ(lib->ruta(), biblioteca_de_prueba("codec_prueba"));
    EXPECT_EQ(lib->nombre(), "codec de prueba");
    EXPECT_FALSE(lib->sustituto());
    platform::Biblioteca b;
    std::string error;
    ASSERT_TRUE(b.abrir(lib->ruta(), error)) << error;
    EXPECT_NE(b.simbolo("tetra_encode"), nullptr);
    EXPECT_EQ(b.simbolo("tetra_no_existe"), nullptr);
}

// The test library writes the first 8 samples back as bytes, the call count in byte 16, and the
// low byte of sample 239 in byte 17. So 0x0155 gives 0x55, and the counts 1, 2, 1, 3 show that
// each TetraEncoder owns its own codec instance.
TEST_F(BibliotecaDePrueba, EncodePasaLasMuestrasYConservaElEstado) {
    TetraEncoder enc(*lib);
    std::vector<int> v(240, 0);
    v[0] = 1;
    v[1] = -1;
    v[2] = 32767;
    v[3] = -32768;
    v[4] = 0x1234;
    v[239] = 0x0155;
    auto pcm = le(v);
    auto a = enc.encode(pcm);
    EXPECT_EQ(std::vector<uint8_t>(a.begin(), a.begin() + 10),
              (std::vector<uint8_t>{0x01, 0x00, 0xFF, 0xFF, 0xFF, 0x7F, 0x00, 0x80, 0x34, 0x12}));
    EXPECT_EQ(a[16], 1);
    EXPECT_EQ(a[17], 0x55);
    EXPECT_EQ(enc.encode(pcm)[16], 2);
    // A second encoder has its own state.
    TetraEncoder otro(*lib);
    EXPECT_EQ(otro.encode(pcm)[16], 1);
    EXPECT_EQ(enc.encode(pcm)[16], 3);
}

// Exactly 480 bytes are required, so two whole frames (960 bytes) are refused as well. The count
// of 1 after the loop shows that the refused calls never reached the library.
TEST_F(BibliotecaDePrueba, EncodeExige480Bytes) {
    TetraEncoder enc(*lib);
    for (size_t n : {0u, 1u, 479u, 481u, 960u}) {
        std::vector<uint8_t> pcm(n);
        EXPECT_EQ(error_de([&] { enc.encode(pcm); }), "se esperan 480 bytes de PCM") << n;
    }
    EXPECT_EQ(enc.encode(std::vector<uint8_t>(480))[16], 1);
}

// The frame holds bytes 1 to 20, and sample i is ±100 times byte i % 18, negative for odd i.
// Sample 17 is -18·100, and sample 18 wraps to byte 1. Sample 238 echoes bfi and sample 239 is the
// call count. Bytes after the 18th are ignored, as the last comparison shows.
TEST_F(BibliotecaDePrueba, DecodeUsaLos18PrimerosYPasaBfi) {
    std::vector<uint8_t> trama(20);
    for (size_t i = 0; i < trama.size(); ++i) trama[i] = static_cast<uint8_t>(i + 1);
    TetraDecoder dec(*lib);
    auto pcm = dec.decode(trama);
    EXPECT_EQ(muestra(pcm, 0), 100);
    EXPECT_EQ(muestra(pcm, 1), -200);
    EXPECT_EQ(muestra(pcm, 17), -1800);
    EXPECT_EQ(muestra(pcm, 18), 100);
    EXPECT_EQ(muestra(pcm, 238), 0);
    EXPECT_EQ(muestra(pcm, 239), 1);
    auto malo = dec.decode(trama, true);
    EXPECT_EQ(muestra(malo, 238), 1);
    EXPECT_EQ(muestra(malo, 239), 2);

    std::vector<uint8_t> justa(trama.begin(), trama.begin() + 18);
    std::vector<uint8_t> otra_cola = trama;
    otra_cola[18] = 0xEE;
    otra_cola[19] = 0xDD;
    TetraDecoder d1(*lib), d2(*lib);
    EXPECT_EQ(d1.decode(justa), d2.decode(otra_cola));
}

// Short frames are refused whatever bfi is. The later count of 1 proves that none of the refused
// calls reached the library.
TEST_F(BibliotecaDePrueba, DecodeRechazaTramaCorta) {
    TetraDecoder dec(*lib);
    for (size_t n : {0u, 1u, 17u}) {
        std::vector<uint8_t> trama(n, 7);
        EXPECT_EQ(error_de([&] { dec.decode(trama); }), "trama ACELP corta") << n;
        EXPECT_EQ(error_de([&] { dec.decode(trama, true); }), "trama ACELP corta") << n;
    }
    EXPECT_EQ(muestra(dec.decode(std::vector<uint8_t>(18)), 239), 1);
}

// close may be called twice. After it, calls fail with "códec cerrado", unless the input size is
// wrong.
TEST_F(BibliotecaDePrueba, CloseDosVeces) {
    TetraEncoder enc(*lib);
    TetraDecoder dec(*lib);
    enc.close();
    enc.close();
    dec.close();
    dec.close();
    EXPECT_EQ(error_de([&] { enc.encode(std::vector<uint8_t>(480)); }), "códec cerrado");
    EXPECT_EQ(error_de([&] { dec.decode(std::vector<uint8_t>(18)); }), "códec cerrado");
    // The size checks still come first.
    EXPECT_EQ(error_de([&] { enc.encode(std::vector<uint8_t>(2)); }), "se esperan 480 bytes de PCM");
}

// Candidates run: the resource folder, its assets subfolder, an assets folder in the parent, the
// program folder, the private library folder, and then the fallback path as given, without the
// file name added.
TEST(Codec, OrdenDeBusqueda) {
    test::TempDir dir;
    const std::string a = CODEC_ARCHIVO;
    detail::LugaresCodec l;
    l.recursos = dir / "share";
    l.programa = dir / "bin";
    l.bibliotecas = dir / "lib" / "corvane";
    l.respaldo = dir / "respaldo" / "codec_fijo";
    l.archivo = a;
    EXPECT_EQ(detail::candidatos_codec(l),
              (std::vector<fs::path>{dir / "share" / a, dir / "share" / "assets" / a, dir / "assets" / a,
                                     dir / "bin" / a, dir / "lib" / "corvane" / a,
                                     dir / "respaldo" / "codec_fijo"}));
    // No candidate file exists yet.
    EXPECT_EQ(detail::dll_path(l), std::nullopt);

    // Made from the last place to the first: each new file wins, so a codec
    // put in the resource folder or beside the program is taken before the
    // one in the private library folder.
    const fs::path lugares[] = {"respaldo/codec_fijo", "lib/corvane/" + a,  "bin/" + a,
                                "assets/" + a,         "share/assets/" + a, "share/" + a};
    // Files are written from last to first. After each one the newly written file must win, which
    // proves that the first existing candidate is taken.
    for (const auto& rel : lugares) {
        dir.write(rel.string(), "x");
        auto p = detail::dll_path(l);
        ASSERT_TRUE(p) << rel;
        // The result is absolute. fs::equivalent compares files, not spellings of their paths.
        EXPECT_TRUE(p->is_absolute());
        EXPECT_TRUE(fs::equivalent(*p, dir.path() / rel)) << *p;
    }
}

// With only the program folder set, the candidates are just the assets folder beside it and the
// program folder itself.
TEST(Codec, BusquedaSinRecursosNiRespaldo) {
    test::TempDir dir;
    const std::string a = CODEC_ARCHIVO;
    detail::LugaresCodec l;
    l.programa = dir / "bin";
    l.archivo = a;
    EXPECT_EQ(detail::candidatos_codec(l), (std::vector<fs::path>{dir / "assets" / a, dir / "bin" / a}));
    // A folder with the library's name is not the library.
    fs::create_directories(dir / "assets" / a);
    // The directory is skipped, so the search needs an existing entry that is not a directory.
    EXPECT_EQ(detail::dll_path(l), std::nullopt);
    dir.write("bin/" + a, "x");
    EXPECT_TRUE(fs::equivalent(*detail::dll_path(l), dir / "bin" / a));
}

TEST(Codec, LugaresDelProgramaEnCurso) {
    // Locations as the console would compute them for this process.
    auto l = detail::lugares_codec();
    EXPECT_EQ(l.programa, carpeta_programa());
    EXPECT_EQ(l.archivo, CODEC_ARCHIVO);
    // A build tree has no private library folder of an installed build.
    EXPECT_EQ(l.bibliotecas, std::nullopt);
}

}  // namespace
}  // namespace corvane
