/*
 * Interrupts installs, by a cancel inside the process or by killing a child process, then runs
 * them again on the same data folder and expects a complete build. Each install call creates a new
 * engine, so what a resumed run knows comes from disk: state.json, the staging marker, the stored
 * manifest and the staged files. The server's request log is taken between runs to tell their
 * chunks apart. Chunk delays hold the first run open long enough to be interrupted, and the limits
 * on refetched chunks leave room for those that were in flight.
 */
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "core/fsutil/files.h"
#include "core/install/install_job.h"
#include "core/install/paused_figures.h"
#include "core/install/staging_marker.h"
#include "core/platform/process.h"
#include "core/tests/support/release_server.h"
#include "core/tests/support/temp_dir.h"

namespace tamberol::core {
namespace {

namespace fs = std::filesystem;
using testing::expect_files;
using testing::FixtureFile;
using testing::names_in;

constexpr uint64_t kChunk = 1024;
constexpr size_t kFiles = 24;
constexpr size_t kChunksPerFile = 4;

// Builds 96 chunks in all. A changed part gets seed 1000 + i, outside the normal 0 to 23, so that
// its contents match no other part's: game({4}) uses seed 1004 and brings 4 new chunks.
std::vector<FixtureFile> game(std::set<size_t> changed = {}) {
  std::vector<FixtureFile> files;
  for (size_t i = 0; i < kFiles; ++i) {
    const uint32_t seed = static_cast<uint32_t>(changed.contains(i) ? 1000 + i : i);
    files.push_back({fmt::format("data/{}/part{:02}.pak", i % 3, i), testing::pattern(kChunksPerFile * kChunk, seed)});
  }
  return files;
}

class E2eResume : public ::testing::Test {
 protected:
  testing::TempDir tmp;
  testing::ReleaseServer server;

  std::shared_ptr<Engine> engine(const fs::path& root) {
    return testing::make_test_engine(root, server.ca_file(), server.key().trusted()).value();
  }

  // The defaults are for runs that no test watches or cancels; a fresh token is made for each
  // call.
  Result<BuildRecord> install(const fs::path& root, const std::shared_ptr<const RemoteConfig>& config,
                              std::shared_ptr<TaskProgress> progress = std::make_shared<TaskProgress>(),
                              runtime::CancelToken cancel = {}) {
    return install_or_update(engine(root), "live", config, std::move(progress), std::move(cancel));
  }

  void run_child_until_killed(const fs::path& root, const RemoteConfig& config, const std::string& kill_at) {
    testing::run_install_child_until_killed(root, server.ca_file(), server.key_entry(), config, kill_at);
  }

  // Whatever state.json records as installed exists and holds these files.
  void expect_sound(const fs::path& root, const std::vector<FixtureFile>& files, uint64_t seq) {
    // A failed ASSERT returns from this helper only; the calling test goes on with the failure
    // recorded.
    auto loaded = load_state(DataDirs::from_root(root));
    ASSERT_TRUE(loaded);
    const auto& installed = loaded->second.channels["live"].installed;
    ASSERT_TRUE(installed);
    EXPECT_EQ(installed->seq, seq);
    expect_files(root / "builds" / installed->dir, files);
  }
};

TEST_F(E2eResume, CancelledDownloadResumesWithoutFetchingPresentChunksAgain) {
  const auto files = game();
  auto config = server.publish("1.0.0", 1, files, kChunk);
  // Keeps the download going long enough for the canceller to see 40 of the 96 chunks done.
  server.set_chunk_delay(std::chrono::milliseconds(5));
  auto progress = std::make_shared<TaskProgress>();
  runtime::CancelToken cancel;
  // The stop token lets this thread finish if the job ends before 40 chunks, so the join when it
  // is destroyed cannot hang.
  std::jthread canceller([&](std::stop_token stop) {
    while (!stop.stop_requested() && TaskProgress::get(progress->chunks_done) < 40) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    cancel.cancel();
  });
  const fs::path root = tmp / "data";
  auto cancelled = install(root, config, progress, cancel);
  canceller.request_stop();
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error(), cancelled_error());
  auto marker = read_staging_marker(root / "staging/1.0.0_1");
  ASSERT_TRUE(marker);
  EXPECT_EQ(marker->bytes_done, TaskProgress::get(progress->bytes_done));  // the final write came last
  // The cancel follows the 40th chunk, so the marker must show at least 40,960 bytes.
  EXPECT_GE(marker->bytes_done, 40 * kChunk);
  EXPECT_TRUE(names_in(root / "builds").empty());
  // Taking the log here separates the first run's chunks from those of the resume.
  const auto first = server.take_requests("/chunks/");

  server.set_chunk_delay(std::chrono::milliseconds(0));
  auto resumed_progress = std::make_shared<TaskProgress>();
  auto resumed = install(root, config, resumed_progress);
  ASSERT_TRUE(resumed) << error_text(resumed.error());
  expect_files(root / "builds/1.0.0_1", files);
  EXPECT_TRUE(server.take_requests("/manifests/").empty());  // the stored manifest served
  const auto second = server.take_requests("/chunks/");
  // A chunk can be in both runs if it was requested but not yet stored when the cancel came.
  const std::set<std::string> fetched_before(first.begin(), first.end());
  size_t again = 0;
  for (const auto& c : second) again += fetched_before.count(c);
  EXPECT_LE(again, 4u);  // at most the chunks in flight when the job was cancelled
  // Within the resume no chunk is requested twice.
  EXPECT_EQ(std::set<std::string>(second.begin(), second.end()).size(), second.size());
  // 96 - 40 + 4 = 60: what was left at the cancel and the chunks in flight.
  EXPECT_LE(second.size(), kFiles * kChunksPerFile - 40 + 4);
  EXPECT_GE(TaskProgress::get(resumed_progress->verify_done), 40 * kChunk);  // present ranges were hashed
}

TEST_F(E2eResume, ProcessKilledMidDownloadResumes) {
  const auto files = game();
  auto config = server.publish("1.0.0", 1, files, kChunk);
  server.set_chunk_delay(std::chrono::milliseconds(5));
  const fs::path root = tmp / "data";
  // A killed process cannot write a last marker as a cancelled job does, so the figure in its
  // marker may lag behind the staged files.
  run_child_until_killed(root, *config, "downloading");
  const fs::path staging = root / "staging/1.0.0_1";
  EXPECT_TRUE(read_staging_marker(staging));
  EXPECT_TRUE(names_in(root / "builds").empty());
  const auto first = server.take_requests("/chunks/");

  // The launcher started next shows what staging holds, though the marker was written before the last
  // chunks came in.
  uint64_t in_place = 0;
  for (const auto& f : files) {
    auto staged = read_file(join_manifest_path(staging, f.path));
    // A file that is not staged ends the loop at once. The parts are exactly 4 chunks long, so
    // stepping by full chunks leaves no tail uncounted.
    for (uint64_t at = 0; staged && at + kChunk <= f.content.size(); at += kChunk) {
      if (staged->compare(at, kChunk, f.content, at, kChunk) == 0) in_place += kChunk;
    }
  }
  auto next = engine(root);
  // Has to run before the figure is read, as it brings the figure into line with the staged bytes.
  settle_paused_figures(*next, {});
  EXPECT_GE(in_place, 8 * kChunk);
  // An exact match: the marker's older figure would be too low, and counting ranges not yet filled
  // would make it too high.
  EXPECT_EQ(next->paused_figures->read(staging)->bytes_done, in_place);

  server.set_chunk_delay(std::chrono::milliseconds(0));
  auto resumed = install(root, config);
  ASSERT_TRUE(resumed) << error_text(resumed.error());
  expect_files(root / "builds/1.0.0_1", files);
  EXPECT_GE(first.size(), 8u);
  // 96 - 8 + 4 = 92, with 8 as the least number of chunks in place at the kill.
  EXPECT_LE(server.take_requests("/chunks/").size(), kFiles * kChunksPerFile - 8 + 4);
}

TEST_F(E2eResume, CrashAtEveryPhaseOfAnUpdateEndsInACorrectInstall) {
  const auto v1_files = game();
  // Three changed parts of 4 chunks leave the update 12 chunks to fetch; the other 84 are in the
  // installed build.
  const auto v2_files = game({4, 9, 17});
  auto v1 = server.publish("1.0.0", 1, v1_files, kChunk);
  auto v2 = server.publish("1.1.0", 2, v2_files, kChunk);
  server.set_chunk_delay(std::chrono::milliseconds(20));
  // The phases in the order the job reaches them. Even "committed" comes before state.json names
  // the new build, so seq 1 is expected after all four.
  for (const std::string kill_at : {"manifest", "downloading", "staged", "committed"}) {
    SCOPED_TRACE(kill_at);
    // Each phase has its own data folder, so nothing left by one crash can help the next.
    const fs::path root = tmp / kill_at;
    ASSERT_TRUE(install(root, v1));
    run_child_until_killed(root, *v2, kill_at);
    expect_sound(root, v1_files, 1);  // the crash never left state.json on a missing or partial folder

    // After a kill at "committed" the folder 1.1.0_2 is already in builds. This run must take it
    // over and not put a second copy beside it, as the exact folder list below requires.
    auto next = install(root, v2);
    ASSERT_TRUE(next) << error_text(next.error());
    expect_sound(root, v2_files, 2);
    auto state = load_state(DataDirs::from_root(root)).value().second;
    EXPECT_EQ(state.channels["live"].previous->dir, "1.0.0_1");
    EXPECT_EQ(names_in(root / "builds"), (std::vector<std::string>{"1.0.0_1", "1.1.0_2"}));
    EXPECT_TRUE(names_in(root / "staging").empty());
  }
}

}  // namespace
}  // namespace tamberol::core
