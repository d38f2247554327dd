#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/errors/error.h"
#include "core/trust/keys.h"
#include "tools/publish/publisher.h"
#include "tools/publish/signing_key.h"

namespace tamberol::testing {

struct GameFile {
  std::string path;  // relative, '/'-separated
  std::string content;
  bool executable = false;
};

// A small game with deterministic contents: an executable "bin/game", an empty file, small files, a file
// of several chunks and two files with equal contents (so chunks repeat). `variant` changes some files
// and leaves the others as they are, so two variants share chunks.
std::vector<GameFile> sample_game(uint64_t variant = 0, uint64_t chunk_size = 64 * 1024);
// Deterministic bytes.
std::string pseudo_random_bytes(uint64_t seed, size_t size);

// A fresh signing key made with libsodium.
devtools::SigningKey make_test_key();
// The same key as the launcher trusts it (for verify_manifest and an engine's key list).
core::trust::TrustedKey trusted_key_of(const devtools::SigningKey& key);

struct TestRelease {
  std::string channel = "live";
  std::string version = "1.0.0";
  uint64_t seq = 1;
  std::vector<GameFile> files = sample_game();
  std::string exec = "bin/game";
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  uint64_t chunk_size = 64 * 1024;
  // Members merged into the configuration document (news, links, auth, launcher, maintenance, ...).
  nlohmann::ordered_json config_extras = nlohmann::ordered_json::object();
};

// Writes the game into "{work_dir}/{version}_{seq}" and publishes it into tree with base_url as its
// download location, e.g. publish_test_release(svc.tree(), svc.origin(), tmp.path(), {}, key).
core::Result<devtools::PublishResult> publish_test_release(const std::filesystem::path& tree, const std::string& base_url,
                                                           const std::filesystem::path& work_dir,
                                                           const TestRelease& release, const devtools::SigningKey& key);

// Writes the files of a game under dir (executables get mode 0755).
void write_game(const std::filesystem::path& dir, const std::vector<GameFile>& files);

}  // namespace tamberol::testing
