/*
 * Linux streams are already binary, so there is nothing to switch.
 */
#include "platform/flujos.h"

namespace corvane::platform {

void stdio_binario() {}

}  // namespace corvane::platform
