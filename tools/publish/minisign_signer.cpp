/*
 * Reads minisign secret key files and signs data in minisign's text format. Reading decodes the
 * Base64 line into a fixed layout, decrypts it in place when a password protects it, and checks
 * the result before copying out the key number and the secret key. Signing hashes the data, signs
 * the hash, then signs that signature together with the trusted comment. libsodium is started
 * while the key is read, which comes before signing because signing needs the key.
 */
#include "tools/publish/minisign_signer.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <vector>

#include <fmt/format.h>
#include <sodium.h>

#include "core/base64/base64.h"
#include "tools/publish/files.h"

namespace tamberol::devtools {
namespace {

namespace fs = std::filesystem;

// The decoded key file: algorithm tags, the password's key derivation parameters, then the key number,
// the secret key and its checksum (the last three encrypted when a password protects the key).
constexpr size_t kSaltSize = 32;
// Key number, secret key and checksum: 104 bytes, encrypted as one block.
constexpr size_t kKeynumSize = 8 + 64 + 32;
// Three two-byte tags, the salt, two 64-bit limits and the block above: 6 + 32 + 16 + 104 = 158
// bytes, which puts the key number at offset 54.
constexpr size_t kKeyFileSize = 2 + 2 + 2 + kSaltSize + 8 + 8 + kKeynumSize;
constexpr size_t kKeynumOffset = kKeyFileSize - kKeynumSize;

core::Error key_error(const fs::path& file, std::string_view why) {
  return core::internal_error(fmt::format("minisign secret key {}: {}", file.string(), why));
}

// Builds the value from the highest byte, p[7], down to p[0], so the result does not depend on the
// machine's byte order: the bytes 0, 1 and six zeros give 256.
uint64_t little_endian_64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// BLAKE2b-256 of the algorithm tag, the key number and the secret key: how minisign checks that a key was
// decrypted with the right password.
std::array<uint8_t, 32> key_checksum(const uint8_t* sig_alg, const uint8_t* keynum, const uint8_t* secret) {
  std::array<uint8_t, 32> out{};
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, out.size());
  // The three updates hash as one message of 74 bytes, so their order is part of the result.
  crypto_generichash_update(&state, sig_alg, 2);
  crypto_generichash_update(&state, keynum, 8);
  crypto_generichash_update(&state, secret, 64);
  crypto_generichash_final(&state, out.data(), out.size());
  return out;
}

core::Result<std::vector<uint8_t>> key_bytes(const fs::path& file) {
  auto text = read_whole_file(file);
  if (!text) return core::fail(text.error());
  // Two lines: an untrusted comment, then the Base64 of the key.
  std::string_view rest = *text;
  const size_t first_end = rest.find('\n');
  if (!rest.starts_with("untrusted comment:") || first_end == std::string_view::npos) {
    return core::fail(key_error(file, "not a minisign key file"));
  }
  rest.remove_prefix(first_end + 1);
  // Without another line feed, find gives npos and substr takes all that is left, so the last line
  // feed may be missing. Further lines are ignored.
  std::string_view line = rest.substr(0, rest.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  auto bytes = core::base64_decode(line);
  if (!bytes) return core::fail(key_error(file, "bad Base64: " + bytes.error()));
  // The exact length is what lets read_minisign_secret_key use fixed offsets without checking
  // bounds.
  if (bytes->size() != kKeyFileSize) return core::fail(key_error(file, "the key has the wrong length"));
  return std::move(*bytes);
}

}  // namespace

core::trust::MinisignPublicKey MinisignSecretKey::public_key() const {
  core::trust::MinisignPublicKey out;
  out.key_id = key_id;
  // An Ed25519 secret key in libsodium's form is the 32-byte seed followed by the 32-byte public
  // key.
  std::copy(secret.begin() + 32, secret.end(), out.key.begin());
  return out;
}

core::Result<MinisignSecretKey> read_minisign_secret_key(const fs::path& file,
                                                         const std::optional<std::string>& password) {
  // A repeated call returns 1, which is fine; a negative result alone means failure.
  if (sodium_init() < 0) return core::fail(core::internal_error("libsodium cannot start"));
  std::vector<uint8_t> bytes = TRY(key_bytes(file));
  const uint8_t* sig_alg = bytes.data();
  const uint8_t* kdf_alg = bytes.data() + 2;
  const uint8_t* chk_alg = bytes.data() + 4;
  if (std::memcmp(sig_alg, "Ed", 2) != 0 || std::memcmp(chk_alg, "B2", 2) != 0) {
    return core::fail(key_error(file, "not an Ed25519 key with a BLAKE2b checksum"));
  }
  // Points into `bytes`, so the decryption below changes the buffer itself, and the secret and
  // checksum pointers taken later see plain bytes.
  uint8_t* keynum = bytes.data() + kKeynumOffset;
  if (std::memcmp(kdf_alg, "Sc", 2) == 0) {
    if (!password) return core::fail(key_error(file, "the key is protected by a password (give --key-password-file)"));
    const uint8_t* salt = bytes.data() + 6;
    // The cost limits come from the key file, because the same values are needed to derive the
    // same stream again.
    const uint64_t opslimit = little_endian_64(bytes.data() + 6 + kSaltSize);
    const uint64_t memlimit = little_endian_64(bytes.data() + 6 + kSaltSize + 8);
    std::array<uint8_t, kKeynumSize> stream{};
    if (crypto_pwhash_scryptsalsa208sha256(stream.data(), stream.size(), password->data(), password->size(), salt,
                                           opslimit, static_cast<size_t>(memlimit)) != 0) {
      return core::fail(key_error(file, "the password's key cannot be derived (out of memory?)"));
    }
    // XOR with the derived stream undoes the encryption. A wrong password is not noticed here; it
    // yields wrong bytes, which the checksum comparison below catches.
    for (size_t i = 0; i < kKeynumSize; ++i) keynum[i] ^= stream[i];
    sodium_memzero(stream.data(), stream.size());
  } else if (kdf_alg[0] != 0 || kdf_alg[1] != 0) {
    return core::fail(key_error(file, "unknown key derivation"));
  }
  const uint8_t* secret = keynum + 8;
  const uint8_t* stored_checksum = secret + 64;
  // minisign leaves the checksum of a key without a password empty; the key's own public half still tells
  // whether its seed is intact.
  const bool checked = std::any_of(stored_checksum, stored_checksum + 32, [](uint8_t b) { return b != 0; });
  const auto checksum = key_checksum(sig_alg, keynum, secret);
  std::array<uint8_t, crypto_sign_PUBLICKEYBYTES> public_key{};
  std::array<uint8_t, crypto_sign_SECRETKEYBYTES> rebuilt{};
  // Derives the public half again from the seed, the first 32 bytes of the secret, for the
  // comparison with the stored half further down. The rebuilt secret key is not needed and is
  // wiped.
  crypto_sign_seed_keypair(public_key.data(), rebuilt.data(), secret);
  sodium_memzero(rebuilt.data(), rebuilt.size());
  // A password makes the checksum compulsory. Without one, an empty checksum is passed over and
  // the comparison of the public halves decides.
  if ((checked || password) && sodium_memcmp(checksum.data(), stored_checksum, checksum.size()) != 0) {
    return core::fail(key_error(file, password ? "wrong password, or a damaged key" : "damaged key"));
  }
  if (sodium_memcmp(public_key.data(), secret + 32, public_key.size()) != 0) {
    return core::fail(key_error(file, "damaged key"));
  }
  MinisignSecretKey key;
  std::copy(keynum, keynum + 8, key.key_id.begin());
  std::copy(secret, secret + 64, key.secret.begin());
  // The secret has been copied into `key`, so the decoded buffer is wiped before it is freed.
  sodium_memzero(bytes.data(), bytes.size());
  return key;
}

core::Result<std::string> minisign_sign(const MinisignSecretKey& key, std::string_view data,
                                        std::string_view trusted_comment) {
  // A line break would add lines to the signature text, whose four lines are told apart by
  // position.
  if (trusted_comment.find_first_of("\r\n") != std::string_view::npos) {
    return core::fail(core::internal_error("a trusted comment is one line"));
  }
  std::array<uint8_t, crypto_generichash_BYTES_MAX> digest{};
  crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const uint8_t*>(data.data()), data.size(),
                     nullptr, 0);
  // "ED": the prehashed form, the signature over BLAKE2b-512 of the file.
  std::array<uint8_t, 2 + 8 + crypto_sign_BYTES> signature{'E', 'D'};
  std::copy(key.key_id.begin(), key.key_id.end(), signature.begin() + 2);
  // The signature follows the two-byte tag and the eight-byte key number, so the whole record is 2
  // + 8 + 64 = 74 bytes.
  uint8_t* sig = signature.data() + 10;
  crypto_sign_detached(sig, nullptr, digest.data(), digest.size(), key.secret.data());

  // The second signature covers the first one's 64 bytes followed by the comment, without its
  // "trusted comment: " label. Changing the version in the comment, or moving the comment to
  // another signature, therefore makes verification fail.
  std::vector<uint8_t> global_input(sig, sig + crypto_sign_BYTES);
  global_input.insert(global_input.end(), trusted_comment.begin(), trusted_comment.end());
  std::array<uint8_t, crypto_sign_BYTES> global{};
  crypto_sign_detached(global.data(), nullptr, global_input.data(), global_input.size(), key.secret.data());

  // Neither signature covers the untrusted comment, so nothing may depend on its text.
  return fmt::format("untrusted comment: signature from tamberol-publish, key {}\n{}\ntrusted comment: {}\n{}\n",
                     core::trust::minisign_key_id_text(key.key_id), core::base64_encode(std::span(signature)),
                     trusted_comment, core::base64_encode(std::span(global)));
}

}  // namespace tamberol::devtools
