/*
 * Turns manifest bytes into a VerifiedManifest or into an error that names the check that stopped
 * them. The bytes hold one JSON document inside another: the outer envelope is read first, to find
 * the key, the payload and the signature, and the inner payload is parsed only once its signature
 * is accepted. verify_manifest does all of the checking, and the two loaders below it read a
 * stored manifest.json and put it through that same function. The keys and the expected digest
 * come from the caller, and nothing is kept between calls.
 */
#include "core/manifest/verify.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "core/base64/base64.h"
#include "core/fsutil/files.h"
#include "core/json/parse.h"
#include "core/manifest/rules.h"

namespace tamberol::core::manifest {
namespace {

Error manifest_error(std::string_view code, std::string details) {
  Error e = integrity_error(std::string(code), std::move(details));
  e.retryable = false;
  return e;
}

// Reads one whole JSON document as T; the error is the reader's fault with its position.
template <typename T>
std::expected<T, json::JsonError> read_document(std::string_view text) {
  // Text that isn't JSON and JSON of the wrong shape both end as a JsonError, so the caller
  // handles one kind of failure. The unqualified read is chosen by the type of out, which for
  // Envelope is the overload below.
  auto value = json::parse(text);
  if (!value) return std::unexpected(std::move(value).error());
  T out{};
  if (auto e = read(*value, out)) return std::unexpected(std::move(*e));
  return out;
}

// The view borrows the vector's storage, so it is valid only while the vector is alive and
// unchanged.
std::string_view as_chars(const std::vector<uint8_t>& bytes) {
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace

// The values of format and version aren't compared here but in verify_manifest, so that a
// well-formed envelope of another version is reported as manifest_unsupported and not as
// manifest_invalid.
json::ReadError read(const json::Value& v, Envelope& out) {
  return json::Record(v, "Envelope", {"format", "version", "key_id", "payload", "signature"},
                      json::Record::ArrayForm::accepted)
      .required("format", out.format)
      .required("version", out.version)
      .required("key_id", out.key_id)
      .required("payload", out.payload)
      .required("signature", out.signature)
      .finish();
}

Result<VerifiedManifest> verify_manifest(std::string_view bytes, const Sha256& expected_sha256,
                                         std::span<const trust::TrustedKey> keys) {
  // Comes first so that hashing and parsing work on a bounded input: 8,388,608 bytes still pass,
  // one more is refused.
  if (bytes.size() > kMaxManifestBytes) {
    return fail(manifest_error("manifest_too_large", fmt::format("{} bytes", bytes.size())));
  }

  const Sha256 digest = sha256_of(bytes);
  if (digest != expected_sha256) {
    // The one manifest failure worth retrying: the bytes were damaged or cut short on the way.
    return fail(integrity_error("manifest_hash_mismatch",
                                fmt::format("expected {}, got {}", to_hex(expected_sha256), to_hex(digest))));
  }

  auto envelope = read_document<Envelope>(bytes);
  if (!envelope) return fail(manifest_error("manifest_invalid", "envelope: " + envelope.error().text()));

  if (envelope->format != kEnvelopeFormat || envelope->version != kEnvelopeVersion) {
    return fail(manifest_error("manifest_unsupported",
                               fmt::format("format {} version {}", envelope->format, envelope->version)));
  }

  // The envelope only names a key, it can't bring its own. With two entries of the same key_id the
  // first one is used, and an empty span ends in manifest_unknown_key.
  const auto key = std::find_if(keys.begin(), keys.end(),
                                [&](const trust::TrustedKey& k) { return k.key_id == envelope->key_id; });
  if (key == keys.end()) {
    return fail(manifest_error("manifest_unknown_key", fmt::format("key_id {}", envelope->key_id)));
  }

  auto payload_bytes = base64_decode(envelope->payload);
  if (!payload_bytes) return fail(manifest_error("manifest_invalid", "payload base64: " + payload_bytes.error()));
  auto signature_bytes = base64_decode(envelope->signature);
  if (!signature_bytes) {
    return fail(manifest_error("manifest_invalid", "signature base64: " + signature_bytes.error()));
  }
  // The copy into the fixed-size array below writes as many bytes as were decoded, so this check
  // must stay ahead of it.
  if (signature_bytes->size() != trust::Ed25519Signature{}.size()) {
    return fail(manifest_error("manifest_bad_signature", "signature: signature error"));
  }

  // Rebuilds the exact bytes that were signed. The prefix is 21 bytes long, so a payload of 100
  // bytes gives a message of 121 with the payload starting at offset 21.
  std::vector<uint8_t> message(kSigningPrefix.size() + payload_bytes->size());
  std::memcpy(message.data(), kSigningPrefix.data(), kSigningPrefix.size());
  // data() of an empty vector may be null, which memcpy doesn't allow even for a length of 0.
  if (!payload_bytes->empty()) {
    std::memcpy(message.data() + kSigningPrefix.size(), payload_bytes->data(), payload_bytes->size());
  }
  trust::Ed25519Signature signature{};
  std::copy(signature_bytes->begin(), signature_bytes->end(), signature.begin());
  if (!key->verify(message, signature)) {
    return fail(manifest_error("manifest_bad_signature", fmt::format("key {}: signature error", envelope->key_id)));
  }
  message = {};

  // Parses the same decoded bytes that the signature was checked over, so what is read is what was
  // signed.
  auto payload = read_document<Payload>(as_chars(*payload_bytes));
  if (!payload) return fail(manifest_error("manifest_invalid", "payload: " + payload.error().text()));
  payload_bytes = {};

  TRY_VOID(validate_payload(*payload));
  // The bytes are copied, so the result doesn't depend on the caller's buffer. The digest equals
  // expected_sha256 by now.
  return VerifiedManifest(std::string(bytes), std::move(*payload), digest);
}

SharedManifest stored_manifest_in(const std::filesystem::path& folder, const Sha256& expected_sha256,
                                  std::span<const trust::TrustedKey> keys) {
  auto bytes = read_file(folder / ".tamberol" / "manifest.json");
  if (!bytes) return nullptr;
  auto verified = verify_manifest(*bytes, expected_sha256, keys);
  if (!verified) return nullptr;
  // make_shared can't reach the private constructor, but the implicit move constructor is public,
  // so the finished object is moved into the shared one.
  return std::make_shared<const VerifiedManifest>(std::move(*verified));
}

Result<SharedManifest> load_build_manifest(const DataDirs& dirs, std::span<const trust::TrustedKey> keys,
                                           const BuildRecord& record) {
  const std::filesystem::path path = dirs.builds / record.dir / ".tamberol" / "manifest.json";
  auto bytes = read_file(path);
  if (!bytes) return fail(io_error(bytes.error(), path.string()));
  auto manifest = TRY(verify_manifest(*bytes, record.manifest_sha256, keys));
  return std::make_shared<const VerifiedManifest>(std::move(manifest));
}

}  // namespace tamberol::core::manifest
