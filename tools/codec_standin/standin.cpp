// Stand-in for the TETRA speech codec library: the same C interface (240
// samples in, 18 bytes out per 30 ms), with Codec 2 at 3200 bit/s inside
// (160 samples, 8 bytes per 20 ms). It lets the console run end to end
// without the network's own library; its frames mean nothing to a TETRA
// radio.
//
// Frame layout (18 bytes):
//   [0]      0xC0 | n, n = number of Codec 2 frames carried (1 or 2)
//   [1..8]   first Codec 2 frame
//   [9..16]  second Codec 2 frame, zeros when n = 1
//   [17]     XOR of bytes 0..16
// Three 30 ms calls hold 720 samples = 4.5 Codec 2 frames, so the encoder
// keeps 0 or 80 samples between calls and frames carry 1, 2, 1, 2, ...
// Codec 2 frames. The decoder keeps what it decoded beyond 240 samples for
// the next call. A fresh encoder feeding a fresh decoder therefore adds a
// fixed 80 samples (10 ms) to Codec 2's own delay.
//
// A frame marked bad (bfi) or failing the check byte is concealed: the last
// good Codec 2 frame is decoded again at 1, 1/2, 1/4 and 1/8 of its level for
// the first four bad frames in a row, and silence follows.

#include <codec2.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

#ifdef _WIN32
#define EXPORTA extern "C" __declspec(dllexport)
#else
#define EXPORTA extern "C" __attribute__((visibility("default")))
#endif

namespace {

constexpr int MUESTRAS = 240;
constexpr int BYTES = 18;
constexpr int C2_MUESTRAS = 160;
constexpr int C2_BYTES = 8;
constexpr uint8_t MARCA = 0xC0;
constexpr int MAX_OCULTAS = 4;
// What the decoder may keep between calls: 80 in a steady stream. More
// (frames arriving out of step) is dropped so the delay cannot grow.
constexpr int MAX_RESTO = 80;

uint8_t comprobacion(const uint8_t* trama) {
    uint8_t x = 0;
    for (int i = 0; i < BYTES - 1; ++i) x ^= trama[i];
    return x;
}

}  // namespace

struct tetra_codec {
    CODEC2* c2 = nullptr;
    // Encoder: samples not yet coded.
    int16_t pendiente[MUESTRAS + C2_MUESTRAS] = {};
    int n_pendiente = 0;
    // Decoder: decoded samples not yet delivered.
    int16_t cola[MAX_RESTO + 2 * C2_MUESTRAS + C2_MUESTRAS] = {};
    int n_cola = 0;
    uint8_t ultima[C2_BYTES] = {};
    bool hay_ultima = false;
    int malas = 0;
};

namespace {

tetra_codec* crea() {
    auto* c = new (std::nothrow) tetra_codec;
    if (!c) return nullptr;
    c->c2 = codec2_create(CODEC2_MODE_3200);
    if (!c->c2) {
        delete c;
        return nullptr;
    }
    return c;
}

void decodifica(tetra_codec* c, const uint8_t* bits, double nivel) {
    int16_t* destino = c->cola + c->n_cola;
    codec2_decode(c->c2, destino, bits);
    if (nivel != 1.0)
        for (int i = 0; i < C2_MUESTRAS; ++i) destino[i] = static_cast<int16_t>(destino[i] * nivel);
    c->n_cola += C2_MUESTRAS;
}

}  // namespace

EXPORTA tetra_codec* tetra_encoder_create() {
    return crea();
}

EXPORTA tetra_codec* tetra_decoder_create() {
    return crea();
}

EXPORTA void tetra_codec_destroy(tetra_codec* c) {
    if (!c) return;
    codec2_destroy(c->c2);
    delete c;
}

EXPORTA const char* tetra_codec_name() {
    return "corvane-sustituto: Codec 2 3200 bit/s, no compatible con TETRA";
}

EXPORTA void tetra_encode(tetra_codec* c, const int16_t* pcm, uint8_t* salida) {
    if (!c || !pcm || !salida) return;
    std::memcpy(c->pendiente + c->n_pendiente, pcm, MUESTRAS * sizeof(int16_t));
    c->n_pendiente += MUESTRAS;
    std::memset(salida, 0, BYTES);
    int n = 0;
    int usadas = 0;
    while (c->n_pendiente - usadas >= C2_MUESTRAS && n < 2) {
        codec2_encode(c->c2, salida + 1 + n * C2_BYTES, c->pendiente + usadas);
        usadas += C2_MUESTRAS;
        ++n;
    }
    c->n_pendiente -= usadas;
    std::memmove(c->pendiente, c->pendiente + usadas, static_cast<size_t>(c->n_pendiente) * sizeof(int16_t));
    salida[0] = static_cast<uint8_t>(MARCA | n);
    salida[BYTES - 1] = comprobacion(salida);
}

EXPORTA void tetra_decode(tetra_codec* c, const uint8_t* entrada, int16_t* pcm, int bfi) {
    if (!c || !pcm) return;
    int n = entrada ? entrada[0] & 0x03 : 0;
    bool buena = entrada && !bfi && (entrada[0] & 0xFC) == MARCA && (n == 1 || n == 2) &&
                 entrada[BYTES - 1] == comprobacion(entrada);
    if (buena) {
        for (int k = 0; k < n; ++k) decodifica(c, entrada + 1 + k * C2_BYTES, 1.0);
        std::memcpy(c->ultima, entrada + 1 + (n - 1) * C2_BYTES, C2_BYTES);
        c->hay_ultima = true;
        c->malas = 0;
    } else {
        c->malas = std::min(c->malas + 1, MAX_OCULTAS + 1);
        // As many frames as a good one would have brought.
        while (c->n_cola < MUESTRAS) {
            if (c->hay_ultima && c->malas <= MAX_OCULTAS) {
                decodifica(c, c->ultima, 1.0 / (1 << (c->malas - 1)));
            } else {
                std::memset(c->cola + c->n_cola, 0, C2_MUESTRAS * sizeof(int16_t));
                c->n_cola += C2_MUESTRAS;
            }
        }
    }

    // Short of a whole frame (only at the start of a stream): silence first.
    int faltan = std::max(0, MUESTRAS - c->n_cola);
    std::memset(pcm, 0, static_cast<size_t>(faltan) * sizeof(int16_t));
    int dadas = MUESTRAS - faltan;
    std::memcpy(pcm + faltan, c->cola, static_cast<size_t>(dadas) * sizeof(int16_t));
    int resto = c->n_cola - dadas;
    int tiradas = std::max(0, resto - MAX_RESTO);
    std::memmove(c->cola, c->cola + dadas + tiradas, static_cast<size_t>(resto - tiradas) * sizeof(int16_t));
    c->n_cola = resto - tiradas;
}
