/*
 * Tests the staging folder in which a build is assembled, and the marker file that says which
 * build it holds and how far it got. The first half works on the marker alone: its exact text,
 * reading it back, setting corrupt ones aside, and the writer and ticker that refresh it from
 * shared progress. The second half runs install_build against a local chunk server and checks when
 * staged files are reused, discarded or refused for lack of space. Fixed clocks, a hand-driven
 * sleeper and a stubbed free-space figure keep the results independent of timing and machine.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "core/http/client.h"
#include "core/install/paused_figures.h"
#include "core/install/staged_count.h"
#include "core/install/staging.h"
#include "core/install/staging_marker.h"
#include "core/tests/support/build_fixture.h"
#include "core/tests/support/https_test_server.h"
#include "core/log/log.h"
#include "core/tests/support/log_capture.h"
#include "core/tests/support/temp_dir.h"

namespace tamberol::core {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

// Gives a known reading, so a test can tell exactly what updated_at the writer must have put in
// the marker.
class FixedClock final : public Clock {
 public:
  explicit FixedClock(int64_t ms) : ms_(ms) {}
  int64_t unix_ms() const override { return ms_; }
  std::chrono::steady_clock::time_point monotonic() const override { return {}; }

 private:
  int64_t ms_;
};

// A sleeper whose periods end only when the test lets one pass; a stop ends the wait at once.
class StepSleeper final : public runtime::Sleeper {
 public:
  // Ignores the requested period and blocks until tick() releases it or a stop is requested. It
  // returns true when a period has passed and false on a stop. The waiting count is raised under
  // the lock and announced, because tick() and wait_until_waiting() rely on it to know that the
  // ticker thread is parked here.
  bool sleep_for(std::chrono::milliseconds, std::stop_token stop) override {
    std::unique_lock lock(mutex_);
    ++waiting_;
    cv_.notify_all();
    // The overload that takes a stop token exists only on condition_variable_any, which is why
    // that type is used. It returns the predicate's last value, so a release that is already
    // pending wins over a stop.
    const bool passed = cv_.wait(lock, stop, [&] { return released_ > 0; });
    --waiting_;
    if (!passed) return false;
    --released_;
    return true;
  }
  // Lets one period pass and waits until the ticker is waiting for the next one (its write is done).
  void tick() {
    std::unique_lock lock(mutex_);
    ++released_;
    cv_.notify_all();
    // Both conditions are needed. A zero release count means the period was consumed, and a
    // waiting thread means the ticker has come round to its next sleep, so the work in between is
    // finished. The sleeper lowers both counts under one hold of the lock, so no half-way state is
    // seen here. With no ticker running this would wait for ever.
    cv_.wait(lock, [&] { return released_ == 0 && waiting_ > 0; });
  }
  // Call this before checking what the start of a ticker did: until its thread has reached the
  // first sleep, an absent file proves nothing.
  void wait_until_waiting() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return waiting_ > 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable_any cv_;
  int waiting_ = 0;
  int released_ = 0;
};

// The common starting point of the marker tests. The 7 bytes done serve as the figure of an
// earlier run, and the digest of repeated 0xab bytes reads as "ab" 32 times in hex.
StagingInfo sample_info() {
  StagingInfo info;
  info.channel = "live";
  info.version = "1.4.2";
  info.seq = 42;
  info.manifest_sha256.fill(0xab);
  info.bytes_done = 7;
  info.bytes_total = 9000;
  info.updated_at = 1700000000123;
  return info;
}

// Compares the text byte for byte, including the two-space indent and the absence of a final line
// break, so a change of member order or layout fails here even if the marker still reads back
// correctly.
TEST(StagingMarker, WritesTheSevenMembersInOrderAndReadsThemBack) {
  TempDir tmp;
  ASSERT_TRUE(write_staging_marker(tmp.path(), sample_info()));
  std::string hex;
  for (int i = 0; i < 32; ++i) hex += "ab";
  EXPECT_EQ(read_text(tmp / ".tamberol/staging.json"),
            "{\n  \"channel\": \"live\",\n  \"version\": \"1.4.2\",\n  \"seq\": 42,\n  \"manifest_sha256\": \"" +
                hex + "\",\n  \"bytes_done\": 7,\n  \"bytes_total\": 9000,\n  \"updated_at\": 1700000000123\n}");
  EXPECT_EQ(read_staging_marker(tmp.path()), sample_info());
}

// Strict about the members it needs, the reader must still accept ones it does not know, such as
// "extra".
TEST(StagingMarker, ReadAcceptsAnyOrderAndUnknownMembers) {
  TempDir tmp;
  write_text(tmp / ".tamberol/staging.json",
             R"({"updated_at":1,"extra":[1],"bytes_total":3,"bytes_done":2,"manifest_sha256":")" +
                 std::string(64, '0') + R"(","seq":5,"version":"1.0.0","channel":"beta"})");
  auto info = read_staging_marker(tmp.path());
  ASSERT_TRUE(info);
  EXPECT_EQ(info->channel, "beta");
  EXPECT_EQ(info->seq, 5u);
  EXPECT_EQ(info->bytes_done, 2u);
}

// Apart from the first, each text is a nearly good marker with one fault: a missing digest,
// upper-case hex, a repeated member, text after the closing brace, or a negative seq. Each must
// read as absent, be moved out of the way under a new name and cause exactly one log line.
TEST(StagingMarker, CorruptMarkersAreSetAsideWithAWarning) {
  const std::string hash(64, 'a');
  const std::string good_tail = R"("version":"1","seq":1,"bytes_done":0,"bytes_total":0,"updated_at":0)";
  const std::vector<std::string> cases = {
      "not json",
      R"({"channel":"live",)" + good_tail + "}",  // no manifest_sha256
      R"({"channel":"live","manifest_sha256":")" + std::string(64, 'A') + R"(",)" + good_tail + "}",
      R"({"channel":"live","channel":"x","manifest_sha256":")" + hash + R"(",)" + good_tail + "}",
      R"({"channel":"live","manifest_sha256":")" + hash + R"(",)" + good_tail + "} x",
      R"({"channel":"live","manifest_sha256":")" + hash +
          R"(","version":"1","seq":-1,"bytes_done":0,"bytes_total":0,"updated_at":0})",
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(text);
    TempDir tmp;
    testing::LogCapture logs;
    write_text(tmp / ".tamberol/staging.json", text);
    EXPECT_FALSE(read_staging_marker(tmp.path()));
    EXPECT_FALSE(fs::exists(tmp / ".tamberol/staging.json"));
    // Only the start of the new name is fixed, so the folder is searched for it.
    bool moved = false;
    for (const auto& e : fs::directory_iterator(tmp / ".tamberol")) {
      moved |= e.path().filename().string().starts_with("staging.corrupt-");
    }
    EXPECT_TRUE(moved);
    EXPECT_EQ(logs.lines_of("tamberol_core::fsutil").size(), 1u);
  }
}

TEST(StagingMarker, IsNeverReadOrSetAsideThroughALink) {
  // A corrupt marker outside, reached through a link at the staging folder or at its .tamberol.
  for (const std::string where : {"folder", ".tamberol"}) {
    SCOPED_TRACE(where);
    TempDir outside, staging;
    write_text(outside / ".tamberol/staging.json", "not json");
    const auto folder = staging / "1.0.0_1";
    if (where == "folder") {
      fs::create_directory_symlink(outside.path(), folder);
    } else {
      fs::create_directories(folder);
      fs::create_directory_symlink(outside / ".tamberol", folder / ".tamberol");
    }
    testing::LogCapture logs;
    EXPECT_FALSE(read_staging_marker(folder));
    // The same text in a real folder would be renamed, as the test before shows. Here it must stay
    // where it is, since it lies outside the staging area.
    EXPECT_EQ(read_text(outside / ".tamberol/staging.json"), "not json");
    // Setting a marker aside logs a line, so silence shows that it was not even tried.
    EXPECT_TRUE(logs.lines_of("tamberol_core::fsutil").empty());
  }
}

// Having no marker is the normal state of a new folder and no reason for a warning. A folder in
// the marker's place is left alone too: it is neither renamed nor reported.
TEST(StagingMarker, MissingOrUnreadableMarkerIsAbsentWithoutALogLine) {
  TempDir tmp;
  testing::LogCapture logs;
  EXPECT_FALSE(read_staging_marker(tmp.path()));
  fs::create_directories(tmp / ".tamberol/staging.json");  // a folder cannot be read as a file
  EXPECT_FALSE(read_staging_marker(tmp.path()));
  EXPECT_TRUE(fs::is_directory(tmp / ".tamberol/staging.json"));
  EXPECT_TRUE(logs.lines().empty());
}

// The writer starts from the given info and replaces two members at each refresh: bytes_done from
// the shared progress and updated_at from the clock. The total of 9000 stays as it was given.
TEST(StagingMarker, WriterTakesTheCurrentBytesAndTime) {
  TempDir tmp;
  auto progress = std::make_shared<TaskProgress>();
  TaskProgress::set(progress->bytes_done, 1234);
  StagingMarkerWriter writer(tmp.path(), sample_info(), progress, std::make_shared<FixedClock>(99));
  writer.refresh();
  auto info = read_staging_marker(tmp.path());
  ASSERT_TRUE(info);
  EXPECT_EQ(info->bytes_done, 1234u);
  EXPECT_EQ(info->updated_at, 99);
  EXPECT_EQ(info->bytes_total, 9000u);
}

TEST(StagingMarker, WriterKeepsAnEarlierRunsFigureUntilPreparationIsThrough) {
  // sample_info(): an earlier run left 7 bytes staged; when its marker is behind its files, that figure
  // may be short of what they hold, and only a finished preparation knows more.
  const struct {
    TaskPhase phase;
    uint64_t counted;
    bool base_is_held;
    std::optional<uint64_t> written;  // none: the marker is not touched
  } cases[] = {
      {TaskPhase::preparing, 0, true, 7},
      {TaskPhase::verifying, 3, true, 7},
      {TaskPhase::verifying, 12, true, 12},
      {TaskPhase::downloading, 3, true, 3},  // preparation found only what is still intact
      {TaskPhase::finalizing, 3, true, 3},
      {TaskPhase::preparing, 0, false, std::nullopt},
      {TaskPhase::verifying, 12, false, std::nullopt},
      {TaskPhase::downloading, 12, false, 12},
  };
  // Before downloading starts, the writer keeps the larger of the earlier 7 bytes and the new
  // count, so 3 gives 7 and 12 gives 12. From downloading on, the count is written as it is, even
  // when it is lower: 3 gives 3. If the earlier figure is not held to be right, nothing is written
  // until downloading, which leaves the marker as it was.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(phase_text(c.phase)) + " " + std::to_string(c.counted) +
                 (c.base_is_held ? "" : " behind"));
    TempDir tmp;
    auto progress = std::make_shared<TaskProgress>();
    progress->set_phase(c.phase);
    TaskProgress::set(progress->bytes_done, c.counted);
    // The writer lives for this one statement and refreshes once, so what is read next comes from
    // a single write.
    StagingMarkerWriter(tmp.path(), sample_info(), progress, std::make_shared<FixedClock>(1), nullptr, sample_info(),
                        c.base_is_held)
        .refresh();
    auto marker = read_staging_marker(tmp.path());
    EXPECT_EQ(marker.has_value(), c.written.has_value());
    if (marker && c.written) {
      EXPECT_EQ(marker->bytes_done, *c.written);
    }
  }
}

TEST(StagingMarker, WriterKeepsTheFigureTheDiskRefusedUntilAWriteGoesThrough) {
  TempDir tmp;
  const StagingInfo on_disk = sample_info();
  // A plain file at this path keeps the marker's folder from being made, so every write fails
  // until it is removed.
  write_text(tmp / ".tamberol", "a file where the folder should be");
  auto figures = std::make_shared<PausedFigures>();
  auto progress = std::make_shared<TaskProgress>();
  progress->set_phase(TaskPhase::downloading);
  TaskProgress::set(progress->bytes_done, 5000);
  const StagingMarkerWriter writer(tmp.path(), sample_info(), progress, std::make_shared<FixedClock>(2), figures,
                                   on_disk, true);
  // The refused write leaves 5000 in the shared figures, tied to the marker that the run believes
  // is on disk. Whoever asks with that marker is shown 5000 instead of the outdated 7.
  writer.refresh();
  EXPECT_EQ(figures->shown(tmp.path(), on_disk).bytes_done, 5000u);

  fs::remove(tmp / ".tamberol");
  TaskProgress::set(progress->bytes_done, 6000);
  writer.refresh();
  // Once a write succeeds, the disk has the newer figure and the kept one must go, or it would
  // hide the 6000 just written.
  EXPECT_FALSE(figures->known(tmp.path(), on_disk));
  EXPECT_EQ(figures->read(tmp.path())->bytes_done, 6000u);

  // A failure after that keeps the figure for the marker the run wrote last.
  fs::remove_all(tmp / ".tamberol");
  write_text(tmp / ".tamberol", "in the way again");
  TaskProgress::set(progress->bytes_done, 7000);
  writer.refresh();
  // This is the marker of the last successful write: 6000 bytes, stamped 2 by the clock. The
  // figure of 7000 belongs to this marker alone, so asking with the older one gives back its own
  // 7.
  StagingInfo last = sample_info();
  last.bytes_done = 6000;
  last.updated_at = 2;
  EXPECT_EQ(figures->shown(tmp.path(), last).bytes_done, 7000u);
  EXPECT_EQ(figures->shown(tmp.path(), on_disk).bytes_done, on_disk.bytes_done);
}

// A marker that cannot be written does not stop the run: refresh() reports it in a single debug
// line and returns.
TEST(StagingMarker, FailedWriteIsLoggedAtDebugOnly) {
  TempDir tmp;
  write_text(tmp / ".tamberol", "a file where the folder should be");
  testing::LogCapture logs;
  // At the info level the line would not be logged at all. The level is put back afterwards
  // because it is global and would carry over into later tests.
  log::set_level("tamberol_core::install", spdlog::level::debug);
  StagingMarkerWriter writer(tmp.path(), sample_info(), std::make_shared<TaskProgress>(),
                             std::make_shared<FixedClock>(1));
  writer.refresh();
  log::set_level("tamberol_core::install", spdlog::level::info);
  auto lines = logs.lines_of("tamberol_core::install");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("DEBUG staging marker: ")) << lines[0];
}

TEST(StagingTicker, WritesAfterEachPeriodAndNeverAfterStop) {
  TempDir tmp;
  auto progress = std::make_shared<TaskProgress>();
  auto writer = std::make_shared<StagingMarkerWriter>(tmp.path(), sample_info(), progress,
                                                      std::make_shared<FixedClock>(5));
  auto sleeper = std::make_shared<StepSleeper>();
  StagingTicker ticker(writer, sleeper);
  sleeper->wait_until_waiting();
  EXPECT_FALSE(fs::exists(tmp / ".tamberol/staging.json"));  // the start itself writes nothing

  TaskProgress::set(progress->bytes_done, 10);
  // tick() returns only after the write, so the marker can be read at once without a race.
  sleeper->tick();
  EXPECT_EQ(read_staging_marker(tmp.path())->bytes_done, 10u);
  TaskProgress::set(progress->bytes_done, 20);
  sleeper->tick();
  EXPECT_EQ(read_staging_marker(tmp.path())->bytes_done, 20u);

  // The ticker has to be stopped before the folder is removed, otherwise a write still under way
  // could bring it back.
  ticker.stop();
  fs::remove_all(tmp / ".tamberol");
  TaskProgress::set(progress->bytes_done, 30);
  ticker.stop();  // idempotent
  EXPECT_FALSE(fs::exists(tmp / ".tamberol"));  // no late write recreates the marker
}

}  // namespace
}  // namespace tamberol::core

namespace tamberol::core {
namespace {

// A chunk server for one fixture build and the install context of a data folder beside it.
class InstallBuildTest : public ::testing::Test {
 protected:
  TempDir tmp;
  DataDirs dirs = DataDirs::from_root(tmp / "root");
  // The files hold 40, 64, 30 and 3 bytes, which gives the total of 137 that the marker tests
  // below expect.
  testing::BuildFixture build = testing::make_build(
      {{"bin/game", testing::pattern(40, 1), true}, {"data/x/a.pak", testing::pattern(64, 2)},
       {"data/x/b.pak", testing::pattern(30, 3)}, {"top.txt", "top"}},
      16, "1.4.2", 42);
  std::shared_ptr<const manifest::VerifiedManifest> manifest = build.manifest();
  devcerts::TestCa ca;
  std::unique_ptr<testing::HttpsTestServer> server;
  // Atomic because the server's handlers count on their own threads while the test reads.
  std::atomic<int> chunk_requests{0};
  std::shared_ptr<runtime::BlockingPool> pool = std::make_shared<runtime::BlockingPool>(4, 64);
  // The folder name is the version and the seq joined by an underscore.
  fs::path folder = dirs.staging / "1.4.2_42";

  // The order matters: the server needs the certificate authority, the route has to be in place
  // before the server starts, and context() needs both the server's address and the CA file.
  void SetUp() override {
    ASSERT_TRUE(create_data_dirs(dirs));
    ca = devcerts::make_test_ca(tmp / "ca").value();
    server = std::make_unique<testing::HttpsTestServer>(ca);
    server->routes().Get(R"(/files/chunks/../(.*)\.zst)", [this](const httplib::Request& req, httplib::Response& res) {
      ++chunk_requests;
      auto digest = sha256_from_hex(req.matches[1].str());
      // Text that is not a valid digest is treated like an unknown chunk, and both end in a 404.
      auto it = digest ? build.compressed.find(*digest) : build.compressed.end();
      if (it == build.compressed.end()) {
        res.status = 404;
        return;
      }
      res.set_content(it->second, "application/octet-stream");
    });
    server->start();
  }

  // Each call gives a fresh context with its own client, while the folders and the thread pool are
  // shared. Calling it twice on the same folder is therefore a resume by a new run.
  InstallContext context(std::shared_ptr<TaskProgress> progress = std::make_shared<TaskProgress>()) {
    InstallContext ctx;
    ctx.dirs = dirs;
    ctx.files_base_url = server->url("/files");
    ctx.client = http::build_download_client("t", true, http::ClientOptions{ca.ca_cert}).value();
    ctx.progress = std::move(progress);
    ctx.concurrency = 4;
    ctx.pool = pool;
    return ctx;
  }

  // Reports 1 TB free (1 << 40 bytes), so the outcome does not depend on the disk of the machine.
  StagingOptions plenty_of_space() {
    StagingOptions o;
    o.free_bytes = [](const fs::path&) -> platform::OsResult<uint64_t> { return uint64_t{1} << 40; };
    return o;
  }
};

TEST_F(InstallBuildTest, FillsTheStagingFolderAndLeavesAFinalMarker) {
  auto progress = std::make_shared<TaskProgress>();
  auto staged = install_build({}, context(progress), manifest, "live", plenty_of_space());
  ASSERT_TRUE(staged) << error_text(staged.error());
  EXPECT_EQ(*staged, folder);
  EXPECT_EQ(read_text(folder / "data/x/a.pak"), testing::pattern(64, 2));
  EXPECT_EQ(read_text(folder / "top.txt"), "top");
  EXPECT_EQ(read_text(folder / ".tamberol/manifest.json"), manifest->bytes());
  auto marker = read_staging_marker(folder);
  ASSERT_TRUE(marker);
  EXPECT_EQ(marker->channel, "live");
  EXPECT_EQ(marker->manifest_sha256, manifest->sha256());
  EXPECT_EQ(marker->bytes_total, 137u);
  // The last marker already carries the full figure, without waiting for a ticker period to pass.
  EXPECT_EQ(marker->bytes_done, 137u);
  EXPECT_EQ(TaskProgress::get(progress->chunks_total), TaskProgress::get(progress->chunks_done));
  // Filling the folder ends in this phase; install_build itself does not move on to finalizing.
  EXPECT_EQ(progress->current_phase(), TaskPhase::downloading);
}

// The marker names the same version and seq, and so the same folder, but its digest is not the
// manifest's. The digest decides: files staged for other content are thrown away, as the vanished
// leftover shows.
TEST_F(InstallBuildTest, MarkerOfAnotherManifestDiscardsTheFolder) {
  write_text(folder / "leftover.bin", "old");
  StagingInfo other = sample_info();
  other.version = "1.4.2";
  other.seq = 42;
  ASSERT_TRUE(write_staging_marker(folder, other));
  testing::LogCapture logs;
  ASSERT_TRUE(install_build({}, context(), manifest, "live", plenty_of_space()));
  EXPECT_FALSE(fs::exists(folder / "leftover.bin"));
  EXPECT_TRUE(logs.contains("INFO", "tamberol_core::install",
                            "discarding staging " + folder.string() + " for a different manifest"));
}

// Unlike a marker of another manifest, an unreadable one says nothing against the files. They are
// checked and reused, and a good marker is written in its place.
TEST_F(InstallBuildTest, CorruptMarkerIsReplacedAndTheStagedFilesKept) {
  build.write_to(folder);
  write_text(folder / ".tamberol/staging.json", "{broken");
  auto staged = install_build({}, context(), manifest, "live", plenty_of_space());
  ASSERT_TRUE(staged) << error_text(staged.error());
  EXPECT_EQ(chunk_requests, 0);  // everything was already in place
  EXPECT_TRUE(read_staging_marker(folder));
}

TEST_F(InstallBuildTest, FreeSpaceMustCoverWhatIsMissingPlusTheReserve) {
  build.write_to(folder);
  // Cut from 64 bytes to 14, so 50 are missing.
  fs::resize_file(folder / "data/x/a.pak", 14);       // 50 bytes short
  write_text(folder / "top.txt", "a longer top file");  // longer than needed: counts 0
  const uint64_t needed = kSpaceReserve + 50;
  // One byte below the need is refused before any chunk is requested, and exactly the need is
  // enough. The refused round comes first because the successful one completes the files and would
  // change the need.
  for (uint64_t free : {needed - 1, needed}) {
    StagingOptions o;
    o.free_bytes = [free](const fs::path&) -> platform::OsResult<uint64_t> { return free; };
    auto staged = install_build({}, context(), manifest, "live", o);
    if (free < needed) {
      ASSERT_FALSE(staged);
      EXPECT_EQ(staged.error(), insufficient_space_error(dirs.root, needed, free));
      EXPECT_EQ(chunk_requests, 0);
    } else {
      EXPECT_TRUE(staged) << error_text(staged.error());
    }
  }
}

TEST_F(InstallBuildTest, AResumeStoppedInPreparationLeavesAMarkerBehindItsFilesToBeCounted) {
  build.write_to(folder);
  StagingInfo earlier = sample_info();
  earlier.manifest_sha256 = manifest->sha256();
  earlier.bytes_done = 0;  // the run that staged everything could not say so
  earlier.bytes_total = 137;
  ASSERT_TRUE(write_staging_marker(folder, earlier));
  // Set back by an hour so that the marker is clearly older than the files beside it, which is how
  // a marker that lags behind them is recognised.
  fs::last_write_time(staging_marker_path(folder), fs::file_time_type::clock::now() - std::chrono::hours(1));
  ASSERT_TRUE(marker_behind_files(folder));

  InstallContext stopped = context();
  stopped.cancel.cancel();  // before preparation has looked at any file
  auto staged = install_build({}, stopped, manifest, "live", plenty_of_space());
  ASSERT_FALSE(staged);
  EXPECT_EQ(staged.error().kind, ErrorKind::cancelled);
  // The stopped run must not rewrite the marker. A fresh timestamp on the old figure of 0 would
  // make it look up to date, and the 137 bytes would no longer be counted.
  EXPECT_EQ(read_staging_marker(folder), earlier);
  EXPECT_TRUE(marker_behind_files(folder));

  // Once the figure is known, a stopped resume writes it.
  stopped.paused_figures = std::make_shared<PausedFigures>();
  // Stores 137 as the counted figure for exactly this marker. With it in the context, the same
  // cancelled run has something reliable to write.
  ASSERT_TRUE(stopped.paused_figures->keep_count(folder, stopped.paused_figures->turn(folder), earlier, 137));
  ASSERT_FALSE(install_build({}, stopped, manifest, "live", plenty_of_space()));
  EXPECT_EQ(read_staging_marker(folder)->bytes_done, 137u);
}

TEST(FormatSize, StepsOf1024UpToTerabytes) {
  EXPECT_EQ(format_size(1023), "1023 B");
  EXPECT_EQ(format_size(1024), "1.0 KB");
  EXPECT_EQ(format_size(1536), "1.5 KB");
  EXPECT_EQ(format_size(67108864), "64.0 MB");
  EXPECT_EQ(format_size(2048ull << 40), "2048.0 TB");
  const Error e = insufficient_space_error("/data", 67108864, 1023);
  EXPECT_EQ(e.kind, ErrorKind::disk_full);
  EXPECT_FALSE(e.retryable);
  EXPECT_EQ(e.message, "Not enough disk space: 64.0 MB needed, 1023 B free.");
  EXPECT_EQ(e.details, "/data needs 67108864 bytes, 1023 available");
}

}  // namespace
}  // namespace tamberol::core
