#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors/error.h"

namespace tamberol::core::trust {

using Ed25519PublicKey = std::array<uint8_t, 32>;
using Ed25519Signature = std::array<uint8_t, 64>;

// A manifest key that may be used: its id (the first 16 lower-case hexadecimal digits of the SHA-256 of the
// key bytes) and the Ed25519 public key, known to be a curve point.
struct TrustedKey {
  std::string key_id;
  Ed25519PublicKey public_key{};

  // Strict Ed25519: S must be canonical, neither R nor the key may be of small order, and the equation is
  // checked without the cofactor.
  bool verify(std::span<const uint8_t> message, const Ed25519Signature& signature) const;
};

// One entry of a key list as written: the claimed key id and the Base64 text of the public key.
struct KeyEntry {
  std::string key_id;
  std::string public_key;
};

// Reads a key list: "keyid:base64" entries separated by ','. Blanks around entries and empty entries are
// ignored; an entry without ':' keeps its whole text as key id and an empty key (refused when checked).
std::vector<KeyEntry> parse_key_list(std::string_view text);

// The key list built into this launcher.
std::vector<KeyEntry> builtin_key_list();

// Checks one entry: strict Base64, 32 bytes, a curve point, and the id derived from the bytes.
Result<TrustedKey> trusted_key_from(const KeyEntry& entry);

// The usable keys of a list, in its order; a bad entry is logged at error level and skipped.
std::vector<TrustedKey> builtin_keys(std::span<const KeyEntry> entries);
// The usable keys of the built-in list.
std::vector<TrustedKey> builtin_keys();

// The id of a key: the first 16 lower-case hexadecimal digits of the SHA-256 of its 32 bytes.
std::string key_id_of(const Ed25519PublicKey& key);

}  // namespace tamberol::core::trust
