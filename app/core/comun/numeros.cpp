#include "core/comun/numeros.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace corvane {

namespace {

std::string_view recorta(std::string_view s) {
    const auto blanco = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!s.empty() && blanco(s.front())) s.remove_prefix(1);
    while (!s.empty() && blanco(s.back())) s.remove_suffix(1);
    return s;
}

// from_chars takes no leading '+'; a '+' before a sign would make "+-1" a number.
std::string_view sin_mas(std::string_view s) {
    if (s.size() > 1 && s[0] == '+' && s[1] != '-' && s[1] != '+') s.remove_prefix(1);
    return s;
}

}  // namespace

std::optional<double> lee_real(std::string_view texto) {
    const std::string_view s = sin_mas(recorta(texto));
    if (s.empty()) return std::nullopt;
    // Only what a person or a server writes as a decimal number: from_chars
    // would also take "inf" and "nan".
    for (char c : s)
        if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E'))
            return std::nullopt;
    double d = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), d, std::chars_format::general);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size() || !std::isfinite(d)) return std::nullopt;
    return d;
}

std::optional<int64_t> lee_entero(std::string_view texto) {
    const std::string_view s = sin_mas(recorta(texto));
    if (s.empty()) return std::nullopt;
    int64_t n = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), n, 10);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
    return n;
}

std::string escribe_real(double v) {
    char b[64];
    const auto r = std::to_chars(b, b + sizeof b, v);
    if (r.ec != std::errc()) return "nan";
    return std::string(b, r.ptr);
}

}  // namespace corvane
