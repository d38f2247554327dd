#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "core/fsutil/files.h"
#include "core/install/cleanup.h"
#include "core/install/install_job.h"
#include "core/install/staging_marker.h"
#include "core/tests/support/devservice.h"
#include "core/tests/support/lock_holder.h"
#include "core/tests/support/publish_game.h"
#include "core/tests/support/release_server.h"
#include "core/tests/support/service_release.h"

namespace tamberol::core {
namespace {

namespace fs = std::filesystem;
using testing::expect_game;
using testing::GameFile;
using testing::names_in;

constexpr uint64_t kChunk = 16 * 1024;

std::vector<GameFile> game() {
  std::vector<GameFile> files{{"bin/game", "#!/bin/sh\necho game\n", true}};
  for (int i = 0; i < 8; ++i) {
    files.push_back({fmt::format("data/part{}.pak", i), testing::pseudo_random_bytes(i + 1, 3 * kChunk)});
  }
  return files;
}

// A launcher data folder fed by the local operator service; each engine is a launcher started afresh.
class E2eCommittedBuild : public ::testing::Test {
 protected:
  testing::DevService svc;
  testing::TempDir tmp;
  devtools::SigningKey key = testing::make_test_key();
  fs::path root = tmp / "data";
  DataDirs dirs = DataDirs::from_root(root);
  std::vector<GameFile> files = game();
  std::shared_ptr<const RemoteConfig> config;

  void SetUp() override {
    ASSERT_TRUE(svc.running());
    testing::TestRelease r;
    r.files = files;
    r.chunk_size = kChunk;
    r.config_extras = {{"download", {{"concurrency", 4}}}};
    config = testing::publish_to_service(svc, tmp / "published", r, key);
    ASSERT_TRUE(config);
  }

  std::shared_ptr<Engine> restart() {
    return testing::make_test_engine(root, svc.ca_file(), testing::trusted_key_of(key)).value();
  }

  std::optional<BuildRecord> recorded() { return load_state(dirs).value().second.channels["live"].installed; }
};

// Another launcher holds state.json's lock from the start of the commit for longer than any short wait: the
// job waits it out and records its build, which survives a restart and the idle cleanup.
TEST_F(E2eCommittedBuild, RecordWaitsForAnotherLauncherThatKeepsStateJsonLocked) {
  std::optional<testing::LockHolder> other;
  std::jthread release;
  JobOptions options;
  options.on_step = [&](std::string_view step) {
    if (step != "staged") return;
    other.emplace(dirs.state_file());
    release = std::jthread([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(6500));
      other->release();
    });
  };
  auto installed = install_or_update(restart(), "live", config, std::make_shared<TaskProgress>(), {}, options);
  ASSERT_TRUE(other);
  ASSERT_TRUE(installed) << error_text(installed.error());
  EXPECT_EQ(installed->dir, "1.0.0_1");
  EXPECT_EQ(recorded(), *installed);

  cleanup_under_lock(*restart());
  EXPECT_EQ(names_in(dirs.builds), std::vector<std::string>{"1.0.0_1"});
  expect_game(dirs.builds / "1.0.0_1", files);
  EXPECT_EQ(recorded(), *installed);
}

// A player who cancels while the job waits for state.json ends the job; the build stays committed and the
// next cleanup records it once the other launcher lets the file go.
TEST_F(E2eCommittedBuild, CancelledWhileWaitingForStateJsonTheBuildIsRecordedLater) {
  std::optional<testing::LockHolder> other;
  runtime::CancelToken cancel;
  JobOptions options;
  options.on_step = [&](std::string_view step) {
    if (step == "staged") other.emplace(dirs.state_file());
    if (step == "committed") cancel.cancel();
  };
  auto cancelled = install_or_update(restart(), "live", config, std::make_shared<TaskProgress>(), cancel, options);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error(), cancelled_error());
  ASSERT_TRUE(other);
  other->release();
  EXPECT_FALSE(recorded());

  cleanup_under_lock(*restart());
  ASSERT_TRUE(recorded());
  EXPECT_EQ(recorded()->dir, "1.0.0_1");
  expect_game(dirs.builds / "1.0.0_1", files);
}

// A launcher that ends inside or just after its commit leaves a complete build that no record names yet.
// After a restart the idle cleanup takes it in rather than removing it, and the next install downloads
// nothing.
TEST_F(E2eCommittedBuild, BuildOfAJobThatEndedInsideOrAfterItsCommitIsRecordedNotDeleted) {
  const struct {
    const char* kill_at;
    bool in_builds;  // the folder had reached builds when the launcher ended
  } cases[] = {
      {"commit-rename", false},
      {"commit-renamed", true},
      {"committed", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kill_at);
    fs::remove_all(root);
    testing::run_install_child_until_killed(root, svc.ca_file(), devtools::public_key_entry(key), *config, c.kill_at);
    EXPECT_FALSE(recorded());
    svc.clear_requests();

    auto engine = restart();
    cleanup_under_lock(*engine);
    if (c.in_builds) {
      ASSERT_TRUE(recorded());
      EXPECT_EQ(recorded()->dir, "1.0.0_1");
      EXPECT_EQ(engine->install_state.installed_build("live"), recorded());
      expect_game(dirs.builds / "1.0.0_1", files);
    } else {
      EXPECT_FALSE(recorded());
      EXPECT_TRUE(read_staging_marker(dirs.staging / "1.0.0_1"));  // still a paused download
    }

    auto next = install_or_update(engine, "live", config, std::make_shared<TaskProgress>(), {});
    ASSERT_TRUE(next) << error_text(next.error());
    EXPECT_EQ(next->dir, "1.0.0_1");
    EXPECT_EQ(recorded(), *next);
    EXPECT_TRUE(testing::take_chunk_requests(svc).empty());
    expect_game(dirs.builds / "1.0.0_1", files);
    EXPECT_EQ(names_in(dirs.builds), std::vector<std::string>{"1.0.0_1"});
    EXPECT_TRUE(names_in(dirs.staging).empty());
  }
}

}  // namespace
}  // namespace tamberol::core
