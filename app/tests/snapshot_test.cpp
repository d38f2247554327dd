/*
 * Follows launcher state on its way to the JSON snapshot text. decide_game picks a status from
 * plain facts, while sample_speeds and progress_view turn a task's counters into speed, time left
 * and fraction; both are tested on hand-made values. build_snapshot then combines such results
 * with the rest of a test launcher's state, and serialize_snapshot writes them out. Order matters
 * in these tests: speeds and the fraction depend on earlier samples and views, and the revision
 * grows from one build_snapshot to the next.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "app/launcher/game_status.h"
#include "app/launcher/progress_view.h"
#include "app/launcher/snapshot.h"
#include "app/launcher/snapshot_json.h"
#include "app/tests/support/test_launcher.h"
#include "core/install/staging_marker.h"
#include "core/platform/target.h"

namespace tamberol::launcher {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using core::TaskProgress;
using GS = GameStatus;

TEST(GameStatus, FollowsTheFirstRuleThatApplies) {
  // installed: installed seq (0 = nothing); target: release seq (0 = none); size of the target is 900.
  const struct {
    const char* name;
    // Empty means no task is running. A running update keeps the old build playable unless the
    // update is required, whereas a repair or a first install blocks play.
    std::optional<TaskKind> job;
    // These two matter when nothing is installed: without a configuration, loading gives checking
    // and not loading gives offline. An installed build is ready in both cases.
    bool config, loading;
    // A target counts as an update only when its sequence is higher than the installed one.
    // Installed 7 against target 6 is ready with 0 bytes required, even though the release is
    // marked required, so there is no downgrade.
    uint64_t installed, target;
    // The rows also fix which flag wins. With resume set, a required update shows as paused, and
    // maintenance hides an optional update. A required launcher update leaves the status at ready
    // and only takes can_play away.
    bool required, resume, maintenance, launcher_update;
    GS status;
    bool can_play;
    // The full 900 is expected whenever the target is newer than what is installed, also while it
    // is being downloaded or paused. A repair of the current release needs 0.
    uint64_t required_bytes;
  } cases[] = {
      {"fresh start", {}, false, true, 0, 0, false, false, false, false, GS::checking, false, 0},
      {"first fetch failed", {}, false, false, 0, 0, false, false, false, false, GS::offline, false, 0},
      {"no release for this system", {}, true, false, 0, 0, false, false, false, false, GS::unavailable, false, 0},
      {"not installed", {}, true, false, 0, 6, false, false, false, false, GS::not_installed, false, 900},
      {"paused first install", {}, true, false, 0, 6, true, true, false, false, GS::paused, false, 900},
      {"required update", {}, true, false, 5, 6, true, false, false, false, GS::update_required, false, 900},
      {"optional update in maintenance", {}, true, false, 5, 6, false, false, true, false, GS::maintenance, false, 900},
      {"optional update", {}, true, false, 5, 6, false, false, false, false, GS::update_available, true, 900},
      {"paused update", {}, true, false, 5, 6, true, true, false, false, GS::paused, false, 900},
      {"same release", {}, true, false, 6, 6, true, false, false, false, GS::ready, true, 0},
      {"older release", {}, true, false, 7, 6, true, false, false, false, GS::ready, true, 0},
      {"installed without configuration", {}, false, false, 5, 0, false, false, false, false, GS::ready, true, 0},
      {"installed while loading", {}, false, true, 5, 0, false, false, false, false, GS::ready, true, 0},
      {"maintenance, up to date", {}, true, false, 6, 6, false, false, true, false, GS::maintenance, false, 0},
      {"launcher too old", {}, true, false, 6, 6, false, false, false, true, GS::ready, false, 0},
      {"repair", TaskKind::repair, true, false, 6, 6, false, false, false, false, GS::repairing, false, 0},
      {"update download", TaskKind::update, true, false, 5, 6, false, false, false, false, GS::installing, true, 900},
      {"required update download", TaskKind::update, true, false, 5, 6, true, false, false, false, GS::installing,
       false, 900},
      {"first install download", TaskKind::install, true, false, 0, 6, false, false, false, false, GS::installing,
       false, 900},
  };
  for (const auto& c : cases) {
    GameFacts f;
    f.job = c.job;
    f.has_config = c.config;
    f.sync_loading = c.loading;
    // Zero leaves installed_seq at its default, which is how the facts say that nothing is
    // installed.
    if (c.installed) f.installed_seq = c.installed;
    f.has_target = c.target != 0;
    f.target_seq = c.target;
    f.target_required = c.required;
    f.target_install_size = 900;
    f.resume = c.resume;
    f.maintenance = c.maintenance;
    f.launcher_update_required = c.launcher_update;
    const GameDecision d = decide_game(f);
    // Comparing the texts rather than the enum values makes a failure print readable status names.
    EXPECT_EQ(game_status_text(d.status), game_status_text(c.status)) << c.name;
    EXPECT_EQ(d.can_play, c.can_play) << c.name;
    EXPECT_EQ(d.required_bytes, c.required_bytes) << c.name;
  }
}

class Progress : public ::testing::Test {
 protected:
  MonoTime t0 = MonoTime(10s);
  // The last sample is dated t0, so a first call of at(1000ms) measures exactly one second. The
  // initializer reads t0, which must therefore be declared first.
  ActiveTask task = [this] {
    ActiveTask a;
    a.progress = std::make_shared<TaskProgress>();
    a.sampled_at = t0;
    return a;
  }();
  // Refers into the object that task.progress shares, so counters set through p are what
  // sample_speeds reads. It must stay below task.
  TaskProgress& p = *task.progress;

  // The offset counts from t0, not from the previous call. Sampling comes before the view so that
  // the view shows the speed up to this moment.
  ProgressView at(std::chrono::milliseconds since_start) {
    sample_speeds(task, t0 + since_start);
    return progress_view(task);
  }
};

TEST_F(Progress, SpeedsAreSmoothedAndSamplesCloserThan50msChangeNothing) {
  p.set_phase(core::TaskPhase::downloading);
  TaskProgress::set(p.download_total, 10'000'000);
  TaskProgress::set(p.download_done, 2'000'000);
  // There is no earlier speed to blend with, so the first sample is taken as it is: 2,000,000
  // bytes in 1 s.
  EXPECT_DOUBLE_EQ(at(1000ms).speed_bps, 2'000'000.0);

  // Only 10 ms have passed, so both the speed and the sampled byte count stay. Keeping the old
  // count means these 100,000 bytes are not lost but enter the next sample.
  TaskProgress::set(p.download_done, 2'100'000);
  at(1010ms);
  EXPECT_DOUBLE_EQ(*task.download_speed, 2'000'000.0);
  EXPECT_EQ(task.sampled_download, 2'000'000u);

  TaskProgress::set(p.download_done, 3'000'000);  // 1 MB/s over the last second
  const ProgressView v = at(2000ms);
  // Exponential smoothing with a time constant of 3 s. One second gives the new rate a weight of 1
  // - e^(-1/3), about 0.283, so the speed falls from 2,000,000 to about 1,716,531 B/s, and the
  // remaining 7,000,000 bytes take about 4.08 s.
  const double expected = 2'000'000.0 + (1'000'000.0 - 2'000'000.0) * (1.0 - std::exp(-1.0 / 3.0));
  EXPECT_DOUBLE_EQ(v.speed_bps, expected);
  EXPECT_DOUBLE_EQ(*v.eta_secs, 7'000'000.0 / expected);
  EXPECT_FALSE(task.verify_speed.has_value());

  // A clock that went back gives dt 0: nothing changes.
  sample_speeds(task, t0);
  EXPECT_DOUBLE_EQ(*task.download_speed, expected);
}

TEST_F(Progress, FractionNeverGoesBackAndFollowsThePhases) {
  // Preparing with totals still 0.
  ProgressView v = at(100ms);
  // With both totals at 0 the fraction must come out as 0, not as the result of a division by
  // zero.
  EXPECT_EQ(v.fraction, 0.0);
  EXPECT_FALSE(v.eta_secs.has_value());
  EXPECT_EQ(v.speed_bps, 0.0);

  // Verifying existing data while nothing is to be downloaded yet reports V/VT.
  p.set_phase(core::TaskPhase::verifying);
  TaskProgress::set(p.verify_total, 4000);
  TaskProgress::set(p.verify_done, 4000);
  v = at(1100ms);
  EXPECT_EQ(v.fraction, 1.0);
  EXPECT_DOUBLE_EQ(*v.eta_secs, 0.0);  // everything checked at 4000 B/s
  // speed_bps covers downloading only, so it stays 0 although data was checked at 4000 B/s.
  EXPECT_EQ(v.speed_bps, 0.0);

  // The download sets its total: the fraction stays until the combined measure passes it.
  p.set_phase(core::TaskPhase::downloading);
  TaskProgress::set(p.download_total, 1000);
  // The combined measure is now (500 + 0.125 * 4000) / (1000 + 0.125 * 4000), about 0.67. That is
  // below the 1.0 already shown, so the view holds 1.0.
  TaskProgress::set(p.download_done, 500);
  v = at(2100ms);
  EXPECT_EQ(v.fraction, 1.0);

  // Finalizing is 1 with nothing left.
  p.set_phase(core::TaskPhase::finalizing);
  v = at(3100ms);
  EXPECT_EQ(v.fraction, 1.0);
  // The counters still say 500 of 1000 bytes downloaded, yet the time left is 0 because the
  // finalizing phase decides it.
  EXPECT_DOUBLE_EQ(*v.eta_secs, 0.0);
}

TEST_F(Progress, CombinedFractionAndTimeLeft) {
  p.set_phase(core::TaskPhase::verifying);
  TaskProgress::set(p.verify_total, 8000);
  // A checked byte weighs an eighth of a downloaded one. 2000 of 8000 checked bytes are worth 250
  // of 1000, and with 4000 bytes still to download that makes 250 of 5000, or 0.05.
  TaskProgress::set(p.verify_done, 2000);
  TaskProgress::set(p.download_total, 4000);
  ProgressView v = at(1000ms);
  // (0 + 0.125 * 2000) / (4000 + 0.125 * 8000)
  EXPECT_DOUBLE_EQ(v.fraction, 250.0 / 5000.0);
  EXPECT_FALSE(v.eta_secs.has_value());  // downloads still to come

  p.set_phase(core::TaskPhase::downloading);
  // Without the cap, 9000 checked bytes would add 1125 instead of 1000 and push the fraction above
  // the expected 0.4.
  TaskProgress::set(p.verify_done, 9000);      // done above its total counts as the total
  TaskProgress::set(p.download_done, 1000);    // 1000 B/s: too slow to promise a time
  v = at(2000ms);
  EXPECT_DOUBLE_EQ(v.fraction, (1000.0 + 1000.0) / 5000.0);
  // Plain division would promise 3000 s for the remaining 3000 bytes; at this speed the view gives
  // no time at all.
  EXPECT_FALSE(v.eta_secs.has_value());
  EXPECT_DOUBLE_EQ(v.speed_bps, 1000.0);

  TaskProgress::set(p.download_done, 4000);  // all downloaded, still slow
  // The speed is still the old 1000 B/s, but the byte counters are read afresh. With nothing left,
  // the time is 0 even at a speed too slow for an estimate.
  v = at(2040ms);                            // too soon for a new sample
  EXPECT_DOUBLE_EQ(*v.eta_secs, 0.0);
  EXPECT_EQ(v.fraction, 1.0);

  // An unknown phase byte reads as preparing.
  p.phase.store(static_cast<core::TaskPhase>(9));
  v = at(3000ms);
  EXPECT_EQ(read_phase(p), core::TaskPhase::preparing);
  EXPECT_FALSE(v.eta_secs.has_value());
  // The download counter grew by 3000 since the last sample, but a phase that reads as preparing
  // shows no speed.
  EXPECT_EQ(v.speed_bps, 0.0);
}

// The snapshot text with the temporary data root written as <root>.
std::string snapshot_text(testing::TestLauncher& t) {
  std::string text = serialize_snapshot(build_snapshot(*t));
  // The path is searched for in its JSON form, quotes included, because characters such as
  // backslashes are escaped in the snapshot. If it is not found, the text stays unchanged and the
  // comparison with the golden text fails visibly.
  const std::string root = nlohmann::json(t.root.string()).dump();
  const auto at = text.find(root);
  if (at != std::string::npos) text.replace(at, root.size(), "\"<root>\"");
  return text;
}

// The golden text is written readably; the snapshot is its compact form, keys in the same order.
std::string compact(const std::string& readable) { return nlohmann::ordered_json::parse(readable).dump(); }

TEST(Snapshot, FreshStartWithoutConfiguration) {
  auto t = testing::make_test_launcher();
  const std::string platform(core::platform::kPlatformKey);
  // Comparing whole strings pins down more than the values: the key order counts, and fields
  // without a value must appear as null rather than be left out.
  EXPECT_EQ(snapshot_text(*t), compact(R"({
    "rev": 1,
    "launcher": {"version": "0.2.1", "platform": ")" + platform + R"(", "supported": true, "root": "<root>",
                 "update": {"status": "idle", "required": false, "version": null, "notes": null,
                            "downloadedBytes": 0, "totalBytes": null, "error": null, "failedVersion": null}},
    "channel": "live",
    "channels": ["live", "beta"],
    "config": null,
    "sync": {"loading": true, "source": "none", "fetchedAt": null, "offline": false},
    "server": {"state": "unknown", "players": null, "updatedAt": null},
    "game": {"status": "checking", "installed": null, "target": null, "resume": null, "canPlay": false},
    "disk": {"freeBytes": 50000000000, "requiredBytes": 0},
    "task": null,
    "instances": [],
    "auth": {"enabled": false, "accounts": [], "selected": null, "storage": "keychain"},
    "lastInstall": null,
    "error": null
  })"));
  // The golden comparison above already built revision 1, so this second build has to be 2.
  EXPECT_EQ(build_snapshot(**t).rev, 2u);
  // Nothing is installed and there is no configuration, so the loading flag alone separates
  // checking from offline.
  t->launcher->with_lock([](LauncherState& s) { s.sync_loading = false; });
  EXPECT_EQ(build_snapshot(**t).game.status, GS::offline);
}

TEST(Snapshot, EverySectionDuringAnUpdate) {
  auto config = testing::sample_config("1.1.0", 6);
  config->login_url = "https://login.localhost/v1/auth/login";
  config->maintenance.message = "Back soon";
  config->release->published_at = "2026-05-01T10:00:00Z";
  config->min_launcher_version = core::parse_semver("0.2.0").value();
  config->latest_launcher_version = core::parse_semver("0.3.0-rc.1").value();
  config->news.push_back(core::NewsItem{"n1", "Patch", std::nullopt, {"One.", "Two."}, "https://tamberol.localhost/n1",
                                        std::nullopt, "update", true, false, std::nullopt});
  config->links.push_back(core::LinkItem{"forum", "Forum", std::nullopt, "https://forum.localhost/"});
  testing::TestLauncherOptions options;
  options.config = config;
  auto t = testing::make_test_launcher(options);
  // The installed sequence 5 is below the target's 6 and the release is not required, which is why
  // canPlay stays true while the update runs.
  testing::record_installed(**t, "live", "1.0.0", 5);

  auto& store = *t->launcher->engine()->account_store;
  // The expiry lies before the launcher's fake time, so the account is listed as expired yet
  // remains selected. Its file storage also turns the reported storage from "keychain" into
  // "file".
  ASSERT_TRUE(store.save_account({"acc-1", "Alice", 1'700'000'000'000, "2025-01-01T00:00:00Z",
                                  core::credentials::SessionStorage::file}).has_value());
  // The folder name "1.0.0_5" in the record does not reach the snapshot; the other values do.
  t->launcher->engine()->instance_registry->add_attached(
      core::InstanceRecord{"0d9c7a52-1111-4222-8333-444455556666", 4242, "live", "1.0.0", "1.0.0_5", "acc-1",
                           "Alice", 1'750'000'100'000});
  // This is the first error recorded in this launcher, hence id 1. The "game" argument comes out
  // as the action.
  record_error(**t, "game", core::Error{core::ErrorKind::internal, "game_crashed", "The game closed unexpectedly.",
                                        "Exited with code 1 after 20 ms.\n", false});
  t->launcher->with_lock([](LauncherState& s) {
    s.last_install = LastInstall{"1.0.0", 1'749'000'000'000, TaskKind::install};
    s.sync_loading = false;
    s.server = core::ServerStatus{core::ServerState::online, 1200, "2026-05-01T10:00:00Z"};
    s.launcher_update.status = LauncherUpdateStatus::downloading;
    s.launcher_update.version = "0.3.0-rc.1";
    s.launcher_update.downloaded_bytes = 100;
    // The failed version is kept apart from the one being downloaded, so both appear in the update
    // section.
    s.launcher_update.failed_version = "0.2.9";
  });
  // The task has to start before the clock moves, since the time from its start to the snapshot is
  // what the speed is measured over.
  auto job = start_task(**t, TaskKind::update, "1.1.0");
  ASSERT_TRUE(job.has_value());
  // This progress object is shared with the running task, so counters set here show up in the
  // snapshot.
  auto& p = *job->first;
  p.set_phase(core::TaskPhase::downloading);
  TaskProgress::set(p.download_total, 8192);
  // After the one-second advance this gives 2048 B/s, (8192 - 2048) / 2048 = 3 s left and a
  // fraction of 2048 / 8192 = 0.25.
  TaskProgress::set(p.download_done, 2048);
  TaskProgress::set(p.chunks_total, 4);
  TaskProgress::set(p.chunks_done, 1);
  TaskProgress::set(p.bytes_total, 3'000'000);
  TaskProgress::set(p.bytes_done, 750'000);
  t->clock->advance(1000ms);

  const std::string platform(core::platform::kPlatformKey);
  // Whole values of floating-point fields must be written without a decimal part: "speedBps" is
  // expected as 2048, and 2048.0 would fail the text comparison.
  EXPECT_EQ(snapshot_text(*t), compact(R"({
    "rev": 1,
    "launcher": {"version": "0.2.1", "platform": ")" + platform + R"(", "supported": true, "root": "<root>",
                 "update": {"status": "downloading", "required": false, "version": "0.3.0-rc.1", "notes": null,
                            "downloadedBytes": 100, "totalBytes": null, "error": null, "failedVersion": "0.2.9"}},
    "channel": "live",
    "channels": ["live", "beta"],
    "config": {
      "maintenance": {"active": false, "message": "Back soon"},
      "authEnabled": true,
      "release": {"version": "1.1.0", "seq": 6, "publishedAt": "2026-05-01T10:00:00Z", "required": false,
                  "notes": "Notes", "hasBuild": true},
      "news": [{"id": "n1", "title": "Patch", "summary": null, "body": ["One.", "Two."],
                "url": "https://tamberol.localhost/n1", "image": null, "tag": "update", "pinned": true,
                "featured": false, "publishedAt": null}],
      "links": [{"id": "forum", "label": "Forum", "detail": null, "url": "https://forum.localhost/"}],
      "latestLauncherVersion": "0.3.0-rc.1",
      "minLauncherVersion": "0.2.0"},
    "sync": {"loading": false, "source": "cache", "fetchedAt": 1749999000000, "offline": false},
    "server": {"state": "online", "players": 1200, "updatedAt": "2026-05-01T10:00:00Z"},
    "game": {"status": "installing",
             "installed": {"version": "1.0.0", "seq": 5, "installedAt": 1700000000000},
             "target": {"version": "1.1.0", "seq": 6, "required": false, "downloadSize": 1000000,
                        "installSize": 3000000, "notes": "Notes", "publishedAt": "2026-05-01T10:00:00Z"},
             "resume": null,
             "canPlay": true},
    "disk": {"freeBytes": 50000000000, "requiredBytes": 3000000},
    "task": {"kind": "update", "phase": "downloading", "version": "1.1.0", "cancelling": false,
             "progress": {"bytesDone": 750000, "bytesTotal": 3000000, "downloadDone": 2048, "downloadTotal": 8192,
                          "chunksDone": 1, "chunksTotal": 4, "speedBps": 2048, "etaSecs": 3,
                          "fraction": 0.25}},
    "instances": [{"id": "0d9c7a52-1111-4222-8333-444455556666", "pid": 4242, "channel": "live",
                   "version": "1.0.0", "accountId": "acc-1", "accountName": "Alice", "startedAt": 1750000100000}],
    "auth": {"enabled": true,
             "accounts": [{"id": "acc-1", "displayName": "Alice", "lastUsedAt": 1700000000000,
                           "expiresAt": "2025-01-01T00:00:00Z", "expired": true}],
             "selected": "acc-1",
             "storage": "file"},
    "lastInstall": {"kind": "install", "version": "1.0.0", "at": 1749000000000},
    "error": {"id": 1, "kind": "internal", "code": "game_crashed", "message": "The game closed unexpectedly.",
              "details": "Exited with code 1 after 20 ms.\n", "action": "game", "retryable": false,
              "at": 1750000000000}
  })"));
}

TEST(Snapshot, TextThatIsNotUtf8IsRepairedNeverThrown) {
  testing::TempDir dir;
  testing::TestLauncherOptions options;
  // Neither byte can occur in UTF-8. Each becomes its own replacement character, so two are
  // expected in the root.
  options.root = dir / "data-\xff\xfe";
  auto config = testing::sample_config();
  // The title ends in the first byte of a two-byte character whose second byte is missing; that
  // cut-off sequence becomes one replacement character.
  config->news.push_back(core::NewsItem{"n1", "Bad \xc3", std::nullopt, {"\xff"}, std::nullopt, std::nullopt,
                                        std::nullopt, false, false, std::nullopt});
  options.config = config;
  auto t = testing::make_test_launcher(options);
  const auto text = serialize_snapshot(build_snapshot(**t));
  // nlohmann::json refuses text that is not valid UTF-8, so a successful parse already shows that
  // the repair reached every string.
  const auto parsed = nlohmann::json::parse(text);
  EXPECT_EQ(parsed["launcher"]["root"], (dir / "data-\xef\xbf\xbd\xef\xbf\xbd").string());
  EXPECT_EQ(parsed["config"]["news"][0]["title"], "Bad \xef\xbf\xbd");
  EXPECT_EQ(parsed["config"]["news"][0]["body"][0], "\xef\xbf\xbd");
}

TEST(Snapshot, TextsAndNumbersReadBackExactly) {
  LauncherSnapshot snap;
  // Mixes characters that JSON requires to be escaped, namely the quote, backslash and control
  // characters, with multi-byte ones that must survive unchanged.
  snap.channel = "q\"uote \\ back\n\t\x01\x1f \xc3\xa9 \xe2\x80\xa8 end";
  // A double cannot hold this value exactly, so it has to be written as an integer; the same goes
  // for the largest revision when it is read back.
  snap.rev = UINT64_MAX;
  snap.instances.push_back(InstanceView{"i", UINT32_MAX, "live", "1", std::nullopt, std::nullopt, INT64_MIN});
  snap.task = TaskView{};
  snap.task->progress.speed_bps = 1e-7;
  snap.task->progress.eta_secs = 123456789.125;
  // One third has no exact decimal form. The exact comparison below passes only if enough digits
  // are written to restore the same double.
  snap.task->progress.fraction = 1.0 / 3.0;
  const auto parsed = nlohmann::json::parse(serialize_snapshot(snap));
  EXPECT_EQ(parsed["channel"], snap.channel);
  EXPECT_EQ(parsed["rev"].get<uint64_t>(), UINT64_MAX);
  EXPECT_EQ(parsed["instances"][0]["pid"].get<uint64_t>(), UINT32_MAX);
  EXPECT_EQ(parsed["instances"][0]["startedAt"].get<int64_t>(), INT64_MIN);
  EXPECT_EQ(parsed["task"]["progress"]["speedBps"].get<double>(), 1e-7);
  EXPECT_EQ(parsed["task"]["progress"]["etaSecs"].get<double>(), 123456789.125);
  EXPECT_EQ(parsed["task"]["progress"]["fraction"].get<double>(), 1.0 / 3.0);
}

TEST(Snapshot, NonFiniteNumbersAreNull) {
  LauncherSnapshot snap;
  snap.task = TaskView{};
  // JSON has no notation for NaN or infinity, so null takes their place. The fraction was left at
  // its default and must still be the number 0.
  snap.task->progress.speed_bps = std::nan("");
  snap.task->progress.eta_secs = INFINITY;
  const auto parsed = nlohmann::json::parse(serialize_snapshot(snap));
  EXPECT_TRUE(parsed["task"]["progress"]["speedBps"].is_null());
  EXPECT_TRUE(parsed["task"]["progress"]["etaSecs"].is_null());
  EXPECT_EQ(parsed["task"]["progress"]["fraction"], 0.0);
}

TEST(Snapshot, AnInstalledBuildCountsOnlyWithItsFolder) {
  const struct {
    const char* name;
    std::function<void(testing::TestLauncher&)> arrange;
    GS status;
  } cases[] = {
      {"folder there", [](testing::TestLauncher&) {}, GS::update_available},
      {"folder deleted", [](testing::TestLauncher& t) { fs::remove_all(t.dirs().builds / "1.0.0_5"); },
       GS::not_installed},
      {"a file in its place",
       [](testing::TestLauncher& t) {
         // The name still exists afterwards, but as a file, so a check for mere existence would
         // wrongly count the build as installed.
         fs::remove_all(t.dirs().builds / "1.0.0_5");
         testing::write_text(t.dirs().builds / "1.0.0_5", "x");
       },
       GS::not_installed},
      {"a link to a folder",
       [](testing::TestLauncher& t) {
         fs::remove_all(t.dirs().builds / "1.0.0_5");
         fs::create_directory(t.dir / "elsewhere");
         // The link is followed: a folder reached through it counts as installed even though it
         // lies outside builds.
         fs::create_directory_symlink(t.dir / "elsewhere", t.dirs().builds / "1.0.0_5");
       },
       GS::update_available},
      {"a name that leaves builds",
       [](testing::TestLauncher& t) {
         // The folder is really created, so the build cannot be rejected just for being missing.
         // The recorded name has to be refused because it leads out of builds.
         fs::create_directories(t.dirs().root / "outside");
         ASSERT_TRUE(t->engine()->install_state.update([](core::StateFile& f) -> core::Status {
           f.channels["live"].installed->dir = "../outside";
           return {};
         }));
       },
       GS::not_installed},
  };
  for (const auto& c : cases) {
    testing::TestLauncherOptions options;
    options.config = testing::sample_config("1.1.0", 6);
    auto t = testing::make_test_launcher(options);
    testing::record_installed(**t, "live", "1.0.0", 5);
    // The change comes after the install is recorded, because the cases remove or redirect what
    // record_installed put in place.
    c.arrange(*t);
    const auto snap = build_snapshot(**t);
    EXPECT_EQ(game_status_text(snap.game.status), game_status_text(c.status)) << c.name;
    EXPECT_EQ(snap.game.installed.has_value(), c.status == GS::update_available) << c.name;
    // The requirement is the same in each case, since the target has to be installed whether or
    // not the old build still counts.
    EXPECT_EQ(snap.disk->required_bytes, 3'000'000u) << c.name;
  }
}

TEST(Snapshot, ResumeOnlyForAMarkerOfThisChannelAndBuild) {
  testing::TestLauncherOptions options;
  options.config = testing::sample_config("1.1.0", 6);
  const core::Sha256 target_sha = options.config->release->platforms.begin()->second.manifest_sha256;
  const struct {
    const char* name;
    std::string channel;
    // Fills the whole hash in the marker. The first row can match from a single byte because the
    // sample manifest hash repeats one byte throughout.
    uint8_t sha_fill;
    bool resume;
  } cases[] = {
      {"this build", "live", target_sha[0], true},
      {"another channel", "beta", target_sha[0], false},
      {"another manifest", "live", 0x11, false},
  };
  for (const auto& c : cases) {
    auto t = testing::make_test_launcher(options);
    core::StagingInfo info;
    info.channel = c.channel;
    info.version = "1.1.0";
    info.seq = 6;
    info.manifest_sha256.fill(c.sha_fill);
    info.bytes_done = 1000;
    info.bytes_total = 3000;
    // All cases use the same folder name, version and sequence, so only the channel and hash
    // inside the marker can decide whether the download is resumable.
    ASSERT_TRUE(core::write_staging_marker(t->dirs().staging / "1.1.0_6", info).has_value());
    auto snap = build_snapshot(**t);
    EXPECT_EQ(snap.game.resume.has_value(), c.resume) << c.name;
    EXPECT_EQ(game_status_text(snap.game.status), c.resume ? "paused" : "not_installed") << c.name;
    if (c.resume) {
      EXPECT_EQ(snap.game.resume->bytes_done, 1000u);
      EXPECT_EQ(snap.game.resume->bytes_total, 3000u);
      // While a job runs the marker is not read.
      ASSERT_TRUE(start_task(**t, TaskKind::install, "1.1.0").has_value());
      // The marker is still on disk, so the missing resume entry comes from the running job.
      EXPECT_FALSE(build_snapshot(**t).game.resume.has_value());
    }
  }
}

TEST(Snapshot, ALauncherBelowTheMinimumIsRequiredToUpdate) {
  auto config = testing::sample_config("1.0.0", 5);
  // In semantic versioning a pre-release sorts below its own release but above earlier ones: 0.2.1
  // < 0.2.2-beta < 0.2.2. The test launcher is 0.2.1 and so falls short.
  config->min_launcher_version = core::parse_semver("0.2.2-beta").value();
  testing::TestLauncherOptions options;
  options.config = config;
  auto t = testing::make_test_launcher(options);
  testing::record_installed(**t, "live", "1.0.0", 5);
  auto snap = build_snapshot(**t);
  EXPECT_TRUE(snap.launcher.update.required);
  EXPECT_FALSE(snap.game.can_play);
  // The installed build is already the target release, so the status stays ready and only can_play
  // shows that the launcher must be updated first.
  EXPECT_EQ(snap.game.status, GS::ready);
}

}  // namespace
}  // namespace tamberol::launcher
