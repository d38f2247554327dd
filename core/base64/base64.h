#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tamberol::core {

// Standard Base64 (RFC 4648 alphabet with '+' and '/') with the canonical '=' padding.
std::string base64_encode(std::span<const uint8_t> bytes);
inline std::string base64_encode(std::string_view bytes) {
  return base64_encode(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

// Strict decoding: only the standard alphabet, the length a multiple of four with exactly the padding the
// data needs, and zero unused bits in the last symbol. Anything else (URL-safe symbols, white space, missing
// or extra padding) is refused with a description of the first fault. The empty text is no bytes.
std::expected<std::vector<uint8_t>, std::string> base64_decode(std::string_view text);

}  // namespace tamberol::core
