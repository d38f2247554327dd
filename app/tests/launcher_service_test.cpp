/*
 * Runs the launcher end to end: commands go in by name through the dispatcher, and the results are
 * read from the JSON snapshot, the files under the data root and the service's request list. A
 * test publishes a signed release, refreshes to fetch its configuration and then installs, in that
 * order, because an install needs a known release. Jobs run in the background after their command
 * has been answered, so tests poll until the task slot is empty or a result is recorded. Faults
 * set on the service slow down or fail chosen paths to catch a job or a command midway.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <future>
#include <iterator>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/commands/command_errors.h"
#include "app/launcher/setup.h"
#include "app/launcher/snapshot.h"
#include "app/launcher/snapshot_json.h"
#include "app/launcher/task_threads.h"
#include "app/tests/support/call.h"
#include "app/tests/support/fake_self_update.h"
#include "app/tests/support/fake_shell.h"
#include "core/fsutil/files.h"
#include "core/install/staging_marker.h"
#include "core/tests/support/await.h"
#include "core/tests/support/devservice.h"
#include "core/tests/support/fake_credential_store.h"
#include "core/tests/support/log_capture.h"
#include "core/tests/support/publish_game.h"
#include "core/tests/support/temp_dir.h"

namespace tamberol::launcher {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::await_true;
using testing::call;
using testing::describe;

// Password and token are distinctive strings, because the sign-in test searches answers, events
// and log lines for them.
constexpr const char* kPassword = "pa55-w0rd-secret";
constexpr const char* kToken = "tok-9f8e7d-secret";
// Takes its exit code as the first argument and writes its arguments to its log, which the crash
// test reads back.
const fs::path kFakeGame = fs::path(TAMBEROL_BINARY_DIR) / "core/tests/fake_game";

// Jobs here download and install real releases: a longer bound than the tests' usual one.
constexpr auto kJobPatience = 60s;

// The real launcher on a temporary data root, talking to the local operator service.
class LauncherService : public ::testing::Test {
 protected:
  LauncherService()
      : svc(json{{"accounts",
                  {{{"username", "otto"},
                    {"password", kPassword},
                    {"account_id", "acc-otto"},
                    {"display_name", "Otto"},
                    {"session_token", kToken},
                    {"expires_at", "2030-01-01T00:00:00Z"},
                    {"otp", "123456"}}}}}) {}

  void SetUp() override {
    // Checked first, because the settings below are built from the running service's origin and CA
    // file.
    ASSERT_TRUE(svc.running());
    SetupInputs in;
    in.settings = builtin_settings();
    in.settings.service_base = svc.origin();
    in.settings.host_allowlist = "localhost";
    // The same key signs the releases in publish(), so their manifests verify against this entry.
    in.settings.manifest_keys = devtools::public_key_entry(key);
    in.settings.extra_ca_file = svc.ca_file();
    in.data_root = tmp / "data";
    in.default_root = [this] { return std::optional<fs::path>(tmp / "default"); };
    in.shell = shell;
    in.keychain = keychain;
    auto made = set_up_launcher(in);
    ASSERT_TRUE(made.has_value()) << core::error_text(made.error());
    launcher = *made;
  }

  void TearDown() override {
    // TearDown also runs after a failed SetUp, when there is no launcher yet. Stopping here ends
    // its work while the service and the temporary folder still exist.
    if (launcher) launcher->stop();
  }

  // Publishes a release of small files in 16 KiB chunks (24 chunks) with its configuration.
  void publish(const std::string& version, uint64_t seq, const std::string& channel = "live",
               std::vector<testing::GameFile> files = {}, std::vector<std::string> args = {}, bool sign_in = false) {
    testing::TestRelease r;
    r.channel = channel;
    r.version = version;
    r.seq = seq;
    r.chunk_size = 16 * 1024;
    if (files.empty()) {
      files.push_back({"bin/game", "#!/bin/sh\nexit 0\n", true});
      for (int i = 0; i < 8; ++i) {
        // The seed differs by file and by sequence number (sequence 1, part 3 uses 103), so the
        // parts of a release do not share chunks by accident.
        files.push_back({fmt::format("data/part{}.pak", i), testing::pseudo_random_bytes(seq * 100 + i, 3 * 16 * 1024)});
      }
    }
    r.files = std::move(files);
    r.args = std::move(args);
    // Four downloads at a time; the test of a download that ends early derives its tolerance from
    // this number.
    r.config_extras = {{"download", {{"concurrency", 4}}}};
    // Sign-in uses a subdomain of the service's host, which the allowlist entry "localhost" has to
    // cover as well.
    if (sign_in) r.config_extras["auth"] = {{"login_url", svc.origin("login.localhost") + "/v1/auth/login"}};
    auto published = testing::publish_test_release(svc.tree(), svc.origin(), tmp / "published", r, key);
    ASSERT_TRUE(published.has_value()) << core::error_text(published.error());
  }

  // Goes through the launcher's own serializer, so the tests see the field names and nulls that
  // are really written.
  json snapshot() { return json::parse(serialize_snapshot(build_snapshot(*launcher))); }
  std::string answer(std::string_view name, std::string_view args = "{}") {
    auto a = call(launcher, name, args);
    return a ? describe(*a) : "not taken";
  }
  bool idle() {
    // An empty slot means that the job has left it, not that it succeeded or that all its
    // follow-up work is done.
    return !launcher->with_lock([](LauncherState& s) { return s.task.has_value(); });
  }
  // Waits until the running job has placed a chunk; a job that ended first fails the test with its error.
  void await_chunk() {
    // Kept outside the predicate so that the check after the wait can tell a placed chunk from a
    // job that ended, and can print the error. The null test has to come first, since an ended job
    // has no progress to read.
    json last;
    ASSERT_TRUE(await_true([&] {
      last = snapshot();
      return last["task"].is_null() || last["task"]["progress"]["chunksDone"].get<uint64_t>() > 0;
    }, kJobPatience));
    ASSERT_FALSE(last["task"].is_null()) << "the job ended early: " << last["error"].dump();
  }
  // Keeps a job in its download long enough for a snapshot or a cancel to catch it midway.
  void slow_chunks(uint64_t rate) {
    svc.set_faults(json::array({{{"path", "/chunks/*"}, {"kind", "slow"}, {"rate", rate}}}));
  }

  testing::DevService svc;
  testing::TempDir tmp;
  devtools::SigningKey key = testing::make_test_key();
  std::shared_ptr<testing::FakeShell> shell = std::make_shared<testing::FakeShell>();
  std::shared_ptr<testing::FakeCredentialStore> keychain = std::make_shared<testing::FakeCredentialStore>();
  std::shared_ptr<Launcher> launcher;
};

TEST_F(LauncherService, InstallShowsItsProgressAndEndsReadyToPlay) {
  publish("1.0.0", 1);
  ASSERT_EQ(answer("refresh"), "ok null");
  json s = snapshot();
  EXPECT_EQ(s["sync"]["source"], "network");
  EXPECT_EQ(s["game"]["status"], "not_installed");
  EXPECT_EQ(s["game"]["target"]["version"], "1.0.0");

  slow_chunks(96 * 1024);
  ASSERT_EQ(answer("install"), "ok null");
  std::vector<json> progress;
  // The predicate also collects: each poll that still finds the job stores its progress, and the
  // first one without a task ends the wait.
  ASSERT_TRUE(await_true([&] {
    json now = snapshot();
    if (now["task"].is_null()) return true;
    EXPECT_EQ(now["task"]["kind"], "install");
    EXPECT_EQ(now["game"]["status"], "installing");
    progress.push_back(now["task"]["progress"]);
    return false;
  }, kJobPatience));
  // Several snapshots saw the job move, and its fraction never went back.
  // The attention request follows the recorded success.
  ASSERT_TRUE(await_true([&] { return shell->attention_requests() == 1; }, kJobPatience));
  // A set, because consecutive polls may see the same figure; three different ones show that the
  // progress is reported while the job runs and not just at its end.
  std::set<uint64_t> downloaded;
  double fraction = 0;
  for (const auto& p : progress) {
    downloaded.insert(p["downloadDone"].get<uint64_t>());
    EXPECT_GE(p["fraction"].get<double>(), fraction);
    fraction = p["fraction"].get<double>();
  }
  EXPECT_GE(downloaded.size(), 3u);

  s = snapshot();
  EXPECT_EQ(s["game"]["status"], "ready");
  EXPECT_TRUE(s["game"]["canPlay"]);
  EXPECT_EQ(s["game"]["installed"]["version"], "1.0.0");
  EXPECT_EQ(s["lastInstall"]["kind"], "install");
  EXPECT_EQ(s["lastInstall"]["version"], "1.0.0");
  EXPECT_TRUE(s["error"].is_null());

  // The same release again: nothing to do.
  EXPECT_EQ(answer("install"), "ok null");
  // Checked without waiting: with this release already installed, the command must not leave a job
  // in the slot.
  EXPECT_TRUE(idle());
}

TEST_F(LauncherService, CancelPausesTheDownloadAndDiscardRemovesIt) {
  publish("1.0.0", 1);
  ASSERT_EQ(answer("refresh"), "ok null");
  // Staging folders are named by version and sequence number, so 1.0.0 with sequence 1 gives
  // 1.0.0_1.
  const fs::path staged = tmp / "data" / "staging" / "1.0.0_1";

  slow_chunks(32 * 1024);
  ASSERT_EQ(answer("install"), "ok null");
  await_chunk();
  ASSERT_EQ(answer("cancel_task"), "ok null");
  // The cancel is answered before the job has necessarily stopped. The snapshot may therefore
  // still show the task, which must then be marked as cancelling, or no task at all.
  if (json t = snapshot()["task"]; !t.is_null()) {
    EXPECT_TRUE(t["cancelling"]);
  }
  ASSERT_TRUE(await_true([&] { return idle(); }, kJobPatience));
  json s = snapshot();
  EXPECT_EQ(s["game"]["status"], "paused");
  // The staged bytes survive the pause; this is what the next install resumes from.
  EXPECT_GT(s["game"]["resume"]["bytesDone"].get<uint64_t>(), 0u);
  EXPECT_TRUE(s["error"].is_null()) << "a pause is not an error";
  EXPECT_TRUE(fs::is_directory(staged));

  // The next install resumes; this time the discard removes what it staged.
  ASSERT_EQ(answer("install"), "ok null");
  await_chunk();
  ASSERT_EQ(answer("cancel_task", R"({"discard":true})"), "ok null");
  ASSERT_TRUE(await_true([&] { return idle(); }, kJobPatience));
  // The slot is emptied first; the discard follows.
  EXPECT_TRUE(await_true([&] { return !fs::exists(staged); }, kJobPatience));
  // Taken after the folder has gone, since a snapshot made between the empty slot and the discard
  // could still offer the download for resuming.
  s = snapshot();
  EXPECT_EQ(s["game"]["status"], "not_installed");
  EXPECT_TRUE(s["game"]["resume"].is_null());

  // A paused download is also discarded when no job runs.
  ASSERT_EQ(answer("install"), "ok null");
  await_chunk();
  ASSERT_EQ(answer("cancel_task"), "ok null");
  ASSERT_TRUE(await_true([&] { return idle(); }, kJobPatience));
  ASSERT_TRUE(fs::exists(staged));
  ASSERT_EQ(answer("cancel_task", R"({"discard":true})"), "ok null");
  // No wait is needed here: without a job the command removes the folder before it answers.
  EXPECT_FALSE(fs::exists(staged));
}

// Bytes of the release's chunks that are in place in its staging folder.
uint64_t staged_bytes(const fs::path& folder, const std::vector<testing::GameFile>& files, uint64_t chunk) {
  // Compares contents instead of adding up file sizes, so a gap in a file does not count. A 64 KiB
  // file with one wrong 16 KiB chunk adds 49152; a file that cannot be read adds nothing.
  uint64_t in_place = 0;
  for (const auto& f : files) {
    auto staged = core::read_file(folder / f.path);
    if (!staged) continue;
    for (uint64_t at = 0; at < f.content.size(); at += chunk) {
      // The last chunk of a file may be shorter: the 17-byte script is one chunk of 17 bytes.
      const uint64_t n = std::min<uint64_t>(chunk, f.content.size() - at);
      // The length is tested first because compare() throws when its start lies beyond the end of
      // the string.
      if (staged->size() >= at + n && staged->compare(at, n, f.content, at, n) == 0) in_place += n;
    }
  }
  return in_place;
}

TEST_F(LauncherService, ADownloadThatEndsEarlyShowsWhatItKeepsStaged) {
  // The files are listed here instead of taken from publish()'s defaults, because staged_bytes()
  // needs their contents.
  std::vector<testing::GameFile> files{{"bin/game", "#!/bin/sh\nexit 0\n", true}};
  for (int i = 0; i < 8; ++i) {
    files.push_back({fmt::format("data/part{}.pak", i), testing::pseudo_random_bytes(i, 4 * 16 * 1024)});
  }
  publish("1.0.0", 1, "live", files);
  ASSERT_EQ(answer("refresh"), "ok null");
  const fs::path staging = tmp / "data/staging/1.0.0_1";
  // The paused download's figure against the chunks in place, within one chunk per download worker.
  auto expect_resume_shows_what_is_staged = [&](const char* when) {
    SCOPED_TRACE(when);
    ASSERT_TRUE(await_true([&] { return idle(); }, kJobPatience));
    const json s = snapshot();
    ASSERT_FALSE(s["game"]["resume"].is_null()) << s.dump();
    const uint64_t shown = s["game"]["resume"]["bytesDone"];
    const uint64_t staged = staged_bytes(staging, files, 16 * 1024);
    EXPECT_GT(staged, 0u);
    // The larger minus the smaller, as an unsigned difference would wrap below zero. The tolerance
    // is 4 workers x 16 KiB = 65536 bytes, for chunks that were under way when the job ended.
    EXPECT_LE(std::max(shown, staged) - std::min(shown, staged), 4u * 16 * 1024) << shown << " shown, " << staged
                                                                                 << " staged";
  };

  slow_chunks(64 * 1024);
  ASSERT_EQ(answer("install"), "ok null");
  await_chunk();
  // Lets more chunks arrive after the first, so that a figure of zero or of a single chunk would
  // stand out.
  std::this_thread::sleep_for(1s);
  // From now on chunk requests are refused, so the job ends with an error and not by a pause; what
  // it staged must still be offered for resuming.
  svc.set_faults(json::array({{{"path", "/chunks/*"}, {"kind", "status"}, {"status", 403}}}));
  expect_resume_shows_what_is_staged("failed a second in");
  EXPECT_FALSE(snapshot()["error"].is_null());

  // The next run is paused before its preparation has looked at the staged files, which are all still there.
  {
    const auto turn = launcher->cleanup_turn().take();  // the job waits for its turn at the install lock
    ASSERT_EQ(answer("install"), "ok null");
    // The turn is given back at the end of this block, after the cancel, so the job finds itself
    // cancelled when it gets to run. A figure reset at the start of a run would show up here as 0
    // against a full folder.
    ASSERT_EQ(answer("cancel_task"), "ok null");
  }
  expect_resume_shows_what_is_staged("paused before its preparation");
}

TEST_F(LauncherService, APausedDownloadWhoseMarkerIsBehindItsFilesShowsWhatTheFolderHolds) {
  std::vector<testing::GameFile> files{{"bin/game", "#!/bin/sh\nexit 0\n", true}};
  for (int i = 0; i < 8; ++i) {
    files.push_back({fmt::format("data/part{}.pak", i), testing::pseudo_random_bytes(i, 4 * 16 * 1024)});
  }
  publish("1.0.0", 1, "live", files);
  ASSERT_EQ(answer("refresh"), "ok null");
  slow_chunks(64 * 1024);
  ASSERT_EQ(answer("install"), "ok null");
  await_chunk();
  std::this_thread::sleep_for(1s);
  ASSERT_EQ(answer("cancel_task"), "ok null");
  ASSERT_TRUE(await_true([&] { return idle(); }, kJobPatience));

  // As a launcher that ended abruptly leaves it: the last marker was written before the last chunks.
  const fs::path staging = tmp / "data/staging/1.0.0_1";
  auto marker = core::read_staging_marker(staging);
  ASSERT_TRUE(marker);
  // Sets the recorded figure back to nothing while the chunks stay in the folder, so the two
  // disagree as much as possible.
  marker->bytes_done = 0;
  // One hour in milliseconds, matching the file time set below.
  marker->updated_at -= 3'600'000;
  ASSERT_TRUE(core::write_staging_marker(staging, *marker));
  // Has to follow the write, which gives the marker file a new time. The staged files are now
  // newer than their marker.
  fs::last_write_time(core::staging_marker_path(staging), fs::file_time_type::clock::now() - 1h);
  // Until the download is settled the snapshot repeats the marker's figure and does not count the
  // files itself.
  EXPECT_EQ(snapshot()["game"]["resume"]["bytesDone"], 0u);

  (void)launcher->snapshot_notify.wait_for(0ms, {});
  settle_paused_downloads(*launcher, {});
  EXPECT_EQ(launcher->snapshot_notify.wait_for(0ms, {}), core::runtime::Notify::WaitResult::notified);
  const uint64_t staged = staged_bytes(staging, files, 16 * 1024);
  EXPECT_GT(staged, 0u);
  // Exact this time, without a tolerance: no job is running, so the folder does not change between
  // the two counts.
  EXPECT_EQ(snapshot()["game"]["resume"]["bytesDone"], staged);
}

TEST_F(LauncherService, SetChannelSwitchesAndTheRefreshFetchesTheNewChannel) {
  publish("1.0.0", 1, "live");
  // Both channels use sequence 1, so the releases are told apart by channel and not by number.
  publish("2.0.0-beta.1", 1, "beta");
  ASSERT_EQ(answer("refresh"), "ok null");
  EXPECT_EQ(snapshot()["config"]["release"]["version"], "1.0.0");

  ASSERT_EQ(answer("set_channel", R"({"channel":"beta"})"), "ok null");
  // The command wakes the refresh but does not wait for it, so the snapshot below shows the new
  // channel still loading.
  EXPECT_EQ(launcher->refresh_notify.wait_for(0ms, {}), core::runtime::Notify::WaitResult::notified);
  json s = snapshot();
  EXPECT_EQ(s["channel"], "beta");
  // The live release must not be shown under the beta channel while the new configuration is being
  // fetched.
  EXPECT_TRUE(s["config"].is_null());
  EXPECT_EQ(s["sync"], json({{"loading", true}, {"source", "none"}, {"fetchedAt", nullptr}, {"offline", false}}));
  // Read back from disk: the choice is already saved when the command answers, so it would survive
  // a restart.
  EXPECT_EQ(core::load_state(core::DataDirs::from_root(tmp / "data")).value().second.channel, "beta");

  ASSERT_EQ(answer("refresh"), "ok null");
  s = snapshot();
  EXPECT_EQ(s["config"]["release"]["version"], "2.0.0-beta.1");
  EXPECT_EQ(s["sync"]["source"], "network");
  EXPECT_FALSE(s["sync"]["loading"]);

  // Back to live: its cached configuration is in force at once.
  ASSERT_EQ(answer("set_channel", R"({"channel":"live"})"), "ok null");
  s = snapshot();
  EXPECT_EQ(s["config"]["release"]["version"], "1.0.0");
  // No refresh was asked for after switching back, so this is the configuration stored by the
  // first one.
  EXPECT_EQ(s["sync"]["source"], "cache");
}

// Linux lists one entry per thread of the process in this folder; a default-made iterator marks
// its end.
size_t process_threads() {
  return static_cast<size_t>(std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator()));
}

// n calls of one command made at once through the dispatcher, and their answers as they come.
class Flood {
 public:
  Flood(const std::shared_ptr<Launcher>& launcher, std::string_view name, std::string_view args, size_t n)
      : answers_(std::make_shared<Answers>()), expected_(n) {
    for (size_t i = 0; i < n; ++i) {
      // Each callback holds the answers by shared pointer, so one that comes after a timed-out
      // wait still has a place to write to. The expectation checks that the dispatcher took the
      // call, not how it was answered.
      EXPECT_TRUE(invoke_handler(launcher, name, args, [answers = answers_](Answer a) {
        // Answers can come from several workers at once, so the list is changed under the lock
        // that await() waits with.
        std::lock_guard lock(answers->mutex);
        answers->all.push_back(std::move(a));
        answers->cv.notify_all();
      }));
    }
  }

  // Every answer, once all have come.
  std::vector<Answer> await() {
    std::unique_lock lock(answers_->mutex);
    // On a timeout this fails the test but returns the answers that did come, so the caller's
    // counts still run.
    EXPECT_TRUE(answers_->cv.wait_for(lock, 120s, [&] { return answers_->all.size() >= expected_; }))
        << answers_->all.size() << " of " << expected_ << " answered";
    // Returns a copy made under the lock, which the caller can read without it.
    return answers_->all;
  }

 private:
  struct Answers {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<Answer> all;
  };
  std::shared_ptr<Answers> answers_;
  size_t expected_;
};

// A gate the test opens once; whatever waits on its future is held until then, and a failed test opens it
// on its way out so the launcher can stop.
class Gate {
 public:
  ~Gate() { open(); }
  // Opened by the test and again by the destructor; a second set_value() on the promise would
  // throw, so the call is made once.
  void open() { std::call_once(opened_, [this] { promise_.set_value(); }); }
  std::shared_future<void> opened() const { return opened_future_; }

 private:
  std::promise<void> promise_;
  // Declared after the promise because it is initialised from it. Being shared, it can be handed
  // to several waiting threads.
  std::shared_future<void> opened_future_ = promise_.get_future().share();
  std::once_flag opened_;
};

// A flood of each command that waits on the network or on the game runs on that command's few workers: the
// calls beyond its waiting places are answered busy at once, the others in turn, and the process gains no
// thread per call.
TEST_F(LauncherService, AFloodOfWaitingCommandsRunsOnAFewWorkersOfEach) {
  publish("1.0.0", 1, "live", {}, {}, /*sign_in=*/true);
  ASSERT_EQ(answer("refresh"), "ok null");
  // Has to be well above the workers and waiting places of a lane, or no call would be turned away
  // as busy.
  constexpr size_t kCalls = 200;
  // Room for the threads the HTTP client starts to resolve names, at most one per running request.
  constexpr size_t kSlack = 6;
  const json slow = json::array({{{"path", "/v1/*"}, {"status", 503}, {"delay_ms", 1500}}});
  // What holds each command's work: the service's slow answers (a late worker may then take a call more),
  // the launcher's state lock, which a launch takes first, or the updater waiting at the gate.
  enum class Hold { service, state_lock, updater };
  const struct {
    const char* command;
    const char* args;
    CommandLane lane;
    Hold hold;
  } cases[] = {
      {"login", R"({"input":{"username":"otto","password":"wrong"}})", CommandLane::login, Hold::service},
      {"refresh", "{}", CommandLane::refresh, Hold::service},
      {"launch", "{}", CommandLane::launch, Hold::state_lock},
      {"launcher_update_install", "{}", CommandLane::launcher_update, Hold::updater},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    std::jthread holder;  // declared before the gate, which opens first on the way out
    Gate gate;
    // The launcher's updater, whose install waits until the gate opens.
    launcher->set_self_update(std::make_shared<testing::FakeSelfUpdate>([opened = gate.opened()] {
      // The future is captured by value, so the updater does not depend on the gate object itself.
      // The error it returns is an ordinary answer for the calls that ran.
      opened.wait();
      return core::Status(core::fail(core::internal_error("held")));
    }));
    if (c.hold == Hold::state_lock) {
      std::promise<void> holding;
      holder = std::jthread([&holding, opened = gate.opened(), l = launcher] {
        l->with_lock([&](LauncherState&) {
          holding.set_value();
          opened.wait();
        });
      });
      // Waits until the thread really has the state lock; otherwise the first launches could
      // finish before anything holds them.
      holding.get_future().wait();
    }
    svc.set_faults(slow);
    // Counted after the holder thread has started, so that thread is not taken for one of the
    // flood's.
    const size_t before = process_threads();
    Flood flood(launcher, c.command, c.args, kCalls);
    // Counted before the gate opens and the faults are cleared, while the calls that got a place
    // are still held.
    const size_t during = process_threads();
    svc.set_faults(json::array());
    gate.open();
    const auto answers = flood.await();

    EXPECT_LE(during, before + kSlack) << "threads before the flood: " << before;
    const auto limits = lane_limits(c.lane);
    // The lane's refusal is recognised by its message for this command; other errors, such as a
    // failed login, count as calls that ran.
    const size_t busy = static_cast<size_t>(std::ranges::count_if(answers, [&](const Answer& a) {
      return a.kind == Answer::Kind::error && a.value["message"] == lane_full_error(c.command).message;
    }));
    const size_t ran = answers.size() - busy;
    if (c.hold != Hold::service) {
      // Held calls cannot finish and free a place, so the number is exact: with 2 workers and 8
      // waiting places, 10 calls would run and 190 be busy.
      EXPECT_EQ(ran, limits.workers + limits.waiting);
    } else {
      // The service's delay may run out during the flood and free places for later calls, so there
      // is just a lower bound, and an upper one of 100 calls.
      EXPECT_GE(ran, limits.workers + limits.waiting);
      EXPECT_LT(ran, kCalls / 2);
    }
    for (const auto& a : answers) EXPECT_NE(a.kind, Answer::Kind::refused) << describe(a);
    // Takes the held updater away before this row's gate goes out of scope, so the next row starts
    // without it.
    launcher->set_self_update(nullptr);
  }
}

TEST_F(LauncherService, RefreshAnswersTheConfigurationErrorAndStillFetchesTheStatus) {
  publish("1.0.0", 1);
  // The first refresh must succeed, as it stores the configuration that the failed one falls back
  // to.
  ASSERT_EQ(answer("refresh"), "ok null");
  // Forgets the first refresh's requests, so that the count below covers the second one alone.
  svc.clear_requests();
  // Fails the configuration path and leaves the status path working, which shows that the one does
  // not stop the other.
  svc.set_faults(json::array({{{"path", "/v1/config/*"}, {"kind", "status"}, {"status", 503}}}));
  auto a = call(launcher, "refresh");
  ASSERT_EQ(a->kind, Answer::Kind::error) << describe(*a);
  EXPECT_EQ(a->value["code"], "server_error");
  EXPECT_EQ(svc.requests("*status*").size(), 1u) << "the status is fetched all the same";
  json s = snapshot();
  EXPECT_EQ(s["sync"]["source"], "cache");
  EXPECT_TRUE(s["sync"]["offline"]);
}

TEST_F(LauncherService, SignInWithTheAuthenticatorStepAndPlayWithTheSession) {
  testing::LogCapture logs;
  auto game = core::read_file(kFakeGame);
  ASSERT_TRUE(game.has_value());
  publish("1.0.0", 1, "live", {{"bin/game", *game, true}}, {"0"}, /*sign_in=*/true);
  ASSERT_EQ(answer("refresh"), "ok null");
  EXPECT_TRUE(snapshot()["auth"]["enabled"]);

  // Gathers the texts that leave the launcher during the test, for the search for secrets at the
  // end.
  std::vector<std::string> seen;
  auto login = [&](const std::string& input) {
    auto a = call(launcher, "login", json{{"input", json::parse(input)}}.dump());
    seen.push_back(describe(*a));
    return *a;
  };
  Answer first = login(R"({"username":"otto","password":"pa55-w0rd-secret"})");
  // The password is right, but the account has a one-time code, so the first attempt must ask for
  // it and the second sends both.
  ASSERT_EQ(first.kind, Answer::Kind::error) << describe(first);
  EXPECT_EQ(first.value["code"], "otp_required");
  Answer second = login(R"({"username":"otto","password":"pa55-w0rd-secret","otp":"123456"})");
  ASSERT_EQ(second.kind, Answer::Kind::ok) << describe(second);
  // The account as the snapshot writes it, keys in the page's order.
  const json account = json::parse(second.value_text);
  // The time of last use comes from the clock, so it is taken from the answer itself; the rest is
  // compared as text, which fixes the order of the keys too.
  EXPECT_EQ(second.value_text, fmt::format(R"({{"id":"acc-otto","displayName":"Otto","lastUsedAt":{},)"
                                           R"("expiresAt":"2030-01-01T00:00:00Z","expired":false}})",
                                           account["lastUsedAt"].get<int64_t>()));
  // The token goes to the credential store; the search at the end checks that it does not turn up
  // in the gathered texts.
  EXPECT_EQ(keychain->secret_of("acc-otto"), kToken);
  json s = snapshot();
  EXPECT_EQ(s["auth"]["selected"], "acc-otto");
  EXPECT_EQ(s["auth"]["storage"], "keychain");

  ASSERT_EQ(answer("install"), "ok null");
  // Waits for a recorded success and not for an empty slot, which a failed install would leave as
  // well.
  ASSERT_TRUE(await_true([&] { return !snapshot()["lastInstall"].is_null(); }, kJobPatience));
  auto launched = call(launcher, "launch");
  ASSERT_EQ(launched->kind, Answer::Kind::ok) << describe(*launched);
  seen.push_back(describe(*launched));
  // Keeps the members in the order they were written; plain json would sort the keys and hide a
  // change of order.
  const nlohmann::ordered_json instance = nlohmann::ordered_json::parse(launched->value_text);
  std::vector<std::string> keys;
  for (const auto& member : instance.items()) keys.push_back(member.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "pid", "channel", "version", "accountId", "accountName", "startedAt"}));
  EXPECT_EQ(instance["accountId"], "acc-otto");
  EXPECT_EQ(instance["accountName"], "Otto");
  EXPECT_EQ(instance["channel"], "live");
  // The game exits with 0 at once: nothing is recorded, and its instance goes.
  ASSERT_TRUE(await_true([&] { return snapshot()["instances"].empty(); }, kJobPatience));
  s = snapshot();
  EXPECT_TRUE(s["error"].is_null());

  seen.push_back(s.dump());
  for (const auto& e : shell->emitted()) seen.push_back(e.payload);
  // The capture began before the sign-in, so log lines from the login, the install and the launch
  // are all searched.
  for (const auto& line : logs.lines()) seen.push_back(line.text);
  for (const auto& text : seen) {
    EXPECT_EQ(text.find(kPassword), std::string::npos) << text;
    EXPECT_EQ(text.find(kToken), std::string::npos) << text;
  }
}

TEST_F(LauncherService, AGameThatDiesAtOnceIsReportedWithTheEndOfItsLog) {
  auto game = core::read_file(kFakeGame);
  ASSERT_TRUE(game.has_value());
  // The first argument is the exit code. The empty second one checks that it reaches the game as
  // an argument of its own and is not dropped.
  publish("1.0.0", 1, "live", {{"bin/game", *game, true}}, {"7", "", "--mode", "crash"});
  ASSERT_EQ(answer("refresh"), "ok null");
  ASSERT_EQ(answer("install"), "ok null");
  ASSERT_TRUE(await_true([&] { return !snapshot()["lastInstall"].is_null(); }, kJobPatience));

  auto launched = call(launcher, "launch");
  ASSERT_EQ(launched->kind, Answer::Kind::ok) << describe(*launched);
  // Nobody signed in and the configuration has no login, so the game starts without an account.
  EXPECT_TRUE(json::parse(launched->value_text)["accountId"].is_null());
  ASSERT_TRUE(await_true([&] { return !snapshot()["error"].is_null(); }, kJobPatience));
  json s = snapshot();
  EXPECT_EQ(s["error"]["code"], "game_crashed");
  EXPECT_EQ(s["error"]["action"], "game");
  EXPECT_EQ(s["error"]["message"], "The game closed unexpectedly.");
  const std::string details = s["error"]["details"];
  // The duration differs from run to run, so the details are checked in pieces: the text before
  // it, the text after it, and then the log.
  EXPECT_TRUE(details.starts_with("Exited with code 7 after ")) << details;
  EXPECT_NE(details.find(" ms.\n"), std::string::npos) << details;
  // Shows the four arguments as the game received them, with the empty one as [].
  EXPECT_NE(details.find("args: [7] [] [--mode] [crash]"), std::string::npos) << details;
  EXPECT_NE(details.find("stderr line"), std::string::npos) << details;
  // The error may be recorded before the instance is removed, so its end is waited for separately.
  ASSERT_TRUE(await_true([&] { return snapshot()["instances"].empty(); }, kJobPatience));
}

}  // namespace
}  // namespace tamberol::launcher
