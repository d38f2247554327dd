/*
 * Reads minisign public keys and signature files and decides whether a block of data is signed by
 * a given key for a given version. verify_signed_release runs the whole chain: the signature file
 * is split into its parts, the key id, the digest signature and the global signature are checked,
 * and only then is the version read out of the trusted comment. That order matters, because the
 * comment counts as signed text only once the global signature has covered it. The first failure
 * ends the chain. Unusable keys give invalid_update_key, bad signature files an integrity error,
 * and a failure of libsodium itself an internal error.
 */
#include "core/trust/minisign.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include <fmt/format.h>
#include <sodium.h>

#include "core/base64/base64.h"

namespace tamberol::core::trust {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment:";
// Ends in a space, unlike the untrusted prefix, so "trusted comment:x" is refused and the kept
// comment starts right after that space.
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::string_view kVersionField = "version:";
// Two algorithm bytes, the key id and the key: 42 bytes once decoded.
constexpr size_t kKeyLineBytes = 2 + 8 + 32;
// The same head followed by a 64-byte signature: 74 bytes once decoded.
constexpr size_t kSignatureLineBytes = 2 + 8 + 64;

Error key_error(std::string details) {
  return Error{.kind = ErrorKind::invalid_data,
               .code = "invalid_update_key",
               .message = "The launcher's update key is not usable.",
               .details = std::move(details),
               .retryable = false};
}

Error malformed(std::string details) { return integrity_error("signature_malformed", std::move(details)); }

std::string_view trim(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// The lines of a small text file: split at line feeds, one carriage return before each dropped, and a final
// line feed does not start another line.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into `text`, whose buffer must outlive them. "a\r\nb\n" gives "a" and "b", and
  // an empty text gives no lines at all.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    // Without this exit, npos + 1 would wrap to 0, nothing would be removed and the loop would not
    // end.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Borrows the vector's storage, so the vector must stay alive and unchanged while lines cut from
// the view are in use.
std::string_view as_text(const std::vector<uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Both forms of a public key end here, so the length and the "Ed" mark are checked even when the
// bare form has already passed is_key_line_bytes.
Result<MinisignPublicKey> key_from_line(std::string_view line) {
  auto bytes = base64_decode(line);
  if (!bytes) return fail(key_error(fmt::format("the key line is not Base64: {}", bytes.error())));
  if (bytes->size() != kKeyLineBytes) {
    return fail(key_error(fmt::format("the key line holds {} bytes, not {}", bytes->size(), kKeyLineBytes)));
  }
  if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd') return fail(key_error("the key is not an Ed25519 key"));
  MinisignPublicKey key;
  // Bytes 2 to 9 hold the key id and bytes 10 to 41 the key; the size check above makes both
  // copies stay in range.
  std::copy_n(bytes->begin() + 2, 8, key.key_id.begin());
  std::copy_n(bytes->begin() + 10, 32, key.key.begin());
  return key;
}

// Tells a bare key line from a whole key file after decoding. Anything that is not 42 bytes
// starting with "Ed" is read as file text by the caller.
bool is_key_line_bytes(const std::vector<uint8_t>& bytes) {
  return bytes.size() == kKeyLineBytes && bytes[0] == 'E' && bytes[1] == 'd';
}

// A line that is just the prefix gives an empty view, which is not the same as none.
std::optional<std::string_view> after_prefix(std::string_view line, std::string_view prefix) {
  if (!line.starts_with(prefix)) return std::nullopt;
  return line.substr(prefix.size());
}

// The Ed25519 signature of a Base64 line of exactly 64 bytes.
Result<Ed25519Signature> global_signature_of(std::string_view line) {
  auto bytes = base64_decode(line);
  if (!bytes || bytes->size() != 64) return fail(malformed("the global signature is not 64 bytes of Base64"));
  Ed25519Signature sig{};
  std::copy_n(bytes->begin(), 64, sig.begin());
  return sig;
}

}  // namespace

std::string minisign_key_id_text(const MinisignKeyId& id) {
  // The id is a little-endian number, which minisign prints in hex without leading zeros.
  uint64_t value = 0;
  // Goes from the last byte, the most significant one, to the first: 01 02 followed by six zero
  // bytes becomes 0x0201 and prints as "201".
  for (size_t i = id.size(); i-- > 0;) value = (value << 8) | id[i];
  return fmt::format("{:X}", value);
}

Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text) {
  text = trim(text);
  auto decoded = base64_decode(text);
  if (!decoded) return fail(key_error(fmt::format("the key is not Base64: {}", decoded.error())));
  if (is_key_line_bytes(*decoded)) return key_from_line(text);

  // The Base64 of the whole key file: its comment line (untrusted, so only its form is checked) and the key.
  const auto lines = lines_of(as_text(*decoded));
  if (lines.size() != 2) return fail(key_error(fmt::format("the key file has {} lines, not 2", lines.size())));
  if (!lines[0].starts_with(kUntrustedPrefix)) return fail(key_error("the key file does not start with its comment"));
  return key_from_line(lines[1]);
}

Result<MinisignSignature> parse_minisign_signature(std::string_view file_text) {
  const auto lines = lines_of(file_text);
  // A blank line after the fourth makes five lines and is refused, although a single final line
  // feed is not.
  if (lines.size() != 4) return fail(malformed(fmt::format("the signature file has {} lines, not 4", lines.size())));
  if (!lines[0].starts_with(kUntrustedPrefix)) return fail(malformed("the first line is not the untrusted comment"));

  auto sig_bytes = base64_decode(lines[1]);
  if (!sig_bytes) return fail(malformed(fmt::format("the signature line is not Base64: {}", sig_bytes.error())));
  if (sig_bytes->size() != kSignatureLineBytes) {
    return fail(malformed(fmt::format("the signature line holds {} bytes, not {}", sig_bytes->size(),
                                      kSignatureLineBytes)));
  }
  const uint8_t a = (*sig_bytes)[0], b = (*sig_bytes)[1];
  // The legacy mark differs only in the case of its second letter; it gets its own message so that
  // a wrong signing mode can be told from a damaged line.
  if (a == 'E' && b == 'd') return fail(malformed("the signature is of the legacy kind (not prehashed)"));
  if (a != 'E' || b != 'D') return fail(malformed("the signature is not a prehashed Ed25519 signature"));

  auto trusted = after_prefix(lines[2], kTrustedPrefix);
  if (!trusted) return fail(malformed("the third line is not the trusted comment"));

  MinisignSignature sig;
  std::copy_n(sig_bytes->begin() + 2, 8, sig.key_id.begin());
  std::copy_n(sig_bytes->begin() + 10, 64, sig.signature.begin());
  // Copied, because the lines are views into file_text and the result may outlive it.
  sig.trusted_comment = std::string(*trusted);
  sig.global_signature = TRY(global_signature_of(lines[3]));
  return sig;
}

Result<std::string> verify_minisign(const MinisignPublicKey& key, std::span<const uint8_t> data,
                                    std::string_view signature_file) {
  MinisignSignature sig = TRY(parse_minisign_signature(signature_file));
  // Compared before any cryptography, so a file signed with another key is reported with both ids
  // and not as a broken signature.
  if (sig.key_id != key.key_id) {
    return fail(integrity_error("signature_key_mismatch",
                                fmt::format("signed with key {}, the update key is {}",
                                            minisign_key_id_text(sig.key_id), minisign_key_id_text(key.key_id))));
  }
  const TrustedKey ed{.key_id = minisign_key_id_text(key.key_id), .public_key = key.key};

  std::array<uint8_t, crypto_generichash_BYTES_MAX> digest{};
  static_assert(crypto_generichash_BYTES_MAX == 64);
  // Runs sodium_init once, on the first call, even when several threads arrive together. It
  // returns 1 when the library is already initialised, hence the test for >= 0. A failure is
  // remembered, and later calls then fail too.
  static const bool sodium_ready = sodium_init() >= 0;
  // The null key of length 0 selects plain, unkeyed BLAKE2b, and the 64-byte buffer sets the
  // digest length.
  if (!sodium_ready || crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0) != 0) {
    return fail(internal_error("BLAKE2b failed"));
  }
  if (!ed.verify(digest, sig.signature)) {
    return fail(integrity_error("signature_invalid", "the signature does not match the file"));
  }

  // The global signature covers the 64 raw signature bytes and then the comment without its prefix
  // and line ending. This ties the comment to this very signature: one taken from another
  // signature file fails here.
  std::vector<uint8_t> global(sig.signature.begin(), sig.signature.end());
  global.insert(global.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (!ed.verify(global, sig.global_signature)) {
    return fail(integrity_error("signature_invalid", "the trusted comment does not match its signature"));
  }
  return std::move(sig.trusted_comment);
}

// Does no signature check itself, so it should be given a comment that verify_minisign returned.
// From "a:1\tversion:v0.2.1" it reads 0.2.1; a field with anything before "version:", even a
// space, is not recognised.
Result<SemVer> signed_version(std::string_view trusted_comment) {
  std::optional<std::string_view> found;
  while (true) {
    const size_t tab = trusted_comment.find('\t');
    const std::string_view field = trusted_comment.substr(0, tab);
    if (auto value = after_prefix(field, kVersionField)) {
      // Refused even when both are equal; otherwise the result would depend on which field is read
      // first or last.
      if (found) return fail(integrity_error("signature_version_missing", "the trusted comment names two versions"));
      found = value;
    }
    if (tab == std::string_view::npos) break;
    // After a trailing tab the text is empty; one more pass sees an empty field without the prefix
    // and ends the loop.
    trusted_comment.remove_prefix(tab + 1);
  }
  if (!found) return fail(integrity_error("signature_version_missing", "the trusted comment names no version"));
  std::string_view text = *found;
  while (text.starts_with('v')) text.remove_prefix(1);
  auto version = parse_semver(text);
  if (!version) {
    return fail(integrity_error("signature_version_missing",
                                fmt::format("the signed version \"{}\" is not a version: {}", *found, version.error())));
  }
  return std::move(*version);
}

Status verify_signed_release(const MinisignPublicKey& key, std::span<const uint8_t> data,
                             std::string_view signature_file, const SemVer& expected) {
  const std::string comment = TRY(verify_minisign(key, data, signature_file));
  const SemVer version = TRY(signed_version(comment));
  // A valid signature only shows that the key signed these bytes. This comparison also binds them
  // to the offered version, so a signed older release is not accepted as a newer one.
  if (version != expected) {
    return fail(integrity_error("signature_version_mismatch",
                                fmt::format("signed for version {}, offered as {}", to_string(version),
                                            to_string(expected))));
  }
  return {};
}

}  // namespace tamberol::core::trust
