#pragma once

// Standard input and output carrying raw bytes (command-line filters).

namespace corvane::platform {

// Switches stdin and stdout to binary mode: Windows otherwise rewrites line
// ends and stops at the byte 0x1A. Nothing to do on Linux.
void stdio_binario();

}  // namespace corvane::platform
