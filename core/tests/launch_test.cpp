#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <thread>

#include <fmt/format.h>

#include "core/play/launch.h"
#include "core/tests/support/log_capture.h"
#include "core/tests/support/temp_dir.h"

namespace tamberol::core {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

const fs::path kFakeGame = fs::path(TAMBEROL_BINARY_DIR) / "core/tests/fake_game";

// Members are initialised in the order they are declared, and each path builds on the one before:
// dirs needs tmp, and build needs dirs. The promise can be fulfilled once and its future taken
// once, so a test may let one game exit and call wait_exit() one time.
class LaunchTest : public ::testing::Test {
 protected:
  TempDir tmp;
  DataDirs dirs = DataDirs::from_root(tmp / "root");
  fs::path build = dirs.builds / "1.0.0_1";
  std::shared_ptr<InstanceRegistry> registry;
  std::promise<GameExit> exited;

  void SetUp() override {
    ASSERT_TRUE(create_data_dirs(dirs));
    fs::create_directories(build / "bin");
    fs::copy_file(kFakeGame, build / "bin/game");
    registry = load_instances(dirs);
    // Set before any launch, so that even a game that ends at once is reported. The callback
    // captures the fixture, which has to outlive the game.
    registry->set_exit_callback(std::make_shared<const ExitCallback>([this](const GameExit& e) { exited.set_value(e); }));
  }

  LaunchRequest request(std::vector<std::string> args) {
    LaunchRequest r;
    r.build_path = build;
    r.build_dir = "1.0.0_1";
    r.launch_spec = manifest::Launch{"bin/game", std::move(args), {{"GAME_MODE", "fast"}, {"GAME_B", "2"}}};
    r.channel = "live";
    r.version = "1.0.0";
    r.launcher_version = "0.2.1";
    return r;
  }

  GameExit wait_exit() {
    auto f = exited.get_future();
    EXPECT_EQ(f.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    return f.get();
  }
};

TEST_F(LaunchTest, GameSeesTheContractAndItsExitIsReported) {
  ::setenv("TAMBEROL_SESSION_TOKEN", "inherited-token", 1);
  ::setenv("TAMBEROL_ACCOUNT_ID", "inherited-account", 1);
  // The two variables just set imitate a launcher that itself inherited session data. This launch
  // has no session, so neither name may show up in the game's environment.
  testing::LogCapture logs;
  auto record = launch_instance(registry, request({"3", "", "two words", "--flag"}));
  ::unsetenv("TAMBEROL_SESSION_TOKEN");
  ::unsetenv("TAMBEROL_ACCOUNT_ID");
  // The variables are removed before this first fatal check, since a failed ASSERT leaves the test
  // at once and would let them leak into later tests.
  ASSERT_TRUE(record) << error_text(record.error());
  EXPECT_FALSE(record->account_id);
  EXPECT_EQ(record->build_dir, "1.0.0_1");

  const GameExit exit = wait_exit();
  EXPECT_EQ(exit.exit_code, 3);
  EXPECT_EQ(exit.record, *record);
  EXPECT_EQ(exit.log_path, dirs.instance_logs / (record->id + ".log"));
  EXPECT_TRUE(registry->has_no_running_instances());

  const std::string log = read_text(exit.log_path);
  EXPECT_TRUE(log.starts_with("# Tamberol 1.0.0 (live) instance " + record->id + ", launcher 0.2.1\n")) << log;
  // Brackets around each argument show that the empty one and the one with a space arrive whole,
  // without being split or dropped.
  EXPECT_NE(log.find("args: [3] [] [two words] [--flag]\n"), std::string::npos) << log;
  for (const std::string& line :
       std::vector<std::string>{"env: GAME_MODE=fast", "env: GAME_B=2", "env: TAMBEROL_DATA_DIR=" + dirs.data.string(),
        "env: TAMBEROL_INSTANCE_ID=" + record->id, "env: TAMBEROL_CHANNEL=live", "env: TAMBEROL_BUILD_VERSION=1.0.0",
        "env: TAMBEROL_LAUNCHER_VERSION=0.2.1", "cwd: " + build.string(), "fds: 0 1 2", "stderr line"}) {
    // The line break is part of the search, so longer lines do not match: "fds: 0 1 2 3" would
    // mean that the game inherited a descriptor of the launcher.
    EXPECT_NE(log.find(line + "\n"), std::string::npos) << line << "\n" << log;
  }
  EXPECT_EQ(log.find("TAMBEROL_SESSION_TOKEN"), std::string::npos);
  EXPECT_EQ(log.find("TAMBEROL_ACCOUNT_ID"), std::string::npos);
  EXPECT_TRUE(logs.contains("INFO", "tamberol_core::instances",
                            "launched instance " + record->id + " (pid " + std::to_string(record->pid) + ") live 1.0.0"));
  bool exit_line = false;
  for (const auto& l : logs.lines_of("tamberol_core::instances")) {
    // Compared as a prefix because the running time that follows differs from run to run.
    exit_line |= l.starts_with("INFO instance " + record->id + " exited with Some(3) after ");
  }
  EXPECT_TRUE(exit_line);
}

TEST_F(LaunchTest, SessionIsHandedToTheGameAndRecorded) {
  auto req = request({"0"});
  req.session = LaunchSession{"acc-7", "Player Seven", "tok-123"};
  auto record = launch_instance(registry, std::move(req));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->account_id, "acc-7");
  EXPECT_EQ(record->account_name, "Player Seven");
  const GameExit exit = wait_exit();
  const std::string log = read_text(exit.log_path);
  EXPECT_NE(log.find("env: TAMBEROL_SESSION_TOKEN=tok-123\n"), std::string::npos);
  EXPECT_NE(log.find("env: TAMBEROL_ACCOUNT_ID=acc-7\n"), std::string::npos);
}

TEST_F(LaunchTest, ASecondLauncherSeesTheRunningGameUntilItExits) {
  const fs::path release = tmp / "release";
  // The game stays alive until the file named by its second argument appears, which gives the
  // checks below a process that is certain to be running.
  auto record = launch_instance(registry, request({"0", release.string()}));
  ASSERT_TRUE(record);

  // Loaded from the same directories while the game runs, so what this registry knows comes from
  // disk and not from the first registry's memory.
  auto second = load_instances(dirs);
  ASSERT_EQ(second->running_instances().size(), 1u);
  EXPECT_EQ(second->running_instances()[0].id, record->id);
  // The result tells whether an entry was dropped: false while the process lives, true after its
  // exit.
  EXPECT_FALSE(prune_dead_instances(*second));
  EXPECT_EQ(builds_in_use(*second), (std::set<std::string>{"1.0.0_1"}));

  write_text(release, "");
  // The exit has to be awaited before pruning, as writing the release file does not end the
  // process at once.
  wait_exit();
  EXPECT_TRUE(prune_dead_instances(*second));
  EXPECT_TRUE(second->has_no_running_instances());
}

TEST_F(LaunchTest, MissingOrLinkedExecutableIsRefusedBeforeAnythingIsCreated) {
  // Removed first so that the check after the loop can tell whether a refused launch created the
  // log directory again.
  fs::remove_all(dirs.instance_logs);
  // Nothing at the path, a directory, and a link to a perfectly good game are refused alike. The
  // link shows that the path itself must be a regular file, not merely lead to one.
  for (const char* exec : {"bin/absent", "bin", "bin/link"}) {
    if (std::string(exec) == "bin/link") fs::create_symlink(build / "bin/game", build / "bin/link");
    auto req = request({"0"});
    req.launch_spec.exec = exec;
    auto r = launch_instance(registry, std::move(req));
    ASSERT_FALSE(r) << exec;
    EXPECT_EQ(r.error().code, "exec_missing");
    EXPECT_EQ(r.error().kind, ErrorKind::not_installed);
    EXPECT_EQ(r.error().message, "The game executable is missing. Run a repair.");
    EXPECT_EQ(r.error().details, (build / exec).string());
  }
  EXPECT_FALSE(fs::exists(dirs.instance_logs));
  EXPECT_TRUE(registry->has_no_running_instances());
}

TEST_F(LaunchTest, NonExecutableFileFailsToStart) {
  // A regular file passes the check for a missing executable, so the failure comes from the start
  // itself and carries launch_failed instead of exec_missing.
  write_text(build / "bin/data.txt", "not a program");
  auto req = request({"0"});
  req.launch_spec.exec = "bin/data.txt";
  auto r = launch_instance(registry, std::move(req));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "launch_failed");
  EXPECT_EQ(r.error().message, "The game could not be started.");
  EXPECT_TRUE(r.error().details.starts_with((build / "bin/data.txt").string() + ": ")) << r.error().details;
  EXPECT_TRUE(registry->has_no_running_instances());
}

TEST(GameEnvironment, BundleFoldersAreStripped) {
  LaunchRequest req;
  const platform::Environment inherited = {
      {"APPDIR", "/tmp/.mount_A"},  {"APPIMAGE", "/x.AppImage"}, {"ARGV0", "x"}, {"OWD", "/home"},
      {"PATH", "/tmp/.mount_A/usr/bin::/usr/bin"}, {"ONLY", "/tmp/.mount_A/lib"},
      {"KEEP", "a::b"},
  };
  auto env = game_environment(inherited, req, "id", "/data");
  auto get = [&](const std::string& k) -> std::optional<std::string> {
    for (auto& [n, v] : env) if (n == k) return v;
    return std::nullopt;
  };
  // The entry under the mount folder goes, and the empty entry next to it goes too. ONLY held
  // nothing else, so the whole variable is dropped, while KEEP never mentioned the mount and keeps
  // its empty entry.
  EXPECT_EQ(get("PATH"), "/usr/bin");
  EXPECT_FALSE(get("ONLY"));
  EXPECT_FALSE(get("APPDIR"));
  EXPECT_FALSE(get("APPIMAGE"));
  EXPECT_EQ(get("KEEP"), "a::b");

  auto untouched = game_environment({{"APPDIR", ""}, {"APPIMAGE", "/x"}, {"PATH", "/a::/b"}}, req, "id", "/data");
  // Looked up by index because variables that pass through also keep their inherited order.
  EXPECT_EQ(untouched[1], (std::pair<std::string, std::string>{"APPIMAGE", "/x"}));
  EXPECT_EQ(untouched[2], (std::pair<std::string, std::string>{"PATH", "/a::/b"}));
}

TEST(TrimGameLogs, KeepsTheNewestThirty) {
  TempDir tmp;
  const auto base = fs::file_time_type::clock::now();
  for (int i = 0; i < 31; ++i) {
    const auto p = tmp / fmt::format("g{}.log", i);
    write_text(p, "x");
    // Ages run from 100 hours for g0 down to 70 for g30, so g0 is the one file too many. Times are
    // set explicitly because files written in a quick loop could share a timestamp.
    fs::last_write_time(p, base - std::chrono::hours(100 - i));
  }
  write_text(tmp / "OLD.LOG", "x");
  write_text(tmp / ".log", "x");
  fs::last_write_time(tmp / "OLD.LOG", base - std::chrono::hours(1000));
  trim_game_logs(tmp.path());
  EXPECT_FALSE(fs::exists(tmp / "g0.log"));
  // Shows that .log, the newest file here, was not counted: it would have taken one of the thirty
  // places and pushed g1 out.
  EXPECT_TRUE(fs::exists(tmp / "g1.log"));
  EXPECT_TRUE(fs::exists(tmp / "g30.log"));
  EXPECT_TRUE(fs::exists(tmp / "OLD.LOG"));
  EXPECT_TRUE(fs::exists(tmp / ".log"));
}

TEST(TrimGameLogs, EntriesThatCannotBeLookedAtArePassedOver) {
  TempDir tmp;
  const auto base = fs::file_time_type::clock::now();
  // Links to nothing, spread through the listing: their times cannot be read.
  for (int i = 0; i < 8; ++i) fs::create_symlink(tmp / "gone", tmp / ("broken" + std::to_string(i) + ".log"));
  for (int i = 0; i < 32; ++i) {
    const auto p = tmp / fmt::format("g{}.log", i);
    write_text(p, "x");
    fs::last_write_time(p, base - std::chrono::hours(100 - i));
  }
  trim_game_logs(tmp.path());
  EXPECT_FALSE(fs::exists(tmp / "g0.log"));
  EXPECT_FALSE(fs::exists(tmp / "g1.log"));
  for (int i = 2; i < 32; ++i) EXPECT_TRUE(fs::exists(tmp / fmt::format("g{}.log", i))) << i;
  // Uses is_symlink because exists() follows the link and would report false for a link whose
  // target is missing.
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(fs::is_symlink(tmp / ("broken" + std::to_string(i) + ".log"))) << i;
}

}  // namespace
}  // namespace tamberol::core
