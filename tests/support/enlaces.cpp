/*
 * Both kinds of link become a standard-library directory symbolic link, and a failure returns the
 * system's error message.
 */
#include "enlaces.h"

#include <system_error>

namespace corvane::test {

std::optional<std::string> enlaza_carpeta(const std::filesystem::path& destino,
                                          const std::filesystem::path& enlace, Enlace) {
    std::error_code ec;
    std::filesystem::create_directory_symlink(destino, enlace, ec);
    if (ec) return ec.message();
    return std::nullopt;
}

}  // namespace corvane::test
