/*
 * Encodes bytes as padded base64 and decodes it back. The decoder takes only text whose length is
 * a multiple of four, letters of the 64-character alphabet and padding at the very end, and gives
 * nothing for anything else.
 */
#include "core/comun/base64.h"

#include <array>
#include <cstdint>

namespace corvane {

namespace {

constexpr char kAlfabeto[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Maps each byte back to its index in the alphabet; every byte outside the alphabet, '=' included,
// maps to -1.
constexpr std::array<int8_t, 256> tabla_inversa() {
    std::array<int8_t, 256> t{};
    for (auto& v : t) v = -1;
    for (int i = 0; i < 64; ++i) t[static_cast<uint8_t>(kAlfabeto[i])] = static_cast<int8_t>(i);
    return t;
}

constexpr auto kInversa = tabla_inversa();

}  // namespace

std::string base64_codifica(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    // Each full group of three bytes becomes four characters of six bits each.
    for (; i + 3 <= bytes.size(); i += 3) {
        uint32_t v = (uint32_t(uint8_t(bytes[i])) << 16) | (uint32_t(uint8_t(bytes[i + 1])) << 8) |
                     uint32_t(uint8_t(bytes[i + 2]));
        out += kAlfabeto[(v >> 18) & 63];
        out += kAlfabeto[(v >> 12) & 63];
        out += kAlfabeto[(v >> 6) & 63];
        out += kAlfabeto[v & 63];
    }
    // One leftover byte gives two characters and "==", two leftover bytes give three characters
    // and "=".
    size_t resto = bytes.size() - i;
    if (resto == 1) {
        uint32_t v = uint32_t(uint8_t(bytes[i])) << 16;
        out += kAlfabeto[(v >> 18) & 63];
        out += kAlfabeto[(v >> 12) & 63];
        out += "==";
    } else if (resto == 2) {
        uint32_t v = (uint32_t(uint8_t(bytes[i])) << 16) | (uint32_t(uint8_t(bytes[i + 1])) << 8);
        out += kAlfabeto[(v >> 18) & 63];
        out += kAlfabeto[(v >> 12) & 63];
        out += kAlfabeto[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

std::optional<std::string> base64_decodifica(std::string_view texto) {
    // Padded base64 always comes in groups of four characters, so any other length is refused at
    // once.
    if (texto.size() % 4 != 0) return std::nullopt;
    std::string out;
    out.reserve(texto.size() / 4 * 3);
    for (size_t i = 0; i < texto.size(); i += 4) {
        const bool ultimo = i + 4 == texto.size();
        int v[4];
        int relleno = 0;
        for (int j = 0; j < 4; ++j) {
            char c = texto[i + j];
            // '=' is taken only in the third or fourth place of the last group; anywhere else it
            // fails the table lookup.
            if (c == '=' && ultimo && j >= 2) {
                ++relleno;
                v[j] = 0;
                continue;
            }
            // A letter after padding is refused, so "x=y=" gives nothing.
            if (relleno) return std::nullopt;  // data after padding
            v[j] = kInversa[static_cast<uint8_t>(c)];
            if (v[j] < 0) return std::nullopt;
        }
        uint32_t n = (uint32_t(v[0]) << 18) | (uint32_t(v[1]) << 12) | (uint32_t(v[2]) << 6) | uint32_t(v[3]);
        out += static_cast<char>((n >> 16) & 0xff);
        // Each '=' removes one output byte: one gives two bytes, two give one byte.
        if (relleno < 2) out += static_cast<char>((n >> 8) & 0xff);
        if (relleno < 1) out += static_cast<char>(n & 0xff);
    }
    return out;
}

}  // namespace corvane
