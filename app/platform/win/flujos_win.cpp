/*
 * Switches stdin and stdout to binary mode, so the C runtime stops translating line endings on
 * them.
 */
#include "platform/flujos.h"

#include <fcntl.h>
#include <io.h>

#include <cstdio>

namespace corvane::platform {

void stdio_binario() {
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
}

}  // namespace corvane::platform
