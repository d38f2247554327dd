/*
 * Makes, stores and loads Ed25519 signing keys and signs with them through libsodium. The 32-byte
 * seed is the root of a key: both generating and reading a key file end in signing_key_from_seed,
 * which derives the key pair and the key id from it. A SigningKey must come from one of these
 * functions before sign_detached can use it.
 */
#include "tools/publish/signing_key.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <sodium.h>

#include "core/base64/base64.h"
#include "core/trust/keys.h"
#include "tools/publish/files.h"

namespace tamberol::devtools {

namespace {

core::Error key_file_error(const std::filesystem::path& path, std::string_view what) {
  return core::internal_error(fmt::format("{}: {}", path.string(), what));
}

}  // namespace

core::Result<SigningKey> signing_key_from_seed(const std::array<unsigned char, 32>& seed) {
  // sodium_init may be called repeatedly and returns 1 when it has already run, so only a negative
  // result is a failure.
  if (sodium_init() < 0) return core::fail(core::internal_error("libsodium could not start"));
  SigningKey key;
  if (crypto_sign_seed_keypair(key.public_key.data(), key.secret_key.data(), seed.data()) != 0) {
    return core::fail(core::internal_error("key derivation failed"));
  }
  key.key_id = core::trust::key_id_of(key.public_key);
  return key;
}

core::Result<SigningKey> generate_signing_key() {
  if (sodium_init() < 0) return core::fail(core::internal_error("libsodium could not start"));
  std::array<unsigned char, 32> seed{};
  randombytes_buf(seed.data(), seed.size());
  auto key = signing_key_from_seed(seed);
  // Wiped whether or not the derivation succeeded. sodium_memzero is used because a plain memset
  // before the end of a buffer's life may be optimized away.
  sodium_memzero(seed.data(), seed.size());
  return key;
}

std::string public_key_entry(const SigningKey& key) { return key.key_id + ":" + core::base64_encode(key.public_key); }

core::Status write_key_file(const std::filesystem::path& path, const SigningKey& key) {
  nlohmann::ordered_json doc = {{"key_id", key.key_id},
                                {"seed", core::base64_encode(std::span<const uint8_t>(key.secret_key).first(32))},
                                {"public_key", core::base64_encode(key.public_key)}};
  return write_file_atomic(path, doc.dump(2) + "\n", true);
}

core::Result<SigningKey> read_key_file(const std::filesystem::path& path) {
  std::string text = TRY(read_whole_file(path));
  nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  // With exceptions turned off, malformed JSON parses to a discarded value, which is not an
  // object, so this test covers it too.
  if (!doc.is_object() || !doc.contains("seed") || !doc["seed"].is_string()) {
    return core::fail(key_file_error(path, "not a signing key file (expected a JSON object with \"seed\")"));
  }
  auto seed_bytes = core::base64_decode(doc["seed"].get<std::string>());
  // The size must be checked before the copy below, which would otherwise run past the 32-byte
  // array.
  if (!seed_bytes || seed_bytes->size() != 32) return core::fail(key_file_error(path, "the seed is not 32 bytes of Base64"));
  std::array<unsigned char, 32> seed{};
  std::copy(seed_bytes->begin(), seed_bytes->end(), seed.begin());
  sodium_memzero(seed_bytes->data(), seed_bytes->size());
  SigningKey key = TRY(signing_key_from_seed(seed));
  sodium_memzero(seed.data(), seed.size());
  // key_id is optional, but one that disagrees with the seed is an error. The file's public_key is
  // not read; the derived one is used.
  if (doc.contains("key_id") && doc["key_id"] != key.key_id) {
    return core::fail(key_file_error(path, fmt::format("key_id does not match the seed (it is {})", key.key_id)));
  }
  return key;
}

std::array<unsigned char, 64> sign_detached(const SigningKey& key, std::span<const unsigned char> message) {
  std::array<unsigned char, 64> sig{};
  crypto_sign_detached(sig.data(), nullptr, message.data(), message.size(), key.secret_key.data());
  return sig;
}

}  // namespace tamberol::devtools
