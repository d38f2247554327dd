/*
 * Runs whole installs and updates through install_or_update against a local release server and a
 * temporary data root, then checks the returned record or error, the folders on disk and the
 * requests the server saw. Each run gets a new engine, so a job learns of earlier ones only
 * through what they left on disk, and the order of runs within a test is part of the test.
 * Publishing sets up a release, running it moves the channel's state, and that state is loaded
 * back from disk to be compared. Taking the request log also clears it, so each count covers only
 * the jobs since the last take.
 */
#include <gtest/gtest.h>

#include <atomic>


#include "core/engine/install_lock.h"
#include "core/fsutil/files.h"
#include "core/install/install_job.h"
#include "core/install/staging_marker.h"
#include "core/platform/target.h"
#include "core/tests/support/log_capture.h"
#include "core/tests/support/release_server.h"
#include "core/tests/support/temp_dir.h"

namespace tamberol::core {
namespace {

namespace fs = std::filesystem;
using testing::LogCapture;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

// With 256-byte files this gives four chunks a file, so a full install of the eight files asks for
// 32.
constexpr uint64_t kChunk = 64;

// Eight files of 256 bytes; `changed` ones get other contents.
std::vector<testing::FixtureFile> files(std::set<int> changed = {}) {
  std::vector<testing::FixtureFile> out;
  for (int i = 0; i < 8; ++i) {
    // Path and size stay the same for a changed file; only the pattern's seed moves. File 5 lands
    // in data/1 and goes from seed 5 to seed 105.
    out.push_back({fmt::format("data/{}/f{}.pak", i % 2, i),
                   testing::pattern(256, changed.contains(i) ? 100 + i : static_cast<uint32_t>(i))});
  }
  return out;
}

class InstallJobTest : public ::testing::Test {
 protected:
  TempDir tmp;
  // Members are initialised in the order they are declared, so tmp must stay above dirs.
  DataDirs dirs = DataDirs::from_root(tmp / "root");
  testing::ReleaseServer server;

  // A fatal failure here keeps the test body from running on folders that do not exist.
  void SetUp() override { ASSERT_TRUE(create_data_dirs(dirs)); }

  std::shared_ptr<const RemoteConfig> publish(const std::string& version, uint64_t seq,
                                              const std::vector<testing::FixtureFile>& content) {
    return server.publish(version, seq, content, kChunk);
  }

  std::shared_ptr<Engine> engine() {
    return testing::make_test_engine(dirs.root, server.ca_file(), server.key().trusted()).value();
  }

  // Replaces the sleeper in the options whatever the caller set, so waits between retries cost no
  // time. The token is passed by value, yet a cancel on the caller's copy still reaches the job.
  Result<BuildRecord> run(const std::shared_ptr<const RemoteConfig>& config, JobOptions options = {},
                          std::string channel = "live", runtime::CancelToken cancel = {}) {
    options.sleeper = instant;
    return install_or_update(engine(), std::move(channel), config, std::make_shared<TaskProgress>(), cancel, options);
  }

  std::vector<std::string> take_requests(std::string_view kind) { return server.take_requests(kind); }

  StateFile state() { return load_state(dirs).value().second; }

  struct Instant final : runtime::Sleeper {
    // Reports a completed sleep at once, or false when a stop was requested, so a cancelled wait
    // still looks cancelled.
    bool sleep_for(std::chrono::milliseconds, std::stop_token stop) override { return !stop.stop_requested(); }
  };
  std::shared_ptr<runtime::Sleeper> instant = std::make_shared<Instant>();
};

using testing::names_in;

TEST_F(InstallJobTest, InstallThenUpdateFetchesOnlyWhatChangedAndKeepsThePrevious) {
  auto v1 = publish("1.0.0", 1, files());
  LogCapture logs;
  auto first = run(v1);
  ASSERT_TRUE(first) << error_text(first.error());
  EXPECT_EQ(first->dir, "1.0.0_1");
  EXPECT_EQ(read_text(dirs.builds / "1.0.0_1/data/1/f3.pak"), testing::pattern(256, 3));
  EXPECT_EQ(take_requests("/chunks/").size(), 32u);
  EXPECT_TRUE(logs.contains("INFO", "tamberol_core::engine", "installed live 1.0.0 (seq 1) into 1.0.0_1"));
  EXPECT_EQ(read_text(dirs.builds / "1.0.0_1/.tamberol/build.json"), write_build_record(*first).value());
  // The three values are the installed build, the previous one (none yet) and the highest seq
  // accepted so far.
  EXPECT_EQ(state().channels["live"], (ChannelState{*first, std::nullopt, 1}));
  EXPECT_TRUE(names_in(dirs.staging).empty());

  // Kept as text so that the repeated run can be shown to leave the state file as it was, not
  // merely equal in meaning.
  const std::string state_text = read_text(dirs.state_file());
  auto again = run(v1);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *first);
  EXPECT_TRUE(take_requests("/").empty());
  EXPECT_EQ(read_text(dirs.state_file()), state_text);

  auto v2 = publish("1.1.0", 2, files({2, 5}));
  auto second = run(v2);
  ASSERT_TRUE(second) << error_text(second.error());
  EXPECT_EQ(take_requests("/chunks/").size(), 8u);  // two files of four chunks each
  EXPECT_EQ(read_text(dirs.builds / "1.1.0_2/data/1/f5.pak"), testing::pattern(256, 105));
  // The build installed before moves into the previous slot, and the highest seq rises to 2.
  EXPECT_EQ(state().channels["live"], (ChannelState{*second, *first, 2}));

  // A third release pushes 1.0.0_1 out of the previous slot, and its folder goes with it: only the
  // installed build and one previous build stay.
  ASSERT_TRUE(run(publish("1.2.0", 3, files({1}))));
  EXPECT_EQ(names_in(dirs.builds), (std::vector<std::string>{"1.1.0_2", "1.2.0_3"}));
}

TEST_F(InstallJobTest, OlderReleaseIsARollback) {
  ASSERT_TRUE(run(publish("2.0.0", 3, files())));
  // Drops the requests of the first install, so that the empty log below speaks for the refused
  // job alone.
  take_requests("/");
  // The seq decides, 2 against 3, and the job is refused without a single request.
  auto r = run(publish("1.9.0", 2, files({1})));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "rollback_rejected");
  EXPECT_EQ(r.error().kind, ErrorKind::rollback);
  EXPECT_EQ(r.error().message, "The server offered an older build than the one you already have.");
  EXPECT_EQ(r.error().details, "offered seq 2, installed seq 3");
  EXPECT_TRUE(take_requests("/").empty());
  // Equal to max_seq is no rollback, even once the build is gone.
  fs::remove_all(dirs.builds / "2.0.0_3");
  EXPECT_TRUE(run(publish("2.0.0", 3, files())));
}

TEST_F(InstallJobTest, BadRequestsFailBeforeTheLockIsTaken) {
  auto config = publish("1.0.0", 1, files());
  // The test holds the lock itself. A check made only after locking would report busy, so the
  // other error codes below prove that it ran earlier.
  auto held = acquire_install_lock(dirs.root);
  ASSERT_TRUE(held);
  // Covers an empty name, a leading dash, a capital letter, a space and a name of 33 characters.
  for (const std::string& bad : std::vector<std::string>{"", "-live", "Live", "li ve", std::string(33, 'a')}) {
    auto r = run(config, {}, bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, "invalid_channel") << bad;
    EXPECT_EQ(r.error().message, bad + " is not a valid channel.");
  }
  // The name beta is well formed, but the config was published for live, so the mismatch between
  // the two is what fails.
  auto other = run(config, {}, "beta");
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().details, "config for live used to install beta");
  // With nothing wrong in the request the job gets as far as the lock and finds it held.
  auto busy = run(config);
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().code, "busy");
  EXPECT_TRUE(take_requests("/").empty());
}

TEST_F(InstallJobTest, SameSeqWithAnotherManifestIsAConflict) {
  ASSERT_TRUE(run(publish("1.0.0", 1, files())));
  // Version and seq are unchanged while file 4 differs, so the manifest no longer has the digest
  // recorded for seq 1.
  auto r = run(publish("1.0.0", 1, files({4})));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "release_conflict");
  EXPECT_FALSE(r.error().retryable);
  EXPECT_EQ(r.error().details, "seq 1 is already installed with a different manifest");
}

TEST_F(InstallJobTest, DeletedInstalledFolderIsInstalledAgainKeepingThePrevious) {
  ASSERT_TRUE(run(publish("1.0.0", 1, files())));
  auto v2 = publish("1.1.0", 2, files({1}));
  ASSERT_TRUE(run(v2));
  // The state still names this build as installed. Only its folder is gone, so the record alone
  // must not satisfy the next run.
  fs::remove_all(dirs.builds / "1.1.0_2");
  auto again = run(v2);
  ASSERT_TRUE(again) << error_text(again.error());
  EXPECT_EQ(again->dir, "1.1.0_2");
  // Reinstalling must not move 1.1.0_2 into the previous slot as an update would, or 1.0.0_1 would
  // be lost as the fallback.
  EXPECT_EQ(state().channels["live"].previous->dir, "1.0.0_1");
}

TEST_F(InstallJobTest, ShortDiskPrunesPreviousBuildsAndRetriesOnce) {
  ASSERT_TRUE(run(publish("1.0.0", 1, files())));
  auto v2 = publish("1.1.0", 2, files({1}));
  std::atomic<int> calls{0};
  JobOptions short_once;
  short_once.staging.free_bytes = [&](const fs::path&) -> platform::OsResult<uint64_t> {
    // The first query sees no free space and later ones see 2^40 bytes, so success depends on a
    // second query being made.
    return ++calls == 1 ? 0 : uint64_t{1} << 40;
  };
  // Only 1.0.0_1 exists and it is the installed build, which may not be pruned. With nothing to
  // remove there is no retry, hence one query.
  auto nothing_to_prune = run(v2, short_once);
  ASSERT_FALSE(nothing_to_prune);
  EXPECT_EQ(nothing_to_prune.error().code, "insufficient_space");
  EXPECT_EQ(calls, 1);

  // Makes 1.0.0_1 the previous build, which gives the next job something to prune.
  ASSERT_TRUE(run(v2));
  auto v3 = publish("1.2.0", 3, files({2}));
  calls = 0;
  LogCapture logs;
  auto retried = run(v3, short_once);
  ASSERT_TRUE(retried) << error_text(retried.error());
  EXPECT_EQ(calls, 2);
  EXPECT_TRUE(logs.contains("INFO", "tamberol_core::engine", "freed space by removing previous builds; retrying"));
  EXPECT_FALSE(fs::exists(dirs.builds / "1.0.0_1"));
  // The pruned build was the old previous one. The build installed at that time survived and takes
  // the slot after the update.
  EXPECT_EQ(state().channels["live"].previous->dir, "1.1.0_2");

  calls = 0;
  JobOptions always_short;
  always_short.staging.free_bytes = [&](const fs::path&) -> platform::OsResult<uint64_t> {
    ++calls;
    return 0;
  };
  // 1.1.0_2 can be pruned here, so a second query follows, but a second shortage ends the job
  // instead of looping.
  auto still_short = run(publish("1.3.0", 4, files({3})), always_short);
  ASSERT_FALSE(still_short);
  EXPECT_EQ(still_short.error().code, "insufficient_space");
  EXPECT_EQ(calls, 2);
}

TEST_F(InstallJobTest, CancelledJobKeepsItsStagingAndResumesFromTheStoredManifest) {
  auto config = publish("1.0.0", 1, files());
  runtime::CancelToken cancel;
  JobOptions options;
  options.staging.free_bytes = [&](const fs::path&) -> platform::OsResult<uint64_t> {
    // Cancelling from inside the space query stops the job at the same point each time, with no
    // race against a timer.
    cancel.cancel();
    return uint64_t{1} << 40;
  };
  auto cancelled = run(config, options, "live", cancel);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error(), cancelled_error());
  EXPECT_TRUE(read_staging_marker(dirs.staging / "1.0.0_1"));
  EXPECT_TRUE(fs::is_empty(dirs.builds));
  EXPECT_EQ(take_requests("/manifests/").size(), 1u);

  // The staging folder kept its manifest, so resuming asks the server for none.
  ASSERT_TRUE(run(config));
  EXPECT_TRUE(take_requests("/manifests/").empty());
}

TEST_F(InstallJobTest, DamagedStoredManifestIsSkippedAndManifestErrorsAreRetried) {
  auto config = publish("1.0.0", 1, files());
  // Planted where a resumed job would look for its manifest. The content does not belong to this
  // release, so the job has to fetch the real one.
  write_text(dirs.staging / "1.0.0_1/.tamberol/manifest.json", "{\"tampered\":true}");
  server.fail_manifests(2);
  ASSERT_TRUE(run(config));
  // Two failed answers and one good one make three requests.
  EXPECT_EQ(take_requests("/manifests/").size(), 3u);
}

TEST_F(InstallJobTest, ManifestForAnotherReleaseIsRefused) {
  auto config = publish("1.0.0", 1, files());
  auto lying = std::make_shared<RemoteConfig>(*config);
  // Only the version in the config changes, so the fetched manifest still says 1.0.0 and disagrees
  // with the release that pointed to it.
  lying->release->version = "1.0.1";
  auto r = run(lying);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "manifest_pointer_mismatch");
  EXPECT_TRUE(fs::is_empty(dirs.builds));
}

}  // namespace
}  // namespace tamberol::core
