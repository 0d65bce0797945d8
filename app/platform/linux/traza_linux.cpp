/*
 * Turns stack frames into text, one line per frame of the form "#i name+offset (file)". It covers
 * the current call stack and, when the throw recorder is linked in, the frames that recorder
 * reports for a throw.
 */
#include "platform/traza.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>

// Defined only in programs that link the throw recorder (lanzamientos/).
extern "C" int corvane_marcos_lanzamiento(void* const** marcos) __attribute__((weak));

namespace corvane::platform {

namespace {

std::string nombre_simbolo(const char* s) {
    int st = 0;
    // __cxa_demangle allocates its result, which is freed below. When demangling fails (st != 0),
    // the raw symbol is kept.
    char* d = abi::__cxa_demangle(s, nullptr, nullptr, &st);
    std::string r = (st == 0 && d) ? d : s;
    std::free(d);
    return r;
}

std::string formatea(void* const* marcos, int n) {
    std::string r;
    for (int i = 0; i < n; ++i) {
        // The return address lies after the call; one byte back names the
        // calling line's function even when the call is its last instruction.
        auto* pc = static_cast<char*>(marcos[i]) - 1;
        Dl_info info{};
        char linea[64];
        std::string texto;
        // With no symbol name, the offset is taken from the module's load base instead. That
        // offset stays the same wherever the module is loaded.
        if (dladdr(pc, &info) && info.dli_fname) {
            texto = std::filesystem::path(info.dli_fname).filename().string();
            if (info.dli_sname) {
                // For example, pc 0x10 bytes past a function's start prints "f()+0x10 (libx.so)".
                std::snprintf(linea, sizeof linea, "+0x%zx",
                              static_cast<size_t>(pc - static_cast<char*>(info.dli_saddr)));
                texto = nombre_simbolo(info.dli_sname) + linea + " (" + texto + ")";
            } else {
                std::snprintf(linea, sizeof linea, "+0x%zx",
                              static_cast<size_t>(pc - static_cast<char*>(info.dli_fbase)));
                texto += linea;
            }
        } else {
            // Neither a module nor a symbol was found, so only the raw address is printed.
            std::snprintf(linea, sizeof linea, "%p", static_cast<void*>(pc));
            texto = linea;
        }
        // linea is reused for the frame prefix only after texto has copied the offset out of it.
        std::snprintf(linea, sizeof linea, "  #%d ", i);
        r += linea + texto + "\n";
    }
    return r;
}

}  // namespace

std::string traza_actual(int saltar) {
    void* marcos[64];
    int n = backtrace(marcos, 64);
    // Skips this function's own frame plus saltar more; a negative saltar counts as 0. With saltar
    // 1 and 10 frames captured, frames 2 to 9 are printed.
    int desde = 1 + std::max(saltar, 0);
    if (n <= desde) return {};
    return formatea(marcos + desde, n - desde);
}

std::string traza_excepcion() {
    // A weak symbol that is not linked in has a null address, so programs without the recorder get
    // an empty string.
    if (!corvane_marcos_lanzamiento) return {};
    void* const* marcos = nullptr;
    int n = corvane_marcos_lanzamiento(&marcos);
    // The recorder's own frames (and a sanitizer's) come before the throw.
    for (int i = 0; i < std::min(n, 4); ++i) {
        Dl_info info{};
        if (dladdr(marcos[i], &info) && info.dli_sname && std::string_view(info.dli_sname) == "__cxa_throw") {
            marcos += i + 1;
            n -= i + 1;
            break;
        }
    }
    return n > 0 ? formatea(marcos, n) : std::string();
}

}  // namespace corvane::platform
