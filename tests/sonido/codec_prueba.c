/* A tiny library with the codec's C interface whose output shows what it was
   given, for testing the binding and the loader on each platform. Built with
   SIN_DECODE it lacks tetra_decode. */

#include <stdint.h>
#include <stdlib.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <time.h>
#endif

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

/* Every encode waits this long first, so that a test can make a frame slower
   than the capture's stop waits for it. */
static volatile int pausa_ms = 0;

void codec_prueba_pausa(int ms) {
    pausa_ms = ms;
}

static void pausa(void) {
    int ms = pausa_ms;
    if (ms <= 0) return;
#ifdef _WIN32
    Sleep((DWORD)ms);
#else
    struct timespec t = {ms / 1000, (long)(ms % 1000) * 1000000L};
    nanosleep(&t, NULL);
#endif
}

/* The first 8 samples as little-endian bytes, the call count, the low byte
   of the last sample. */
void tetra_encode(tetra_codec* c, const int16_t* pcm, uint8_t* out) {
    pausa();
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
