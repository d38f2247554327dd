#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/loops/loops.h"
#include "app/tests/support/test_launcher.h"
#include "core/tests/support/await.h"
#include "core/tests/support/log_capture.h"

namespace tamberol::launcher {
namespace {

using namespace std::chrono_literals;
using Taskbar = testing::FakeShell::Taskbar;

using testing::await_true;

struct Emitting {
  std::unique_ptr<testing::TestLauncher> t = testing::make_test_launcher();
  testing::FakeLauncherClock& clock = *t->clock;
  std::jthread loop{[this](std::stop_token stop) { run_snapshot_emitter(**t, stop); }};

  size_t emitted() const { return t->shell->emitted().size(); }
  // Lets the emitter reach its next wait, then moves the clock to that wait's end.
  void step() {
    ASSERT_TRUE(clock.await_waiters(1));
    clock.advance_to_next_deadline();
  }
  void await_idle() const { ASSERT_TRUE(clock.await_waiters(1)); }
};

TEST(SnapshotEmitter, EmitsOnlyOnChangesAndOnceForABurst) {
  Emitting e;
  e.await_idle();
  e.clock.advance(1h);
  e.await_idle();
  EXPECT_EQ(e.emitted(), 0u);
  EXPECT_TRUE(e.t->shell->taskbar().empty());

  e.t->launcher->snapshot_notify.notify_one();
  ASSERT_TRUE(e.t->shell->await_emitted([](const auto& v) { return v.size() == 1; }));
  const auto first = e.t->shell->emitted()[0];
  EXPECT_EQ(first.event, "launcher://snapshot");
  EXPECT_TRUE(nlohmann::json::parse(first.payload).is_object());

  // Three changes during the pause after it make one more snapshot, not three.
  e.await_idle();
  EXPECT_EQ(e.clock.next_wait(), 80ms);
  for (int i = 0; i < 3; ++i) e.t->launcher->snapshot_notify.notify_one();
  e.clock.advance(80ms);
  ASSERT_TRUE(e.t->shell->await_emitted([](const auto& v) { return v.size() == 2; }));
  e.step();  // the pause
  e.await_idle();
  e.clock.advance(1h);
  e.await_idle();
  EXPECT_EQ(e.emitted(), 2u);
  // Set once on the first pass, off with no job; not again while nothing runs.
  EXPECT_EQ(e.t->shell->taskbar(), (std::vector<Taskbar>{{TaskbarState::off, 0}}));
}

TEST(SnapshotEmitter, AFailedEmitIsLoggedAndTheEmitterGoesOn) {
  testing::LogCapture logs;
  Emitting e;
  e.t->shell->fail_emit("the page is gone");
  auto warnings = [&] {
    const auto lines = logs.lines_of("tamberol_launcher::launcher");
    return std::count(lines.begin(), lines.end(), "WARN cannot emit snapshot: the page is gone");
  };
  for (int i = 1; i <= 2; ++i) {
    e.await_idle();
    e.t->launcher->snapshot_notify.notify_one();
    ASSERT_TRUE(await_true([&] { return warnings() == i; }));
    e.step();  // the pause after the attempt
  }
  e.await_idle();
  EXPECT_EQ(warnings(), 2);
}

TEST(SnapshotEmitter, TicksEveryHundredMillisecondsWhileAJobRunsAndFollowsItOnTheTaskbar) {
  Emitting e;
  e.await_idle();
  auto started = start_task(**e.t, TaskKind::install, "1.1.0");
  ASSERT_TRUE(started.has_value());
  core::TaskProgress& progress = *started->first;
  const MonoTime t0 = e.clock.monotonic();
  ASSERT_TRUE(e.t->shell->await_emitted([](const auto& v) { return v.size() == 1; }));

  // Snapshot times while nothing but the tick wakes the emitter; ends with the emitter in its pause.
  std::vector<std::chrono::milliseconds> at;
  while (true) {
    e.await_idle();
    const MonoTime now = e.clock.monotonic();
    while (at.size() < e.emitted()) at.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(now - t0));
    if (now >= t0 + 1500ms && e.clock.next_wait() == 80ms) break;
    if (now == t0 + 700ms) {
      core::TaskProgress::set(progress.bytes_total, 200);
      core::TaskProgress::set(progress.bytes_done, 100);
    }
    if (now == t0 + 1200ms) core::TaskProgress::set(progress.bytes_done, 300);
    e.clock.advance_to_next_deadline();
  }
  ASSERT_GE(at.size(), 2u);
  for (size_t i = 1; i < at.size(); ++i) EXPECT_GE(at[i] - at[i - 1], 80ms) << i;
  // Once the first overdue ticks are behind it, one snapshot per 100 ms on the grid.
  const auto late = std::count_if(at.begin(), at.end(), [](auto ms) { return ms > 400ms && ms <= 1400ms; });
  EXPECT_EQ(late, 10);
  for (auto ms : at) {
    if (ms >= 500ms) {
      EXPECT_EQ(ms.count() % 100, 0) << ms.count();
    }
  }

  // The job ends during a pause: one more snapshot, then only notifications wake the emitter.
  const size_t before_end = e.emitted();
  finish_task(**e.t, TaskKind::install, std::unexpected(core::cancelled_error()), nullptr);
  e.clock.advance(80ms);
  ASSERT_TRUE(e.t->shell->await_emitted([&](const auto& v) { return v.size() == before_end + 1; }));
  e.step();  // its pause
  e.await_idle();
  e.clock.advance(1h);
  e.await_idle();
  EXPECT_EQ(e.emitted(), before_end + 1) << "ticks went on after the job ended";
  EXPECT_EQ(e.t->shell->taskbar(), (std::vector<Taskbar>{{TaskbarState::normal, 0},
                                                          {TaskbarState::normal, 50},
                                                          {TaskbarState::normal, 100},
                                                          {TaskbarState::off, 0}}));
}

TEST(SnapshotEmitter, TaskbarPercentage) {
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  const struct {
    uint64_t done, total, percent;
  } cases[] = {{0, 0, 0}, {5, 0, 0}, {1, 3, 33}, {199, 200, 99}, {300, 200, 100}, {kMax, kMax, 1}, {kMax / 2, kMax, 1}};
  for (const auto& c : cases) EXPECT_EQ(task_percent(c.done, c.total), c.percent) << c.done << "/" << c.total;
}

}  // namespace
}  // namespace tamberol::launcher
