/*
 * Makes a small game, writes it to disk and hands it to the publisher tool as a release. The
 * contents come from seeded generators, so the same variant and chunk size give the same bytes in
 * each run. publish_test_release() ties the steps together: it lays out the files in a fresh
 * folder, copies the release's settings into the publisher's options and returns the publisher's
 * result.
 */
#include "core/tests/support/publish_game.h"

#include <fstream>

#include <gtest/gtest.h>
#include <sodium.h>

namespace tamberol::testing {

namespace fs = std::filesystem;

std::string pseudo_random_bytes(uint64_t seed, size_t size) {
  std::string out(size, '\0');
  uint64_t x = seed * 0x9E3779B97F4A7C15ULL + 1;
  for (size_t i = 0; i < size; i += 8) {
    // splitmix64
    uint64_t z = (x += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    z ^= z >> 31;
    // Takes the low byte of z first, and the second condition cuts the last word short: for size
    // 10, the step at i = 8 writes two bytes.
    for (size_t b = 0; b < 8 && i + b < size; ++b) out[i + b] = static_cast<char>(z >> (8 * b));
  }
  return out;
}

// Only bin/game and data/level2.pak depend on the variant. With 65536-byte chunks, level1.pak is
// 196625 bytes, 17 more than three chunks, and each copy is one chunk plus 100 bytes.
std::vector<GameFile> sample_game(uint64_t variant, uint64_t chunk_size) {
  std::string shared = pseudo_random_bytes(7, chunk_size + 100);
  return {
      {"bin/game", "#!/bin/sh\necho game " + std::to_string(variant) + "\n", true},
      {"data/empty.dat", "", false},
      {"data/level1.pak", pseudo_random_bytes(1, 3 * chunk_size + 17), false},
      {"data/level2.pak", pseudo_random_bytes(100 + variant, chunk_size / 2), false},
      {"data/copy-a.bin", shared, false},
      {"data/copy-b.bin", shared, false},
      {"readme.txt", std::string(chunk_size * 2, 'r'), false},
  };
}

devtools::SigningKey make_test_key() {
  if (sodium_init() < 0) ADD_FAILURE() << "libsodium could not start";
  std::array<unsigned char, 32> pk{};
  std::array<unsigned char, 64> sk{};
  crypto_sign_keypair(pk.data(), sk.data());
  std::array<unsigned char, 32> seed{};
  // The first 32 bytes of a libsodium secret key are its seed, from which the whole key pair can
  // be derived again.
  std::copy(sk.begin(), sk.begin() + 32, seed.begin());
  auto key = devtools::signing_key_from_seed(seed);
  if (!key) {
    ADD_FAILURE() << key.error().details;
    return {};
  }
  return *key;
}

core::trust::TrustedKey trusted_key_of(const devtools::SigningKey& key) { return {key.key_id, key.public_key}; }

void write_game(const fs::path& dir, const std::vector<GameFile>& files) {
  for (const auto& f : files) {
    fs::path p = dir / f.path;
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(f.content.data(), static_cast<std::streamsize>(f.content.size()));
    // Closing before the check flushes the buffer, so a write that fails only then is reported
    // too.
    out.close();
    if (!out) ADD_FAILURE() << "cannot write " << p;
    auto mode = f.executable ? fs::perms(0755) : fs::perms(0644);
    fs::permissions(p, mode, fs::perm_options::replace);
  }
}

core::Result<devtools::PublishResult> publish_test_release(const fs::path& tree, const std::string& base_url,
                                                           const fs::path& work_dir, const TestRelease& release,
                                                           const devtools::SigningKey& key) {
  fs::path game = work_dir / (release.version + "_" + std::to_string(release.seq));
  // Clears what an earlier call with the same version and seq left, so no stale file gets into the
  // release.
  fs::remove_all(game);
  write_game(game, release.files);
  devtools::PublishOptions o;
  o.game_dir = game;
  o.tree = tree;
  o.base_url = base_url;
  o.channel = release.channel;
  o.version = release.version;
  o.seq = release.seq;
  o.exec = release.exec;
  o.args = release.args;
  o.env = release.env;
  o.chunk_size = release.chunk_size;
  o.config_extras = release.config_extras;
  return devtools::publish_release(o, key);
}

}  // namespace tamberol::testing
