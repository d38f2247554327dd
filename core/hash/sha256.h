#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tamberol::core {

using Sha256 = std::array<uint8_t, 32>;

// 64 lower-case hexadecimal digits.
std::string to_hex(const Sha256& digest);
// Only 64 lower-case hexadecimal digits are accepted.
std::optional<Sha256> sha256_from_hex(std::string_view hex);

// Incremental SHA-256 (OpenSSL EVP); reusable after finish().
class Sha256Hasher {
 public:
  Sha256Hasher();
  ~Sha256Hasher();
  Sha256Hasher(Sha256Hasher&&) noexcept;
  Sha256Hasher& operator=(Sha256Hasher&&) noexcept;
  Sha256Hasher(const Sha256Hasher&) = delete;
  Sha256Hasher& operator=(const Sha256Hasher&) = delete;

  void update(std::span<const char> bytes);
  void update(std::string_view bytes) { update(std::span<const char>(bytes.data(), bytes.size())); }
  void update(const std::string& bytes) { update(std::string_view(bytes)); }
  // The digest of everything given since construction or the last finish(); starts over.
  Sha256 finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

Sha256 sha256_of(std::span<const char> bytes);
inline Sha256 sha256_of(std::string_view bytes) { return sha256_of(std::span<const char>(bytes.data(), bytes.size())); }
inline Sha256 sha256_of(const std::string& bytes) { return sha256_of(std::string_view(bytes)); }
inline Sha256 sha256_of(const char* bytes) { return sha256_of(std::string_view(bytes)); }

}  // namespace tamberol::core
