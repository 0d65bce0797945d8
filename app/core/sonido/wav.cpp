/*
 * Writes and reads RIFF WAVE files of linear PCM. WavWriter puts out a 44-byte header with zero
 * sizes at open, appends sample bytes, and from time to time patches the RIFF and data sizes at
 * offsets 4 and 40 before seeking back to the end. close closes the stream, then completa reopens
 * the file and sets the sizes from its real length cut to whole frames, adding a pad byte after
 * odd data. WavReader loads the whole file, walks its chunks for the first fmt and data, and
 * accepts only 16-bit linear PCM, plain or extensible; falla clears the fields and keeps the
 * message.
 */
#include "core/sonido/wav.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

namespace corvane {

namespace {

// Only the low 16 bits of v are written, low byte first.
void pon16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void pon32(uint8_t* p, uint32_t v) {
    pon16(p, v & 0xFFFF);
    pon16(p + 2, v >> 16);
}

uint16_t lee16(const unsigned char* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t lee32(const unsigned char* p) {
    return lee16(p) | (static_cast<uint32_t>(lee16(p + 2)) << 16);
}

// 12 bytes of RIFF header, 8 + 16 for the fmt chunk and 8 for the data chunk header.
constexpr size_t CABECERA = 44;

// KSDATAFORMAT_SUBTYPE_PCM after its first two bytes (the format tag).
constexpr std::array<uint8_t, 14> GUID_PCM_RESTO = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                    0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

constexpr uint16_t FORMATO_PCM = 1;
constexpr uint16_t FORMATO_EXTENSIBLE = 0xFFFE;

}  // namespace

// ---------------------------------------------------------------- writer

bool WavWriter::open(const std::filesystem::path& ruta, int canales, int bits, int rate) noexcept {
    // Finishes any file still open before the new one replaces it.
    close();
    if (canales < 1 || canales > 0xFFFF || bits < 8 || bits > 32 || bits % 8 != 0 || rate < 1) return false;
    // Stereo 16-bit gives 4 bytes per frame; at 48000 Hz that is 192000 bytes per second.
    uint32_t alineacion = static_cast<uint32_t>(canales) * static_cast<uint32_t>(bits / 8);
    uint64_t por_segundo = static_cast<uint64_t>(rate) * alineacion;
    // Block alignment is a 16-bit header field and the byte rate a 32-bit one.
    if (alineacion > 0xFFFF || por_segundo > 0xFFFFFFFFull) return false;

    std::array<uint8_t, CABECERA> h{};
    std::memcpy(h.data(), "RIFF", 4);
    // 4 bytes of "WAVE", 24 of fmt chunk and 8 of data chunk header: the RIFF size of a file with
    // no data.
    pon32(h.data() + 4, 36);
    std::memcpy(h.data() + 8, "WAVEfmt ", 8);
    pon32(h.data() + 16, 16);
    pon16(h.data() + 20, FORMATO_PCM);
    pon16(h.data() + 22, static_cast<uint32_t>(canales));
    pon32(h.data() + 24, static_cast<uint32_t>(rate));
    pon32(h.data() + 28, static_cast<uint32_t>(por_segundo));
    pon16(h.data() + 32, alineacion);
    pon16(h.data() + 34, static_cast<uint32_t>(bits));
    std::memcpy(h.data() + 36, "data", 4);
    pon32(h.data() + 40, 0);
    try {
        // Clears any error state left on the stream by the previous file.
        f_.clear();
        f_.open(ruta, std::ios::binary | std::ios::out | std::ios::trunc);
        if (!f_.is_open()) return false;
        f_.write(reinterpret_cast<const char*>(h.data()), h.size());
        f_.flush();
        if (!f_) {
            f_.close();
            return false;
        }
    } catch (...) {
        return false;
    }
    // The object counts as open only once the header has reached the stream.
    abierto_ = true;
    fallo_ = false;
    datos_ = 0;
    en_cabecera_ = 0;
    ruta_ = ruta;
    alineacion_ = alineacion;
    por_segundo_ = por_segundo;
    ultima_ = std::chrono::steady_clock::now();
    return true;
}

bool WavWriter::write(std::span<const uint8_t> bytes) noexcept {
    if (!abierto_ || fallo_) return false;
    // Written as a subtraction so that a huge span cannot overflow the sum; datos_ never exceeds
    // max_datos_.
    if (bytes.size() > max_datos_ - datos_) return false;
    try {
        f_.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!f_) {
            fallo_ = true;
            return false;
        }
    } catch (...) {
        fallo_ = true;
        return false;
    }
    datos_ += bytes.size();
    // At 192000 bytes per second the sizes follow every 192000 bytes of sound, or every second of
    // time, whichever comes first. The time test runs only inside write calls.
    if (datos_ - en_cabecera_ >= por_segundo_ ||
        std::chrono::steady_clock::now() - ultima_ >= std::chrono::seconds(1))
        actualiza();
    // actualiza may have failed after these bytes were written.
    return !fallo_;
}

void WavWriter::actualiza() noexcept {
    ultima_ = std::chrono::steady_clock::now();
    try {
        // The data first: the sizes must never count bytes still in memory.
        f_.flush();
        if (!f_) {
            fallo_ = true;
            return;
        }
        const auto fin = f_.tellp();
        std::array<uint8_t, 4> v;
        // The RIFF size counts a pad byte when the data length is odd.
        pon32(v.data(), static_cast<uint32_t>(36 + datos_ + datos_ % 2));
        f_.seekp(4);
        f_.write(reinterpret_cast<const char*>(v.data()), 4);
        pon32(v.data(), static_cast<uint32_t>(datos_));
        f_.seekp(40);
        f_.write(reinterpret_cast<const char*>(v.data()), 4);
        // Returns to the end so the next write appends after the data.
        f_.seekp(fin);
        f_.flush();
        if (!f_) {
            fallo_ = true;
            return;
        }
        // Recorded only after both sizes and the flush succeeded.
        en_cabecera_ = datos_;
    } catch (...) {
        fallo_ = true;
    }
}

bool WavWriter::write(std::span<const int16_t> muestras) noexcept {
    if (!abierto_ || fallo_) return false;
    // The whole block is checked up front so that it is refused entirely rather than cut short.
    if (muestras.size() > (max_datos_ - datos_) / 2) return false;
    // Samples go out little-endian whatever the machine's order.
    std::array<uint8_t, 1024> buf;
    while (!muestras.empty()) {
        size_t n = std::min(muestras.size(), buf.size() / 2);
        for (size_t i = 0; i < n; ++i) pon16(buf.data() + 2 * i, static_cast<uint16_t>(muestras[i]));
        // If a later 512-sample chunk fails, the chunks before it stay in the file.
        if (!write(std::span<const uint8_t>(buf.data(), 2 * n))) return false;
        muestras = muestras.subspan(n);
    }
    return true;
}

bool WavWriter::close() noexcept {
    if (!abierto_) return true;
    // Cleared first so that a second close, and the destructor, return true without touching the
    // file.
    abierto_ = false;
    bool ok = !fallo_;
    try {
        f_.flush();
        ok = ok && static_cast<bool>(f_);
        f_.close();
        ok = ok && !f_.fail();
    } catch (...) {
        ok = false;
    }
    // Reopened to complete it: a stream whose write failed keeps failing,
    // and the sizes may only count what the file really holds.
    return completa() && ok;
}

bool WavWriter::completa() noexcept {
    try {
        std::error_code ec;
        // The file's real length decides the sizes, not the count of bytes handed to write.
        const uint64_t tam = std::filesystem::file_size(ruta_, ec);
        if (ec || tam < CABECERA) return false;
        uint64_t datos = datos_;
        // If a write failed partway, the data are cut to whole frames: 44 + 1001 bytes at 4 bytes
        // per frame count as 1000.
        if (tam - CABECERA < datos) datos = (tam - CABECERA) / alineacion_ * alineacion_;
        std::fstream f(ruta_, std::ios::binary | std::ios::in | std::ios::out);
        if (!f) return false;
        const uint32_t relleno = datos % 2;
        if (relleno) {
            // The pad byte goes right after the data, which appends it when the data end the file.
            f.seekp(static_cast<std::streamoff>(CABECERA + datos));
            f.put('\0');
        }
        std::array<uint8_t, 4> v;
        pon32(v.data(), static_cast<uint32_t>(36 + datos + relleno));
        f.seekp(4);
        f.write(reinterpret_cast<const char*>(v.data()), 4);
        pon32(v.data(), static_cast<uint32_t>(datos));
        f.seekp(40);
        f.write(reinterpret_cast<const char*>(v.data()), 4);
        f.flush();
        // False whenever the data had to be cut, even if the header was written.
        return static_cast<bool>(f) && datos == datos_;
    } catch (...) {
        return false;
    }
}

// ---------------------------------------------------------------- reader

bool WavReader::falla(std::string texto) {
    channels = 0;
    rate = 0;
    samples.clear();
    samples.shrink_to_fit();
    error = std::move(texto);
    return false;
}

bool WavReader::read(const std::filesystem::path& ruta) {
    std::error_code ec;
    auto tam = std::filesystem::file_size(ruta, ec);
    if (ec) return falla("no se pudo abrir el archivo WAV");
    // Allows 1 MiB beyond the largest data chunk for the header and other chunks.
    if (tam > MAX_BYTES + 1024 * 1024) return falla("el archivo WAV es demasiado grande");
    std::string datos;
    try {
        std::ifstream f(ruta, std::ios::binary);
        if (!f) return falla("no se pudo abrir el archivo WAV");
        datos.resize(static_cast<size_t>(tam));
        f.read(datos.data(), static_cast<std::streamsize>(datos.size()));
        // gcount keeps only the bytes actually read if the file got shorter after its size was
        // taken; a short read is not an error, only bad() is.
        datos.resize(static_cast<size_t>(f.gcount()));
        if (f.bad()) return falla("no se pudo leer el archivo WAV");
    } catch (const std::bad_alloc&) {
        return falla("no hay memoria para leer el archivo WAV");
    } catch (...) {
        return falla("no se pudo leer el archivo WAV");
    }
    return parse(datos);
}

bool WavReader::parse(std::string_view bytes) {
    error.clear();
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t n = bytes.size();
    // "RIFF", the 4-byte size and "WAVE" take 12 bytes.
    if (n < 12) return falla("cabecera WAV truncada");
    if (std::memcmp(p, "RIFF", 4) != 0 || std::memcmp(p + 8, "WAVE", 4) != 0)
        return falla("el archivo no es un WAV (RIFF WAVE)");

    // The RIFF size is often wrong in files from streaming writers: chunks are
    // read up to the end of the bytes instead.
    std::optional<size_t> fmt, datos;
    size_t largo_fmt = 0, largo_datos = 0;
    size_t pos = 12;
    bool truncado = false;
    while (pos < n) {
        // Each chunk starts with an 8-byte header: a 4-byte id and a 32-bit length.
        if (pos + 8 > n) {
            truncado = true;
            break;
        }
        uint32_t largo = lee32(p + pos + 4);
        size_t cuerpo = pos + 8;
        // Only the first fmt and the first data chunk are used; repeats are skipped like unknown
        // chunks.
        if (std::memcmp(p + pos, "fmt ", 4) == 0 && !fmt) {
            if (largo > n - cuerpo) return falla("cabecera WAV truncada");
            fmt = cuerpo;
            largo_fmt = largo;
        } else if (std::memcmp(p + pos, "data", 4) == 0 && !datos) {
            // The size limit is checked before truncation, so a huge declared length is reported
            // as too large.
            if (largo > MAX_BYTES) return falla("el bloque de datos del WAV es demasiado grande");
            if (largo > n - cuerpo) return falla("el archivo WAV está truncado: faltan datos de sonido");
            datos = cuerpo;
            largo_datos = largo;
        }
        // Chunks after both are found are never read, so trailing junk does no harm.
        if (fmt && datos) break;
        // Odd-sized chunks are followed by one pad byte.
        uint64_t siguiente = static_cast<uint64_t>(cuerpo) + largo + (largo & 1u);
        if (siguiente > n) {
            truncado = true;
            break;
        }
        pos = static_cast<size_t>(siguiente);
    }

    // When the walk ran out of bytes before any fmt chunk, the file is reported as truncated.
    if (!fmt) return falla(truncado ? "cabecera WAV truncada" : "el WAV no tiene bloque de formato (fmt)");
    // Tag, channels, rate, byte rate, alignment and bits fill the first 16 bytes.
    if (largo_fmt < 16) return falla("cabecera WAV truncada");
    const unsigned char* f = p + *fmt;
    uint16_t etiqueta = lee16(f);
    uint16_t canales = lee16(f + 2);
    uint32_t muestreo = lee32(f + 4);
    uint16_t alineacion = lee16(f + 12);
    uint16_t bits = lee16(f + 14);
    if (etiqueta == FORMATO_EXTENSIBLE) {
        if (largo_fmt < 40) return falla("cabecera WAV truncada");
        // The subformat's first two bytes act as the format tag; the remaining 14 must match the
        // PCM subformat.
        uint16_t sub = lee16(f + 24);
        if (std::memcmp(f + 26, GUID_PCM_RESTO.data(), GUID_PCM_RESTO.size()) != 0)
            return falla("formato WAV no soportado: solo se admite PCM lineal");
        etiqueta = sub;
    }
    if (etiqueta != FORMATO_PCM)
        return falla("formato WAV comprimido o no soportado (código " + std::to_string(etiqueta) +
                     "): solo se admite PCM lineal");
    if (bits != 16)
        return falla("el WAV tiene muestras de " + std::to_string(bits) +
                     " bits: solo se admiten de 16 bits");
    if (canales == 0) return falla("el WAV declara 0 canales");
    // Stereo must declare 4, mono 2.
    if (alineacion != canales * 2) return falla("cabecera WAV incoherente (alineación de bloque)");
    if (muestreo < 1000 || muestreo > 768000)
        return falla("frecuencia de muestreo del WAV fuera de rango: " + std::to_string(muestreo) + " Hz");
    if (!datos)
        return falla(truncado ? "el archivo WAV está truncado: falta el bloque de datos"
                              : "el WAV no tiene bloque de datos");

    // A partial last frame is dropped: 1001 bytes of stereo give 250 frames.
    size_t tramas = largo_datos / alineacion;
    try {
        samples.assign(tramas * canales, 0);
    } catch (const std::bad_alloc&) {
        return falla("no hay memoria para leer el archivo WAV");
    }
    const unsigned char* d = p + *datos;
    // Each little-endian word is reinterpreted as a signed sample.
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(lee16(d + 2 * i));
    channels = canales;
    rate = static_cast<int>(muestreo);
    return true;
}

}  // namespace corvane
