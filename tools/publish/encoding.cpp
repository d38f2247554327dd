/*
 * Hashing and text encodings over byte spans, with OpenSSL behind SHA-256 and libsodium behind
 * Base64; the functions share no state, and of them just the decoder can report a failure.
 */
#include "tools/publish/encoding.h"

#include <openssl/evp.h>
#include <sodium.h>

namespace tamberol::devtools {

Sha256 sha256(std::span<const unsigned char> bytes) {
  Sha256 out{};
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), out.data(), &len, EVP_sha256(), nullptr);
  return out;
}

std::string hex_lower(std::span<const unsigned char> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

std::string base64(std::span<const unsigned char> bytes) {
  // The macro's length counts the terminating NUL: 3 bytes need 5 here, four characters and the
  // NUL.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

std::optional<std::vector<unsigned char>> base64_decode(std::string_view text) {
  std::vector<unsigned char> out(text.size() / 4 * 3 + 3);
  size_t len = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium accepts text that stops early at a foreign character, so the
  // comparison with the text's end is what refuses, for example, a trailing line feed.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(len);
  return out;
}

}  // namespace tamberol::devtools
