/*
 * Assembles a launcher around a real engine and data folder, with fakes for the desktop, the
 * clock, the credential store and the free-space figure. The state loaded from disk goes into the
 * engine setup, the engine into the launcher's initial values, and the test keeps shared pointers
 * to the fakes to steer and inspect them. Further helpers supply a configuration and an installed
 * build without any download.
 */
#include "app/tests/support/test_launcher.h"

#include <gtest/gtest.h>

#include "core/fsutil/data_dirs.h"
#include "core/platform/target.h"
#include "core/state/state.h"
#include "core/tests/support/publish_game.h"

namespace tamberol::testing {

std::optional<uint64_t> FreeSpace::query() {
  std::lock_guard lock(mutex_);
  ++queries_;
  return bytes_;
}

void FreeSpace::set(std::optional<uint64_t> bytes) {
  std::lock_guard lock(mutex_);
  bytes_ = bytes;
}

int FreeSpace::queries() const {
  std::lock_guard lock(mutex_);
  return queries_;
}

launcher::LauncherState TestLauncher::state() const {
  return launcher->with_lock([](launcher::LauncherState& s) { return s; });
}

TestLauncher::~TestLauncher() {
  // Stops the launcher while the fakes and the temporary folder still exist, since members are
  // destroyed after this body. The pointer is null when setup failed early.
  if (launcher) launcher->stop();
}

std::unique_ptr<TestLauncher> make_test_launcher(const TestLauncherOptions& options) {
  auto t = std::make_unique<TestLauncher>();
  t->root = options.root.empty() ? t->dir / "data" : options.root;
  const core::DataDirs dirs = core::DataDirs::from_root(t->root);
  EXPECT_TRUE(core::create_data_dirs(dirs).has_value());
  auto loaded = core::load_state(dirs);
  EXPECT_TRUE(loaded.has_value());
  // A failed load or engine gives back a TestLauncher whose launcher is null; the failed
  // expectation marks the test, and its launcher must not be dereferenced.
  if (!loaded) return t;

  core::EngineSetup setup;
  setup.dirs = dirs;
  setup.state_path = loaded->first;
  setup.state = std::move(loaded->second);
  setup.account_store = core::accounts::load_accounts(dirs, {.file_only = false,
                                                             .keychain = t->keychain,
                                                             .clock = t->clock,
                                                             .read = nullptr});
  setup.launcher_version = options.version;
  setup.platform_key = std::string(core::platform::kPlatformKey);
  setup.url_policy = core::trust::UrlPolicy{{"localhost"}, false};
  setup.trusted_keys = {options.key ? *options.key : trusted_key_of(make_test_key())};
  setup.cdn_base = options.cdn_base;
  setup.instance_registry = core::load_instances(dirs);
  core::http::ClientOptions client_options;
  client_options.extra_ca_file = options.ca_file;
  setup.api_client = core::http::build_api_client("TamberolTest", true, client_options).value();
  setup.download_client = core::http::build_download_client("TamberolTest", true, client_options).value();
  auto engine = core::make_engine(std::move(setup));
  EXPECT_TRUE(engine.has_value());
  if (!engine) return t;

  launcher::LauncherInit init;
  init.engine = *engine;
  init.version = core::parse_semver(options.version).value();
  init.shell = t->shell;
  init.clock = t->clock;
  init.state.channel = options.channel;
  if (options.config) {
    init.state.config = core::CurrentConfig{options.config, options.config_fetched_at, core::SyncSource::cache};
  }
  // This query counts too, so queries() has already risen by one before the launcher exists. A
  // test should compare with a count taken after setup.
  init.state.disk_free = t->free_space->query();
  // Holds the shared pointer by value, so the figure outlives the TestLauncher if the launcher
  // does.
  init.free_space = [free = t->free_space] { return free->query(); };
  t->launcher = launcher::Launcher::create(std::move(init));
  return t;
}

std::shared_ptr<core::RemoteConfig> sample_config(const std::string& version, uint64_t seq) {
  auto config = std::make_shared<core::RemoteConfig>();
  config->channel = "live";
  config->files_base_url = "https://cdn.localhost/files";
  core::Release release;
  release.version = version;
  release.seq = seq;
  release.notes = "Notes";
  release.required = false;
  core::PlatformBuild build;
  // A fixed filler, not the hash of a real manifest.
  build.manifest_sha256.fill(0xab);
  build.manifest_size = 2048;
  build.download_size = 1'000'000;
  build.install_size = 3'000'000;
  release.platforms[std::string(core::platform::kPlatformKey)] = build;
  config->release = release;
  return config;
}

core::BuildRecord record_installed(launcher::Launcher& launcher, const std::string& channel, const std::string& version,
                                   uint64_t seq, bool make_folder) {
  core::BuildRecord record;
  // Version 1.1.0 with seq 6 gives the folder 1.1.0_6.
  record.dir = version + "_" + std::to_string(seq);
  record.channel = channel;
  record.version = version;
  record.seq = seq;
  record.installed_at = 1'700'000'000'000;
  auto& engine = *launcher.engine();
  if (make_folder) std::filesystem::create_directories(engine.dirs.builds / record.dir);
  auto saved = engine.install_state.update([&](core::StateFile& f) -> core::Status {
    f.channels[channel].installed = record;
    // max_seq only rises: recording seq 5 after 8 keeps 8, though installed now names the build
    // with 5.
    f.channels[channel].max_seq = std::max(f.channels[channel].max_seq, seq);
    return {};
  });
  EXPECT_TRUE(saved.has_value());
  return record;
}

}  // namespace tamberol::testing
