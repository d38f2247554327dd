#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "core/install/staging_marker.h"
#include "core/log/log.h"
#include "core/tests/support/log_capture.h"
#include "core/tests/support/temp_dir.h"

namespace tamberol::core {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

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
  bool sleep_for(std::chrono::milliseconds, std::stop_token stop) override {
    std::unique_lock lock(mutex_);
    ++waiting_;
    cv_.notify_all();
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
    cv_.wait(lock, [&] { return released_ == 0 && waiting_ > 0; });
  }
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
    bool moved = false;
    for (const auto& e : fs::directory_iterator(tmp / ".tamberol")) {
      moved |= e.path().filename().string().starts_with("staging.corrupt-");
    }
    EXPECT_TRUE(moved);
    EXPECT_EQ(logs.lines_of("tamberol_core::fsutil").size(), 1u);
  }
}

TEST(StagingMarker, MissingOrUnreadableMarkerIsAbsentWithoutALogLine) {
  TempDir tmp;
  testing::LogCapture logs;
  EXPECT_FALSE(read_staging_marker(tmp.path()));
  fs::create_directories(tmp / ".tamberol/staging.json");  // a folder cannot be read as a file
  EXPECT_FALSE(read_staging_marker(tmp.path()));
  EXPECT_TRUE(fs::is_directory(tmp / ".tamberol/staging.json"));
  EXPECT_TRUE(logs.lines().empty());
}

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

TEST(StagingMarker, FailedWriteIsLoggedAtDebugOnly) {
  TempDir tmp;
  write_text(tmp / ".tamberol", "a file where the folder should be");
  testing::LogCapture logs;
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
  sleeper->tick();
  EXPECT_EQ(read_staging_marker(tmp.path())->bytes_done, 10u);
  TaskProgress::set(progress->bytes_done, 20);
  sleeper->tick();
  EXPECT_EQ(read_staging_marker(tmp.path())->bytes_done, 20u);

  ticker.stop();
  fs::remove_all(tmp / ".tamberol");
  TaskProgress::set(progress->bytes_done, 30);
  ticker.stop();  // idempotent
  EXPECT_FALSE(fs::exists(tmp / ".tamberol"));  // no late write recreates the marker
}

}  // namespace
}  // namespace tamberol::core
