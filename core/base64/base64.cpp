/*
 * Encodes bytes as padded Base64 and decodes it strictly. Encoding indexes the alphabet directly,
 * while decoding uses the inverse table, built from the same alphabet at compile time. The decoder
 * first walks the whole text to check symbols and padding, and only then collects the bits into
 * bytes.
 */
#include "core/base64/base64.h"

#include <array>

#include <fmt/format.h>

namespace tamberol::core {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Cannot clash with a real entry, since symbol values run from 0 to 63.
constexpr uint8_t kInvalid = 0xff;

// '=' is not in the alphabet and so stays kInvalid, which is why the decoder has to handle it
// before the table lookup.
constexpr std::array<uint8_t, 256> make_table() {
  std::array<uint8_t, 256> t{};
  for (auto& v : t) v = kInvalid;
  for (size_t i = 0; i < kAlphabet.size(); ++i) t[static_cast<uint8_t>(kAlphabet[i])] = static_cast<uint8_t>(i);
  return t;
}
constexpr std::array<uint8_t, 256> kTable = make_table();

std::unexpected<std::string> fault(std::string text) { return std::unexpected(std::move(text)); }

}  // namespace

std::string base64_encode(std::span<const uint8_t> bytes) {
  std::string out;
  // Every started group of three bytes takes four characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t n = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  const size_t rest = bytes.size() - i;
  if (rest > 0) {
    // Absent bytes count as zero, which leaves the unused bits zero as the decoder demands. The
    // single byte 0x4D gives the indexes 19 and 16, so "TQ==".
    uint32_t n = uint32_t{bytes[i]} << 16;
    if (rest == 2) n |= uint32_t{bytes[i + 1]} << 8;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::expected<std::vector<uint8_t>, std::string> base64_decode(std::string_view text) {
  // Faults are looked for in this order: a byte outside the alphabet, a symbol after padding, the length,
  // the amount of padding, and finally stray bits in the last symbol.
  size_t symbols = text.size();  // the count of data symbols: everything before the first '='
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<uint8_t>(text[i]);
    if (c == '=') {
      // i is always below text.size(), so equality means that no '=' has been met yet.
      if (symbols == text.size()) symbols = i;
      continue;
    }
    if (kTable[c] == kInvalid) return fault(fmt::format("invalid symbol {} at offset {}", c, i));
    if (symbols != text.size()) return fault("invalid padding");
  }
  const size_t padding = text.size() - symbols;
  // A lone extra symbol carries 6 bits, too few for a byte. Without this test "A===" would pass
  // the padding check, as 4 - 1 = 3.
  if (symbols % 4 == 1) return fault("invalid length");
  const size_t needed = symbols % 4 == 0 ? 0 : 4 - symbols % 4;
  if (padding != needed) return fault("invalid padding");

  std::vector<uint8_t> out;
  out.reserve(symbols / 4 * 3 + 2);
  uint32_t acc = 0;
  int bits = 0;
  for (size_t i = 0; i < symbols; ++i) {
    acc = (acc << 6) | kTable[static_cast<uint8_t>(text[i])];
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<uint8_t>(acc >> bits));
      acc &= (1u << bits) - 1;
    }
  }
  // acc now holds only the unused bits of the last symbol. "TR==" yields the byte 0x4D but leaves
  // 1 behind, so it is refused. A nonzero acc also means symbols is at least 1, so symbols - 1
  // cannot wrap.
  if (acc != 0) {
    return fault(fmt::format("invalid last symbol {} at offset {}", static_cast<uint8_t>(text[symbols - 1]),
                             symbols - 1));
  }
  return out;
}

}  // namespace tamberol::core
