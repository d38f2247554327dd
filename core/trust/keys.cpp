/*
 * Turns the key list compiled in as text into Ed25519 keys that can verify signatures. The text is
 * split into entries, and each must pass the Base64, length, curve and id checks in that order to
 * become a TrustedKey. An entry that fails is logged and left out, so it does not cost the others.
 * verify initialises libsodium itself, so callers need no setup step.
 */
#include "core/trust/keys.h"

#include <memory>

#include <openssl/bn.h>
#include <sodium.h>

#include "core/base64/base64.h"
#include "core/hash/sha256.h"
#include "core/log/log.h"

#ifndef TAMBEROL_MANIFEST_KEYS
#define TAMBEROL_MANIFEST_KEYS ""
#endif

namespace tamberol::core::trust {
namespace {

void ensure_sodium() {
  // A function-local static, so initialisation runs once even when several threads arrive
  // together. sodium_init returns 1 when the library was already set up, hence the >= 0.
  static const bool ready = sodium_init() >= 0;
  (void)ready;
}

std::string_view trim(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

struct BnDeleter {
  void operator()(BIGNUM* b) const { BN_free(b); }
};
struct CtxDeleter {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
using Bn = std::unique_ptr<BIGNUM, BnDeleter>;

Bn bn() { return Bn(BN_new()); }

// Whether 32 bytes are the compressed form of a point of edwards25519: the y coordinate (the low 255 bits,
// taken modulo p) must have an x with x^2 = (y^2 - 1) / (d y^2 + 1), that is, that ratio must be a square.
bool is_curve_point(const Ed25519PublicKey& key) {
  std::array<uint8_t, 32> be{};
  // The key is little-endian while BN_bin2bn reads big-endian. After the reversal the sign bit of
  // x is the top bit of be[0].
  for (size_t i = 0; i < 32; ++i) be[i] = key[31 - i];
  be[0] &= 0x7f;  // the sign of x
  std::unique_ptr<BN_CTX, CtxDeleter> ctx(BN_CTX_new());
  Bn p = bn(), y = bn(), y2 = bn(), u = bn(), v = bn(), d = bn(), t = bn(), one = bn(), e = bn();
  if (!ctx || !p || !y || !y2 || !u || !v || !d || !t || !one || !e) return false;
  // p is 2^255 - 19. Every step reports failure as 0 or null, so the chain stops at the first one
  // and ok covers the whole calculation.
  bool ok = BN_set_word(one.get(), 1) && BN_set_bit(p.get(), 255) && BN_sub_word(p.get(), 19) &&
            BN_bin2bn(be.data(), 32, y.get()) && BN_nnmod(y.get(), y.get(), p.get(), ctx.get()) &&
            // d = -121665 / 121666
            BN_set_word(t.get(), 121666) && BN_mod_inverse(t.get(), t.get(), p.get(), ctx.get()) &&
            BN_set_word(d.get(), 121665) && BN_mod_mul(d.get(), d.get(), t.get(), p.get(), ctx.get()) &&
            BN_mod_sub(d.get(), p.get(), d.get(), p.get(), ctx.get()) &&
            BN_mod_sqr(y2.get(), y.get(), p.get(), ctx.get()) &&
            BN_mod_sub(u.get(), y2.get(), one.get(), p.get(), ctx.get()) &&
            BN_mod_mul(v.get(), d.get(), y2.get(), p.get(), ctx.get()) &&
            BN_mod_add(v.get(), v.get(), one.get(), p.get(), ctx.get());
  if (!ok) return false;
  // Needs its own case: 0 is a square, but the power below would give 0 rather than 1 and the
  // point would be refused.
  if (BN_is_zero(u.get())) return true;  // x = 0
  // v is never 0 (-1/d is not a square); u/v is a square exactly when (u v)^((p-1)/2) is 1.
  ok = BN_mod_mul(t.get(), u.get(), v.get(), p.get(), ctx.get()) && BN_copy(e.get(), p.get()) &&
       BN_sub_word(e.get(), 1) && BN_rshift1(e.get(), e.get()) &&
       BN_mod_exp(t.get(), t.get(), e.get(), p.get(), ctx.get());
  return ok && BN_is_one(t.get());
}

}  // namespace

bool TrustedKey::verify(std::span<const uint8_t> message, const Ed25519Signature& signature) const {
  ensure_sodium();
  return crypto_sign_verify_detached(signature.data(), message.data(), message.size(), public_key.data()) == 0;
}

// "a:K1, ,b" gives the entries {a, K1} and {b, empty}; the blank one in the middle is dropped.
std::vector<KeyEntry> parse_key_list(std::string_view text) {
  std::vector<KeyEntry> out;
  while (!text.empty()) {
    const size_t comma = text.find(',');
    const std::string_view entry = trim(text.substr(0, comma));
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    if (entry.empty()) continue;
    const size_t colon = entry.find(':');
    if (colon == std::string_view::npos) {
      out.push_back(KeyEntry{std::string(entry), {}});
    } else {
      out.push_back(KeyEntry{std::string(trim(entry.substr(0, colon))), std::string(trim(entry.substr(colon + 1)))});
    }
  }
  return out;
}

std::vector<KeyEntry> builtin_key_list() { return parse_key_list(TAMBEROL_MANIFEST_KEYS); }

std::string key_id_of(const Ed25519PublicKey& key) {
  // 16 digits cover the first 8 bytes of the hash.
  return to_hex(sha256_of(std::string_view(reinterpret_cast<const char*>(key.data()), key.size()))).substr(0, 16);
}

Result<TrustedKey> trusted_key_from(const KeyEntry& entry) {
  auto bytes = base64_decode(entry.public_key);
  if (!bytes) return fail(internal_error(fmt::format("key {}: {}", entry.key_id, bytes.error())));
  // Has to come before the copy, which writes into a fixed array of 32 bytes.
  if (bytes->size() != 32) return fail(internal_error(fmt::format("key {}: not 32 bytes", entry.key_id)));
  TrustedKey key;
  std::copy(bytes->begin(), bytes->end(), key.public_key.begin());
  if (!is_curve_point(key.public_key)) {
    return fail(internal_error(fmt::format("key {}: not a point of the Ed25519 curve", entry.key_id)));
  }
  // Ties the written id to the key bytes, so a key pasted under another key's id is refused. The
  // comparison is exact, so upper-case digits do not match.
  if (key_id_of(key.public_key) != entry.key_id) {
    return fail(internal_error(fmt::format("key {}: id does not match the key", entry.key_id)));
  }
  key.key_id = entry.key_id;
  return key;
}

std::vector<TrustedKey> builtin_keys(std::span<const KeyEntry> entries) {
  std::vector<TrustedKey> keys;
  for (const KeyEntry& entry : entries) {
    auto key = trusted_key_from(entry);
    if (!key) {
      log::get("tamberol_core::trust")
          ->error("ignoring invalid built-in manifest key {}: {}", entry.key_id, error_text(key.error()));
      continue;
    }
    keys.push_back(std::move(*key));
  }
  return keys;
}

// Parses and checks the list anew on each call; nothing is cached, and a bad entry is logged each
// time.
std::vector<TrustedKey> builtin_keys() {
  const auto entries = builtin_key_list();
  return builtin_keys(entries);
}

}  // namespace tamberol::core::trust
