/*
 * Checks which folders collect_reuse_sources accepts, in what order and what each may lend. It
 * lays out builds and staging folders with signed manifests, records some of them in the engine's
 * state, and then asks for the sources of one target. Files, manifest and record must agree, so
 * the helpers create them together and pass the manifest's digest along.
 */
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "core/engine/engine.h"
#include "core/install/reuse_sources.h"
#include "core/tests/support/build_fixture.h"
#include "core/tests/support/log_capture.h"
#include "core/tests/support/temp_dir.h"

namespace fs = std::filesystem;
using namespace tamberol::core;
using namespace tamberol::testing;

namespace {

// Writes the build's files and its signed manifest into folder; returns the manifest's digest.
Sha256 place_build(const BuildFixture& build, const fs::path& folder, const TestSigningKey& key) {
  build.write_to(folder);
  const std::string bytes = build.signed_bytes(key);
  write_text(folder / ".tamberol" / "manifest.json", bytes);
  // Taken over the exact bytes stored, signature included, so the record and the file on disk
  // agree.
  return sha256_of(std::string_view(bytes));
}

BuildRecord record(const std::string& dir, const std::string& channel, const Sha256& digest) {
  BuildRecord r;
  r.dir = dir;
  r.channel = channel;
  // Cuts the name at the underscore: 1.0.0_1 gives 1.0.0.
  r.version = dir.substr(0, dir.find('_'));
  r.seq = 1;
  r.manifest_sha256 = digest;
  return r;
}

TEST(ReuseSources, RecordedBuildsFirstThenOtherPausedDownloadsWhichLendOnlyChunks) {
  TempDir root;
  const auto key = TestSigningKey::generate();
  EngineSetup setup;
  setup.dirs = DataDirs::from_root(root.path());
  ASSERT_TRUE(create_data_dirs(setup.dirs));
  setup.state_path = setup.dirs.state_file();
  // The only trusted key; a manifest signed with another one must not become a source.
  setup.trusted_keys = {key.trusted()};
  setup.cdn_base = "https://cdn.tamberol.localhost";
  setup.blocking_pool = std::make_shared<runtime::BlockingPool>(1, 4);

  const auto installed = make_build({{"game", pattern(3000, 1)}}, 1024, "1.0.0", 1);
  const Sha256 installed_digest = place_build(installed, setup.dirs.builds / "1.0.0_1", key);
  const auto paused = make_build({{"game", pattern(3000, 2)}}, 1024, "1.5.0", 3);
  // No state record refers to a paused download, so the digest is not needed.
  place_build(paused, setup.dirs.staging / "1.5.0_3", key);
  // Not sources: the target itself, a folder whose name starts with '.', one without a manifest, and a
  // manifest signed by a key the engine does not trust.
  place_build(paused, setup.dirs.staging / "2.0.0_5", key);
  // This and the other rejected copies hold valid files, so only the folder name or the key can be
  // the reason for leaving them out.
  place_build(paused, setup.dirs.staging / ".trash-1.0.0_1-0a0b0c0d", key);
  fs::create_directories(setup.dirs.staging / "junk");
  place_build(paused, setup.dirs.staging / "1.6.0_4", TestSigningKey::generate());

  setup.state.channels["live"].installed = record("1.0.0_1", "live", installed_digest);
  setup.state.channels["live"].previous = record("0.9.0_0", "live", installed_digest);  // folder deleted by hand
  setup.state.channels["beta"].installed = record("1.0.0_1", "beta", installed_digest);  // same folder: once

  // The setup is moved away here, so the paths below are read from the engine.
  auto engine = make_engine(std::move(setup));
  ASSERT_TRUE(engine) << error_text(engine.error());
  LogCapture logs;
  // The target is left out because it is the folder being filled.
  const auto sources = collect_reuse_sources(**engine, "2.0.0_5");

  ASSERT_EQ(sources.size(), 2u);
  EXPECT_EQ(sources[0].folder, (*engine)->dirs.builds / "1.0.0_1");
  EXPECT_TRUE(sources[0].whole_files);
  EXPECT_EQ(sources[0].payload, installed.payload);
  EXPECT_EQ(sources[1].folder, (*engine)->dirs.staging / "1.5.0_3");
  EXPECT_FALSE(sources[1].whole_files);

  const auto lines = logs.lines_of("tamberol_core::engine");
  // Just the recorded build that has disappeared is worth a warning; the skipped staging folders
  // add no line here.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("WARN build 0.9.0_0 cannot be reused: ", 0), 0u) << lines[0];
}

}  // namespace
