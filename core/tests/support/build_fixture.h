#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/hash/sha256.h"
#include "core/manifest/verify.h"
#include "core/tests/support/manifest_signing.h"

namespace tamberol::testing {

// A build described in memory: files cut into fixed-size chunks, each chunk compressed with zstd, for
// tests of the install stages below the manifest (the payload is not signed).
struct FixtureFile {
  std::string path;
  std::string content;
  bool executable = false;
};

struct BuildFixture {
  core::manifest::Payload payload;
  std::map<core::Sha256, std::string> compressed;  // chunk digest -> zstd bytes
  std::map<core::Sha256, std::string> plain;       // chunk digest -> plain bytes

  // The payload signed with a fresh key and verified.
  std::shared_ptr<const core::manifest::VerifiedManifest> manifest() const;
  // The envelope bytes signed with the given key.
  std::string signed_bytes(const TestSigningKey& key) const;
  // Writes every file of the build under folder (as an installed build would hold it).
  void write_to(const std::filesystem::path& folder) const;
};

BuildFixture make_build(const std::vector<FixtureFile>& files, uint64_t chunk_size,
                        const std::string& version = "1.0.0", uint64_t seq = 1);

std::string zstd_compress(const std::string& plain, bool declare_size = true);

// Deterministic filler bytes (seeded by `seed`) so that chunks differ unless a test makes them equal.
std::string pattern(size_t n, uint32_t seed);

}  // namespace tamberol::testing
