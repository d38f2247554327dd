/*
 * Runs the self-updater against a local service that offers signed installers to a launcher of
 * version 0.2.1. A test changes the config and the offer first, then makes the updater and calls
 * its check or its install command. A check reads the feed, downloads and verifies the installer
 * and ends as ready, up to date or error; the install command starts the prepared installer and
 * makes the launcher exit. Results are read from the launcher's state, the requests the service
 * saw, the recorded exits and a file the installer writes when it runs. Time limits follow a fake
 * clock, so a test waits until the other thread is waiting on that clock before it moves it.
 */
#include "app/updater/self_update.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <thread>

#include <unistd.h>

#include "app/launcher/snapshot.h"
#include "app/launcher/snapshot_json.h"
#include "app/tests/support/signed_update.h"
#include "app/tests/support/test_launcher.h"
#include "core/platform/target.h"
#include "core/tests/support/await.h"
#include "core/tests/support/log_capture.h"
#include "tools/publish/launcher_release.h"

namespace tamberol::launcher {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::DevService;
using testing::OfferedUpdate;
using testing::UpdateSigner;

constexpr const char* kFeedPath = "/v1/launcher/latest.json";
// The star matches any installer name, so one pattern serves both to count downloads and to slow
// them down.
constexpr const char* kInstallerPath = "/v1/launcher/download/*";

// A launcher of version 0.2.1 whose self-updater asks the local operator service.
struct Updating {
  // Declared first, as the constructor takes the CA file and the address from it. It is also
  // destroyed last, after the launcher that talks to it.
  DevService service;
  UpdateSigner signer;
  std::unique_ptr<testing::TestLauncher> t;
  // Written by the installer when it runs, so a missing file means that none ran.
  fs::path record;
  // Tests adjust this before they call `updater()`.
  SelfUpdateConfig config;

  Updating() {
    testing::TestLauncherOptions options;
    // The test certificate has to be known in two places: here for the launcher, and as
    // `extra_ca_file` for the updater.
    options.ca_file = service.ca_file();
    t = testing::make_test_launcher(options);
    record = t->dir / "installer-ran";
    config.feed_url = service.origin("updates.localhost") + kFeedPath;
    config.public_key = signer.public_key_setting();
    config.extra_ca_file = service.ca_file();
    config.installer_dir = installer_dir_in(t->dirs().cache);
  }

  // Each call makes a separate updater. A test in which an install follows a check, or a check
  // follows a notice, keeps one instance for both.
  std::shared_ptr<LauncherSelfUpdate> updater() const { return std::make_shared<LauncherSelfUpdate>(config); }

  // Offers an installer that writes to `record`. `comment` replaces the signed comment, and
  // `tamper` is served in place of the bytes that were signed; without them the offer is valid.
  // The bytes returned are the signed ones in either case.
  std::string offer(const std::string& version, std::optional<std::string> comment = std::nullopt,
                    std::optional<std::string> tamper = std::nullopt) {
    const std::string installer = testing::recording_installer(record);
    offer_update(service, signer, OfferedUpdate{version, installer, std::move(comment), std::move(tamper)});
    return installer;
  }

  LauncherUpdateState update_state() const { return t->state().launcher_update; }

  // Nothing was written for an installer and nothing ran.
  void expect_nothing_installed() const {
    std::error_code ec;
    // The folder may be missing altogether, which counts the same as an empty one.
    EXPECT_TRUE(!fs::exists(config.installer_dir, ec) || fs::is_empty(config.installer_dir, ec));
    EXPECT_FALSE(fs::exists(record, ec));
    EXPECT_TRUE(t->shell->exits().empty());
  }
};

// A job that stands in the launcher's slot until the test or a cancellation ends it.
class StandInJob {
 public:
  // Takes the launcher's only task slot as an install would. With `obeys_cancel` the job ends when
  // cancelled; without it, only `end()` ends it, which plays a job that hangs.
  StandInJob(Launcher& launcher, bool obeys_cancel) : launcher_(launcher) {
    auto started = start_task(launcher, TaskKind::install, "1.1.0");
    EXPECT_TRUE(started.has_value());
    // Stored before the thread starts, because the thread reads the token from this member.
    cancel_ = started->second;
    thread_ = std::jthread([this, obeys_cancel] {
      std::unique_lock lock(mutex_);
      if (obeys_cancel) {
        // This wait returns when `end_` is set or when a cancellation is requested, whichever
        // comes first.
        cv_.wait(lock, cancel_.token(), [&] { return end_; });
      } else {
        // The token is left out on purpose here: a cancellation is recorded but does not wake the
        // thread.
        cv_.wait(lock, [&] { return end_; });
      }
      // `finish_task` calls into the launcher, so the job's own mutex is let go first.
      lock.unlock();
      finish_task(launcher_, TaskKind::install, std::unexpected(core::cancelled_error()), nullptr);
    });
  }
  // Without `end()` the join of a job that ignores cancellation would never return.
  ~StandInJob() { end(); }

  // May be called again, as the destructor does after a test has called it: the second call finds
  // no thread to join. On return the task slot is free.
  void end() {
    {
      // Set under the mutex, so the change cannot fall between the thread's look at `end_` and its
      // going to sleep, where the notice would be lost.
      std::lock_guard lock(mutex_);
      end_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  bool cancelled() const { return cancel_.is_cancelled(); }

 private:
  Launcher& launcher_;
  core::runtime::CancelToken cancel_;
  std::mutex mutex_;
  // The `_any` kind is needed for the wait that takes a stop token.
  std::condition_variable_any cv_;
  bool end_ = false;
  // Declared last: the thread uses the members above, so they must exist before it starts and
  // outlive it.
  std::jthread thread_;
};

// Moves the fake clock on to each wait's deadline until the result is there.
template <typename T>
T drive_clock_until(testing::FakeLauncherClock& clock, std::future<T>& result) {
  while (result.wait_for(1ms) != std::future_status::ready) clock.advance_to_next_deadline();
  // An exception thrown by the work comes out here, in the test's own thread.
  return result.get();
}

// The whole way in one command: with no check before it, `install` reads the feed, downloads,
// verifies, starts the installer and exits.
TEST(SelfUpdate, InstallsAVerifiedInstallerFromAPrivateFolderAndExits) {
  Updating u;
  const std::string installer = u.offer("0.3.0");
  auto updater = u.updater();

  auto installed = updater->install(u.t->launcher, {});
  ASSERT_TRUE(installed.has_value()) << core::error_text(installed.error());
  EXPECT_EQ(u.t->shell->exits(), std::vector<int>{0});

  // The installer is a process of its own and may still be running when `install` returns, so its
  // record has to be waited for.
  const auto record = testing::await_record(u.record);
  ASSERT_TRUE(record.has_value()) << "the installer did not run";
  EXPECT_EQ(testing::record_value(*record, "args"), "--passive --expect-version 0.3.0");
  const fs::path self = testing::record_value(*record, "self");
  // The installer lies in a folder of its own below `installer_dir`, hence two steps up from the
  // file.
  EXPECT_EQ(self.parent_path().parent_path(), u.config.installer_dir);
  // Mode 700 on both the folder and the file: no other user can read, replace or run the
  // installer.
  EXPECT_EQ(testing::record_value(*record, "dir_mode"), "700");
  EXPECT_EQ(testing::record_value(*record, "self_mode"), "700");
  EXPECT_EQ(testing::read_text(self), installer);

  const auto s = u.update_state();
  EXPECT_EQ(s.status, LauncherUpdateStatus::installing);
  EXPECT_EQ(s.version, "0.3.0");
  EXPECT_EQ(s.notes, "Faster downloads.");
  EXPECT_EQ(s.downloaded_bytes, installer.size());
  EXPECT_EQ(s.total_bytes, installer.size());
  EXPECT_TRUE(s.checked_at.has_value());
  EXPECT_FALSE(s.error.has_value());

  // The updater's requests carry its own User-Agent.
  const auto feed = u.service.requests(kFeedPath);
  ASSERT_EQ(feed.size(), 1u);
  EXPECT_EQ(feed[0]["headers"]["user-agent"], updater_user_agent("0.2.1", core::platform::kPlatformKey));
  const auto downloads = u.service.requests(kInstallerPath);
  ASSERT_EQ(downloads.size(), 1u);
  EXPECT_EQ(downloads[0]["headers"]["user-agent"], updater_user_agent("0.2.1", core::platform::kPlatformKey));
}

// Ties the publishing tool to the updater: the feed, signature and layout that the tool writes
// must be the ones the updater accepts.
TEST(SelfUpdate, InstallsALauncherReleasePublishedIntoTheOperatorTree) {
  Updating u;
  const fs::path installer = u.t->dir / "tamberol-setup-0.3.0-linux-x86_64";
  testing::write_text(installer, testing::recording_installer(u.record));
  fs::permissions(installer, fs::perms::owner_all);
  devtools::LauncherReleaseOptions release;
  release.installer = installer;
  release.version = "0.3.0";
  release.notes = "A sturdier launcher.";
  // The same signer's public key is in the updater's config, so the signature made here verifies
  // there.
  release.secret_key = u.signer.secret_key_file();
  release.tree = u.service.tree();
  // The tool builds the installer's URL from this base, and the request counted at the end of the
  // test shows that the launcher followed it.
  release.base_url = u.service.origin("updates.localhost") + "/files";
  auto published = devtools::publish_launcher_release(release);
  ASSERT_TRUE(published.has_value()) << core::error_text(published.error());

  // The feed is a file of the tree: no runtime section of the service offers it.
  auto installed = u.updater()->install(u.t->launcher, {});
  ASSERT_TRUE(installed.has_value()) << core::error_text(installed.error());
  const auto record = testing::await_record(u.record);
  ASSERT_TRUE(record.has_value()) << "the installer did not run";
  EXPECT_EQ(testing::read_text(testing::record_value(*record, "self")), testing::read_text(installer));
  // The installer waits for this process, whether or not it is still its parent when it looks.
  EXPECT_EQ(testing::record_value(*record, "launcher_pid"), std::to_string(::getpid()));
  const auto s = u.update_state();
  EXPECT_EQ(s.version, "0.3.0");
  EXPECT_EQ(s.notes, "A sturdier launcher.");
  EXPECT_EQ(u.service.requests("/files/launcher/tamberol-setup-0.3.0-linux-x86_64").size(), 1u);
}

TEST(SelfUpdate, ReportsTheDownloadAsItArrives) {
  Updating u;
  // The padding makes the body long enough to be seen arriving in steps. This test only checks and
  // never installs, so the padded installer is not run.
  const std::string installer = testing::recording_installer(u.record) + std::string(300'000, '#');
  offer_update(u.service, u.signer, OfferedUpdate{"0.3.0", installer, std::nullopt, std::nullopt});
  // Sent in pieces and without a length.
  u.service.set_faults({{{"path", kInstallerPath}, {"kind", "slow"}, {"rate", 2'000'000}, {"chunked", true}}});

  std::vector<uint64_t> seen;
  std::atomic<bool> done = false;
  std::jthread watcher([&] {
    while (!done) {
      const auto s = u.update_state();
      // Only changed values are kept, so the size of `seen` counts steps of progress and not looks
      // at the state.
      if (s.status == LauncherUpdateStatus::downloading && (seen.empty() || seen.back() != s.downloaded_bytes)) {
        seen.push_back(s.downloaded_bytes);
        // Without an announced length the total stays unknown, during the download and after it.
        EXPECT_FALSE(s.total_bytes.has_value());
      }
      std::this_thread::sleep_for(1ms);
    }
  });
  auto checked = u.updater()->check_launcher_update(**u.t, {});
  // The flag goes up before the join, or the watcher would never end. `seen` is read only after
  // the join and so needs no lock.
  done = true;
  watcher.join();
  ASSERT_TRUE(checked.has_value()) << core::error_text(checked.error());
  EXPECT_TRUE(*checked);
  const auto s = u.update_state();
  EXPECT_EQ(s.status, LauncherUpdateStatus::ready);
  EXPECT_EQ(s.downloaded_bytes, installer.size());
  EXPECT_FALSE(s.total_bytes.has_value());
  EXPECT_GE(seen.size(), 3u) << "progress was not reported while the download ran";
}

// Every case serves an installer that downloads without trouble and fails only when it is
// verified. The player sees one general message, while the exact cause goes into the error's
// details.
TEST(SelfUpdate, RefusesInstallersThatDoNotVerifyAndRunsNothing) {
  struct Case {
    const char* name;
    std::optional<std::string> comment;
    std::optional<std::string> tamper;
    bool other_key = false;
    const char* cause;
  };
  // The last case signs `version:0.3.0` while the feed offers 0.3.1: the signature itself is good,
  // but an older installer must not pass as a newer one.
  const Case cases[] = {
      {"tampered installer", std::nullopt, std::string("#!/bin/sh\necho tampered\n"), false, "signature_invalid"},
      {"wrong key", std::nullopt, std::nullopt, true, "signature_key_mismatch"},
      {"no signed version", std::string("timestamp:1700000000\tfile:setup"), std::nullopt, false,
       "signature_version_missing"},
      {"other signed version", std::string("version:0.3.0"), std::nullopt, false, "signature_version_mismatch"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Updating u;
    u.offer("0.3.1", c.comment, c.tamper);
    // The key of a second, unrelated signer, put in place before the updater is made.
    if (c.other_key) u.config.public_key = UpdateSigner().public_key_setting();
    auto updater = u.updater();

    auto checked = updater->check_launcher_update(**u.t, {});
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error().code, "launcher_update_failed");
    EXPECT_EQ(checked.error().message, "The launcher update failed.");
    EXPECT_NE(checked.error().details.find(c.cause), std::string::npos) << checked.error().details;
    const auto s = u.update_state();
    EXPECT_EQ(s.status, LauncherUpdateStatus::error);
    EXPECT_EQ(s.error, "The launcher update failed.");
    // The version stays in the state beside the error, so it is still known which update failed.
    EXPECT_EQ(s.version, "0.3.1");

    // The install command downloads again, is refused again and still runs nothing.
    auto installed = updater->install(u.t->launcher, {});
    // A refused installer is not kept as prepared: the command starts over and comes to the same
    // refusal.
    ASSERT_FALSE(installed.has_value());
    EXPECT_EQ(installed.error().code, "launcher_update_failed");
    u.expect_nothing_installed();
  }
}

TEST(SelfUpdate, RefusesAnInstallerLargerThanTheLimit) {
  struct Case {
    const char* name;
    bool chunked;
  };
  for (const auto& c : {Case{"announced length", false}, Case{"streamed body", true}}) {
    SCOPED_TRACE(c.name);
    Updating u;
    const std::string installer = u.offer("0.3.0");
    // One byte less than the installer, so the smallest possible excess has to be refused.
    u.config.max_installer_bytes = installer.size() - 1;
    if (c.chunked) {
      // Without a length the size is not known beforehand, and the limit has to hold while the
      // body arrives.
      u.service.set_faults({{{"path", kInstallerPath}, {"kind", "slow"}, {"rate", 100'000'000}, {"chunked", true}}});
    }
    auto checked = u.updater()->check_launcher_update(**u.t, {});
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error().code, "launcher_update_failed");
    EXPECT_NE(checked.error().details.find("response_too_large"), std::string::npos) << checked.error().details;
    EXPECT_EQ(u.update_state().status, LauncherUpdateStatus::error);
    // Progress never goes past the limit, even in the streamed case, where bytes do arrive before
    // the refusal.
    EXPECT_LE(u.update_state().downloaded_bytes, u.config.max_installer_bytes);
    u.expect_nothing_installed();
  }
}

TEST(SelfUpdate, NothingNewerIsUpToDateAndTheInstallCommandSaysSo) {
  // In semantic versioning a pre-release comes before its release, so 0.2.1-rc.1 is older than the
  // running 0.2.1.
  for (const char* offered : {"", "0.2.1", "0.1.0", "0.2.1-rc.1"}) {
    SCOPED_TRACE(offered);
    Updating u;
    // The empty string stands for a service with no offer at all, which counts as up to date and
    // not as an error.
    if (*offered) u.offer(offered);
    auto updater = u.updater();

    auto checked = updater->check_launcher_update(**u.t, {});
    ASSERT_TRUE(checked.has_value()) << core::error_text(checked.error());
    EXPECT_FALSE(*checked);
    auto s = u.update_state();
    EXPECT_EQ(s.status, LauncherUpdateStatus::up_to_date);
    EXPECT_TRUE(s.checked_at.has_value());
    EXPECT_FALSE(s.version.has_value());

    auto installed = updater->install(u.t->launcher, {});
    ASSERT_FALSE(installed.has_value());
    EXPECT_EQ(installed.error(), (core::Error{core::ErrorKind::unavailable, "no_launcher_update",
                                              "No launcher update is available yet.", "", true}));
    // The feed alone settles it: neither the check nor the command asks for an installer.
    EXPECT_TRUE(u.service.requests(kInstallerPath).empty());
    u.expect_nothing_installed();
  }
}

// A version the installer rolled back is never offered again, even when the record changes between two
// checks of one run; a newer one is offered as usual.
TEST(SelfUpdate, AVersionTheInstallerRefusedIsNotOfferedAgain) {
  Updating u;
  const fs::path installation = u.t->dir / "installation";
  u.config.installation = installation;
  u.offer("0.3.0");
  auto updater = u.updater();
  // The line that is no version is passed over and does not hide the 0.3.0 after it.
  testing::write_text(installation / "refused-versions", "0.2.9\nnot a version\n0.3.0\n");
  auto checked = updater->check_launcher_update(**u.t, {});
  ASSERT_TRUE(checked.has_value()) << core::error_text(checked.error());
  EXPECT_FALSE(*checked);
  EXPECT_EQ(u.update_state().status, LauncherUpdateStatus::up_to_date);

  // An installer refuses 0.3.1 while this launcher runs: the next check knows it.
  u.offer("0.3.1");
  // The same updater goes on, so this passes only if the record is read anew at each check and not
  // just at the start.
  testing::write_text(installation / "refused-versions", "0.2.9\nnot a version\n0.3.0\n0.3.1\n");
  checked = updater->check_launcher_update(**u.t, {});
  ASSERT_TRUE(checked.has_value()) << core::error_text(checked.error());
  EXPECT_FALSE(*checked);
  EXPECT_EQ(u.update_state().status, LauncherUpdateStatus::up_to_date);
  EXPECT_TRUE(u.service.requests(kInstallerPath).empty());

  // 0.3.2 is not in the record: a refusal holds for the listed versions and does not stop later
  // updates.
  u.offer("0.3.2");
  checked = updater->check_launcher_update(**u.t, {});
  ASSERT_TRUE(checked.has_value()) << core::error_text(checked.error());
  EXPECT_TRUE(*checked);
  EXPECT_EQ(u.update_state().version, "0.3.2");
}

// The installer's notice of a failed update is told in the run that finds it and then no more, and only
// by the launcher it installed: it was left for that one.
TEST(SelfUpdate, TheNoticeOfAFailedUpdateIsToldOnceByTheInstalledLauncher) {
  const auto installed_launcher = [](Updating& u, const fs::path& installation) {
    u.config.installation = installation;
    // What makes it the installed launcher is this path, inside a version folder of the
    // installation. No file is created there.
    u.config.program = installation / "versions/0.2.1/tamberol";
  };
  Updating u;
  const fs::path installation = u.t->dir / "installation";
  testing::write_text(installation / "update-failed", "0.3.0\n");

  // A development build or a copy elsewhere leaves it alone.
  Updating other;
  other.config.installation = installation;
  other.config.program = other.t->dir / "build/app/tamberol";
  other.updater()->take_failed_update_notice(**other.t);
  EXPECT_EQ(other.update_state().failed_version, std::nullopt);
  // It must still be there for the installed launcher, which has not told it yet.
  EXPECT_TRUE(fs::exists(installation / "update-failed"));

  installed_launcher(u, installation);
  u.updater()->take_failed_update_notice(**u.t);
  EXPECT_EQ(u.update_state().failed_version, "0.3.0");
  // Telling the notice removes the file, and that is what keeps the next run quiet.
  EXPECT_FALSE(fs::exists(installation / "update-failed"));
  EXPECT_NE(serialize_snapshot(build_snapshot(**u.t)).find(R"("failedVersion":"0.3.0")"), std::string::npos);

  // A new launcher and a new updater on the same installation stand for the next start.
  Updating next;
  installed_launcher(next, installation);
  next.updater()->take_failed_update_notice(**next.t);
  EXPECT_EQ(next.update_state().failed_version, std::nullopt);
}

// The run that tells the player that 0.3.0 could not start never offers or downloads 0.3.0, though the
// installer has not refused it yet (it does so once this run has come up) and the feed goes on offering it:
// not at the first check (after the configuration at start), not at the loop's, not for the install
// command. Only that version is kept out.
TEST(SelfUpdate, TheRunThatTellsAFailedUpdateNeverOffersThatVersion) {
  Updating u;
  const fs::path installation = u.t->dir / "installation";
  u.config.installation = installation;
  u.config.program = installation / "versions/0.2.1/tamberol";
  testing::write_text(installation / "update-failed", "0.3.0\n");
  u.offer("0.3.0");
  auto updater = u.updater();
  updater->take_failed_update_notice(**u.t);
  ASSERT_EQ(u.update_state().failed_version, "0.3.0");

  // The refresh only starts a check if the configuration names a newer launcher, so 0.3.0 is put
  // there first.
  u.t->launcher->with_lock([](LauncherState& s) {
    auto config = testing::sample_config();
    config->latest_launcher_version = core::parse_semver("0.3.0").value();
    s.config = core::CurrentConfig{config, 0, core::SyncSource::network};
  });
  updater->check_after_config_refresh(u.t->launcher);
  // The check runs in the background. Failed outcomes count as ended too, so a wrong result shows
  // in the next expectation and not as a timeout.
  const auto check_ended = [&] {
    const auto status = u.update_state().status;
    return status == LauncherUpdateStatus::up_to_date || status == LauncherUpdateStatus::ready ||
           status == LauncherUpdateStatus::error;
  };
  ASSERT_TRUE(testing::await_true(check_ended, 10s));
  EXPECT_EQ(u.update_state().status, LauncherUpdateStatus::up_to_date);
  EXPECT_EQ(u.update_state().version, std::nullopt);
  // The feed was read, so it was the offer that was turned down and not the check that was left
  // out.
  EXPECT_EQ(u.service.requests(kFeedPath).size(), 1u);

  auto& clock = *u.t->clock;
  // Taken before the loop starts, as its first check is due `kFirstUpdateCheck` after this.
  const MonoTime started = clock.monotonic();
  std::jthread loop([&](std::stop_token stop) { updater->run_self_update_loop(**u.t, stop); });
  ASSERT_TRUE(clock.await_waiters(1));
  clock.advance(kFirstUpdateCheck);
  // The status is `up_to_date` already, so only the exact check time tells the loop's check from
  // the earlier one.
  ASSERT_TRUE(testing::await_true([&] { return u.update_state().checked_at == started + kFirstUpdateCheck; }, 10s));
  // The loop waits again only once its check is over, so the stop cannot cut that check short.
  ASSERT_TRUE(clock.await_waiters(1));
  loop.request_stop();
  loop.join();
  EXPECT_EQ(u.update_state().status, LauncherUpdateStatus::up_to_date);
  EXPECT_EQ(u.service.requests(kFeedPath).size(), 2u);

  auto installed = updater->install(u.t->launcher, {});
  ASSERT_FALSE(installed.has_value());
  EXPECT_EQ(installed.error().code, "no_launcher_update");
  const std::string snapshot = serialize_snapshot(build_snapshot(**u.t));
  // The version is null although the feed offers 0.3.0, while the notice keeps its own field.
  EXPECT_NE(snapshot.find(R"("status":"up_to_date","required":false,"version":null)"), std::string::npos) << snapshot;
  EXPECT_NE(snapshot.find(R"("failedVersion":"0.3.0")"), std::string::npos) << snapshot;
  EXPECT_TRUE(u.service.requests(kInstallerPath).empty());
  u.expect_nothing_installed();

  u.offer("0.3.1");
  auto checked = updater->check_launcher_update(**u.t, {});
  ASSERT_TRUE(checked.has_value()) << core::error_text(checked.error());
  EXPECT_TRUE(*checked);
  EXPECT_EQ(u.update_state().version, "0.3.1");
}

// An offer of the version made before its notice was taken goes when it is taken, whether its installer is
// prepared or still downloading: nothing shows it beside the notice, and the install command installs
// nothing.
TEST(SelfUpdate, AnOfferMadeBeforeTheNoticeIsTakenGoesWithIt) {
  // In the first round the notice meets a finished offer, in the second one whose download is
  // under way.
  for (const bool downloading : {false, true}) {
    SCOPED_TRACE(downloading ? "downloading" : "prepared");
    Updating u;
    const fs::path installation = u.t->dir / "installation";
    u.config.installation = installation;
    u.config.program = installation / "versions/0.2.1/tamberol";
    u.offer("0.3.0");
    // The delay holds the download open long enough for the notice to be taken in the middle of
    // it.
    if (downloading) u.service.set_faults({{{"path", kInstallerPath}, {"kind", "slow"}, {"delay_ms", 500}}});
    auto updater = u.updater();
    auto checking = std::async(std::launch::async, [&] { return updater->check_launcher_update(**u.t, {}); });
    if (downloading) {
      ASSERT_TRUE(testing::await_true([&] { return u.update_state().status == LauncherUpdateStatus::downloading; }));
    } else {
      // A future gives its result once: here for the prepared case, after the notice for the
      // other.
      ASSERT_EQ(checking.get(), core::Result<bool>(true));
      ASSERT_EQ(u.update_state().status, LauncherUpdateStatus::ready);
    }

    testing::write_text(installation / "update-failed", "0.3.0\n");
    updater->take_failed_update_notice(**u.t);
    if (downloading) {
      // The check that was downloading ends without an error but with false: it has nothing to
      // offer any more.
      EXPECT_EQ(checking.get(), core::Result<bool>(false));
    }
    auto s = u.update_state();
    EXPECT_EQ(s.failed_version, "0.3.0");
    // Only `ready` is ruled out, as the status differs with the moment at which the offer was
    // dropped.
    EXPECT_NE(s.status, LauncherUpdateStatus::ready);
    EXPECT_EQ(s.version, std::nullopt);
    EXPECT_EQ(s.downloaded_bytes, 0u);

    auto installed = updater->install(u.t->launcher, {});
    ASSERT_FALSE(installed.has_value());
    EXPECT_EQ(installed.error().code, "no_launcher_update");
    EXPECT_EQ(u.service.requests(kInstallerPath).size(), 1u);  // the one before the notice
    u.expect_nothing_installed();
  }
}

TEST(SelfUpdate, AFeedThatNeverAnswersTimesOutAfterSixtySeconds) {
  Updating u;
  u.offer("0.3.0");
  // Ten minutes of real delay, far beyond the limit, so that only the fake clock can end the
  // check.
  u.service.set_faults({{{"path", kFeedPath}, {"kind", "slow"}, {"delay_ms", 600'000}}});
  auto updater = u.updater();

  auto checking = std::async(std::launch::async, [&] { return updater->check_launcher_update(**u.t, {}); });
  // The time limit must be waiting on the clock first, or the 59 s would not count towards it.
  ASSERT_TRUE(u.t->clock->await_waiters(1));
  u.t->clock->advance(59s);
  // A short real wait gives a check that ends too early the chance to show it. One more second
  // then makes the 60.
  EXPECT_EQ(checking.wait_for(50ms), std::future_status::timeout);
  EXPECT_EQ(u.update_state().status, LauncherUpdateStatus::checking);
  u.t->clock->advance(1s);

  auto checked = checking.get();
  ASSERT_FALSE(checked.has_value());
  // A timeout is reported as being offline, not as `launcher_update_failed`, so the player is told
  // to look at the connection.
  EXPECT_EQ(checked.error(), core::offline_error("the update check timed out"));
  const auto s = u.update_state();
  EXPECT_EQ(s.status, LauncherUpdateStatus::error);
  EXPECT_EQ(s.error, "Can't reach the Tamberol servers. Check your connection.");
  EXPECT_TRUE(s.checked_at.has_value());
  u.expect_nothing_installed();
}

TEST(SelfUpdate, InstallsAPreparedUpdateWithoutAnotherDownload) {
  Updating u;
  u.offer("0.3.0");
  auto updater = u.updater();
  ASSERT_EQ(updater->check_launcher_update(**u.t, {}), core::Result<bool>(true));
  EXPECT_EQ(u.update_state().status, LauncherUpdateStatus::ready);
  // A further check while ready changes nothing.
  ASSERT_EQ(updater->check_launcher_update(**u.t, {}), core::Result<bool>(true));
  // From here the list holds only what the install command asks for, which must be nothing, not
  // even the feed.
  u.service.clear_requests();

  ASSERT_TRUE(updater->install(u.t->launcher, {}).has_value());
  EXPECT_TRUE(u.service.requests().empty());
  EXPECT_TRUE(testing::await_record(u.record).has_value());
  EXPECT_EQ(u.t->shell->exits(), std::vector<int>{0});
}

TEST(SelfUpdate, TheInstallCommandWaitsOutADownloadAndInstallsWhatItPrepared) {
  Updating u;
  u.offer("0.3.0");
  u.service.set_faults({{{"path", kInstallerPath}, {"kind", "slow"}, {"delay_ms", 500}}});
  auto updater = u.updater();

  auto checking = std::async(std::launch::async, [&] { return updater->check_launcher_update(**u.t, {}); });
  // The command has to arrive while the download runs; otherwise the test would repeat the one
  // with a prepared update.
  ASSERT_TRUE(testing::await_true([&] { return u.update_state().status == LauncherUpdateStatus::downloading; }));
  auto installed = updater->install(u.t->launcher, {});
  ASSERT_TRUE(installed.has_value()) << core::error_text(installed.error());
  EXPECT_EQ(checking.get(), core::Result<bool>(true));

  // One request for both: the command took over what the check had prepared and did not download
  // it again.
  EXPECT_EQ(u.service.requests(kInstallerPath).size(), 1u);
  EXPECT_TRUE(testing::await_record(u.record).has_value());
  EXPECT_EQ(u.t->shell->exits(), std::vector<int>{0});
}

// The command cancels the job and waits for the slot to become free, looking again at intervals of
// the clock. It waits no longer than 15 s and then installs anyway.
TEST(SelfUpdate, TheInstallCommandStopsARunningJobFirst) {
  struct Case {
    const char* name;
    bool job_obeys;
  };
  for (const auto& c : {Case{"the job ends when cancelled", true}, Case{"the job does not end", false}}) {
    SCOPED_TRACE(c.name);
    Updating u;
    u.offer("0.3.0");
    auto updater = u.updater();
    ASSERT_EQ(updater->check_launcher_update(**u.t, {}), core::Result<bool>(true));
    // Declared after `u`, so the job ends and its thread is joined before the launcher it refers
    // to is destroyed.
    StandInJob job(**u.t, c.job_obeys);
    const MonoTime before = u.t->clock->monotonic();

    auto installing = std::async(std::launch::async, [&] { return updater->install(u.t->launcher, {}); });
    if (c.job_obeys) {
      // The job ends on its own thread once cancelled: let it, before the clock moves, so that the wait
      // measured is the command's own look at the job and not how soon this machine ran that thread.
      EXPECT_TRUE(testing::await_true([&] { return !u.t->state().task.has_value(); }, 10s));
    }
    auto installed = drive_clock_until(*u.t->clock, installing);
    ASSERT_TRUE(installed.has_value()) << core::error_text(installed.error());
    EXPECT_TRUE(job.cancelled());
    EXPECT_EQ(u.t->shell->exits(), std::vector<int>{0});
    // The installer runs on its own: it must have finished before the test folder goes.
    EXPECT_TRUE(testing::await_record(u.record).has_value());
    const auto waited = u.t->clock->monotonic() - before;
    if (c.job_obeys) {
      // The slot was free before the clock moved, so one interval of at most 100 ms is all the
      // command may use.
      EXPECT_LE(waited, 100ms);
    } else {
      // Installed all the same once the 15 s were over; the job was only asked to stop.
      EXPECT_GE(waited, 15s);
      EXPECT_LE(waited, 15s + 100ms);
      const auto s = u.t->state();
      ASSERT_TRUE(s.task.has_value());
      // Cancelling went through the token alone: the task is not marked as cancelled by the
      // player, nor its files for discarding.
      EXPECT_FALSE(s.task->cancelling);
      EXPECT_FALSE(s.task->discard);
    }
  }
}

TEST(SelfUpdate, OfTwoInstallCommandsAtOnceOneInstalls) {
  Updating u;
  u.offer("0.3.0");
  auto updater = u.updater();
  ASSERT_EQ(updater->check_launcher_update(**u.t, {}), core::Result<bool>(true));
  // Both commands meet while they wait for the job to end.
  StandInJob job(**u.t, false);
  auto first = std::async(std::launch::async, [&] { return updater->install(u.t->launcher, {}); });
  auto second = std::async(std::launch::async, [&] { return updater->install(u.t->launcher, {}); });
  // Both must be waiting before the job ends, or one could finish before the other had begun.
  ASSERT_TRUE(u.t->clock->await_waiters(2));
  // `end()` returns with the slot free, so on the next look, 100 ms on, both commands find it so
  // at the same time.
  job.end();
  u.t->clock->advance(100ms);

  std::vector<core::Status> answers = {first.get(), second.get()};
  const auto ok = std::count_if(answers.begin(), answers.end(), [](const core::Status& a) { return a.has_value(); });
  // Which of the two wins is left open. The other is told that the update is busy, and the
  // launcher exits once.
  EXPECT_EQ(ok, 1);
  for (const auto& a : answers) {
    if (!a) {
      EXPECT_EQ(a.error(), (core::Error{core::ErrorKind::busy, "launcher_update_busy",
                                        "The launcher update is still being prepared.", "", true}));
    }
  }
  EXPECT_EQ(u.t->shell->exits(), std::vector<int>{0});
  EXPECT_TRUE(testing::await_record(u.record).has_value());
}

TEST(SelfUpdate, AFailedInstallationEndsInTheErrorStatus) {
  struct Case {
    const char* name;
    // Takes the place of the real start of the installer, after the download and the verification
    // have succeeded.
    std::function<core::Status(const fs::path&, std::string_view, std::string_view)> start;
    const char* code;
    const char* shown;
  };
  const Case cases[] = {
      {"the installer cannot start",
       [](const fs::path&, std::string_view, std::string_view) -> core::Status {
         return core::fail(core::io_error(core::platform::OsError::from_errno(EACCES), "/x/tamberol-setup"));
       },
       "launcher_update_failed", "The launcher update failed."},
      {"the installation worker fails",
       [](const fs::path&, std::string_view, std::string_view) -> core::Status { throw std::runtime_error("out of threads"); },
       "internal", "Something went wrong inside the launcher."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Updating u;
    u.offer("0.3.0");
    // Set before the updater is made, like every other change to the config.
    u.config.start_installer = c.start;
    auto updater = u.updater();
    auto installed = updater->install(u.t->launcher, {});
    ASSERT_FALSE(installed.has_value());
    EXPECT_EQ(installed.error().code, c.code);
    if (std::string_view(c.code) == "internal") {
      // An exception in the worker does not escape `install`: it comes back as an `internal` error
      // with its text behind this prefix.
      EXPECT_EQ(installed.error().details.rfind("update worker failed: ", 0), 0u) << installed.error().details;
    }
    const auto s = u.update_state();
    EXPECT_EQ(s.status, LauncherUpdateStatus::error);
    EXPECT_EQ(s.error, c.shown);
    // The launcher must go on running when no installer has taken over.
    EXPECT_TRUE(u.t->shell->exits().empty());
  }
}

}  // namespace
}  // namespace tamberol::launcher
