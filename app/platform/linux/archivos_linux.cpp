/*
 * Writes a file safely by filling a private temporary, syncing it and renaming it over the
 * destination, and checks or removes symbolic links without following them; every failure throws
 * std::system_error carrying errno.
 */
#include "platform/archivos.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

namespace corvane::platform {

namespace {

[[noreturn]] void falla(const char* que, const std::filesystem::path& p) {
    throw std::system_error(errno, std::generic_category(), std::string(que) + " " + p.string());
}

}  // namespace

void escribe_y_reemplaza(const std::filesystem::path& temporal, const std::filesystem::path& destino,
                         std::string_view datos) {
    // Mode 0600 keeps the temporary private to the user, and O_TRUNC overwrites anything left from
    // an earlier attempt.
    int fd = ::open(temporal.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) falla("no se pudo crear", temporal);
    size_t hecho = 0;
    while (hecho < datos.size()) {
        ssize_t n = ::write(fd, datos.data() + hecho, datos.size() - hecho);
        if (n < 0) {
            if (errno == EINTR) continue;
            // close can change errno, so the write error is saved and restored before falla reads
            // it.
            int e = errno;
            ::close(fd);
            errno = e;
            falla("no se pudo escribir", temporal);
        }
        hecho += static_cast<size_t>(n);
    }
    // Without the sync a crash right after the rename can leave an empty file.
    const bool sincronizado = ::fsync(fd) == 0;
    // errno is saved before close so that a failed fsync is reported with its own error, not with
    // close's.
    const int e = errno;
    const bool cerrado = ::close(fd) == 0;
    if (!sincronizado) errno = e;
    if (!sincronizado || !cerrado) falla("no se pudo escribir", temporal);
    // rename replaces the destination in one step, which requires the temporary to be on the same
    // filesystem as the destination.
    if (std::rename(temporal.c_str(), destino.c_str()) != 0) falla("no se pudo reemplazar", destino);
}

bool es_enlace(const std::filesystem::path& ruta) {
    std::error_code ec;
    // The error_code overload does not throw: a missing or unreadable path gives a status that is
    // not a symlink, so the result is false.
    return std::filesystem::is_symlink(std::filesystem::symlink_status(ruta, ec));
}

std::uintmax_t borra_sin_seguir(const std::filesystem::path& ruta, std::error_code& ec) {
    // On POSIX systems the standard library removes links as links.
    return std::filesystem::remove_all(ruta, ec);
}

}  // namespace corvane::platform
