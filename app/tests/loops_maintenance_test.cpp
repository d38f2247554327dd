/*
 * Tests the launcher's timed background work with a fake clock that stands still until a test
 * moves it. Maintaining runs the idle maintenance on its own thread, and a test steps it from one
 * 5 s sleep to the next, looking at the folders only while the loop sleeps. The later tests cover
 * the turn that holds a job back during a cleanup, the timed showing of the window, and the end of
 * all loops on a stop.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <thread>

#include "app/launcher/cleanup_turn.h"
#include "app/loops/loops.h"
#include "app/tests/support/test_launcher.h"
#include "app/updater/self_update.h"
#include "core/tests/support/await.h"

namespace tamberol::launcher {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testing::await_true;

// t comes first because clock refers into it, and loop last because its thread uses both. The
// thread starts only with start(), so that folders and jobs can be laid out before.
struct Maintaining {
  std::unique_ptr<testing::TestLauncher> t = testing::make_test_launcher();
  testing::FakeLauncherClock& clock = *t->clock;
  std::optional<std::jthread> loop;

  void start() {
    loop.emplace([this](std::stop_token stop) { run_idle_maintenance(**t, stop); });
  }
  // A folder that no install record keeps: the cleanup removes it.
  fs::path stray(const std::string& name) const {
    const fs::path dir = t->dirs().builds / name;
    fs::create_directories(dir);
    return dir;
  }
  // Lets the loop reach its n-th sleep, then ends it.
  void pass(size_t n) {
    // The count shows that sleep n was asked for, the waiter that the loop is in it now, so the
    // clock cannot move too early. n counts from 1.
    ASSERT_TRUE(await_true([&] { return clock.requested_waits().size() >= n && clock.waiters() == 1; })) << n;
    EXPECT_EQ(clock.requested_waits()[n - 1], 5s);
    clock.advance(5s);
  }
  // Waits for sleep n without ending it. Reaching it means that the work after sleep n - 1 is over
  // and can be checked; pass(n) may follow.
  void settle(size_t n) {
    ASSERT_TRUE(await_true([&] { return clock.requested_waits().size() >= n && clock.waiters() == 1; })) << n;
  }
  ~Maintaining() {
    if (loop) {
      loop->request_stop();
      loop->join();
    }
  }
};

TEST(IdleMaintenance, CleansOnceAtTheFirstPassTwentySecondsAfterStart) {
  Maintaining m;
  const fs::path first = m.stray("left-over-1");
  m.start();
  for (size_t n = 1; n <= 3; ++n) m.pass(n);  // 5, 10 and 15 s
  m.settle(4);
  EXPECT_TRUE(fs::exists(first));
  m.pass(4);  // 20 s
  m.settle(5);
  EXPECT_FALSE(fs::exists(first));

  const fs::path second = m.stray("left-over-2");
  // Passes 5 to 8 end at 25, 30, 35 and 40 s, so a cleanup repeated every twenty seconds would
  // show.
  for (size_t n = 5; n <= 8; ++n) m.pass(n);
  m.settle(9);
  EXPECT_TRUE(fs::exists(second)) << "cleaned a second time";
}

TEST(IdleMaintenance, AJobDelaysTheCleanupAndASecondJobBringsNoSecond) {
  Maintaining m;
  const fs::path first = m.stray("left-over-1");
  ASSERT_TRUE(start_task(**m.t, TaskKind::install, "1.1.0").has_value());
  m.start();
  for (size_t n = 1; n <= 5; ++n) m.pass(n);  // up to 25 s, the job running
  m.settle(6);
  EXPECT_TRUE(fs::exists(first));
  finish_task(**m.t, TaskKind::install, std::string("1.1.0"), nullptr);
  m.pass(6);  // 30 s: the first pass with no job
  m.settle(7);
  EXPECT_FALSE(fs::exists(first));

  const fs::path second = m.stray("left-over-2");
  ASSERT_TRUE(start_task(**m.t, TaskKind::repair, "1.1.0").has_value());
  m.pass(7);
  finish_task(**m.t, TaskKind::repair, std::string("1.1.0"), nullptr);
  for (size_t n = 8; n <= 10; ++n) m.pass(n);
  m.settle(11);
  EXPECT_TRUE(fs::exists(second));
}

TEST(IdleMaintenance, TheCleanupLooksForAJobOnlyOnceItHasItsTurn) {
  Maintaining m;
  const fs::path first = m.stray("left-over-1");
  m.start();
  // Taken before the clock reaches 20 s, so the cleanup cannot get the turn first; the optional
  // lets the test give it back midway.
  std::optional<CleanupTurn::Held> held(m.t->launcher->cleanup_turn().take());
  for (size_t n = 1; n <= 4; ++n) m.pass(n);
  // The 20 s pass waits for the turn; a job starts meanwhile, so there is nothing to clean yet.
  ASSERT_TRUE(start_task(**m.t, TaskKind::install, "1.1.0").has_value());
  held.reset();
  m.settle(5);
  EXPECT_TRUE(fs::exists(first));
  finish_task(**m.t, TaskKind::install, std::string("1.1.0"), nullptr);
  // At 25 s the cleanup comes after all: a turn that found a job running does not use up the one
  // cleanup.
  m.pass(5);
  m.settle(6);
  EXPECT_FALSE(fs::exists(first));
}

TEST(CleanupTurn, AJobWaitsOutARunningCleanupOnly) {
  CleanupTurn turn;
  EXPECT_TRUE(turn.wait_out({}));  // no cleanup: at once

  std::optional<CleanupTurn::Held> held(turn.take());
  auto waiting = std::async(std::launch::async, [&] { return turn.wait_out({}); });
  EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout);
  held.reset();
  EXPECT_TRUE(waiting.get());

  // The turn stays held, so only the stop can end this wait, and false says so. The request may
  // come before or during the wait.
  held.emplace(turn.take());
  std::stop_source stop;
  auto stopped = std::async(std::launch::async, [&] { return turn.wait_out(stop.get_token()); });
  stop.request_stop();
  EXPECT_FALSE(stopped.get());
}

TEST(UiFallback, ShowsTheWindowAfterThreeSecondsUnlessThePageDidFirst) {
  for (const bool page_ready : {false, true}) {
    SCOPED_TRACE(page_ready ? "page ready first" : "page never ready");
    auto t = testing::make_test_launcher();
    std::jthread fallback([&](std::stop_token stop) { show_ui_fallback(**t, stop); });
    ASSERT_TRUE(t->clock->await_waiters(1));
    EXPECT_EQ(t->clock->next_wait(), 3s);
    if (page_ready) mark_ui_ready(**t);
    t->clock->advance(2999ms);
    EXPECT_EQ(t->shell->shows(), page_ready ? 1 : 0);
    t->clock->advance(1ms);
    // The fallback ends by itself at 3 s. Joining it makes the count final: one showing, by the
    // page or by the fallback.
    fallback.join();
    EXPECT_EQ(t->shell->shows(), 1);
    EXPECT_TRUE(t->state().ui_shown);
  }
}

TEST(BackgroundLoops, AllStartAndEndAtOnceWhenTheLauncherStops) {
  testing::TestLauncherOptions options;
  options.cdn_base = "https://127.0.0.1:9";
  auto t = testing::make_test_launcher(options);
  SelfUpdateConfig config;
  config.feed_url = "https://127.0.0.1:9/v1/launcher/latest.json";
  start_background_loops(t->launcher, std::make_shared<LauncherSelfUpdate>(config));
  // All six asleep on the clock: emitter, refresh, status, maintenance, self-update, fallback.
  ASSERT_TRUE(t->clock->await_waiters(6));
  t->clock->advance(3s);
  ASSERT_TRUE(t->shell->await_shows(1));

  // The clock stays put here, so the stop must wake the loops, not their deadlines; the 10 s are
  // real time.
  auto stopping = std::async(std::launch::async, [&] { t->launcher->stop(); });
  EXPECT_EQ(stopping.wait_for(10s), std::future_status::ready) << "a loop did not end on stop";
}

}  // namespace
}  // namespace tamberol::launcher
