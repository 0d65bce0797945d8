#pragma once

// Speech codec binding: 240 samples at 8 kHz (30 ms) become 18 coded bytes
// and back, through the codec library loaded at run time (tetracodec.dll on
// Windows, libtetracodec.so on Linux). The library's C interface:
//
//   tetra_codec* tetra_encoder_create(void);
//   tetra_codec* tetra_decoder_create(void);
//   void tetra_encode(tetra_codec*, const int16_t pcm[240], uint8_t out[18]);
//   void tetra_decode(tetra_codec*, const uint8_t in[18], int16_t pcm[240], int bfi);
//   void tetra_codec_destroy(tetra_codec*);
//   const char* tetra_codec_name(void);          optional
//
// A state carries the codec's memory: one stream, one state.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/biblioteca.h"

namespace corvane {

inline constexpr int FRAME_SAMPLES = 240;
inline constexpr int FRAME_BYTES = 18;
inline constexpr int PCM_BYTES = FRAME_SAMPLES * 2;

// Name that the project's own stand-in library reports (its name starts with
// it). Its frames are not TETRA speech frames.
inline constexpr const char* PREFIJO_SUSTITUTO = "corvane-sustituto";

// A codec failure; what() is the Spanish text shown to the operator.
class CodecError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// File name of the codec library on this system.
std::string archivo_codec();

// The codec library to load: the first existing file of the search order,
// as an absolute path; nothing when there is none.
std::optional<std::filesystem::path> dll_path();

namespace detail {

// The places searched, in order:
//   1. <recursos>/<archivo>            an installed build's resource folder
//   2. <recursos>/assets/<archivo>
//   3. <programa>/../assets/<archivo>  a tree with bin/ beside assets/
//   4. <programa>/<archivo>            beside the executable
//   5. <bibliotecas>/<archivo>         an installed build's private libraries
//                                      (Linux), where the package puts the
//                                      stand-in: every place above wins over it
//   6. <respaldo>                      build-time fallback, when set
struct LugaresCodec {
    std::optional<std::filesystem::path> recursos;
    std::filesystem::path programa;
    std::optional<std::filesystem::path> bibliotecas;
    std::filesystem::path respaldo;
    std::string archivo;
};

LugaresCodec lugares_codec();
std::vector<std::filesystem::path> candidatos_codec(const LugaresCodec& l);
std::optional<std::filesystem::path> dll_path(const LugaresCodec& l);

struct EstadoCodec;
using FnCrea = EstadoCodec* (*)();
using FnEncode = void (*)(EstadoCodec*, const int16_t*, uint8_t*);
using FnDecode = void (*)(EstadoCodec*, const uint8_t*, int16_t*, int);
using FnDestruye = void (*)(EstadoCodec*);
using FnNombre = const char* (*)();

}  // namespace detail

// A loaded codec library with its functions resolved.
class BibliotecaCodec {
public:
    // Loads the library at `ruta`; with nothing, fails with "no se encuentra
    // <archivo>". A file that cannot be loaded fails with the loader's own
    // description; a library without one of the five functions says which.
    static std::unique_ptr<BibliotecaCodec> abrir(const std::optional<std::filesystem::path>& ruta);

    const std::filesystem::path& ruta() const { return ruta_; }
    // What the library calls itself; empty when it exports no name.
    const std::string& nombre() const { return nombre_; }
    // True for the project's stand-in, whose frames do not interoperate with
    // TETRA radios.
    bool sustituto() const;

    detail::FnCrea encoder_create = nullptr;
    detail::FnCrea decoder_create = nullptr;
    detail::FnEncode encode = nullptr;
    detail::FnDecode decode = nullptr;
    detail::FnDestruye destroy = nullptr;

private:
    BibliotecaCodec() = default;

    platform::Biblioteca lib_;
    std::filesystem::path ruta_;
    std::string nombre_;
};

// The process's codec library, loaded from dll_path() on first use and kept
// until the process ends. A failed load is not remembered: the next call
// searches again, so a library put in place later is found.
const BibliotecaCodec& codec_del_proceso();

class TetraEncoder {
public:
    // Uses the process's library (loading it when needed).
    TetraEncoder();
    // Uses `lib`, which must outlive the encoder.
    explicit TetraEncoder(const BibliotecaCodec& lib);
    ~TetraEncoder();
    TetraEncoder(const TetraEncoder&) = delete;
    TetraEncoder& operator=(const TetraEncoder&) = delete;

    // `pcm`: exactly PCM_BYTES of 16-bit little-endian samples.
    std::array<uint8_t, FRAME_BYTES> encode(std::span<const uint8_t> pcm);
    // Destroys the state; later calls do nothing.
    void close();

private:
    const BibliotecaCodec& lib_;
    detail::EstadoCodec* estado_ = nullptr;
    std::array<int16_t, FRAME_SAMPLES> entrada_{};
    std::array<uint8_t, FRAME_BYTES> salida_{};
};

class TetraDecoder {
public:
    TetraDecoder();
    explicit TetraDecoder(const BibliotecaCodec& lib);
    ~TetraDecoder();
    TetraDecoder(const TetraDecoder&) = delete;
    TetraDecoder& operator=(const TetraDecoder&) = delete;

    // Decodes the first FRAME_BYTES of `acelp` into PCM_BYTES of 16-bit
    // little-endian samples. `bfi` marks the frame as bad.
    std::array<uint8_t, PCM_BYTES> decode(std::span<const uint8_t> acelp, bool bfi = false);
    void close();

private:
    const BibliotecaCodec& lib_;
    detail::EstadoCodec* estado_ = nullptr;
    std::array<uint8_t, FRAME_BYTES> entrada_{};
    std::array<int16_t, FRAME_SAMPLES> salida_{};
};

}  // namespace corvane
