#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/hash/sha256.h"
#include "core/manifest/payload.h"
#include "core/trust/keys.h"

namespace tamberol::testing {

// An Ed25519 key pair made for one test, with the key id the launcher derives from its public half.
struct TestSigningKey {
  core::trust::Ed25519PublicKey public_key{};
  std::array<uint8_t, 64> secret_key{};
  std::string key_id;

  static TestSigningKey generate();

  core::trust::TrustedKey trusted() const;
  // The entry of a key list ("keyid:base64").
  core::trust::KeyEntry entry() const;
  core::trust::Ed25519Signature sign(std::span<const uint8_t> message) const;
  core::trust::Ed25519Signature sign(std::string_view message) const;
};

// The envelope as the publisher writes it: the payload bytes in Base64 and a signature over the signing
// prefix followed by those bytes.
std::string sign_manifest(const TestSigningKey& key, std::string_view payload_json);
// An envelope from its five members, as given (for broken manifests).
std::string envelope_json(std::string_view format, uint32_t version, std::string_view key_id,
                          std::string_view payload_base64, std::string_view signature_base64);

// The JSON form of a payload (every member written).
nlohmann::ordered_json payload_json(const core::manifest::Payload& payload);

// A file entry for the given content, cut into chunks of at most chunk_size bytes (csize = size).
core::manifest::FileEntry file_entry(std::string path, std::string_view content, uint64_t chunk_size = 1 << 20);

// A small valid payload for this platform on channel "live", version 1.2.3, seq 7, whose launch runs
// "bin/game.exe".
core::manifest::Payload sample_payload();

}  // namespace tamberol::testing
