/*
 * Tests scan_build and repair_build on a small signed build in a temporary data folder. SetUp
 * signs a manifest, writes the build with its stored manifest and record, saves a state naming it
 * as installed on channel live, and makes an engine with the matching key. The tests then spoil
 * game files, the manifest or the record and check the report, the byte counters, the log and the
 * files left on disk. The stored manifest and the digest in the record must come from the same
 * signing.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "core/fsutil/files.h"
#include "core/install/cleanup.h"
#include "core/install/manifest_download.h"
#include "core/install/repair.h"
#include "core/tests/support/build_fixture.h"
#include "core/tests/support/log_capture.h"
#include "core/tests/support/manifest_signing.h"
#include "core/tests/support/temp_dir.h"

namespace tamberol::core {
namespace {

namespace fs = std::filesystem;
using testing::LogCapture;
using testing::TempDir;
using testing::write_text;

// Small enough that each non-empty file spans three chunks: 20 bytes split into 8, 8 and 4, 17
// into 8, 8 and 1, and 24 into three full ones.
constexpr uint64_t kChunk = 8;

// An installed build of four files on a data folder with an engine that trusts its manifest.
class RepairTest : public ::testing::Test {
 protected:
  // Order matters: dirs is built from tmp and folder from dirs. Being first, tmp is also destroyed
  // last, after the engine that works in it.
  TempDir tmp;
  DataDirs dirs = DataDirs::from_root(tmp / "root");
  // The sizes add up to 20 + 24 + 17 + 0 = 61 bytes, the total the progress checks expect.
  testing::BuildFixture build = testing::make_build({{"bin/game", testing::pattern(20, 1), true},
                                                     {"data/b.pak", testing::pattern(24, 2)},
                                                     {"data/a.pak", testing::pattern(17, 3)},
                                                     {"empty.txt", ""}},
                                                    kChunk);
  testing::TestSigningKey key = testing::TestSigningKey::generate();
  std::string manifest_bytes;
  std::shared_ptr<const manifest::VerifiedManifest> manifest;
  BuildRecord record;
  std::shared_ptr<Engine> engine;
  fs::path folder = dirs.builds / "1.0.0_1";

  void SetUp() override {
    ASSERT_TRUE(create_data_dirs(dirs));
    // Must come before the writes below, which need manifest_bytes and the manifest's digest.
    sign();
    build.write_to(folder);
    write_text(folder / ".tamberol/manifest.json", manifest_bytes);
    record = BuildRecord{"1.0.0_1", "live", "1.0.0", 1, manifest->sha256(), 5};
    write_text(folder / ".tamberol/build.json", write_build_record(record).value());
    StateFile state;
    state.install_id = "0f8fad5b-d9cb-469f-a165-70867728950e";
    // The state holds the same record as build.json, so a test can spoil either one and compare
    // the outcome with `record`.
    state.channels["live"] = ChannelState{record, std::nullopt, 1};
    ASSERT_TRUE(save_state(dirs.state_file(), state));
    EngineSetup setup;
    setup.dirs = dirs;
    setup.state_path = dirs.state_file();
    setup.state = state;
    setup.platform_key = build.payload.platform;
    setup.trusted_keys = {key.trusted()};
    setup.cdn_base = "https://api.localhost";
    setup.instance_registry = std::make_shared<InstanceRegistry>(dirs);
    engine = make_engine(std::move(setup)).value();
  }

  // Signs the current payload and replaces both the bytes and the verified manifest. A test may
  // change build.payload and call this again. scan() then uses the new manifest, while the files
  // on disk stay as SetUp wrote them.
  void sign() {
    manifest_bytes = testing::sign_manifest(key, testing::payload_json(build.payload).dump());
    manifest = std::make_shared<const manifest::VerifiedManifest>(
        manifest::verify_manifest(manifest_bytes, sha256_of(std::string_view(manifest_bytes)),
                                  std::vector<trust::TrustedKey>{key.trusted()})
            .value());
  }

  // Default arguments are evaluated at each call, so a plain scan() gets fresh counters and a
  // token nobody has cancelled.
  Result<RepairReport> scan(std::shared_ptr<TaskProgress> progress = std::make_shared<TaskProgress>(),
                            runtime::CancelToken cancel = {}) {
    return scan_build(*engine->blocking_pool, folder, manifest, progress, cancel);
  }
};

TEST_F(RepairTest, ScanSortsMissingAndDamagedFilesAndCountsWhatItRead) {
  fs::remove(folder / "data/b.pak");
  fs::remove(folder / "bin/game");
  fs::resize_file(folder / "data/a.pak", 16);  // wrong length: not read at all
  // The manifest gives this file 0 bytes, so a single byte is already a wrong length.
  write_text(folder / "empty.txt", "x");
  auto progress = std::make_shared<TaskProgress>();
  auto report = scan(progress);
  ASSERT_TRUE(report) << error_text(report.error());
  EXPECT_EQ(report->missing, (std::vector<std::string>{"bin/game", "data/b.pak"}));
  EXPECT_EQ(report->damaged, (std::vector<std::string>{"data/a.pak", "empty.txt"}));
  // Missing files count as checked too, so this is the number of files in the manifest.
  EXPECT_EQ(report->checked, 4u);
  EXPECT_EQ(progress->current_phase(), TaskPhase::verifying);
  // Both totals come from the manifest's 61 bytes, whatever is on disk. The missing 20 and 24
  // bytes never reach verify_done; data/a.pak adds its 17 from the manifest although 16 are left,
  // and empty.txt adds 0.
  EXPECT_EQ(TaskProgress::get(progress->bytes_total), 61u);
  EXPECT_EQ(TaskProgress::get(progress->verify_total), 61u);
  EXPECT_EQ(TaskProgress::get(progress->verify_done), 17u);  // the wrong-length file's whole size
  // Counts bytes of chunks that matched. Here two files are gone and two have the wrong length, so
  // no chunk could match.
  EXPECT_EQ(TaskProgress::get(progress->bytes_done), 0u);
}

TEST_F(RepairTest, OneBadChunkDamagesTheFileAndEveryChunkIsStillRead) {
  std::string content = testing::read_text(folder / "data/b.pak");
  // Flips one bit in the first chunk (bytes 0 to 7) and keeps the length, so the file has to be
  // read to find the damage.
  content[3] ^= 1;
  write_text(folder / "data/b.pak", content);
  auto progress = std::make_shared<TaskProgress>();
  auto report = scan(progress);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->damaged, std::vector<std::string>{"data/b.pak"});
  EXPECT_TRUE(report->missing.empty());
  // The scan does not stop at the bad chunk: all 61 bytes are verified, and the 61 - 8 = 53 bytes
  // in good chunks count as done.
  EXPECT_EQ(TaskProgress::get(progress->verify_done), 61u);
  EXPECT_EQ(TaskProgress::get(progress->bytes_done), 61u - kChunk);
}

TEST_F(RepairTest, MatchingChunksWithAWrongWholeFileDigestIsDamaged) {
  // Index 2 is data/a.pak, as the payload keeps the order given to make_build. Signing again makes
  // the altered manifest verify, so the whole-file digest is the one thing that disagrees with the
  // disk.
  build.payload.files[2].sha256.fill(7);
  sign();
  auto report = scan();
  ASSERT_TRUE(report);
  EXPECT_EQ(report->damaged, std::vector<std::string>{"data/a.pak"});
}

TEST_F(RepairTest, CancelledScanFails) {
  runtime::CancelToken cancel;
  // Cancelled before the scan starts. The scan answers with the cancellation error, not with a
  // partial report.
  cancel.cancel();
  auto report = scan(std::make_shared<TaskProgress>(), cancel);
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error(), cancelled_error());
}

TEST_F(RepairTest, IntactBuildNeedsNothingAndTouchesNothing) {
  const std::string state_before = testing::read_text(dirs.state_file());
  LogCapture logs;
  // The null argument means no configuration, which an intact build does not need. The state file
  // is compared byte for byte afterwards.
  auto outcome = repair_build(engine, "live", nullptr, std::make_shared<TaskProgress>(), {});
  ASSERT_TRUE(outcome) << error_text(outcome.error());
  EXPECT_FALSE(outcome->repaired);
  EXPECT_EQ(outcome->record, record);
  EXPECT_EQ(outcome->report, (RepairReport{{}, {}, 4}));
  EXPECT_TRUE(logs.lines_of("tamberol_core::engine").empty());
  EXPECT_EQ(testing::read_text(dirs.state_file()), state_before);
}

TEST_F(RepairTest, AWrongOrDamagedBuildRecordIsRewrittenSoALostStateIsRecoveredFromIt) {
  const fs::path record_file = folder / ".tamberol/build.json";
  // Well-formed and readable, but naming another channel than the state does, so parsing the
  // record is not enough to accept it.
  BuildRecord other_channel = record;
  other_channel.channel = "beta";
  const struct {
    const char* name;
    std::optional<std::string> text;  // none: no record at all
  } cases[] = {
      {"not JSON", "{\"dir\": "},
      {"another channel's", write_build_record(other_channel).value()},
      {"missing", std::nullopt},
  };
  // Each round deletes state.json and ends by saving this copy, so the next one starts with the
  // file in place.
  const StateFile state_before = engine->install_state.clone();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.text) {
      write_text(record_file, *c.text);
    } else {
      fs::remove(record_file);
    }
    LogCapture logs;
    auto outcome = repair_build(engine, "live", nullptr, std::make_shared<TaskProgress>(), {});
    ASSERT_TRUE(outcome) << error_text(outcome.error());
    // Rewriting the record does not count as a repair, since no game file was missing or damaged.
    EXPECT_FALSE(outcome->repaired);
    EXPECT_EQ(load_build_record(record_file).value(), record);
    EXPECT_TRUE(logs.contains("WARN", "tamberol_core::engine", "rewrote the build record of 1.0.0_1"));

    // With state.json lost as well, start-up recovery finds the build and a cleanup keeps it.
    fs::remove(dirs.state_file());
    auto recovered = load_state(dirs);
    ASSERT_TRUE(recovered);
    const auto live = recovered->second.channels.find("live");
    ASSERT_NE(live, recovered->second.channels.end());
    EXPECT_EQ(live->second.installed, record);
    // The cleanup gets the recovered state, not the engine's own. The engine still knows the
    // build, so using its state would prove nothing about the rewritten record.
    StateStore state(dirs.state_file(), recovered->second);
    cleanup_build_dirs(dirs, build_trust(*engine), state, *engine->instance_registry);
    EXPECT_TRUE(fs::exists(folder / "data/a.pak"));
    ASSERT_TRUE(save_state(dirs.state_file(), state_before));
  }
}

TEST_F(RepairTest, WithoutAConfigurationNothingCanBeDownloaded) {
  fs::remove(folder / "data/a.pak");
  LogCapture logs;
  auto damaged = repair_build(engine, "live", nullptr, std::make_shared<TaskProgress>(), {});
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error().code, "offline");
  EXPECT_EQ(damaged.error().details, "repair needs a connection to download damaged files");
  // The warning with the counts is logged even though the repair then fails for lack of a
  // connection.
  EXPECT_TRUE(logs.contains("WARN", "tamberol_core::engine", "repairing 1.0.0_1: 1 missing, 0 damaged"));

  // With the stored manifest unusable there is nothing to scan against, and the call fails with an
  // integrity error.
  write_text(folder / ".tamberol/manifest.json", "{}");
  auto unusable = repair_build(engine, "live", nullptr, std::make_shared<TaskProgress>(), {});
  ASSERT_FALSE(unusable);
  EXPECT_EQ(unusable.error().kind, ErrorKind::integrity);
  auto lines = logs.lines_of("tamberol_core::engine");
  EXPECT_TRUE(lines.back().starts_with("WARN stored manifest of 1.0.0_1 unusable (")) << lines.back();
}

TEST_F(RepairTest, ChannelMustBeValidAndInstalled) {
  // The capital letter makes the name itself invalid. \"beta\" below is well-formed but has no
  // installed build, which is a different error.
  auto bad = repair_build(engine, "Live", nullptr, std::make_shared<TaskProgress>(), {});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code, "invalid_channel");
  auto none = repair_build(engine, "beta", nullptr, std::make_shared<TaskProgress>(), {});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), not_installed_error());
}

}  // namespace
}  // namespace tamberol::core
