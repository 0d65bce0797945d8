/* A tiny library with the codec's C interface whose output shows what it was
   given, for testing the binding and the loader on each platform. Built with
   SIN_DECODE it lacks tetra_decode. */

#include <stdint.h>
#include <stdlib.h>

typedef struct tetra_codec {
    int llamadas;
} tetra_codec;

tetra_codec* tetra_encoder_create(void) {
    return calloc(1, sizeof(tetra_codec));
}

tetra_codec* tetra_decoder_create(void) {
    return calloc(1, sizeof(tetra_codec));
}

void tetra_codec_destroy(tetra_codec* c) {
    free(c);
}

const char* tetra_codec_name(void) {
    return "codec de prueba";
}

/* The first 8 samples as little-endian bytes, the call count, the low byte
   of the last sample. */
void tetra_encode(tetra_codec* c, const int16_t* pcm, uint8_t* out) {
    c->llamadas++;
    for (int i = 0; i < 8; ++i) {
        out[2 * i] = (uint8_t)((uint16_t)pcm[i] & 0xFF);
        out[2 * i + 1] = (uint8_t)((uint16_t)pcm[i] >> 8);
    }
    out[16] = (uint8_t)c->llamadas;
    out[17] = (uint8_t)((uint16_t)pcm[239] & 0xFF);
}

#ifndef SIN_DECODE
/* Sample i is byte i % 18, negated for odd i; then bfi and the call count. */
void tetra_decode(tetra_codec* c, const uint8_t* in, int16_t* pcm, int bfi) {
    c->llamadas++;
    for (int i = 0; i < 238; ++i) pcm[i] = (int16_t)((i % 2 ? -1 : 1) * in[i % 18] * 100);
    pcm[238] = (int16_t)bfi;
    pcm[239] = (int16_t)c->llamadas;
}
#endif
