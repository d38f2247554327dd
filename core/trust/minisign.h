#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/errors/error.h"
#include "core/semver/semver.h"
#include "core/trust/keys.h"

// Minisign signatures as the launcher's own updates carry them. A signature file has four lines:
//
//   untrusted comment: <anything>
//   base64("ED" ‖ key id (8 bytes) ‖ Ed25519 signature of BLAKE2b-512(file))
//   trusted comment: <text, e.g. "version:0.2.1">
//   base64(Ed25519 signature of (the 64 signature bytes ‖ the trusted comment text))
//
// Only the prehashed form ("ED") is accepted: the legacy form ("Ed", the file signed as it is) is refused, so
// a signature is always over the digest of the whole file and our release signing never produces the other.
namespace tamberol::core::trust {

using MinisignKeyId = std::array<uint8_t, 8>;

struct MinisignPublicKey {
  MinisignKeyId key_id{};
  Ed25519PublicKey key{};
};

struct MinisignSignature {
  MinisignKeyId key_id{};
  Ed25519Signature signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  Ed25519Signature global_signature{};
};

// The key id as minisign prints it: the 8 bytes read as a little-endian number, in upper-case hex without
// leading zeros.
std::string minisign_key_id_text(const MinisignKeyId& id);

// The public key from the Base64 text of a minisign public key file (its comment line and its key line), or
// from the bare key line (the Base64 of "Ed" ‖ key id ‖ 32-byte key). Blanks around the text are ignored.
Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text);

// The parts of a signature file's text; refuses anything but the four lines above (a final line feed, and
// carriage returns before line feeds, are allowed).
Result<MinisignSignature> parse_minisign_signature(std::string_view file_text);

// Checks the signature file against the data under the key: the same key id, the signature over the
// digest of the data and the global signature over signature and trusted comment. Gives the trusted comment.
Result<std::string> verify_minisign(const MinisignPublicKey& key, std::span<const uint8_t> data,
                                    std::string_view signature_file);

// The version that a trusted comment names in its tab-separated "version:" field (leading 'v's ignored).
Result<SemVer> signed_version(std::string_view trusted_comment);

// verify_minisign, and the signed version must be `expected`.
Status verify_signed_release(const MinisignPublicKey& key, std::span<const uint8_t> data,
                             std::string_view signature_file, const SemVer& expected);

}  // namespace tamberol::core::trust
