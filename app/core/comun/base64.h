#pragma once

// Standard base64 (RFC 4648, with padding).

#include <optional>
#include <string>
#include <string_view>

namespace corvane {

std::string base64_codifica(std::string_view bytes);
// Nothing when the text is not canonical padded base64.
std::optional<std::string> base64_decodifica(std::string_view texto);

}  // namespace corvane
