#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tamberol::devtools {

using Sha256 = std::array<unsigned char, 32>;

Sha256 sha256(std::span<const unsigned char> bytes);
std::string hex_lower(std::span<const unsigned char> bytes);
// Standard Base64 with padding.
std::string base64(std::span<const unsigned char> bytes);
// Strict standard Base64; none for anything else.
std::optional<std::vector<unsigned char>> base64_decode(std::string_view text);

inline std::span<const unsigned char> bytes_of(std::string_view s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

}  // namespace tamberol::devtools
