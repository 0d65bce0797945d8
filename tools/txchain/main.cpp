// corvane-txchain: the transmit conditioning chain as a filter, for listening
// to what the encoder is fed. 48 kHz signed 16-bit little-endian mono in,
// 8 kHz out, frame by frame through one chain, as during a transmission.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "core/comun/numeros.h"
#include "core/sonido/txchain.h"
#include "platform/flujos.h"

namespace {

const char* AYUDA =
    "Uso: corvane-txchain [opciones] < entrada.raw > salida.raw\n"
    "\n"
    "Pasa audio por la cadena de acondicionamiento de transmisión de Corvane:\n"
    "lee de la entrada estándar muestras de 16 bits con signo, little-endian,\n"
    "mono a 48000 Hz, y escribe en la salida estándar el mismo formato a\n"
    "8000 Hz, tal como lo recibe el codificador de voz. El audio se procesa\n"
    "en tramas de 30 ms (1440 muestras) con una sola cadena; una última trama\n"
    "incompleta se procesa tal cual (una muestra de salida por cada 6 de\n"
    "entrada, redondeando hacia arriba).\n"
    "\n"
    "Opciones:\n"
    "  --sin-hpf          sin el filtro paso alto de 110 Hz ni el realce de agudos\n"
    "  --sin-agc          sin control automático de ganancia\n"
    "  --sin-limitador    sin compresor ni limitador (sin techo de 18000)\n"
    "  --ganancia G       ganancia de micrófono (por defecto 1.0)\n"
    "  --tilt T           realce de agudos (por defecto 0.2)\n"
    "  -h, --help         muestra esta ayuda\n"
    "\n"
    "Para escuchar el resultado con sox:\n"
    "  sox voz.wav -t raw -r 48000 -e signed -b 16 -c 1 -L - \\\n"
    "    | corvane-txchain \\\n"
    "    | play -t raw -r 8000 -e signed -b 16 -c 1 -L -\n"
    "Para compararlo con la entrada, guárdelo como WAV:\n"
    "  ... | corvane-txchain | sox -t raw -r 8000 -e signed -b 16 -c 1 -L - salida.wav\n";

// With a point whatever the locale.
bool numero(const char* texto, double& valor) {
    // A null pointer, as for a missing argument, counts as not a number.
    if (!texto) return false;
    const auto v = corvane::lee_real(texto);
    if (!v) return false;
    valor = *v;
    return true;
}

// Exit status 2 marks a usage error, distinct from the status 1 used for read or write failures.
int error_uso(const std::string& mensaje) {
    std::fprintf(stderr, "corvane-txchain: %s\nPruebe «corvane-txchain --help».\n", mensaje.c_str());
    return 2;
}

// Reads up to `n` bytes, waiting for more after short reads from a pipe.
size_t lee(uint8_t* buf, size_t n) {
    size_t total = 0;
    while (total < n) {
        // A zero return means end of input or an error; main tells the two apart with ferror.
        size_t r = std::fread(buf + total, 1, n - total, stdin);
        if (r == 0) break;
        total += r;
    }
    return total;
}

}  // namespace

int main(int argc, char** argv) {
    bool hpf = true, agc = true, lim = true;
    double ganancia = 1.0, tilt = 0.2;
    // A later repeat of an option overrides the earlier one.
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "-h" || a == "--help") {
            std::fputs(AYUDA, stdout);
            return 0;
        } else if (a == "--sin-hpf") {
            hpf = false;
        } else if (a == "--sin-agc") {
            agc = false;
        } else if (a == "--sin-limitador") {
            lim = false;
        } else if (a == "--ganancia" || a == "--tilt") {
            double v;
            // The value is the next argument; "--tilt" given as the last argument, or followed by
            // a non-number, is a usage error.
            if (i + 1 >= argc || !numero(argv[i + 1], v)) return error_uso(a + " necesita un número");
            (a == "--ganancia" ? ganancia : tilt) = v;
            ++i;
        } else {
            return error_uso("opción desconocida: " + a);
        }
    }

    // Called before any input is read or output is written.
    corvane::platform::stdio_binario();
    corvane::TxChain cadena(hpf, agc, lim, tilt);
    cadena.gain = ganancia;

    // One frame of input bytes, two per sample; muestras and salida are sized for a full frame,
    // and a short last frame uses only their front.
    std::vector<uint8_t> bytes(corvane::FRAME_IN * 2);
    std::vector<int16_t> muestras(corvane::FRAME_IN);
    std::vector<uint8_t> salida(corvane::FRAME_OUT * 2);
    for (;;) {
        size_t n = lee(bytes.data(), bytes.size());
        size_t m = n / 2;  // an odd last byte is half a sample: dropped
        if (m == 0) break;
        for (size_t i = 0; i < m; ++i)
            muestras[i] = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
        std::span<const int16_t> trama(muestras.data(), m);
        // Output bytes for m input samples; by the help text's rule, a last frame of 1000 samples
        // gives 167 samples, or 334 bytes.
        size_t sal = 2 * corvane::TxChain::muestras_salida(m);
        cadena.process(trama, std::span<uint8_t>(salida.data(), sal));
        if (std::fwrite(salida.data(), 1, sal, stdout) != sal) {
            std::fprintf(stderr, "corvane-txchain: no se puede escribir la salida\n");
            return 1;
        }
        // A short read means the input has ended, so this frame was the last one.
        if (n < bytes.size()) break;
    }
    // Separates a read error from a normal end of input.
    if (std::ferror(stdin)) {
        std::fprintf(stderr, "corvane-txchain: error al leer la entrada\n");
        return 1;
    }
    // Catches write failures that were still held in stdout's buffer.
    if (std::fflush(stdout) != 0) {
        std::fprintf(stderr, "corvane-txchain: no se puede escribir la salida\n");
        return 1;
    }
    return 0;
}
