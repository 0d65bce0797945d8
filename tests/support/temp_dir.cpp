/*
 * Makes a uniquely named folder under the system temporary folder and removes it, with whatever
 * the tests left in it, when the TempDir goes; also sets environment variables and converts UTF-8
 * to UTF-16 for Windows calls.
 */
#include "temp_dir.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace corvane::test {

TempDir::TempDir() {
    static std::atomic<unsigned> serial{0};
    std::random_device rd;
    const auto base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        // A random number plus a per-process counter; create_directory returns false when the name
        // exists, so a clash tries another name, up to 100 times.
        auto candidate = base / ("corvane-test-" + std::to_string(rd()) + "-" + std::to_string(serial++));
        if (std::filesystem::create_directory(candidate)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
    std::error_code ec;
    // Tests may leave read-only entries behind; make them removable first.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
    }
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                 ec);
    std::filesystem::remove_all(path_, ec);
}

void TempDir::write(const std::string& name, const std::string& content) const {
    auto p = path_ / name;
    // Subfolders in the name, such as "a/b.txt", are created first.
    std::filesystem::create_directories(p.parent_path());
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f << content;
    if (!f) throw std::runtime_error("cannot write " + p.string());
}

std::string TempDir::read(const std::string& name) const {
    std::ifstream f(path_ / name, std::ios::binary);
    if (!f) throw std::runtime_error("cannot read " + (path_ / name).string());
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

}  // namespace corvane::test

#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
#endif

namespace corvane::test {

#ifdef _WIN32
std::wstring ancho(const std::string& s) {
    // An empty input returns early, since MultiByteToWideChar gives 0 for a zero length.
    if (s.empty()) return {};
    // The first call only measures the UTF-16 length; the second converts into a string of that
    // size.
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}
#endif

void pon_entorno(const std::string& nombre, const char* valor) {
#ifdef _WIN32
    // UTF-8 in, UTF-16 to the system: a value beyond the narrow code page
    // (a folder named with "ñ" or "中") arrives whole.
    _wputenv_s(ancho(nombre).c_str(), ancho(valor ? valor : "").c_str());
#else
    if (valor)
        setenv(nombre.c_str(), valor, 1);
    else
        unsetenv(nombre.c_str());
#endif
}

}  // namespace corvane::test
