#include "platform/proteccion.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <string>

#include "platform/sistema.h"

namespace corvane::platform {

namespace {

// The key lives in the user's configuration folder, apart from the data
// folder: a copied or shared data folder then carries no way to open its
// passwords, as with DPAPI.
std::filesystem::path ruta_clave() {
    return carpeta_config_usuario() / "corvane" / "clave-secreta";
}

bool lee_todo(int fd, unsigned char* buf, size_t n) {
    size_t hecho = 0;
    while (hecho < n) {
        ssize_t r = ::read(fd, buf + hecho, n - hecho);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        hecho += static_cast<size_t>(r);
    }
    // The file must hold exactly one key.
    unsigned char extra;
    return ::read(fd, &extra, 1) == 0;
}

bool lee_clave(const std::filesystem::path& p, unsigned char* clave) {
    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    struct stat st {};
    // A key that others can read, or that belongs to someone else, is not ours to trust.
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
              (st.st_mode & (S_IRWXG | S_IRWXO)) == 0 && lee_todo(fd, clave, crypto_secretbox_KEYBYTES);
    ::close(fd);
    return ok;
}

bool crea_clave(const std::filesystem::path& p, unsigned char* clave) {
    std::error_code ec;
    std::filesystem::create_directories(p.parent_path(), ec);
    ::chmod(p.parent_path().c_str(), 0700);
    auto tmp = p;
    tmp += ".nueva." + std::to_string(::getpid());
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    randombytes_buf(clave, crypto_secretbox_KEYBYTES);
    bool ok =
        ::write(fd, clave, crypto_secretbox_KEYBYTES) == static_cast<ssize_t>(crypto_secretbox_KEYBYTES) &&
        ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    // link() fails when another process made the key first; then use theirs.
    if (ok && ::link(tmp.c_str(), p.c_str()) != 0) ok = false;
    ::unlink(tmp.c_str());
    return ok;
}

// Reads the key, making it on first use. False when neither works.
bool clave_usuario(unsigned char* clave, bool crear) {
    static std::mutex m;
    std::lock_guard<std::mutex> l(m);
    if (sodium_init() < 0) return false;
    auto p = ruta_clave();
    if (lee_clave(p, clave)) return true;
    if (!crear || std::filesystem::exists(p)) return false;
    if (crea_clave(p, clave)) return true;
    return lee_clave(p, clave);
}

}  // namespace

std::optional<std::string> proteger_datos(std::string_view datos) {
    unsigned char clave[crypto_secretbox_KEYBYTES];
    if (!clave_usuario(clave, true)) return std::nullopt;
    std::string blob(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + datos.size(), '\0');
    auto* b = reinterpret_cast<unsigned char*>(blob.data());
    randombytes_buf(b, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(b + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char*>(datos.data()), datos.size(), b, clave);
    sodium_memzero(clave, sizeof clave);
    return blob;
}

std::optional<std::string> desproteger_datos(std::string_view blob) {
    if (blob.size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) return std::nullopt;
    unsigned char clave[crypto_secretbox_KEYBYTES];
    if (!clave_usuario(clave, false)) return std::nullopt;
    const auto* b = reinterpret_cast<const unsigned char*>(blob.data());
    std::string out(blob.size() - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES, '\0');
    int r = crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(out.data()),
                                       b + crypto_secretbox_NONCEBYTES,
                                       blob.size() - crypto_secretbox_NONCEBYTES, b, clave);
    sodium_memzero(clave, sizeof clave);
    if (r != 0) return std::nullopt;
    return out;
}

}  // namespace corvane::platform
