#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/errors/error.h"
#include "core/fsutil/data_dirs.h"
#include "core/hash/sha256.h"
#include "core/manifest/payload.h"
#include "core/state/state.h"
#include "core/trust/keys.h"

namespace tamberol::core::manifest {

inline constexpr size_t kMaxManifestBytes = 8 * 1024 * 1024;
inline constexpr std::string_view kEnvelopeFormat = "tamberol-manifest";
inline constexpr uint32_t kEnvelopeVersion = 1;
// What the signature covers: this prefix, then the decoded payload bytes.
inline constexpr std::string_view kSigningPrefix = "tamberol-manifest-v1\n";

// The signed manifest as it travels and as it is stored.
struct Envelope {
  std::string format;
  uint32_t version = 0;
  std::string key_id;
  std::string payload;    // Base64 of the payload's JSON bytes
  std::string signature;  // Base64 of the 64-byte Ed25519 signature

  bool operator==(const Envelope&) const = default;
};

json::ReadError read(const json::Value& v, Envelope& out);

// A manifest that passed verify_manifest. It never changes after it is made, and is passed around shared.
class VerifiedManifest {
 public:
  // The manifest exactly as verified (what is stored as manifest.json).
  const std::string& bytes() const { return bytes_; }
  const Payload& payload() const { return payload_; }
  // SHA-256 of bytes().
  const Sha256& sha256() const { return sha256_; }

 private:
  friend Result<VerifiedManifest> verify_manifest(std::string_view, const Sha256&, std::span<const trust::TrustedKey>);
  VerifiedManifest(std::string bytes, Payload payload, const Sha256& sha256)
      : bytes_(std::move(bytes)), payload_(std::move(payload)), sha256_(sha256) {}

  std::string bytes_;
  Payload payload_;
  Sha256 sha256_;
};

using SharedManifest = std::shared_ptr<const VerifiedManifest>;

// Checks, in order: the size bound, the digest, the envelope, its format and version, the signing key, the
// two Base64 texts, the signature, the payload and its rules. Every failure is an integrity error whose
// code names the check; only manifest_hash_mismatch is retryable. Pure: no files, no state, no logging.
Result<VerifiedManifest> verify_manifest(std::string_view bytes, const Sha256& expected_sha256,
                                         std::span<const trust::TrustedKey> keys);

// The manifest stored in a build or staging folder ({folder}/.tamberol/manifest.json), when it is the one
// the digest names and it still verifies; none when it is missing, unreadable or fails a check.
SharedManifest stored_manifest_in(const std::filesystem::path& folder, const Sha256& expected_sha256,
                                  std::span<const trust::TrustedKey> keys);

// The stored manifest of a committed build: builds/{dir}/.tamberol/manifest.json, verified again against
// the record's digest. A file that cannot be read is io_error for its path.
Result<SharedManifest> load_build_manifest(const DataDirs& dirs, std::span<const trust::TrustedKey> keys,
                                           const BuildRecord& record);

}  // namespace tamberol::core::manifest
