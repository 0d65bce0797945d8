/*
 * Finds the codec library through an ordered list of candidate paths, loads it once for the whole
 * process and resolves its C functions. Each encoder or decoder takes one codec state from that
 * library and converts between little-endian byte PCM and the int16 arrays the library uses. Both
 * keep member buffers that are reused on every call. Once closed, they refuse further frames.
 */
#include "core/sonido/codec.h"

#include <algorithm>
#include <mutex>

#include "platform/recursos.h"
#include "platform/sistema.h"

namespace corvane {

namespace {

// Thrown by encode and decode once close has cleared the state.
constexpr const char* CERRADO = "códec cerrado";

// u8string yields char8_t in C++20, so the bytes are copied into a plain std::string for use in
// error texts.
std::string texto(const std::filesystem::path& p) {
    auto u = p.u8string();
    return std::string(u.begin(), u.end());
}

// Failure names only the file (not its folder) and the missing symbol. The untyped address is then
// cast to the caller's function-pointer type.
template <typename Fn>
Fn resuelve(const platform::Biblioteca& lib, const char* nombre, const std::filesystem::path& ruta) {
    void* p = lib.simbolo(nombre);
    if (!p) throw CodecError(texto(ruta.filename()) + " no exporta " + nombre);
    return reinterpret_cast<Fn>(p);
}

}  // namespace

std::string archivo_codec() {
    return platform::nombre_biblioteca("tetracodec");
}

namespace detail {

LugaresCodec lugares_codec() {
    LugaresCodec l;
    l.recursos = platform::carpeta_recursos();
    l.programa = platform::ruta_ejecutable().parent_path();
    l.bibliotecas = platform::carpeta_bibliotecas();
    l.respaldo = std::filesystem::u8path(CORVANE_CODEC_FALLBACK);
    l.archivo = archivo_codec();
    return l;
}

// Optional places are skipped when absent, and the fallback when empty. With neither resource nor
// library folder and no fallback, only the two executable-relative paths remain.
std::vector<std::filesystem::path> candidatos_codec(const LugaresCodec& l) {
    std::vector<std::filesystem::path> c;
    if (l.recursos) {
        c.push_back(*l.recursos / l.archivo);
        c.push_back(*l.recursos / "assets" / l.archivo);
    }
    c.push_back(l.programa.parent_path() / "assets" / l.archivo);
    c.push_back(l.programa / l.archivo);
    if (l.bibliotecas) c.push_back(*l.bibliotecas / l.archivo);
    if (!l.respaldo.empty()) c.push_back(l.respaldo);
    return c;
}

std::optional<std::filesystem::path> dll_path(const LugaresCodec& l) {
    for (const auto& p : candidatos_codec(l)) {
        std::error_code ec;
        // The error_code overloads keep an unreadable candidate from throwing: it just counts as
        // missing. If making the path absolute fails, the path as found is returned.
        if (std::filesystem::is_regular_file(p, ec)) {
            auto abs = std::filesystem::absolute(p, ec);
            return ec ? p : abs;
        }
    }
    return std::nullopt;
}

}  // namespace detail

std::optional<std::filesystem::path> dll_path() {
    return detail::dll_path(detail::lugares_codec());
}

std::unique_ptr<BibliotecaCodec> BibliotecaCodec::abrir(const std::optional<std::filesystem::path>& ruta) {
    if (!ruta) throw CodecError("no se encuentra " + archivo_codec());
    std::unique_ptr<BibliotecaCodec> b(new BibliotecaCodec());
    std::string error;
    if (!b->lib_.abrir(*ruta, error)) throw CodecError(error);
    b->ruta_ = *ruta;
    b->encoder_create = resuelve<detail::FnCrea>(b->lib_, "tetra_encoder_create", *ruta);
    b->decoder_create = resuelve<detail::FnCrea>(b->lib_, "tetra_decoder_create", *ruta);
    b->encode = resuelve<detail::FnEncode>(b->lib_, "tetra_encode", *ruta);
    b->decode = resuelve<detail::FnDecode>(b->lib_, "tetra_decode", *ruta);
    b->destroy = resuelve<detail::FnDestruye>(b->lib_, "tetra_codec_destroy", *ruta);
    // The name is optional and looked up only after the five required functions. A null result
    // leaves nombre_ empty.
    if (void* n = b->lib_.simbolo("tetra_codec_name")) {
        const char* s = reinterpret_cast<detail::FnNombre>(n)();
        if (s) b->nombre_ = s;
    }
    return b;
}

bool BibliotecaCodec::sustituto() const {
    return nombre_.starts_with(PREFIJO_SUSTITUTO);
}

const BibliotecaCodec& codec_del_proceso() {
    static std::mutex m;
    // Never unloaded: a capture thread given up on at exit may still be
    // inside the library, or about to destroy its encoder through it.
    static BibliotecaCodec* lib = nullptr;
    // The lock is held across the whole load so concurrent first callers load the library once. If
    // abrir throws, lib stays null.
    std::lock_guard<std::mutex> lock(m);
    if (!lib) lib = BibliotecaCodec::abrir(dll_path()).release();
    return *lib;
}

TetraEncoder::TetraEncoder() : TetraEncoder(codec_del_proceso()) {}

TetraEncoder::TetraEncoder(const BibliotecaCodec& lib) : lib_(lib) {
    estado_ = lib_.encoder_create();
    if (!estado_) throw CodecError("el códec no pudo crear el codificador");
}

TetraEncoder::~TetraEncoder() {
    close();
}

std::array<uint8_t, FRAME_BYTES> TetraEncoder::encode(std::span<const uint8_t> pcm) {
    if (pcm.size() != static_cast<size_t>(PCM_BYTES))
        throw CodecError("se esperan " + std::to_string(PCM_BYTES) + " bytes de PCM");
    if (!estado_) throw CodecError(CERRADO);
    // Pairs of bytes become samples, low byte first. For example, 0x34,0x12 gives 0x1234, and
    // 0xFF,0xFF gives -1.
    for (size_t i = 0; i < entrada_.size(); ++i)
        entrada_[i] = static_cast<int16_t>(pcm[2 * i] | (pcm[2 * i + 1] << 8));
    lib_.encode(estado_, entrada_.data(), salida_.data());
    // Returns the reused member buffer by value, so the caller's array is independent of later
    // calls.
    return salida_;
}

void TetraEncoder::close() {
    // Clearing estado_ makes a second close, or the destructor after close, do nothing.
    if (estado_) lib_.destroy(estado_);
    estado_ = nullptr;
}

TetraDecoder::TetraDecoder() : TetraDecoder(codec_del_proceso()) {}

TetraDecoder::TetraDecoder(const BibliotecaCodec& lib) : lib_(lib) {
    estado_ = lib_.decoder_create();
    if (!estado_) throw CodecError("el códec no pudo crear el decodificador");
}

TetraDecoder::~TetraDecoder() {
    close();
}

std::array<uint8_t, PCM_BYTES> TetraDecoder::decode(std::span<const uint8_t> acelp, bool bfi) {
    // Longer spans are accepted; only the first FRAME_BYTES are copied and decoded.
    if (acelp.size() < static_cast<size_t>(FRAME_BYTES)) throw CodecError("trama ACELP corta");
    if (!estado_) throw CodecError(CERRADO);
    std::copy_n(acelp.begin(), FRAME_BYTES, entrada_.begin());
    lib_.decode(estado_, entrada_.data(), salida_.data(), bfi ? 1 : 0);
    std::array<uint8_t, PCM_BYTES> pcm;
    for (size_t i = 0; i < salida_.size(); ++i) {
        // Going through uint16_t splits negatives by their two's-complement bits. For example, -1
        // becomes 0xFFFF, giving bytes 0xFF,0xFF.
        auto u = static_cast<uint16_t>(salida_[i]);
        pcm[2 * i] = static_cast<uint8_t>(u & 0xFF);
        pcm[2 * i + 1] = static_cast<uint8_t>(u >> 8);
    }
    return pcm;
}

void TetraDecoder::close() {
    if (estado_) lib_.destroy(estado_);
    estado_ = nullptr;
}

}  // namespace corvane
