/*
 * Checks how the launcher keeps its single job slot, its latest error and its last install, and
 * how its threads and worker pools end. Most tests build a launcher over a fake shell, clock and
 * disk-space source, claim the slot with start_task, end the job through finish_task or run_job,
 * then read a copy of the state. Wake-ups for the snapshot and status loops are part of what is
 * checked, and reading one uses it up, so several tests drain old ones before the step they
 * measure. The thread and pool tests use real threads that wait on stop tokens or atomics.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "app/launcher/jobs.h"
#include "app/launcher/launcher.h"
#include "app/launcher/snapshot.h"
#include "app/launcher/task_threads.h"
#include "app/tests/support/test_launcher.h"
#include "core/engine/install_lock.h"
#include "core/log/log.h"
#include "core/tests/support/log_capture.h"

namespace tamberol::launcher {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FakeShell;

// Polls without waiting and consumes the wake-up it finds, so a second call returns false until
// something notifies again. Calls that ignore the result are there to drain a wake-up left by the
// setup.
bool pending(core::runtime::Notify& n) { return n.wait_for(0ms, {}) == core::runtime::Notify::WaitResult::notified; }

// The default error has details, so its log line ends in ": /x: full" after the code. The tests
// below compare that text literally.
core::Error failure(std::string code = "disk_full", core::ErrorKind kind = core::ErrorKind::disk_full) {
  return core::Error{kind, std::move(code), "Your disk is full. Free up some space and try again.", "/x: full", false};
}

TEST(StartTask, RefusesASecondJobAndLeavesTheFirstAlone) {
  // t holds the fixture and **t is the Launcher inside it, which the free functions take. The
  // fixture itself gives access to the fake clock, shell and free space.
  auto t = testing::make_test_launcher();
  auto first = start_task(**t, TaskKind::update, "1.1.0");
  ASSERT_TRUE(first.has_value());
  // A marker value: if the refused start swapped or reset the counters, the 42 would be gone from
  // the state further down.
  core::TaskProgress::set(first->first->bytes_done, 42);
  record_error(**t, "game", failure());
  // Uses up the wake-up from the steps above, so the later check that none is pending speaks only
  // for the refused start.
  ASSERT_TRUE(pending(t->launcher->snapshot_notify));

  auto second = start_task(**t, TaskKind::repair, "1.0.0");
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error(), (core::Error{core::ErrorKind::busy, "busy", "A download is already running.", "", false}));
  EXPECT_FALSE(pending(t->launcher->snapshot_notify));

  const auto s = t->state();
  ASSERT_TRUE(s.task.has_value());
  EXPECT_EQ(s.task->kind, TaskKind::update);
  EXPECT_EQ(s.task->version, "1.1.0");
  EXPECT_EQ(s.task->progress, first->first);
  EXPECT_EQ(core::TaskProgress::get(s.task->progress->bytes_done), 42u);
  ASSERT_TRUE(s.error.has_value());
  // The id is still 1, so the refusal was handed back to the caller and not recorded as a new
  // launcher error.
  EXPECT_EQ(s.error->id, 1u);
}

// Starting a job clears an error left by an earlier install, update or repair, whichever kind the
// new job is. An error from the game or from launching it stays, because a new download says
// nothing about it.
TEST(StartTask, ClearsAnEarlierJobErrorOnly) {
  const struct {
    std::string action;
    bool cleared;
  } cases[] = {{"install", true}, {"update", true}, {"repair", true}, {"game", false}, {"launch", false}};
  for (const auto& c : cases) {
    // Each case needs its own launcher, since the started job is never finished and would make the
    // next start_task fail as busy.
    auto t = testing::make_test_launcher();
    record_error(**t, c.action, failure());
    ASSERT_TRUE(start_task(**t, TaskKind::install, "1.1.0").has_value());
    EXPECT_EQ(!t->state().error.has_value(), c.cleared) << c.action;
  }
}

TEST(StartTask, GivesFreshCountersAndLogs) {
  testing::LogCapture logs;
  auto t = testing::make_test_launcher();
  // Moves the clock off its starting point, so a sampled_at that was never set from the clock
  // would not match.
  t->clock->advance(1234ms);
  auto started = start_task(**t, TaskKind::repair, "1.0.0");
  ASSERT_TRUE(started.has_value());
  const auto& p = *started->first;
  EXPECT_EQ(p.current_phase(), core::TaskPhase::preparing);
  for (const auto* c : {&p.bytes_done, &p.bytes_total, &p.download_done, &p.download_total, &p.chunks_done,
                        &p.chunks_total, &p.verify_done, &p.verify_total}) {
    EXPECT_EQ(core::TaskProgress::get(*c), 0u);
  }
  const auto s = t->state();
  EXPECT_EQ(s.task->sampled_at, t->clock->monotonic());
  EXPECT_FALSE(s.task->cancelling || s.task->discard || s.task->download_speed || s.task->verify_speed);
  EXPECT_EQ(s.task->fraction, 0.0);
  EXPECT_TRUE(logs.contains("INFO", "tamberol_launcher::launcher", "repair started"));
  EXPECT_TRUE(pending(t->launcher->snapshot_notify));
}

// Ids count up within one launcher, so two failures give 1 and then 2. The state holds one error,
// the latest, while the log keeps a line for both.
TEST(RecordError, NumbersErrorsAndKeepsOnlyTheLatest) {
  testing::LogCapture logs;
  auto t = testing::make_test_launcher();
  record_error(**t, "install", failure());
  t->clock->advance(5s);
  // With empty details the expected log line stops after the code in brackets, with no colon
  // behind it.
  record_error(**t, "game", core::Error{core::ErrorKind::internal, "game_crashed", "The game closed unexpectedly.",
                                        "", false});
  const auto s = t->state();
  ASSERT_TRUE(s.error.has_value());
  EXPECT_EQ(s.error->id, 2u);
  EXPECT_EQ(s.error->code, "game_crashed");
  EXPECT_EQ(s.error->action, "game");
  EXPECT_EQ(s.error->kind, core::ErrorKind::internal);
  EXPECT_EQ(s.error->at, static_cast<uint64_t>(t->clock->unix_ms()));
  EXPECT_TRUE(logs.contains("WARN", "tamberol_launcher::launcher",
                            "install failed: Your disk is full. Free up some space and try again. (disk_full): /x: full"));
  EXPECT_TRUE(logs.contains("WARN", "tamberol_launcher::launcher",
                            "game failed: The game closed unexpectedly. (game_crashed)"));
}

TEST(RecordError, LogsTheDetailsOnOneLineWhateverTheyHold) {
  // A game's log tail is the game's own text: it must not be able to start log lines of its own.
  testing::LogCapture logs;
  auto t = testing::make_test_launcher();
  record_error(**t, "game", core::Error{core::ErrorKind::internal, "game_crashed", "The game closed unexpectedly.",
                                        "Exited with code 1 after 5 ms.\n[error] forged line\r", false});
  const auto lines = logs.lines_of("tamberol_launcher::launcher");
  ASSERT_EQ(lines.size(), 1u);
  // The line breaks must go but the text must stay, which is why "forged line" is still looked for
  // in the same single line.
  EXPECT_EQ(lines[0].find('\n'), std::string::npos);
  EXPECT_EQ(lines[0].find('\r'), std::string::npos);
  EXPECT_NE(lines[0].find("forged line"), std::string::npos);
  // The page still gets the details as they are.
  EXPECT_EQ(t->state().error->details, "Exited with code 1 after 5 ms.\n[error] forged line\r");
}

// Runs finish_task through each way a job can end. Whatever the outcome, the slot must be empty
// afterwards, the free disk space read again and the snapshot loop woken. Only a success with the
// window unfocused asks for attention, and only a discard that comes with a configuration removes
// the staging folder.
TEST(FinishTask, EndsEveryOutcomeWithAnEmptySlotAndAWakeUp) {
  enum class Outcome { success, cancelled, failed };
  const struct {
    const char* name;
    Outcome outcome;
    bool focused;
    bool discard;
    bool with_config;
    bool slot_filled;
    bool attention;
    // A cancelled job without the discard flag counts as a pause, so its staging folder has to
    // survive for a later resume. The folder also survives a failure.
    bool staging_kept;
    const char* log;
  } cases[] = {
      {"success, focused", Outcome::success, true, false, true, true, false, true, "INFO install of 1.1.0 finished"},
      {"success, unfocused", Outcome::success, false, false, true, true, true, true, "INFO install of 1.1.0 finished"},
      {"pause", Outcome::cancelled, false, false, true, true, false, true, "INFO install cancelled"},
      {"discard", Outcome::cancelled, false, true, true, true, false, false, "INFO install cancelled"},
      {"discard without configuration", Outcome::cancelled, false, true, false, true, false, true,
       "INFO install cancelled"},
      {"error", Outcome::failed, false, false, true, true, false, true,
       "WARN install failed: Your disk is full. Free up some space and try again. (disk_full): /x: full"},
      {"slot already empty", Outcome::success, false, true, true, false, true, true, "INFO install of 1.1.0 finished"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::LogCapture logs;
    auto t = testing::make_test_launcher();
    auto config = testing::sample_config("1.1.0", 6);
    // The folder name joins the version and the number given to sample_config, here 1.1.0 and 6.
    // Without a configuration finish_task is not given that number, and the matching case expects
    // the folder to stay.
    const fs::path staging = t->dirs().staging / "1.1.0_6";
    fs::create_directories(staging / ".tamberol");
    t->shell->set_window(WindowFacts{true, false, c.focused, false});
    const auto before = t->state().last_install;
    // In the last case no job is started, so its discard flag is never applied. finish_task must
    // still record the install and ask for attention with nothing in the slot.
    if (c.slot_filled) {
      ASSERT_TRUE(start_task(**t, TaskKind::install, "1.1.0").has_value());
      if (c.discard) t->launcher->with_lock([](LauncherState& s) { s.task->discard = true; });
    }
    // start_task has already notified, and that wake-up would otherwise satisfy the check after
    // finish_task.
    pending(t->launcher->snapshot_notify);
    // Set after the job has started, so 777 can only show up in the state if finish_task measures
    // the disk again.
    t->free_space->set(777);

    core::InstallOutcome outcome = std::string("1.1.0");
    if (c.outcome == Outcome::cancelled) outcome = core::fail(core::cancelled_error());
    if (c.outcome == Outcome::failed) outcome = core::fail(failure());
    finish_task(**t, TaskKind::install, std::move(outcome), c.with_config ? config : nullptr);

    const auto s = t->state();
    EXPECT_FALSE(s.task.has_value());
    EXPECT_EQ(s.disk_free, 777u);
    EXPECT_TRUE(pending(t->launcher->snapshot_notify));
    EXPECT_EQ(t->shell->attention_requests(), c.attention ? 1 : 0);
    EXPECT_EQ(fs::exists(staging), c.staging_kept);
    // Takes the last line because start_task has logged its own "started" line before it.
    EXPECT_EQ(logs.lines_of("tamberol_launcher::launcher").back(), c.log);
    if (c.outcome == Outcome::success) {
      ASSERT_TRUE(s.last_install.has_value());
      EXPECT_EQ(s.last_install->version, "1.1.0");
      EXPECT_EQ(s.last_install->kind, TaskKind::install);
      EXPECT_EQ(s.last_install->at, static_cast<uint64_t>(t->clock->unix_ms()));
    } else {
      // A cancelled or failed job must not look like a completed install, so whether last_install
      // is set stays as it was before the job.
      EXPECT_EQ(s.last_install.has_value(), before.has_value());
    }
    if (c.outcome == Outcome::failed) {
      ASSERT_TRUE(s.error.has_value());
      EXPECT_EQ(s.error->action, "install");
      EXPECT_EQ(s.error->code, "disk_full");
      // Exactly one taskbar call is expected for a failure, the error state at a full bar. The
      // other outcomes make none from here.
      EXPECT_EQ(t->shell->taskbar(), (std::vector<FakeShell::Taskbar>{{TaskbarState::error, 100}}));
    } else {
      EXPECT_FALSE(s.error.has_value());
      EXPECT_TRUE(t->shell->taskbar().empty());
    }
  }
}

// Builds a snapshot at every line the launcher logs, as the emitter could at that moment.
class SnapshotAtEveryLine final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit SnapshotAtEveryLine(Launcher& launcher) : launcher_(launcher) {}
  std::vector<LauncherSnapshot> seen;

 protected:
  // spdlog calls this on the logging thread while it holds the sink's mutex, so each snapshot is
  // taken in the middle of the step that logged. A log line from build_snapshot that came back to
  // this sink would lock the same mutex twice.
  void sink_it_(const spdlog::details::log_msg& msg) override {
    if (std::string_view(msg.logger_name.data(), msg.logger_name.size()) == "tamberol_launcher::launcher") {
      seen.push_back(build_snapshot(launcher_));
    }
  }
  void flush_() override {}

 private:
  // Not owned: the sink has to be removed from the shared sinks before the launcher goes away, as
  // the test below does in each round.
  Launcher& launcher_;
};

// Guards the order inside finish_task. If the slot were emptied before last_install or the error
// was stored, a snapshot taken in between would show neither, and the page would briefly see a job
// that vanished without a result.
TEST(FinishTask, NoSnapshotShowsTheJobGoneBeforeWhatBecameOfIt) {
  for (const bool succeeded : {true, false}) {
    SCOPED_TRACE(succeeded ? "success" : "failure");
    auto t = testing::make_test_launcher();
    ASSERT_TRUE(start_task(**t, TaskKind::update, "1.1.0").has_value());
    // Added after start_task, so the snapshots cover only the finishing step.
    auto sink = std::make_shared<SnapshotAtEveryLine>(**t);
    core::log::shared_sinks()->add_sink(sink);
    core::InstallOutcome outcome = std::string("1.1.0");
    if (!succeeded) outcome = core::fail(failure());
    finish_task(**t, TaskKind::update, std::move(outcome), nullptr);
    sink->seen.push_back(build_snapshot(**t));
    core::log::shared_sinks()->remove_sink(sink);

    // One snapshot is pushed by hand above, so at least one more must come from a line logged
    // during finish_task. Without this check the loop could pass without having seen any moment in
    // between.
    ASSERT_GE(sink->seen.size(), 2u);
    for (const auto& snap : sink->seen) {
      EXPECT_TRUE(snap.task || (succeeded ? snap.last_install.has_value() : snap.error.has_value()))
          << "snapshot " << snap.rev << " shows neither the job nor its outcome";
    }
  }
}

TEST(FinishTask, AFailedDiscardIsOnlyLogged) {
  testing::LogCapture logs;
  auto t = testing::make_test_launcher();
  auto config = testing::sample_config("1.1.0", 6);
  fs::create_directories(t->dirs().staging / "1.1.0_6");
  // Another holder of the install lock keeps the paused download where it is.
  auto held = core::acquire_install_lock(t->dirs().root);
  // held must stay in scope until finish_task has returned, because letting go of the lock would
  // allow the discard to succeed.
  ASSERT_TRUE(held.has_value());
  ASSERT_TRUE(start_task(**t, TaskKind::update, "1.1.0").has_value());
  t->launcher->with_lock([](LauncherState& s) { s.task->discard = true; });
  finish_task(**t, TaskKind::update, core::fail(core::cancelled_error()), config);
  EXPECT_TRUE(fs::exists(t->dirs().staging / "1.1.0_6"));
  EXPECT_TRUE(logs.contains("WARN", "tamberol_launcher::launcher",
                            "could not discard the paused download: Another Tamberol launcher is updating the game "
                            "right now. (busy)"));
  // The user asked for a cancel and got one, so the leftover folder is reported in the log but not
  // shown as a job error.
  EXPECT_FALSE(t->state().error.has_value());
}

TEST(Jobs, AnExceptionInTheJobStillEndsItExactlyOnce) {
  auto t = testing::make_test_launcher();
  ASSERT_TRUE(start_task(**t, TaskKind::repair, "1.0.0").has_value());
  // run_job is called directly on the test thread, so the job has ended when it returns. The
  // exception becomes an "internal" error whose details are the job kind, "job failed:" and the
  // exception's text.
  run_job(**t, TaskKind::repair, nullptr, []() -> core::InstallOutcome { throw std::runtime_error("disk vanished"); });
  const auto s = t->state();
  EXPECT_FALSE(s.task.has_value());
  ASSERT_TRUE(s.error.has_value());
  EXPECT_EQ(s.error->action, "repair");
  EXPECT_EQ(s.error->code, "internal");
  EXPECT_EQ(s.error->details, "repair job failed: disk vanished");
  // The slot is free for the next job.
  EXPECT_TRUE(start_task(**t, TaskKind::install, "1.1.0").has_value());
}

// After stop the launcher refuses new threads, so the job body never gets to run and cannot end
// the job itself. spawn_install_job has to empty the slot in its place, and without recording an
// error.
TEST(Jobs, AJobTheLauncherCanNoLongerStartEndsAsCancelled) {
  auto t = testing::make_test_launcher();
  auto started = start_task(**t, TaskKind::install, "1.1.0");
  ASSERT_TRUE(started.has_value());
  t->launcher->stop();
  spawn_install_job(t->launcher, TaskKind::install, "live", testing::sample_config(), started->first, started->second);
  EXPECT_FALSE(t->state().task.has_value());
  EXPECT_FALSE(t->state().error.has_value());
}

// A second call must neither show the window again nor wake the status loop again. The snapshot
// loop is not woken at all.
TEST(MarkUiReady, ShowsTheWindowAndWakesTheStatusLoopOnce) {
  auto t = testing::make_test_launcher();
  mark_ui_ready(**t);
  mark_ui_ready(**t);
  EXPECT_EQ(t->shell->shows(), 1);
  EXPECT_TRUE(t->state().ui_shown);
  EXPECT_TRUE(pending(t->launcher->status_notify));
  EXPECT_FALSE(pending(t->launcher->status_notify));
  EXPECT_FALSE(pending(t->launcher->snapshot_notify));
}

// 150 is capped to 100, and the off state is sent with 0 whatever percentage came in. A call the
// shell fails is logged at debug level and dropped, and without a window nothing reaches the
// shell, so just two calls are recorded.
TEST(TaskbarProgress, CapsThePercentageAndNeedsTheWindow) {
  testing::LogCapture logs;
  core::log::set_level("tamberol_launcher::shell", spdlog::level::debug);
  auto t = testing::make_test_launcher();
  set_taskbar_progress(**t, TaskbarState::normal, 150);
  set_taskbar_progress(**t, TaskbarState::off, 40);
  t->shell->fail_taskbar("no dock");
  set_taskbar_progress(**t, TaskbarState::normal, 5);
  t->shell->fail_taskbar(std::nullopt);
  t->shell->set_window(std::nullopt);
  set_taskbar_progress(**t, TaskbarState::normal, 5);
  EXPECT_EQ(t->shell->taskbar(),
            (std::vector<FakeShell::Taskbar>{{TaskbarState::normal, 100}, {TaskbarState::off, 0}}));
  EXPECT_TRUE(logs.contains("DEBUG", "tamberol_launcher::shell", "taskbar progress: no dock"));
  // The level belongs to the logger and not to this test, so it is put back for the tests that
  // follow in the same process.
  core::log::set_level("tamberol_launcher::shell", spdlog::level::info);
}

TEST(TaskThreads, ReapsFinishedThreadsAndRefusesSpawnsAfterStop) {
  TaskThreads threads;
  std::atomic<int> ran{0};
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(threads.spawn("short", [&](std::stop_token) { ++ran; }));
  }
  // Waits until a stop is asked for.
  ASSERT_TRUE(threads.spawn("long", [&](std::stop_token st) {
    while (!st.stop_requested()) std::this_thread::sleep_for(1ms);
    ++ran;
  }));
  while (ran.load() < 5) std::this_thread::yield();
  // Finished threads are cleared away when a new one is spawned, so this empty thread exists only
  // to trigger that.
  ASSERT_TRUE(threads.spawn("reaper", [](std::stop_token) {}));
  // Two of the three are "long" and "reaper". The third leaves room for a short thread that has
  // counted itself but not quite ended.
  EXPECT_LE(threads.size(), 3u);
  threads.stop();
  // Five short threads plus "long", which adds its count only after seeing the stop request.
  // Reading 6 here means stop waited for it to end.
  EXPECT_EQ(ran.load(), 6);
  EXPECT_EQ(threads.size(), 0u);
  EXPECT_FALSE(threads.spawn("late", [&](std::stop_token) { ++ran; }));
  threads.stop();
  EXPECT_EQ(ran.load(), 6);
}

// An exception leaving a std::thread function would terminate the whole process, so TaskThreads
// has to catch it and log it under the thread's name. stop joins both threads, which makes the
// checks after it free of races.
TEST(TaskThreads, AnEscapingExceptionEndsOnlyItsThread) {
  testing::LogCapture logs;
  TaskThreads threads;
  std::atomic<bool> after{false};
  ASSERT_TRUE(threads.spawn("thrower", [](std::stop_token) { throw std::runtime_error("boom"); }));
  ASSERT_TRUE(threads.spawn("after", [&](std::stop_token) { after = true; }));
  threads.stop();
  EXPECT_TRUE(after.load());
  EXPECT_TRUE(logs.contains("ERROR", "tamberol_launcher::launcher", "thread thrower ended with an unexpected fault: boom"));
}

// Two launchers share one data folder. What the first saves reaches the second only through
// reload_shared_files, which returns true and wakes the snapshot loop when something changed, and
// does neither when called again with nothing new.
TEST(Launcher, TakesInWhatAnotherLauncherOnTheDataFolderSaved) {
  auto a = testing::make_test_launcher();
  testing::TestLauncherOptions same_folder;
  same_folder.root = a->root;
  auto b = testing::make_test_launcher(same_folder);
  testing::record_installed(**a, "live", "1.1.0", 6);
  const core::accounts::Account ada{"acc-1", "Ada", 5, std::nullopt, core::credentials::SessionStorage::keychain};
  ASSERT_TRUE(a->launcher->engine()->account_store->save_account(ada).has_value());
  pending(b->launcher->snapshot_notify);

  EXPECT_TRUE(reload_shared_files(**b));
  EXPECT_TRUE(pending(b->launcher->snapshot_notify));
  const LauncherSnapshot snap = build_snapshot(**b);
  ASSERT_TRUE(snap.game.installed.has_value());
  EXPECT_EQ(snap.game.installed->version, "1.1.0");
  EXPECT_EQ(snap.auth.selected, "acc-1");
  ASSERT_EQ(snap.auth.accounts.size(), 1u);
  EXPECT_FALSE(reload_shared_files(**b));
  EXPECT_FALSE(pending(b->launcher->snapshot_notify));
}

// Work beyond the workers waits its turn, work beyond the waiting places is refused at once, and a stop ends
// the running work through its token and drops the waiting work unrun.
TEST(WorkerPool, RunsInTurnRefusesWhenFullAndDropsWaitingWorkOnStop) {
  WorkerPool pool("test-pool", {.workers = 1, .waiting = 1});
  // The test waits for this flag before queuing more, so the first work is on the worker and the
  // single waiting place is free again.
  std::atomic<bool> running{false};
  std::atomic<bool> stopped_through_token{false};
  ASSERT_EQ(pool.try_run([&](std::stop_token st) {
    running = true;
    while (!st.stop_requested()) std::this_thread::sleep_for(1ms);
    stopped_through_token = true;
  }), WorkerPool::Taken::yes);
  while (!running.load()) std::this_thread::sleep_for(1ms);
  // What the waiting work holds goes with it when it is dropped.
  auto held = std::make_shared<int>(0);
  // The work takes over the only strong reference, so the weak pointer expires exactly when the
  // pool destroys the dropped work. That must happen by the time stop returns, not when the pool
  // itself is destroyed.
  std::weak_ptr<int> watch = held;
  std::atomic<bool> waiting_ran{false};
  ASSERT_EQ(pool.try_run([&, held = std::move(held)](std::stop_token) { waiting_ran = true; }), WorkerPool::Taken::yes);
  EXPECT_EQ(pool.try_run([](std::stop_token) {}), WorkerPool::Taken::full);

  pool.stop();
  EXPECT_TRUE(stopped_through_token.load());
  EXPECT_FALSE(waiting_ran.load());
  EXPECT_TRUE(watch.expired());
  // After stop the refusal is "stopped" and no longer "full", so a caller can tell a closed pool
  // from a busy one.
  EXPECT_EQ(pool.try_run([](std::stop_token) {}), WorkerPool::Taken::stopped);
  pool.stop();
}

TEST(WorkerPool, AnEscapingExceptionIsLoggedAndTheWorkerGoesOn) {
  testing::LogCapture logs;
  WorkerPool pool("thrower-pool", {.workers = 1, .waiting = 1});
  std::atomic<bool> after{false};
  // The next call may find this work still in the one waiting place and get "full", so it is
  // repeated until the worker has picked the thrower up.
  ASSERT_EQ(pool.try_run([](std::stop_token) { throw std::runtime_error("boom"); }), WorkerPool::Taken::yes);
  while (pool.try_run([&](std::stop_token) { after = true; }) != WorkerPool::Taken::yes) std::this_thread::sleep_for(1ms);
  while (!after.load()) std::this_thread::sleep_for(1ms);
  // One worker takes the work in order, so once the second has run, the fault of the first is
  // already logged and no stop is needed before looking.
  EXPECT_TRUE(logs.contains("ERROR", "tamberol_launcher::launcher", "thread thrower-pool ended with an unexpected fault: boom"));
}

// A thread that joins itself can never finish, so stop has to leave out the calling thread while
// still waiting for the others. other_ended being set once stop has returned on "stopper" shows
// that it did wait for them.
TEST(Launcher, StopFromOneOfItsOwnThreadsDoesNotWaitForItself) {
  auto t = testing::make_test_launcher();
  std::atomic<bool> stopped{false};
  std::atomic<bool> other_ended{false};
  ASSERT_TRUE(t->launcher->spawn("other", [&](std::stop_token st) {
    while (!st.stop_requested()) std::this_thread::sleep_for(1ms);
    other_ended = true;
  }));
  ASSERT_TRUE(t->launcher->spawn("stopper", [&, l = t->launcher](std::stop_token) {
    l->stop();
    stopped = true;
  }));
  while (!stopped.load()) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(other_ended.load());
  EXPECT_TRUE(t->launcher->stopping());
  EXPECT_FALSE(t->launcher->spawn("late", [](std::stop_token) {}));
}

// The token handed out by start_task is tied to the one the launcher keeps, so stop reaches the
// job through it even though no thread was started here.
TEST(Launcher, StopCancelsTheRunningJob) {
  auto t = testing::make_test_launcher();
  auto started = start_task(**t, TaskKind::install, "1.1.0");
  ASSERT_TRUE(started.has_value());
  t->launcher->stop();
  EXPECT_TRUE(started->second.is_cancelled());
}

}  // namespace
}  // namespace tamberol::launcher
