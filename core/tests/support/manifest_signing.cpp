/*
 * Builds signed manifests for tests, from a payload structure to the finished envelope text. A
 * payload is filled in by hand or by sample_payload(), turned into JSON, dumped to a string and
 * passed to sign_manifest(), which signs and encodes those same bytes. The envelope is assembled
 * separately from the signing, so a test can also put together one whose parts do not match.
 */
#include "core/tests/support/manifest_signing.h"

#include <sodium.h>

#include <cstdlib>

#include "core/base64/base64.h"
#include "core/manifest/verify.h"
#include "core/platform/target.h"

namespace tamberol::testing {

namespace manifest = core::manifest;

TestSigningKey TestSigningKey::generate() {
  // sodium_init() returns 1 when the library is already running, so only a negative result is a
  // failure and repeated calls are fine.
  if (sodium_init() < 0) std::abort();
  TestSigningKey k;
  crypto_sign_keypair(k.public_key.data(), k.secret_key.data());
  k.key_id = core::trust::key_id_of(k.public_key);
  return k;
}

core::trust::TrustedKey TestSigningKey::trusted() const { return core::trust::TrustedKey{key_id, public_key}; }

core::trust::KeyEntry TestSigningKey::entry() const {
  return core::trust::KeyEntry{key_id, core::base64_encode(public_key)};
}

core::trust::Ed25519Signature TestSigningKey::sign(std::span<const uint8_t> message) const {
  core::trust::Ed25519Signature sig{};
  // The length output may be null because an Ed25519 signature has a fixed size of 64 bytes.
  crypto_sign_detached(sig.data(), nullptr, message.data(), message.size(), secret_key.data());
  return sig;
}

core::trust::Ed25519Signature TestSigningKey::sign(std::string_view message) const {
  return sign(std::span(reinterpret_cast<const uint8_t*>(message.data()), message.size()));
}

std::string envelope_json(std::string_view format, uint32_t version, std::string_view key_id,
                          std::string_view payload_base64, std::string_view signature_base64) {
  nlohmann::ordered_json j;
  j["format"] = format;
  j["version"] = version;
  j["key_id"] = key_id;
  j["payload"] = payload_base64;
  j["signature"] = signature_base64;
  return j.dump(2);
}

std::string sign_manifest(const TestSigningKey& key, std::string_view payload_json) {
  // The prefix is part of the signed message but not of the envelope, so a verifier has to put it
  // before the decoded payload bytes again.
  const std::string message = std::string(manifest::kSigningPrefix) + std::string(payload_json);
  return envelope_json(manifest::kEnvelopeFormat, manifest::kEnvelopeVersion, key.key_id,
                       core::base64_encode(payload_json), core::base64_encode(key.sign(message)));
}

// Ordered JSON keeps members as inserted, so equal payloads dump to equal bytes and thus equal
// hashes.
nlohmann::ordered_json payload_json(const manifest::Payload& p) {
  nlohmann::ordered_json files = nlohmann::ordered_json::array();
  for (const manifest::FileEntry& f : p.files) {
    nlohmann::ordered_json chunks = nlohmann::ordered_json::array();
    for (const manifest::ChunkRef& c : f.chunks) {
      chunks.push_back({{"sha256", core::to_hex(c.sha256)}, {"offset", c.offset}, {"size", c.size},
                        {"csize", c.csize}});
    }
    files.push_back({{"path", f.path},
                     {"size", f.size},
                     {"sha256", core::to_hex(f.sha256)},
                     {"executable", f.executable},
                     {"chunks", std::move(chunks)}});
  }
  // Starts as an object because a default JSON value is null, which is what an empty environment
  // would otherwise be written as.
  nlohmann::ordered_json env = nlohmann::ordered_json::object();
  for (const auto& [k, v] : p.launch.env) env[k] = v;
  nlohmann::ordered_json j;
  j["channel"] = p.channel;
  j["platform"] = p.platform;
  j["version"] = p.version;
  j["seq"] = p.seq;
  j["created_at"] = p.created_at;
  j["launch"] = {{"exec", p.launch.exec}, {"args", p.launch.args}, {"env", std::move(env)}};
  j["files"] = std::move(files);
  return j;
}

manifest::FileEntry file_entry(std::string path, std::string_view content, uint64_t chunk_size) {
  manifest::FileEntry f;
  f.path = std::move(path);
  f.size = content.size();
  f.sha256 = core::sha256_of(content);
  // 3000 bytes with a chunk_size of 1024 give offsets 0, 1024 and 2048 with sizes 1024, 1024 and
  // 952, as substr() shortens the last piece. Empty content gives no chunks. chunk_size must be
  // above zero, or offset never advances.
  for (uint64_t offset = 0; offset < content.size(); offset += chunk_size) {
    const std::string_view piece = content.substr(offset, chunk_size);
    f.chunks.push_back(manifest::ChunkRef{core::sha256_of(piece), offset, piece.size(), piece.size()});
  }
  return f;
}

manifest::Payload sample_payload() {
  manifest::Payload p;
  p.channel = "live";
  p.platform = std::string(core::platform::kPlatformKey);
  p.version = "1.2.3";
  p.seq = 7;
  p.created_at = "2026-12-01T10:00:00Z";
  p.launch.exec = "bin/game.exe";
  p.launch.args = {"--fullscreen"};
  p.launch.env = {{"GAME_MODE", "release"}};
  p.files.push_back(file_entry("bin/game.exe", "MZ game program"));
  p.files.back().executable = true;
  p.files.push_back(file_entry("data/level1.pak", std::string(3000, 'x'), 1024));
  p.files.push_back(file_entry("readme.txt", ""));
  return p;
}

}  // namespace tamberol::testing
