/*
 * Runs the launcher's commands by name through the dispatcher, against a test launcher with its
 * own data folder, clock and shell, and checks the answer, the state left behind and whether a new
 * snapshot was announced. Answers are compared as text: answer_of formats the real one, and
 * error_answer formats the expected error the same way. Notifications are read with pending, which
 * also clears them, so a test empties them before the step it looks at. A job that a command
 * starts goes on in the background after the answer, and await_idle waits for its end.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>

#include "app/commands/command_errors.h"
#include "app/commands/dispatch.h"
#include "app/launcher/errors.h"
#include "app/launcher/launcher.h"
#include "app/tests/support/call.h"
#include "app/tests/support/fake_self_update.h"
#include "app/tests/support/test_launcher.h"
#include "core/engine/install_lock.h"
#include "core/fsutil/files.h"
#include "core/fsutil/shared_file.h"
#include "core/install/staging_marker.h"
#include "core/remote/cached_config.h"
#include "core/tests/support/await.h"
#include "core/tests/support/lock_holder.h"
#include "core/tests/support/log_capture.h"

namespace tamberol::launcher {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::call;
using testing::describe;
using testing::failure_answer;
using testing::FakeSelfUpdate;

const std::string kOk = "ok null";

// Polls without waiting and uses up the notification. Calls that ignore the result are there to
// drop what the set-up raised, so that a later true can only come from the step under test.
bool pending(core::runtime::Notify& n) { return n.wait_for(0ms, {}) == core::runtime::Notify::WaitResult::notified; }

// A name the dispatcher does not know gives no answer at all, shown here as "not taken". That
// keeps it apart from a refusal, which is an answer from a known command whose arguments were
// unusable or which could not be run.
std::string answer_of(testing::TestLauncher& t, std::string_view name, std::string_view args = "{}") {
  auto a = call(t.launcher, name, args);
  return a ? describe(*a) : "not taken";
}

// Goes through the same formatting as a real answer, so a test names the error it expects without
// spelling out how errors are written.
std::string error_answer(const core::Error& e) { return describe(failure_answer(e)); }

// Gives the launcher a configuration from the start. One made without it has none in force, which
// install answers with the offline error.
std::unique_ptr<testing::TestLauncher> launcher_with(std::shared_ptr<const core::RemoteConfig> config) {
  testing::TestLauncherOptions options;
  options.config = std::move(config);
  return testing::make_test_launcher(options);
}

// Waits until a job the dispatcher started has ended (the test server is not there: it fails fast).
void await_idle(testing::TestLauncher& t) {
  // ASSERT_TRUE returns from this helper only: after a timeout the test is marked failed but its
  // remaining lines still run.
  ASSERT_TRUE(testing::await_true([&] { return !t.state().task.has_value(); }, 30s));
}

TEST(Dispatch, TakesExactlyTheFifteenNames) {
  auto t = testing::make_test_launcher();
  for (const char* name : {"login", "repair", "launch", "refresh", "install", "snapshot", "ui_ready", "cancel_task",
                           "set_channel", "open_folder", "dismiss_error", "open_external", "select_account",
                           "remove_account", "launcher_update_install"}) {
    // Any answer passes, a refusal or an error too: login is refused here for its missing input,
    // which still shows that its name is known.
    EXPECT_NE(answer_of(*t, name), "not taken") << name;
  }
  // Names must match exactly: a capital letter, a trailing space or a line break is not forgiven,
  // and the empty name is no command either.
  for (const char* name : {"Install", "install ", "snapshot\n", "window:close", "", "uiReady", "plugin:updater|check"}) {
    EXPECT_EQ(answer_of(*t, name), "not taken") << name;
  }
}

// A refusal has its own kind, apart from the errors a command answers once it runs. Null for a
// required key reads as missing, as with remove_account and {"id":null}, while the optional id of
// select_account may be null.
TEST(Dispatch, RefusesMissingMistypedAndRepeatedArguments) {
  auto t = testing::make_test_launcher();
  const struct {
    const char* command;
    const char* args;
    const char* refusal;  // the start of the refusal text
  } cases[] = {
      {"login", "{}", "command login missing required key input"},
      {"login", R"({"input":{"username":"a"}})", "invalid args `input` for command `login`: missing field `password`"},
      {"login", R"({"input":{"username":1,"password":"p"}})", "invalid args `input` for command `login`: invalid type"},
      {"login", R"({"input":{"username":"a","password":"secret-pw","password":"secret-pw"}})",
       "invalid args `input` for command `login`: duplicate"},
      {"login", R"({"input":{"username":"a","password":"p"},"input":{"username":"a","password":"p"}})",
       "invalid args `input` for command `login`: duplicate key `input`"},
      {"login", R"({"input":{"username":"a","password":"secret-pw","otp":5}})",
       "invalid args `input` for command `login`: invalid type"},
      {"login", R"({"input":"alice"})", "invalid args `input` for command `login`:"},
      {"cancel_task", R"({"discard":"yes"})", "invalid args `discard` for command `cancel_task`: invalid type"},
      {"cancel_task", "[]", "invalid args for command `cancel_task`: expected an object"},
      {"cancel_task", "{", "invalid args for command `cancel_task`:"},
      {"set_channel", "{}", "command set_channel missing required key channel"},
      {"set_channel", R"({"channel":5})", "invalid args `channel` for command `set_channel`: invalid type"},
      {"set_channel", R"({"channel":"live","channel":"beta"})", "invalid args `channel` for command `set_channel`: duplicate"},
      {"open_folder", "{}", "command open_folder missing required key target"},
      {"open_folder", R"({"target":"downloads"})",
       "invalid args `target` for command `open_folder`: expected one of `install`, `logs`, `data`"},
      {"open_folder", R"({"target":1})", "invalid args `target` for command `open_folder`: expected one of"},
      {"dismiss_error", "{}", "command dismiss_error missing required key id"},
      {"dismiss_error", R"({"id":-1})", "invalid args `id` for command `dismiss_error`:"},
      {"dismiss_error", R"({"id":1.5})", "invalid args `id` for command `dismiss_error`:"},
      {"dismiss_error", R"({"id":"1"})", "invalid args `id` for command `dismiss_error`: invalid type"},
      {"open_external", "{}", "command open_external missing required key url"},
      {"open_external", R"({"url":["https://a.example/"]})", "invalid args `url` for command `open_external`:"},
      {"select_account", R"({"id":5})", "invalid args `id` for command `select_account`: invalid type"},
      {"remove_account", "{}", "command remove_account missing required key id"},
      {"remove_account", R"({"id":null})", "command remove_account missing required key id"},
  };
  for (const auto& c : cases) {
    auto a = call(t->launcher, c.command, c.args);
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(a->kind, Answer::Kind::refused) << c.command << " " << c.args << ": " << describe(*a);
    EXPECT_TRUE(a->refusal.starts_with(c.refusal)) << c.command << " " << c.args << ": " << a->refusal;
    // Some rows carry secret-pw next to a repeated password or a mistyped otp. A refusal that
    // quoted its input would put the password into a text that can be shown or logged.
    EXPECT_EQ(a->refusal.find("secret-pw"), std::string::npos) << a->refusal;
  }
  // Absent and null optional arguments, and unknown members of the sign-in form, are fine.
  EXPECT_EQ(answer_of(*t, "cancel_task", R"({"discard":null})"), kOk);
  // Empty text counts as no arguments, unlike "{" and "[]" in the table, which are refused.
  EXPECT_EQ(answer_of(*t, "cancel_task", ""), kOk);
  EXPECT_EQ(answer_of(*t, "select_account", R"({"id":null})"), kOk);
  // The sign-in error is the proof that the form was accepted: it comes from the command itself,
  // after the arguments have been read.
  EXPECT_EQ(answer_of(*t, "login", R"({"input":{"username":"a","password":"p","remember":true,"otp":null}})"),
            error_answer(auth_disabled_error()));
}

TEST(InstallCommand, RefusesInThePartsOrder) {
  auto config = testing::sample_config("1.1.0", 6);
  auto too_new = std::make_shared<core::RemoteConfig>(*config);
  // 0.3.0 is newer than the launcher under test, which is what makes this configuration ask for a
  // launcher update.
  too_new->min_launcher_version = core::parse_semver("0.3.0").value();
  auto no_release = std::make_shared<core::RemoteConfig>(*too_new);
  // This is a copy of too_new, so the minimum version has to go along with the release; otherwise
  // two reasons to refuse would apply and the case would not single out the missing release.
  no_release->release.reset();
  no_release->min_launcher_version.reset();
  auto other_platform = std::make_shared<core::RemoteConfig>(*config);
  // The build itself is taken over unchanged under a foreign platform name, so the only thing
  // wrong is that this machine's platform is not listed. That gives the same answer as having no
  // release.
  other_platform->release->platforms = {{"amiga-m68k", config->release->platforms.begin()->second}};

  {
    auto t = testing::make_test_launcher();
    // This launcher has no configuration either, so two refusals apply at once and the answer
    // shows which check runs first. The next block, without the job, gets the other one.
    ASSERT_TRUE(start_task(**t, TaskKind::repair, "1.0.0").has_value());
    EXPECT_EQ(answer_of(*t, "install"), error_answer(download_busy_error())) << "the job check comes first";
  }
  {
    auto t = testing::make_test_launcher();
    EXPECT_EQ(answer_of(*t, "install"), error_answer(core::offline_error("no configuration available")));
  }
  EXPECT_EQ(answer_of(*launcher_with(too_new), "install"), error_answer(launcher_update_required_error()));
  EXPECT_EQ(answer_of(*launcher_with(no_release), "install"), error_answer(core::no_build_error()));
  EXPECT_EQ(answer_of(*launcher_with(other_platform), "install"), error_answer(core::no_build_error()));
}

TEST(InstallCommand, ChoosesInstallUpdateOrNothingFromTheInstalledFolder) {
  // The sequence number decides, not the version text. The installed build is recorded as 1.0.0 in
  // each case that has one and the release is 1.1.0 with seq 6: an installed seq 7 starts nothing
  // although 1.1.0 looks newer, and seq 5 starts an update. An update also needs the old build's
  // folder on disk, else it becomes a full install.
  const struct {
    const char* name;
    uint64_t installed_seq;  // 0: nothing installed
    std::function<void(testing::TestLauncher&, const core::BuildRecord&)> arrange;
    std::optional<TaskKind> kind;  // none: nothing starts
  } cases[] = {
      {"nothing installed", 0, nullptr, TaskKind::install},
      {"same seq", 6, nullptr, std::nullopt},
      {"higher seq", 7, nullptr, std::nullopt},
      {"lower seq", 5, nullptr, TaskKind::update},
      {"lower seq, folder deleted", 5,
       [](testing::TestLauncher& t, const core::BuildRecord& r) { fs::remove_all(t.dirs().builds / r.dir); },
       TaskKind::install},
      {"lower seq, a file in place of the folder", 5,
       [](testing::TestLauncher& t, const core::BuildRecord& r) {
         // The path still exists after this, so a check for mere existence would take the file for
         // the old build and choose an update.
         fs::remove_all(t.dirs().builds / r.dir);
         testing::write_text(t.dirs().builds / r.dir, "x");
       },
       TaskKind::install},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::LogCapture logs;
    auto t = launcher_with(testing::sample_config("1.1.0", 6));
    if (c.installed_seq) {
      auto record = testing::record_installed(**t, "live", "1.0.0", c.installed_seq);
      if (c.arrange) c.arrange(*t, record);
    }
    // Recording the installed build may have raised a notification; cleared here, or the check
    // that nothing was announced could fail for the wrong reason.
    pending(t->launcher->snapshot_notify);
    EXPECT_EQ(answer_of(*t, "install"), kOk);
    // One copy, taken right after the answer: the job must already be in the state by then, and it
    // can change or end in the background while the checks below run.
    const auto s = t->state();
    if (!c.kind) {
      EXPECT_FALSE(s.task.has_value());
      EXPECT_FALSE(pending(t->launcher->snapshot_notify));
      // With nothing to install the command answers ok and leaves no trace: no job, no snapshot
      // and no log line.
      EXPECT_TRUE(logs.lines_of("tamberol_launcher::launcher").empty());
      continue;
    }
    ASSERT_TRUE(s.task.has_value());
    EXPECT_EQ(s.task->kind, *c.kind);
    EXPECT_EQ(s.task->version, "1.1.0");
    // Nothing serves the release here; the pause ends the job's retries at once.
    EXPECT_EQ(answer_of(*t, "cancel_task"), kOk);
    // The job has to leave the state before this launcher and its log capture go out of scope at
    // the end of the case.
    await_idle(*t);
  }
}

TEST(RepairCommand, NeedsAnInstalledBuildButNoConfiguration) {
  {
    auto t = testing::make_test_launcher();
    EXPECT_EQ(answer_of(*t, "repair"), error_answer(not_installed_error()));
    // Still nothing is installed here, so the busy answer that follows shows that repair, like
    // install, looks for a running job first.
    ASSERT_TRUE(start_task(**t, TaskKind::install, "1.1.0").has_value());
    EXPECT_EQ(answer_of(*t, "repair"), error_answer(download_busy_error()));
  }
  testing::LogCapture logs;
  auto t = testing::make_test_launcher();
  // Only the record is made, without the folder. The record alone is enough for a repair to start,
  // as the ok below shows.
  testing::record_installed(**t, "live", "1.0.0", 5, /*make_folder=*/false);
  EXPECT_EQ(answer_of(*t, "repair"), kOk);
  await_idle(*t);
  EXPECT_TRUE(logs.contains("INFO", "tamberol_launcher::launcher", "repair started"));
  // The repair could not read its stored manifest: recorded for the page under its own action.
  ASSERT_TRUE(t->state().error.has_value());
  // The command had already answered ok when the job failed, so the failure can reach the page
  // only through the error in the state.
  EXPECT_EQ(t->state().error->action, "repair");
}

TEST(CancelTask, PausesThenDiscardsAndNeverTakesADiscardBack) {
  auto t = testing::make_test_launcher();
  auto job = start_task(**t, TaskKind::install, "1.1.0");
  ASSERT_TRUE(job.has_value());
  // The steps act on one job, one after the other. The first pauses it, the second turns the pause
  // into a discard, and the third asks for a plain pause again but finds discard still true: the
  // flag goes from false to true and not back.
  const struct {
    const char* args;
    bool discard;
  } steps[] = {{"{}", false}, {R"({"discard":true})", true}, {R"({"discard":false})", true}};
  for (const auto& step : steps) {
    pending(t->launcher->snapshot_notify);
    EXPECT_EQ(answer_of(*t, "cancel_task", step.args), kOk);
    const auto s = t->state();
    EXPECT_TRUE(s.task->cancelling);
    EXPECT_EQ(s.task->discard, step.discard) << step.args;
    // This is the token start_task handed out with the job. Work that watches it stops only if the
    // cancel reaches the token as well as the flags in the state.
    EXPECT_TRUE(job->second.is_cancelled());
    // Announced on the third step too, although that one changes neither flag.
    EXPECT_TRUE(pending(t->launcher->snapshot_notify));
  }
}

TEST(CancelTask, WithoutAJobDiscardRemovesThePausedDownloadOfTheRelease) {
  {
    // Without a configuration there is no release whose download could be meant, so a discard has
    // nothing to remove: it is answered ok and announces nothing.
    auto t = testing::make_test_launcher();
    EXPECT_EQ(answer_of(*t, "cancel_task", R"({"discard":true})"), kOk);
    EXPECT_FALSE(pending(t->launcher->snapshot_notify));
  }
  auto t = launcher_with(testing::sample_config("1.1.0", 6));
  // The staging folder is named after the version and the sequence number of the release: 1.1.0
  // with seq 6 gives 1.1.0_6. With another name the discard would not find it and the checks below
  // would fail.
  const fs::path staged = t->dirs().staging / "1.1.0_6";
  fs::create_directories(staged);
  // Without discard and without a job there is nothing to pause; the partly downloaded files must
  // stay, so that the install can be resumed.
  EXPECT_EQ(answer_of(*t, "cancel_task"), kOk);
  EXPECT_TRUE(fs::exists(staged));
  EXPECT_FALSE(pending(t->launcher->snapshot_notify));
  {
    // Holds the install lock of the same data folder, as a running installation would. The discard
    // must then fail before it deletes anything. The lock goes at the end of this block, which
    // lets the next discard through.
    auto held = core::acquire_install_lock(t->dirs().root);
    ASSERT_TRUE(held.has_value());
    EXPECT_EQ(answer_of(*t, "cancel_task", R"({"discard":true})"), error_answer(core::install_busy_error()));
    EXPECT_TRUE(fs::exists(staged));
  }
  EXPECT_EQ(answer_of(*t, "cancel_task", R"({"discard":true})"), kOk);
  EXPECT_FALSE(fs::exists(staged));
  EXPECT_TRUE(pending(t->launcher->snapshot_notify));
}

// cancel_task runs on the window's thread: while the idle cleanup holds its turn, the discard is answered busy
// at once instead of freezing the window until the cleanup is over.
TEST(CancelTask, WithoutAJobDiscardIsBusyWhileTheIdleCleanupHoldsItsTurn) {
  auto t = launcher_with(testing::sample_config("1.1.0", 6));
  const fs::path staged = t->dirs().staging / "1.1.0_6";
  fs::create_directories(staged);
  // Kept in an optional so that reset can give the turn back in the middle of the test, while the
  // discard may still be waiting for it.
  std::optional<CleanupTurn::Held> turn(t->launcher->cleanup_turn().take());
  // Runs on a second thread because a discard that waited for the turn would block this one, which
  // holds it, and neither could go on. The ten seconds below bound the wait.
  auto discarding = std::async(std::launch::async, [&] { return answer_of(*t, "cancel_task", R"({"discard":true})"); });
  const bool answered = discarding.wait_for(10s) == std::future_status::ready;
  turn.reset();  // lets a waiting discard finish, so a failure here does not hang the test
  ASSERT_TRUE(answered) << "the discard waited for the cleanup";
  EXPECT_EQ(discarding.get(), error_answer(cleanup_busy_error()));
  EXPECT_TRUE(fs::exists(staged));
  EXPECT_FALSE(pending(t->launcher->snapshot_notify));

  EXPECT_EQ(answer_of(*t, "cancel_task", R"({"discard":true})"), kOk);
  EXPECT_FALSE(fs::exists(staged));
}

TEST(SetChannel, RefusesUnknownChannelsAndSwitchesDuringNoJob) {
  testing::LogCapture logs;
  auto t = launcher_with(testing::sample_config());
  const auto state_file = t->dirs().state_file();
  // The file's text before any command; comparing with it later shows that a refused or needless
  // switch wrote nothing.
  const auto before = testing::read_text(state_file);

  // Channel names are matched with their case, so "Live" is unknown although live is the channel
  // in force.
  EXPECT_EQ(answer_of(*t, "set_channel", R"({"channel":"Live"})"),
            error_answer(core::Error{core::ErrorKind::invalid_data, "unknown_channel", "Unknown channel Live.", "", false}));
  // Choosing the channel already in force succeeds without a write, a refresh or a snapshot.
  EXPECT_EQ(answer_of(*t, "set_channel", R"({"channel":"live"})"), kOk);
  EXPECT_EQ(testing::read_text(state_file), before);
  EXPECT_FALSE(pending(t->launcher->refresh_notify));
  EXPECT_FALSE(pending(t->launcher->snapshot_notify));

  ASSERT_TRUE(start_task(**t, TaskKind::install, "1.1.0").has_value());
  EXPECT_EQ(answer_of(*t, "set_channel", R"({"channel":"beta"})"), error_answer(channel_busy_error()));
  EXPECT_EQ(testing::read_text(state_file), before);
  // Ends the job by hand, as cancelled, since a switch is refused for as long as one is in the
  // state.
  finish_task(**t, TaskKind::install, core::fail(core::cancelled_error()), nullptr);

  // Sets these fields to the opposite of what a switch should leave. Each of them belongs to the
  // old channel, so the checks after the switch show a real reset and not a value that was there
  // from the start.
  t->launcher->with_lock([&](LauncherState& s) {
    s.sync_loading = false;
    s.sync_offline = true;
    s.server = core::ServerStatus{core::ServerState::online, 5, "2026-01-01T00:00:00Z"};
    s.status_fetched_at = t->clock->monotonic();
  });
  pending(t->launcher->snapshot_notify);
  EXPECT_EQ(answer_of(*t, "set_channel", R"({"channel":"beta"})"), kOk);
  EXPECT_EQ(t->launcher->engine()->install_state.clone().channel, "beta");
  // Loaded from the file again, as the check before this one sees only the copy in memory.
  EXPECT_EQ(core::load_state(t->dirs()).value().second.channel, "beta");
  const auto s = t->state();
  EXPECT_EQ(s.channel, "beta");
  EXPECT_FALSE(s.config.has_value()) << "beta has no cached configuration";
  // Loading is on from the moment of the switch, before any fetch has begun, and the refresh
  // announced below is what asks for the new channel's data.
  EXPECT_TRUE(s.sync_loading);
  EXPECT_FALSE(s.sync_offline);
  EXPECT_EQ(s.server, core::ServerStatus{});
  EXPECT_FALSE(s.status_fetched_at.has_value());
  EXPECT_TRUE(pending(t->launcher->snapshot_notify));
  EXPECT_TRUE(pending(t->launcher->refresh_notify));
  EXPECT_TRUE(logs.contains("INFO", "tamberol_launcher::launcher", "switched to channel beta"));
}

TEST(SetChannel, TakesTheCachedConfigurationAndKeepsEverythingWhenTheSaveFails) {
  auto t = testing::make_test_launcher();
  // A cached configuration for beta as the fetch leaves it.
  const std::string body = R"({"schema":1,"channel":"beta","files_base_url":"https://cdn.localhost/files"})";
  ASSERT_TRUE(core::write_cached_config(core::cached_config_path(t->dirs().cache, "beta"),
                                        core::CachedConfig{std::nullopt, 1'700'000'000'123, body})
                  .has_value());
  // A folder in place of state.json: the save cannot replace it.
  fs::remove(t->dirs().state_file());
  fs::create_directory(t->dirs().state_file());
  auto refused = call(t->launcher, "set_channel", R"({"channel":"beta"})");
  ASSERT_EQ(refused->kind, Answer::Kind::error) << describe(*refused);
  EXPECT_EQ(refused->value["code"], "io");
  EXPECT_EQ(t->state().channel, "live");
  // No choice is stored at all, which the launcher reads as live. A failed save must leave both
  // views as they were, or the page would show a channel that is gone after the next start.
  EXPECT_EQ(t->launcher->engine()->install_state.clone().channel, std::nullopt);

  // Removes the folder and puts no file back: the switch below has to work with state.json
  // missing.
  fs::remove(t->dirs().state_file());
  EXPECT_EQ(answer_of(*t, "set_channel", R"({"channel":"beta"})"), kOk);
  const auto s = t->state();
  ASSERT_TRUE(s.config.has_value()) << "the cached beta configuration is in force";
  EXPECT_EQ(s.config->source, core::SyncSource::cache);
  // The time stored with the cached copy, not the time of the switch, so its real age stays known.
  EXPECT_EQ(s.config->fetched_at, 1'700'000'000'123);
  EXPECT_EQ(s.config->config->channel, "beta");
}

TEST(OpenFolder, OpensOnlyFoldersAndCreatesThemWhenMissing) {
  auto t = testing::make_test_launcher();
  fs::remove_all(t->dirs().logs);
  EXPECT_EQ(answer_of(*t, "open_folder", R"({"target":"logs"})"), kOk);
  EXPECT_TRUE(fs::is_directory(t->dirs().logs));
  EXPECT_EQ(answer_of(*t, "open_folder", R"({"target":"data"})"), kOk);
  // Nothing is installed yet, so this opens the builds folder itself. The same call after the
  // record below opens that build's own folder.
  EXPECT_EQ(answer_of(*t, "open_folder", R"({"target":"install"})"), kOk);
  auto record = testing::record_installed(**t, "live", "1.0.0", 5);
  EXPECT_EQ(answer_of(*t, "open_folder", R"({"target":"install"})"), kOk);
  // A recorded folder name that leaves builds/ is never opened.
  fs::create_directories(t->dirs().root / "outside");
  // Writes a folder name that climbs out of builds/ into the stored state. The folder it points to
  // does exist, so only a check of the name can keep it from being opened; the command falls back
  // to the builds folder.
  ASSERT_TRUE(t->launcher->engine()->install_state.update([](core::StateFile& f) -> core::Status {
    f.channels["live"].installed->dir = "../outside";
    return {};
  }));
  EXPECT_EQ(answer_of(*t, "open_folder", R"({"target":"install"})"), kOk);
  // One entry for each of the five calls, in their order: logs, data, install with no build,
  // install with a build, and install with the unusable name.
  EXPECT_EQ(t->shell->opened_folders(),
            (std::vector<fs::path>{t->dirs().logs, t->dirs().data, t->dirs().builds, t->dirs().builds / record.dir,
                                   t->dirs().builds}));

  // A file where the data folder should be is an error, and the opener never sees it.
  fs::remove_all(t->dirs().data);
  testing::write_text(t->dirs().data, "#!/bin/sh\n");
  auto a = call(t->launcher, "open_folder", R"({"target":"data"})");
  ASSERT_EQ(a->kind, Answer::Kind::error) << describe(*a);
  EXPECT_EQ(a->value["code"], "io");
  // Still five: the check that the path is a folder comes before the shell is asked.
  EXPECT_EQ(t->shell->opened_folders().size(), 5u);

  // From here on the shell refuses to open anything; its reason must come through in the answer.
  t->shell->fail_open("no file manager");
  EXPECT_EQ(answer_of(*t, "open_folder", R"({"target":"logs"})"), error_answer(open_failed_error("no file manager")));
}

TEST(OpenExternal, HandsTheOpenerOneNormalisedHttpsAddress) {
  auto t = testing::make_test_launcher();
  const struct {
    std::string url;
    std::string answer;
  } cases[] = {
      {"https://Forum.Tamberol.EXAMPLE:443/a b/../c?q=1 2#top", kOk},
      {"http://forum.tamberol.example/", error_answer(https_only_error())},
      {"mailto:someone@tamberol.example", error_answer(https_only_error())},
      {"file:///etc/passwd", error_answer(https_only_error())},
      {"not a link", error_answer(invalid_url_error("relative URL without a base"))},
      {"https://", error_answer(invalid_url_error("empty host"))},
      {"https://x.example/" + std::string(8200, 'a'), error_answer(invalid_url_error("longer than 8192 bytes"))},
  };
  // The address is put into the arguments as JSON by the library, so spaces and other characters
  // reach the command as they are. The last one has 18 + 8200 = 8218 bytes and passes the limit of
  // 8192.
  for (const auto& c : cases) {
    EXPECT_EQ(answer_of(*t, "open_external", nlohmann::json{{"url", c.url}}.dump()), c.answer) << c.url.substr(0, 40);
  }
  // One address of the whole table reached the opener. The host is in lower case, the default port
  // 443 is gone, "/a b/../c" has become /c, and the space in the query is now %20.
  EXPECT_EQ(t->shell->opened_uris(), std::vector<std::string>{"https://forum.tamberol.example/c?q=1%202#top"});
  t->shell->fail_open("no browser");
  EXPECT_EQ(answer_of(*t, "open_external", R"({"url":"https://a.example/"})"),
            error_answer(open_failed_error("no browser")));
}

TEST(DismissError, ClearsOnlyTheErrorWithThatId) {
  auto t = testing::make_test_launcher();
  record_error(**t, "game", core::internal_error("x"));
  pending(t->launcher->snapshot_notify);
  // The first error recorded gets id 1, so 2 names none. The call is still ok but changes nothing:
  // a dismissal meant for one error cannot take away another.
  EXPECT_EQ(answer_of(*t, "dismiss_error", R"({"id":2})"), kOk);
  EXPECT_TRUE(t->state().error.has_value());
  EXPECT_FALSE(pending(t->launcher->snapshot_notify));
  EXPECT_EQ(answer_of(*t, "dismiss_error", R"({"id":1})"), kOk);
  EXPECT_FALSE(t->state().error.has_value());
  EXPECT_TRUE(pending(t->launcher->snapshot_notify));
}

TEST(Accounts, SelectAndRemove) {
  auto t = testing::make_test_launcher();
  auto& store = *t->launcher->engine()->account_store;
  ASSERT_TRUE(store.save_account({"acc-1", "Alice", 1, std::nullopt, core::credentials::SessionStorage::keychain}));
  ASSERT_TRUE(store.save_account({"acc-2", "Bob", 2, std::nullopt, core::credentials::SessionStorage::keychain}));
  pending(t->launcher->snapshot_notify);

  // An id that is not among the saved accounts is an error, and the selection stays as it was, so
  // nothing is announced.
  auto unknown = call(t->launcher, "select_account", R"({"id":"acc-9"})");
  ASSERT_EQ(unknown->kind, Answer::Kind::error);
  EXPECT_EQ(unknown->value["code"], "unknown_account");
  EXPECT_EQ(unknown->value["message"], "That account is not signed in.");
  EXPECT_FALSE(pending(t->launcher->snapshot_notify));

  EXPECT_EQ(answer_of(*t, "select_account", R"({"id":"acc-1"})"), kOk);
  EXPECT_EQ(store.selected_account_id(), "acc-1");
  EXPECT_TRUE(pending(t->launcher->snapshot_notify));
  // Leaving out the id clears the selection; it is not an error and does not keep the old one.
  EXPECT_EQ(answer_of(*t, "select_account", "{}"), kOk);
  EXPECT_EQ(store.selected_account_id(), std::nullopt);

  // Removing an account that is not there is answered ok, unlike selecting one: the wished result
  // already holds.
  EXPECT_EQ(answer_of(*t, "remove_account", R"({"id":"acc-9"})"), kOk);
  EXPECT_EQ(answer_of(*t, "remove_account", R"({"id":"acc-2"})"), kOk);
  EXPECT_EQ(store.clone_accounts().size(), 1u);
}

// The window's thread waits for another launcher's hold of the file's lock only as long as it waits for this
// launcher's own brief holds (core::kSharedFileWindowWait, 200 ms), never the 5 s of other changes: while a
// second process holds the lock, the command answers busy after that wait and changes nothing; once the lock
// is free the same call goes through.
TEST(FileCommands, AnswerBusyAfterTheWindowsWaitWhileAnotherProcessHoldsTheLock) {
  struct Case {
    const char* command;
    const char* args;
    bool accounts;  // accounts.json, else state.json
    // Tells whether the command's change has taken effect. It is asked twice, and must say no
    // after the busy answer and yes once the lock is free.
    std::function<bool(testing::TestLauncher&)> done;
  };
  const Case cases[] = {
      {"set_channel", R"({"channel":"beta"})", false,
       [](testing::TestLauncher& t) { return core::load_state(t.dirs()).value().second.channel == "beta"; }},
      {"select_account", R"({"id":"acc-2"})", true,
       [](testing::TestLauncher& t) { return t.launcher->engine()->account_store->selected_account_id() == "acc-2"; }},
      {"remove_account", R"({"id":"acc-2"})", true,
       [](testing::TestLauncher& t) { return !t.launcher->engine()->account_store->find_account("acc-2"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    auto t = testing::make_test_launcher();
    auto& store = *t->launcher->engine()->account_store;
    // After both saves acc-2 exists but is not the selected account, so each command aimed at it
    // has something to change.
    ASSERT_TRUE(store.save_account({"acc-2", "Bob", 2, std::nullopt, core::credentials::SessionStorage::keychain}));
    ASSERT_TRUE(store.save_account({"acc-1", "Alice", 1, std::nullopt, core::credentials::SessionStorage::keychain}));
    const fs::path file = c.accounts ? t->dirs().accounts_file() : t->dirs().state_file();
    const std::string before = testing::read_text(file);
    pending(t->launcher->snapshot_notify);

    // Locks just the file this case's command writes, and holds it until release is called. It
    // must come after the saves above, which need the same lock.
    testing::LockHolder other(file);
    const auto started = std::chrono::steady_clock::now();
    auto refused = call(t->launcher, c.command, c.args);
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_EQ(refused->kind, Answer::Kind::error) << describe(*refused);
    EXPECT_EQ(refused->value["kind"], "busy");
    EXPECT_EQ(refused->value["message"], "Another Tamberol launcher is using the data folder right now.");
    EXPECT_EQ(refused->value["retryable"], true);
    // Busy comes once the window's wait is over (218 to 227 ms measured on an idle machine), and well before
    // the wait of other changes, which is what a command that took the wrong wait would show: the whole
    // difference between the two is room for a loaded machine, which can add seconds to any call.
    EXPECT_GE(took, core::kSharedFileWindowWait) << "the command did not wait for the lock";
    EXPECT_LT(took, core::kSharedFileWait) << "the command waited as long as a change off the window's thread";
    EXPECT_EQ(testing::read_text(file), before);
    EXPECT_FALSE(c.done(*t));
    EXPECT_EQ(t->state().channel, "live");
    // A busy answer leaves the snapshot alone too, so the page is not told of a change that did
    // not happen.
    EXPECT_FALSE(pending(t->launcher->snapshot_notify));

    other.release();
    EXPECT_EQ(answer_of(*t, c.command, c.args), kOk);
    EXPECT_TRUE(c.done(*t));
    EXPECT_TRUE(pending(t->launcher->snapshot_notify));
  }
}

TEST(SnapshotCommand, AnswersTheSnapshotAndAdvancesTheRevision) {
  auto t = testing::make_test_launcher();
  auto first = call(t->launcher, "snapshot");
  auto second = call(t->launcher, "snapshot");
  ASSERT_EQ(first->kind, Answer::Kind::ok);
  // The answer is the snapshot's own text, keys in the order the page documents.
  const auto one = nlohmann::json::parse(first->value_text);
  // Each snapshot taken raises the number by one: the first answer has 1, the second 2.
  EXPECT_EQ(one["rev"], 1);
  EXPECT_EQ(nlohmann::json::parse(second->value_text)["rev"], 2);
  EXPECT_EQ(one["game"]["status"], "checking");
  // Counts the top-level members, so adding or removing one in the snapshot makes this fail until
  // the number is changed here.
  EXPECT_EQ(one.size(), 14u);
  // Looks at the text because the parsed object sorts its keys and can no longer show their order.
  EXPECT_TRUE(first->value_text.starts_with(R"({"rev":1,"launcher":{"version":)"));
  EXPECT_EQ(answer_of(*t, "ui_ready"), kOk);
  // The page may report itself ready more than once, as after a reload; the window is shown for
  // the first report only.
  EXPECT_EQ(answer_of(*t, "ui_ready"), kOk);
  EXPECT_EQ(t->shell->shows(), 1);
}

TEST(AsyncCommands, AnswerFromTheirOwnThread) {
  auto t = testing::make_test_launcher();
  EXPECT_EQ(answer_of(*t, "login", R"({"input":{"username":"a","password":"p"}})"),
            error_answer(auth_disabled_error()));
  EXPECT_EQ(answer_of(*t, "launcher_update_install"), error_answer(no_launcher_update_error()));

  // The play gate's refusal is only answered, never recorded.
  auto launch = call(t->launcher, "launch");
  ASSERT_EQ(launch->kind, Answer::Kind::error);
  EXPECT_EQ(launch->value["code"], "not_installed");
  EXPECT_FALSE(t->state().error.has_value());

  const auto busy = core::Error{core::ErrorKind::busy, "launcher_update_busy", "The launcher update is still being prepared.",
                                "", true};
  // The function given here stands in for the installation, and its status is what the command
  // answers. It refers to busy by reference, so busy has to outlive the call.
  t->launcher->set_self_update(std::make_shared<FakeSelfUpdate>([&] { return core::Status(core::fail(busy)); }));
  EXPECT_EQ(answer_of(*t, "launcher_update_install"), error_answer(busy));
  // An exception thrown during the installation is turned into an internal error that carries the
  // command's name and the exception's text. Left uncaught on a thread of its own it would end the
  // process.
  t->launcher->set_self_update(std::make_shared<FakeSelfUpdate>([]() -> core::Status { throw std::runtime_error("boom"); }));
  EXPECT_EQ(answer_of(*t, "launcher_update_install"),
            error_answer(core::internal_error("command launcher_update_install failed: boom")));
}

// A second "Restart to update" while the first installs is told the update is being prepared, as the
// updater itself answers a second installation, not that the launcher is busy with earlier requests.
TEST(AsyncCommands, ASecondUpdateInstallationAnswersThatTheUpdateIsBeingPrepared) {
  auto t = testing::make_test_launcher();
  std::promise<void> installing;
  std::promise<void> finish;
  // The function reports that it has begun and then blocks until finish is set. The future is
  // shared because a std::function must be copyable and a plain future is not. If the second call
  // got in here, set_value would throw on the promise already used, so that call must be answered
  // before it reaches the updater.
  t->launcher->set_self_update(std::make_shared<FakeSelfUpdate>(
      [&installing, done = finish.get_future().share()]() -> core::Status {
        installing.set_value();
        done.wait();
        return {};
      }));
  auto first = std::async(std::launch::async, [&] { return answer_of(*t, "launcher_update_install"); });
  // Makes sure the first installation is under way; without this wait the second call could arrive
  // first and be the one that installs.
  installing.get_future().wait();
  EXPECT_EQ(answer_of(*t, "launcher_update_install"), error_answer(launcher_update_busy_error()));
  // Must come before first.get(), which would otherwise wait forever for the blocked installation.
  finish.set_value();
  EXPECT_EQ(first.get(), kOk);
}

TEST(AsyncCommands, LoginWithoutASignInAddressSendsNothing) {
  // This launcher does have a configuration, unlike the earlier sign-in cases, but one that names
  // no sign-in address. The answer is the same, and no account is stored.
  auto t = launcher_with(testing::sample_config());
  EXPECT_EQ(answer_of(*t, "login", R"({"input":{"username":"a","password":"p"}})"),
            error_answer(auth_disabled_error()));
  EXPECT_TRUE(t->launcher->engine()->account_store->clone_accounts().empty());
}

TEST(AsyncCommands, AStoppedLauncherRefusesInsteadOfLeavingTheCallOpen) {
  auto t = testing::make_test_launcher();
  t->launcher->stop();
  // The command needs a thread of the launcher, and after stop none takes it. The caller still
  // gets an answer at once, as a refusal and not an error, because the command never ran.
  auto a = call(t->launcher, "refresh");
  ASSERT_EQ(a->kind, Answer::Kind::refused);
  EXPECT_EQ(a->refusal, "command refresh was not run: the launcher is stopping");
}

}  // namespace
}  // namespace tamberol::launcher
