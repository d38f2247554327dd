/*
 * Checks how a finished game, a launch attempt, tray items, a close request and a monitor's size
 * turn into launcher state and window actions. The tests call the launch flow directly on a test
 * launcher whose shell counts shows and exits, then read the state back or poll a notification.
 * Table rows that need a launcher build a new one, so an error, a job or a notification from one
 * row cannot reach the next. The window fitting at the end is a plain calculation without a
 * launcher.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "app/launcher/errors.h"
#include "app/launcher/launch_flow.h"
#include "app/launcher/window_events.h"
#include "app/launcher/window_fit.h"
#include "app/tests/support/test_launcher.h"

namespace tamberol::launcher {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A zero timeout turns the wait into a poll: it reports a notification that is already there and
// does not block for a later one.
bool pending(core::runtime::Notify& n) { return n.wait_for(0ms, {}) == core::runtime::Notify::WaitResult::notified; }

// An absent code stands for a game ended by a signal. The record's values are fixed, so a test
// varies just the code, the duration and the log.
core::GameExit game_exit(std::optional<int32_t> code, int64_t ms, fs::path log = {}) {
  core::GameExit e;
  e.record.id = "0d9c7a52-1111-4222-8333-444455556666";
  e.record.channel = "live";
  e.record.version = "1.0.0";
  e.log_path = std::move(log);
  e.exit_code = code;
  e.duration_ms = ms;
  return e;
}

// The limit is exclusive: 14999 ms with code 1 is a crash, 15000 ms is not. A signal counts as a
// bad end, and a negative duration, as after a clock change, still falls under the limit.
// 0xC0000005 is printed as the signed value -1073741819.
TEST(GameExit, CountsAsCrashedOnlyWhenItEndsBadlyWithin15Seconds) {
  const struct {
    std::optional<int32_t> code;
    int64_t ms;
    const char* details;  // none: nothing recorded
  } cases[] = {
      {1, 14'999, "Exited with code 1 after 14999 ms.\n"},
      {1, 15'000, nullptr},
      {0, 100, nullptr},
      {std::nullopt, 100, "Exited with a signal after 100 ms.\n"},
      {static_cast<int32_t>(0xC0000005u), 10, "Exited with code -1073741819 after 10 ms.\n"},
      {1, -5, "Exited with code 1 after -5 ms.\n"},
      {std::nullopt, 60'000, nullptr},
  };
  for (const auto& c : cases) {
    auto t = testing::make_test_launcher();
    // The log does not exist, so the details must consist of the exit sentence alone.
    on_game_exit(t->launcher, game_exit(c.code, c.ms, t->dir / "missing.log"));
    // The notification is expected in the rows without an error too, not just when a crash is
    // recorded.
    EXPECT_TRUE(pending(t->launcher->snapshot_notify));
    const auto s = t->state();
    if (!c.details) {
      EXPECT_FALSE(s.error.has_value()) << c.ms;
      continue;
    }
    ASSERT_TRUE(s.error.has_value()) << c.details;
    EXPECT_EQ(s.error->code, "game_crashed");
    EXPECT_EQ(s.error->message, "The game closed unexpectedly.");
    EXPECT_EQ(s.error->kind, core::ErrorKind::internal);
    EXPECT_FALSE(s.error->retryable);
    EXPECT_EQ(s.error->action, "game");
    EXPECT_EQ(s.error->details, c.details);
  }
}

TEST(GameExit, DetailsEndWithTheLastBytesOfTheGameLog) {
  testing::TempDir dir;
  std::string big;
  // The loop may overshoot by part of a line; the resize below cuts the text to exactly 10000
  // bytes.
  for (int i = 0; big.size() < 10'000; ++i) big += fmt::format("line {}\n", i);
  big.resize(10'000);
  testing::write_text(dir / "big.log", big);
  testing::write_text(dir / "small.log", std::string(100, 's'));
  // "é" is two bytes: the tail starts on its second byte.
  testing::write_text(dir / "split.log", "\xc3\xa9" + std::string(4095, 'x'));

  // The tail is at most 4096 bytes, so here it starts at offset 5904, wherever that falls within a
  // line.
  EXPECT_EQ(read_log_tail(dir / "big.log"), big.substr(10'000 - 4096));
  EXPECT_EQ(read_log_tail(dir / "small.log"), std::string(100, 's'));
  EXPECT_EQ(read_log_tail(dir / "missing.log"), "");
  // The file has 2 + 4095 = 4097 bytes, so the cut leaves a lone continuation byte in front. It
  // comes back as U+FFFD, three bytes in UTF-8, which keeps the details valid text.
  EXPECT_EQ(read_log_tail(dir / "split.log"), "\xef\xbf\xbd" + std::string(4095, 'x'));

  auto t = testing::make_test_launcher();
  on_game_exit(t->launcher, game_exit(3, 200, dir / "small.log"));
  EXPECT_EQ(t->state().error->details, "Exited with code 3 after 200 ms.\n" + std::string(100, 's'));
}

TEST(GameExit, AGameThatEndsAfterTheLauncherCausesNothing) {
  std::weak_ptr<Launcher> gone;
  {
    auto t = testing::make_test_launcher();
    gone = t->launcher;
  }
  // Proves that nothing else keeps the launcher alive; otherwise the call below would run against
  // a living one.
  EXPECT_TRUE(gone.expired());
  on_game_exit(gone, game_exit(1, 10));
}

// The rows fix the order of the checks: launcher version, running repair, required update, then
// the play gate.
TEST(LaunchGame, ChecksBeforeThePlayGate) {
  auto required = testing::sample_config("1.1.0", 6);
  required->release->required = true;
  auto too_new = std::make_shared<core::RemoteConfig>(*required);
  // This configuration still requires release 6 while 5 is installed, so two refusals apply at
  // once and the one about the launcher must win.
  too_new->min_launcher_version = core::parse_semver("1.0.0").value();
  const core::Error update_required{core::ErrorKind::unavailable, "update_required", "Update the game to play.", "",
                                    false};
  const core::Error repair_busy{core::ErrorKind::busy, "busy", "Wait for the repair to finish.", "", false};

  const struct {
    const char* name;
    std::shared_ptr<const core::RemoteConfig> config;
    uint64_t installed_seq;  // 0: nothing installed
    std::optional<TaskKind> job;
    std::string code;
  } cases[] = {
      {"launcher too old", too_new, 5, std::nullopt, "launcher_update_required"},
      {"repair running", nullptr, 5, TaskKind::repair, "busy"},
      {"required update missing", required, 5, std::nullopt, "update_required"},
      // From here on the play gate decides (the stored manifest of these test builds is missing).
      {"required release, nothing installed", required, 0, std::nullopt, "not_installed"},
      {"required release installed", required, 6, std::nullopt, "build_damaged"},
      {"download of an update running", required, 6, TaskKind::update, "build_damaged"},
      {"no configuration", nullptr, 5, std::nullopt, "build_damaged"},
  };
  for (const auto& c : cases) {
    testing::TestLauncherOptions options;
    options.config = c.config;
    auto t = testing::make_test_launcher(options);
    // The version is 1.0.0 in all rows, even where sequence 6 is recorded against release 1.1.0.
    // That row still passes the update check, so the sequence number decides, not the version
    // text.
    if (c.installed_seq) testing::record_installed(**t, "live", "1.0.0", c.installed_seq);
    if (c.job) {
      // The job has to be started before the launch is tried. A repair blocks the launch as busy,
      // while an update lets it through to the play gate.
      ASSERT_TRUE(start_task(**t, *c.job, "1.0.0").has_value());
    }
    auto started = launch_game(t->launcher);
    ASSERT_FALSE(started.has_value()) << c.name;
    EXPECT_EQ(started.error().code, c.code) << c.name;
    // These three errors are compared whole, with message and kind; the play gate's errors just by
    // their code.
    const std::map<std::string, core::Error> exact{{"update_required", update_required},
                                                   {"busy", repair_busy},
                                                   {"launcher_update_required", launcher_update_required_error()}};
    if (auto it = exact.find(c.code); it != exact.end()) {
      EXPECT_EQ(started.error(), it->second) << c.name;
    }
    EXPECT_FALSE(t->state().error.has_value()) << "launch_game records nothing";
  }
}

TEST(PlayFromTray, RecordsAFailedLaunchAndShowsTheWindow) {
  auto t = testing::make_test_launcher();
  t->shell->set_window(WindowFacts{false, false, false, false});
  on_tray_menu_item(t->launcher, "play");
  // The wait comes before the state is read, so the error must already be recorded when the window
  // is shown.
  ASSERT_TRUE(t->shell->await_shows(1));
  const auto s = t->state();
  ASSERT_TRUE(s.error.has_value());
  EXPECT_EQ(s.error->action, "launch");
  EXPECT_EQ(s.error->code, "not_installed");
}

// With nothing running the window may close, tray or not. A job or a game keeps the launcher
// going: hidden if a tray icon can bring it back, minimized if there is none.
TEST(WindowEvents, CloseGoesToTheTrayWhileSomethingRuns) {
  const struct {
    bool job, game, tray;
    CloseChoice choice;
  } cases[] = {
      {false, false, true, CloseChoice::allow},    {false, false, false, CloseChoice::allow},
      {true, false, true, CloseChoice::hide},      {true, false, false, CloseChoice::minimize},
      {false, true, true, CloseChoice::hide},      {false, true, false, CloseChoice::minimize},
  };
  for (const auto& c : cases) {
    auto t = testing::make_test_launcher();
    if (c.job) {
      ASSERT_TRUE(start_task(**t, TaskKind::install, "1.1.0").has_value());
    }
    core::InstanceRecord game;
    game.id = "g";
    // A record with just an id is enough to count as a running game.
    if (c.game) t->launcher->engine()->instance_registry->add_attached(game);
    if (c.tray) t->launcher->set_tray(std::make_shared<TrayHandle>());
    EXPECT_EQ(on_close_requested(**t), c.choice) << c.job << c.game << c.tray;
  }
}

TEST(WindowEvents, FocusTrayItemsAndSecondStart) {
  auto t = testing::make_test_launcher();
  on_focus_changed(**t, false);
  // Losing the focus must not ask for a status fetch; gaining it, below, must.
  EXPECT_FALSE(pending(t->launcher->status_notify));
  on_focus_changed(**t, true);
  EXPECT_TRUE(pending(t->launcher->status_notify));

  on_tray_menu_item(t->launcher, "open");
  on_second_instance(**t);
  on_tray_menu_item(t->launcher, "settings");
  // Three calls were made above, but just two of them count as showing the window.
  EXPECT_EQ(t->shell->shows(), 2);
  EXPECT_TRUE(t->shell->exits().empty());
  // Quitting goes through with code 0 even while a job holds the slot, unlike a close request,
  // which would keep the launcher running.
  ASSERT_TRUE(start_task(**t, TaskKind::install, "1.1.0").has_value());
  on_tray_menu_item(t->launcher, "quit");
  EXPECT_EQ(t->shell->exits(), std::vector<int>{0});
}

// The minimum is 960 x 720 times the scale, truncated and capped at the work area: 1.33 gives 1276
// x 957, while 1.5 would give 1440 x 1080 and is capped at 1280 x 680. A window that sticks out is
// shrunk to the area if needed and centred: (1920 - 1200) / 2 = 360 from the area's left edge.
TEST(WindowFit, FitsTheHiddenWindowToItsMonitor) {
  const struct {
    const char* name;
    WorkArea area;
    WindowSize outer;
    WindowPosition at;
    bool maximized;
    // Minimum size, then new size, then new position; an empty one means that the window keeps
    // what it has. No fit at all means that the window is not touched.
    std::optional<WindowFit> fit;
  } cases[] = {
      {"scale 1.33", {0, 0, 1920, 1040, 1.33}, {1200, 800}, {360, 120}, false, WindowFit{{1276, 957}, {}, {}}},
      {"scale 1.5 on a small work area", {0, 0, 1280, 680, 1.5}, {1200, 600}, {0, 0}, false,
       WindowFit{{1280, 680}, {}, {}}},
      {"larger and off to the left", {0, 0, 1280, 680, 1.0}, {1500, 1000}, {-50, 20}, false,
       WindowFit{{960, 680}, WindowSize{1280, 680}, WindowPosition{0, 0}}},
      {"inside keeps its size and place", {0, 0, 1280, 680, 1.0}, {960, 680}, {100, 0}, false,
       WindowFit{{960, 680}, {}, {}}},
      {"sticking out at the bottom right is centred", {100, 50, 1920, 1040, 1.0}, {1200, 800}, {900, 400}, false,
       WindowFit{{960, 720}, {}, WindowPosition{100 + 360, 50 + 120}}},
      {"odd leftover truncates", {0, 0, 1281, 681, 1.0}, {1200, 800}, {-1, 0}, false,
       WindowFit{{960, 681}, WindowSize{1200, 681}, WindowPosition{40, 0}}},
      {"maximized is left alone", {0, 0, 1280, 680, 2.0}, {1280, 680}, {0, 0}, true, std::nullopt},
      {"undefined scale gives no minimum", {0, 0, 1280, 680, std::nan("")}, {800, 600}, {0, 0}, false,
       WindowFit{{0, 0}, {}, {}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fit_window(c.area, c.outer, c.at, c.maximized), c.fit) << c.name;
  }
}

}  // namespace
}  // namespace tamberol::launcher
