#pragma once

#include <filesystem>
#include <string>

namespace corvane::test {

// A fresh folder under the system's temporary folder, removed with its
// contents when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

    void write(const std::string& name, const std::string& content) const;
    std::string read(const std::string& name) const;

private:
    std::filesystem::path path_;
};

}  // namespace corvane::test

namespace corvane::test {

// Sets (or with nullptr removes) an environment variable of this process;
// name and value in UTF-8.
void pon_entorno(const std::string& nombre, const char* valor);

#ifdef _WIN32
// UTF-8 to the UTF-16 the wide Windows calls take.
std::wstring ancho(const std::string& s);
#endif

}  // namespace corvane::test
