/*
 * Publishes small game releases into a folder tree and reads the result back as a launcher would.
 * A test fills in a TestRelease and the fixture publishes it; the checks then follow the data from
 * the channel configuration to the manifest it names, through the signed payload, down to the
 * compressed chunks. Manifest verification and key parsing use the launcher's own code, so
 * publisher and launcher are held to the same format. Further tests cover a second release in the
 * same tree, repeatable output, the signing key file and refused input.
 */
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <zstd.h>

#include "core/platform/target.h"
#include "core/tests/support/publish_game.h"
#include "core/tests/support/temp_dir.h"
#include "core/base64/base64.h"
#include "core/hash/sha256.h"
#include "core/manifest/verify.h"
#include "core/trust/keys.h"
#include "tools/publish/files.h"
#include "tools/publish/publisher.h"
#include "tools/publish/signing_key.h"
#include "tools/publish/tree_layout.h"

namespace tamberol::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string hex_of(std::string_view bytes) { return core::to_hex(core::sha256_of(bytes)); }

// Used for the fixture's layout and for publishing alike, so the paths a test works out are the
// ones the publisher wrote to.
constexpr const char* kBase = "https://cdn.localhost:8443/files";

// An unreadable file fails the test and yields an empty text, so the caller goes on and may report
// further failures.
std::string file_text(const fs::path& p) {
  auto t = devtools::read_whole_file(p);
  EXPECT_TRUE(t.has_value()) << p;
  return t.value_or("");
}

// The payload of a manifest, once the launcher's own verification has accepted it under key.
json verified_payload(const std::string& manifest, const devtools::SigningKey& key) {
  // The expected digest is computed from the manifest itself and so matches in any case; what is
  // tested here is the signature and the content. The JSON comes from the raw payload, and the
  // checks further down compare it with what the launcher's parser made of the same bytes.
  const core::trust::TrustedKey trusted = trusted_key_of(key);
  auto verified = core::manifest::verify_manifest(manifest, core::sha256_of(std::string_view(manifest)), std::span(&trusted, 1));
  EXPECT_TRUE(verified.has_value()) << (verified ? "" : core::error_text(verified.error()));
  auto payload = core::base64_decode(json::parse(manifest)["payload"].get<std::string>());
  if (!verified || !payload) return {};
  json out = json::parse(payload->begin(), payload->end());
  EXPECT_EQ(verified->payload().files.size(), out["files"].size());
  EXPECT_EQ(verified->payload().launch.exec, out["launch"]["exec"]);
  return out;
}

// size is the one the manifest states and also the room given to zstd. A chunk that unpacks to
// more is an error, and one that unpacks to less fails the comparison of n with size.
std::string unpack_chunk(const fs::path& p, uint64_t size) {
  std::string packed = file_text(p);
  std::string plain(size, '\0');
  size_t n = ZSTD_decompress(plain.data(), plain.size(), packed.data(), packed.size());
  EXPECT_FALSE(ZSTD_isError(n)) << p;
  EXPECT_EQ(n, size) << p;
  return plain;
}

// The order of the members matters: tree is built from tmp, and layout from tree. layout is made
// once and keeps pointing at the first tree even when a test assigns another folder to tree.
class PublishTest : public ::testing::Test {
 protected:
  TempDir tmp;
  devtools::SigningKey key = make_test_key();
  fs::path tree = tmp / "tree";
  devtools::TreeLayout layout = *devtools::TreeLayout::make(tree, kBase);

  // After a failed publish the caller gets an empty result, with the failure already recorded.
  devtools::PublishResult publish(const TestRelease& r) {
    auto res = publish_test_release(tree, kBase, tmp / "games", r, key);
    EXPECT_TRUE(res.has_value()) << (res ? "" : res.error().details);
    return res.value_or(devtools::PublishResult{});
  }
};

TEST_F(PublishTest, ReleaseVerifiesAndEveryChunkDecompressesToItsHash) {
  TestRelease r;
  r.args = {"--windowed"};
  r.env = {{"GAME_MODE", "test"}};
  auto res = publish(r);

  // The manifest lies at its own digest and the configuration names it with its size.
  std::string manifest = file_text(res.manifest_path);
  // The manifest is stored under the hash of its own bytes, so one changed byte would belong at
  // another path.
  EXPECT_EQ(hex_of(manifest), res.manifest_sha256);
  EXPECT_EQ(res.manifest_path, layout.manifest_path(res.manifest_sha256));
  json config = json::parse(file_text(layout.config_path("live")));
  EXPECT_EQ(config["schema"], 1);
  EXPECT_EQ(config["channel"], "live");
  EXPECT_EQ(config["files_base_url"], kBase);
  EXPECT_EQ(config["download"]["concurrency"], 64);
  EXPECT_EQ(config["release"]["version"], "1.0.0");
  EXPECT_EQ(config["release"]["seq"], 1);
  EXPECT_EQ(config["release"]["required"], true);
  const json& build = config["release"]["platforms"][std::string(core::platform::kPlatformKey)];
  EXPECT_EQ(build["manifest_sha256"], res.manifest_sha256);
  EXPECT_EQ(build["manifest_size"], manifest.size());
  EXPECT_EQ(build["install_size"], res.install_size);
  EXPECT_EQ(build["download_size"], res.download_size);
  json status = json::parse(file_text(layout.status_path("live")));
  EXPECT_EQ(status["online"], true);
  EXPECT_TRUE(status["updated_at"].is_string());

  json payload = verified_payload(manifest, key);
  EXPECT_EQ(payload["channel"], "live");
  EXPECT_EQ(payload["platform"], core::platform::kPlatformKey);
  EXPECT_EQ(payload["version"], "1.0.0");
  EXPECT_EQ(payload["seq"], 1);
  EXPECT_EQ(payload["launch"], json({{"exec", "bin/game"}, {"args", {"--windowed"}}, {"env", {{"GAME_MODE", "test"}}}}));

  std::map<std::string, std::string> expected;
  // Looked up by path, because the manifest lists the files sorted and not in the order they were
  // given.
  for (const auto& f : r.files) expected[f.path] = f.content;
  std::vector<std::string> paths;
  std::set<std::string> distinct;
  uint64_t install_size = 0, download_size = 0;
  for (const auto& f : payload["files"]) {
    std::string path = f["path"];
    paths.push_back(path);
    EXPECT_EQ(f["executable"], path == "bin/game") << path;
    std::string rebuilt;
    for (const auto& c : f["chunks"]) {
      std::string hex = c["sha256"];
      // Each chunk starts where the ones before it end, the first at 0, so a gap or an overlap
      // shows up here.
      EXPECT_EQ(c["offset"], rebuilt.size()) << path;
      EXPECT_LE(c["size"].get<uint64_t>(), r.chunk_size);
      fs::path chunk = layout.chunk_path(hex);
      // csize is the size of the chunk as stored, while size is that of the unpacked bytes.
      EXPECT_EQ(fs::file_size(chunk), c["csize"].get<uint64_t>()) << chunk;
      std::string plain = unpack_chunk(chunk, c["size"]);
      EXPECT_EQ(hex_of(plain), hex) << chunk;
      rebuilt += plain;
      // Counts a chunk's download size the first time its hash turns up. Two equal files of one
      // chunk add their size twice to install_size but their csize only once to download_size.
      if (distinct.insert(hex).second) download_size += c["csize"].get<uint64_t>();
    }
    EXPECT_EQ(rebuilt, expected[path]) << path;
    EXPECT_EQ(f["size"], rebuilt.size());
    EXPECT_EQ(f["sha256"], hex_of(rebuilt)) << path;
    install_size += rebuilt.size();
  }
  // A fixed order of files is part of what makes equal input give an equal manifest.
  EXPECT_TRUE(std::is_sorted(paths.begin(), paths.end()));
  EXPECT_EQ(paths.size(), r.files.size());
  EXPECT_EQ(install_size, res.install_size);
  EXPECT_EQ(download_size, res.download_size);
  // Equal contents (copy-a, copy-b; the repeated bytes of readme.txt) are stored once.
  EXPECT_EQ(res.chunks, distinct.size());
  // The tree was empty before, so every distinct chunk had to be written.
  EXPECT_EQ(res.chunks_written, distinct.size());
  size_t stored = 0;
  // Adds 1 for a regular file and 0 for a folder. The total must equal the distinct chunks, so
  // nothing else may be left lying among them.
  for (const auto& e : fs::recursive_directory_iterator(layout.files_root() / "chunks")) stored += e.is_regular_file();
  EXPECT_EQ(stored, distinct.size());
}

TEST_F(PublishTest, SecondReleaseSharesUnchangedChunksAndTakesOverTheChannel) {
  auto first = publish(TestRelease{});
  TestRelease second;
  second.version = "1.1.0";
  second.seq = 2;
  second.files = sample_game(1);  // bin/game and level2.pak change
  auto res = publish(second);

  // The total covers all chunks the new release needs, including those already stored; only the
  // two that are new were written.
  EXPECT_EQ(res.chunks, first.chunks);
  EXPECT_EQ(res.chunks_written, 2u);
  // The earlier manifest stays, so someone still holding the older configuration can go on
  // fetching that release.
  EXPECT_TRUE(fs::exists(first.manifest_path));
  json config = json::parse(file_text(layout.config_path("live")));
  EXPECT_EQ(config["release"]["seq"], 2);
  EXPECT_EQ(config["release"]["platforms"][std::string(core::platform::kPlatformKey)]["manifest_sha256"],
            res.manifest_sha256);
}

TEST_F(PublishTest, SameInputGivesTheSameTree) {
  TestRelease r;
  r.config_extras = {{"news", {{{"id", "n1"}, {"title", "Hello"}}}}, {"release", {{"notes", "Fixes."}}}};
  auto a = publish(r);
  std::string config_a = file_text(layout.config_path("live"));
  // Only tree moves; layout still describes the first one, which is why the second configuration
  // is read by a path spelled out by hand.
  tree = tmp / "tree2";
  auto b = publish(r);
  // Equal bytes mean that no time or random value gets into the manifest or its signature. The
  // status file is left out of the comparison because it carries the time it was updated.
  EXPECT_EQ(a.manifest, b.manifest);
  EXPECT_EQ(a.manifest_sha256, b.manifest_sha256);
  EXPECT_EQ(config_a, file_text(tree / "v1" / "config" / "live"));
  json config = json::parse(config_a);
  EXPECT_EQ(config["news"][0]["title"], "Hello");
  EXPECT_EQ(config["release"]["notes"], "Fixes.");
  EXPECT_EQ(config["release"]["seq"], 1);  // merged, not replaced
}

TEST_F(PublishTest, KeyFileRoundTripsAndNamesTheKeyLikeTheBuiltInList) {
  ASSERT_TRUE(devtools::write_key_file(tmp / "key.json", key).has_value());
  // Masked to the permission bits, this must be exactly read and write for the owner: the file
  // holds the secret key.
  EXPECT_EQ(fs::status(tmp / "key.json").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  auto back = devtools::read_key_file(tmp / "key.json");
  ASSERT_TRUE(back.has_value()) << back.error().details;
  EXPECT_EQ(back->secret_key, key.secret_key);
  std::string entry = devtools::public_key_entry(key);
  // 16 hex digits, a colon, and the 32 bytes of the public key in base64: 11 groups of four
  // characters, 44 in all.
  ASSERT_EQ(entry.size(), 16u + 1 + 44);
  // The id in front is the start of the SHA-256 of the public key, so it can be worked out again
  // from the key that follows it.
  EXPECT_EQ(entry.substr(0, 16), core::to_hex(core::sha256_of(std::string_view(reinterpret_cast<const char*>(key.public_key.data()), 32))).substr(0, 16));
  EXPECT_EQ(entry[16], ':');
  EXPECT_EQ(core::base64_decode(entry.substr(17)).value_or(std::vector<uint8_t>{}),
            std::vector<uint8_t>(key.public_key.begin(), key.public_key.end()));
  // The launcher takes the entry as a built-in key.
  auto trusted = core::trust::trusted_key_from({entry.substr(0, 16), entry.substr(17)});
  EXPECT_TRUE(trusted.has_value());
}

TEST_F(PublishTest, RefusesWhatTheLauncherWouldRefuse) {
  struct Case {
    const char* name;
    void (*change)(TestRelease&);
  };
  // Each case breaks a single rule of a release that is otherwise accepted. Two of them guard
  // Windows, where aux is reserved even with an extension, and where BIN/game and bin/game would
  // be one file.
  const Case cases[] = {
      {"channel with upper case", [](TestRelease& r) { r.channel = "Live"; }},
      {"version with two parts", [](TestRelease& r) { r.version = "1.0"; }},
      {"version with leading v", [](TestRelease& r) { r.version = "v1.0.0"; }},
      {"seq 0", [](TestRelease& r) { r.seq = 0; }},
      {"seq above 2^53-1", [](TestRelease& r) { r.seq = uint64_t{1} << 53; }},
      {"exec not a file", [](TestRelease& r) { r.exec = "bin/other"; }},
      {"chunk size 0", [](TestRelease& r) { r.chunk_size = 0; }},
      {"chunk size over 4 MiB", [](TestRelease& r) { r.chunk_size = devtools::kMaxChunkSize + 1; }},
      {"reserved env prefix", [](TestRelease& r) { r.env = {{"TAMBEROL_X", "1"}}; }},
      {"reserved Windows name", [](TestRelease& r) { r.files.push_back({"data/aux.dat", "x"}); }},
      {"paths equal but for case", [](TestRelease& r) { r.files.push_back({"BIN/game", "x"}); }},
  };
  for (const auto& c : cases) {
    TestRelease r;
    // One file of one byte is enough, since the refusals do not depend on the game's size.
    r.files = {{"bin/game", "x", true}};
    c.change(r);
    auto res = publish_test_release(tree, kBase, tmp / "games", r, key);
    EXPECT_FALSE(res.has_value()) << c.name;
  }
  // The configuration is what makes a release visible to launchers, so after all the refusals
  // there must be none.
  EXPECT_FALSE(fs::exists(layout.config_path("live")));
  // The same small release with valid values does go through, so the refusals above come from the
  // changes and not from the setup. It also shows that pre-release and build parts are allowed in
  // a version.
  TestRelease ok;
  ok.version = "1.0.0-beta.1+build.5";
  ok.files = {{"bin/game", "x", true}};
  EXPECT_TRUE(publish_test_release(tree, kBase, tmp / "games", ok, key).has_value());
}

}  // namespace
}  // namespace tamberol::testing
