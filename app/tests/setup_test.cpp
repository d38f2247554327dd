/*
 * Runs set_up_launcher against a temporary directory with a fake shell, clock and credential
 * store, then checks the launcher it returns and what it leaves on disk. Each test takes the
 * fixture's inputs, sometimes after changing a field or preparing the data root. Results are read
 * from the returned error, the engine or a copy of the state taken under with_lock. The data root
 * starts out missing, so folders found in a test that made none itself came from the setup call.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "app/launcher/setup.h"
#include "app/tests/support/fake_clock.h"
#include "app/tests/support/fake_shell.h"
#include "core/remote/cached_config.h"
#include "core/state/state.h"
#include "core/tests/support/fake_credential_store.h"
#include "core/tests/support/log_capture.h"
#include "core/tests/support/publish_game.h"
#include "core/tests/support/temp_dir.h"

namespace tamberol::launcher {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class SetUp : public ::testing::Test {
 protected:
  // Each call builds new settings, so a case can alter its copy without affecting the next. The
  // shell and clock are shared by all calls within one test. The default_root lambda captures
  // this, so the inputs must not outlive the fixture.
  SetupInputs inputs() {
    SetupInputs in;
    in.settings = builtin_settings();
    const auto key = testing::make_test_key();
    in.settings.manifest_keys = devtools::public_key_entry(key);
    // The spaces, capitals, final dot and empty entries must all vanish: the engine is expected to
    // hold the single entry "tamberol.example".
    in.settings.host_allowlist = " Tamberol.Example. ,,";
    in.data_root = root;
    in.shell = shell;
    in.clock = clock;
    in.default_root = [this] { return std::optional<fs::path>(dir / "default"); };
    in.keychain = std::make_shared<testing::FakeCredentialStore>();
    in.free_space = [] { return std::optional<uint64_t>(123); };
    return in;
  }

  testing::TempDir dir;
  // Two levels are missing, so setup has to create parents too, and the refusal test can look for
  // "missing" alone to catch a partly made path. It must stay below dir, which its initializer
  // uses.
  fs::path root = dir / "missing" / "root";
  std::shared_ptr<testing::FakeShell> shell = std::make_shared<testing::FakeShell>();
  std::shared_ptr<testing::FakeLauncherClock> clock = std::make_shared<testing::FakeLauncherClock>();
};

TEST_F(SetUp, RefusesBuiltInSettingsBeforeMakingAnyFolder) {
  const struct {
    const char* name;
    std::function<void(SetupInputs&)> change;
    // Left empty where only the code and message are compared, as in the version case.
    std::string details;
  } cases[] = {
      {"no per-user folder, even with a data root", [](SetupInputs& in) { in.default_root = [] { return std::optional<fs::path>(); }; },
       "no per-user data directory on this system"},
      {"service address no URL", [](SetupInputs& in) { in.settings.service_base = " cdn.tamberol.example/ "; },
       "CDN URL cdn.tamberol.example: relative URL without a base"},
      {"service address not https", [](SetupInputs& in) { in.settings.service_base = "http://cdn.tamberol.example"; },
       "CDN URL http://cdn.tamberol.example must be https"},
      {"the address is checked before the keys",
       [](SetupInputs& in) {
         // Both settings are broken here, so the expected URL error proves which check comes
         // first.
         in.settings.service_base = "http://cdn.tamberol.example";
         in.settings.manifest_keys = "";
       },
       "CDN URL http://cdn.tamberol.example must be https"},
      {"no usable key", [](SetupInputs& in) { in.settings.manifest_keys = "0123456789abcdef:AAAA, ,"; },
       "no trusted manifest keys"},
      {"version", [](SetupInputs& in) { in.settings.version = "v0.2"; }, ""},
  };
  for (const auto& c : cases) {
    auto in = inputs();
    c.change(in);
    auto launcher = set_up_launcher(in);
    ASSERT_FALSE(launcher.has_value()) << c.name;
    EXPECT_EQ(launcher.error().code, "internal") << c.name;
    EXPECT_EQ(launcher.error().message, "Something went wrong inside the launcher.");
    if (!c.details.empty()) {
      EXPECT_EQ(launcher.error().details, c.details) << c.name;
    }
    EXPECT_FALSE(fs::exists(dir / "missing")) << c.name;
  }
}

TEST_F(SetUp, MakesTheDataFoldersAndTheLauncher) {
  testing::LogCapture logs;
  auto launcher = set_up_launcher(inputs());
  ASSERT_TRUE(launcher.has_value()) << core::error_text(launcher.error());
  // The empty name stands for the root itself, since root / "" is the same directory.
  for (const char* sub : {"", "builds", "staging", "data", "logs", "logs/instances", "cache"}) {
    EXPECT_TRUE(fs::is_directory(root / sub)) << sub;
  }
  EXPECT_FALSE(fs::exists(root / "secrets"));
  EXPECT_TRUE(fs::exists(root / "state.json"));

  const auto& engine = *(*launcher)->engine();
  EXPECT_EQ(engine.cdn_base, "https://cdn.tamberol.example");
  EXPECT_EQ(engine.url_policy.allowlist, std::vector<std::string>{"tamberol.example"});
  EXPECT_FALSE(engine.url_policy.allow_insecure);
  EXPECT_EQ(engine.trusted_keys.size(), 1u);
  EXPECT_EQ(engine.launcher_version, "0.2.1");
  EXPECT_EQ(engine.api_client.settings()->user_agent, "TamberolLauncher/0.2.1 (" + engine.platform_key + ")");
  EXPECT_TRUE(engine.api_client.settings()->https_only);
  EXPECT_TRUE(engine.download_client.settings()->https_only);
  EXPECT_EQ((*launcher)->version_text(), "0.2.1");

  // The lambda returns the state by value, so s is a copy that can be read after the lock is
  // released.
  const auto s = (*launcher)->with_lock([](LauncherState& st) { return st; });
  EXPECT_EQ(s.channel, "live");
  EXPECT_FALSE(s.config.has_value());
  EXPECT_EQ(s.disk_free, 123u);
  // Loading is already true before any sync has run; with no configuration and nothing installed,
  // decide_game then answers checking rather than offline.
  EXPECT_TRUE(s.sync_loading);
  EXPECT_FALSE(s.sync_offline || s.ui_shown || s.task || s.error || s.last_install);
  EXPECT_EQ(s.server, core::ServerStatus{});
  EXPECT_EQ(s.launcher_update.status, LauncherUpdateStatus::idle);
  EXPECT_TRUE(logs.contains("INFO", "tamberol_launcher",
                            "Tamberol launcher 0.2.1 on " + engine.platform_key + " (data root " + root.string() + ")"));
}

TEST_F(SetUp, FailuresOfTheDataFolderEndIt) {
  fs::create_directories(root.parent_path());
  // A plain file sits where the root folder should go, so the folder cannot be made, and the error
  // details must begin with that path.
  testing::write_text(root, "a file");
  auto blocked = set_up_launcher(inputs());
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(blocked.error().details.find(root.string()), 0u) << blocked.error().details;

  fs::remove(root);
  // A directory with the state file's name exists but cannot be read as a file. Setup must report
  // that instead of starting with empty state.
  fs::create_directories(root / "state.json");
  auto unreadable = set_up_launcher(inputs());
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_EQ(unreadable.error().kind, core::ErrorKind::io);
  EXPECT_NE(unreadable.error().details.find("state.json"), std::string::npos);
}

TEST_F(SetUp, StartsOnAValidStoredChannelElseLive) {
  const struct {
    // The length limit lies between the last two strings: 32 letters are accepted and 33 fall back
    // to live. Capitals, a leading hyphen, an empty name and no name fall back as well.
    std::optional<std::string> stored;
    std::string channel;
  } cases[] = {{"beta", "beta"},      {"Live", "live"}, {"-beta", "live"},
               {"", "live"},          {std::string(33, 'a'), "live"}, {std::string(32, 'a'), std::string(32, 'a')},
               {std::nullopt, "live"}};
  for (const auto& c : cases) {
    EXPECT_EQ(starting_channel(c.stored), c.channel);
  }
  {
    // The enclosing braces destroy this launcher before the second setup opens the same root.
    auto first = set_up_launcher(inputs());
    ASSERT_TRUE(first.has_value());
    ASSERT_TRUE((*first)->engine()->install_state.update([](core::StateFile& f) -> core::Status {
      f.channel = "Beta";
      return {};
    }));
  }
  const std::string before = testing::read_text(root / "state.json");
  auto again = set_up_launcher(inputs());
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(current_channel(**again), "live");
  EXPECT_EQ(testing::read_text(root / "state.json"), before) << "the stored name is left as it is";
}

TEST_F(SetUp, PutsTheCachedConfigurationInForceAndToleratesAnUnknownFreeSpace) {
  const std::string body = R"({"schema":1,"channel":"live","files_base_url":"https://files.tamberol.example/live"})";
  fs::create_directories(root / "cache");
  // The cache has to be written before setup runs, and under "live", the channel a new root starts
  // on.
  ASSERT_TRUE(core::write_cached_config(core::cached_config_path(root / "cache", "live"),
                                        core::CachedConfig{std::nullopt, 1'740'000'000'000, body})
                  .has_value());
  auto in = inputs();
  in.free_space = [] { return std::optional<uint64_t>(); };
  auto launcher = set_up_launcher(in);
  ASSERT_TRUE(launcher.has_value());
  const auto s = (*launcher)->with_lock([](LauncherState& st) { return st; });
  ASSERT_TRUE(s.config.has_value());
  EXPECT_EQ(s.config->source, core::SyncSource::cache);
  EXPECT_EQ(s.config->fetched_at, 1'740'000'000'000);
  EXPECT_EQ(s.config->config->files_base_url, "https://files.tamberol.example/live");
  EXPECT_FALSE(s.disk_free.has_value());
}

TEST_F(SetUp, RegistersTheGameExitReportWithoutKeepingTheLauncherAlive) {
  // Declared outside the block so the callback outlives the launcher. If it held a strong
  // reference, weak would not expire below.
  std::shared_ptr<const core::ExitCallback> report;
  std::weak_ptr<Launcher> weak;
  {
    auto launcher = set_up_launcher(inputs());
    ASSERT_TRUE(launcher.has_value());
    weak = *launcher;
    report = (*launcher)->engine()->instance_registry->exit_callback();
    ASSERT_TRUE(report);
    core::GameExit exit;
    exit.exit_code = 1;
    exit.duration_ms = 10;
    (*report)(exit);
    const auto error = (*launcher)->with_lock([](LauncherState& s) { return s.error; });
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code, "game_crashed");
  }
  EXPECT_TRUE(weak.expired());
  core::GameExit late;
  // With the launcher gone, the report has nowhere to put an error and must simply return.
  late.exit_code = 1;
  (*report)(late);
}

}  // namespace
}  // namespace tamberol::launcher
