#pragma once

#include <array>
#include <filesystem>
#include <span>
#include <string>

#include "core/errors/error.h"

namespace tamberol::devtools {

// An Ed25519 manifest signing key. The key id is the first 16 hex digits of the SHA-256 of the public key,
// the form the launcher's built-in key list uses.
struct SigningKey {
  std::string key_id;
  std::array<unsigned char, 32> public_key{};
  std::array<unsigned char, 64> secret_key{};  // libsodium's form: seed followed by the public key
};

core::Result<SigningKey> generate_signing_key();
core::Result<SigningKey> signing_key_from_seed(const std::array<unsigned char, 32>& seed);

// "{key id}:{Base64 public key}", the entry form of the built-in key list.
std::string public_key_entry(const SigningKey& key);

// The key file is a small JSON object {"key_id": ..., "seed": Base64 of the 32-byte seed}, mode 0600.
core::Status write_key_file(const std::filesystem::path& path, const SigningKey& key);
core::Result<SigningKey> read_key_file(const std::filesystem::path& path);

// Signs message and returns the 64-byte detached signature.
std::array<unsigned char, 64> sign_detached(const SigningKey& key, std::span<const unsigned char> message);

}  // namespace tamberol::devtools
