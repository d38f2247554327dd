#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/launcher/launcher.h"
#include "app/tests/support/fake_clock.h"
#include "app/tests/support/fake_shell.h"
#include "core/tests/support/fake_credential_store.h"
#include "core/tests/support/temp_dir.h"

namespace tamberol::testing {

// The free-space figure a test launcher reports; the test changes it and counts the queries.
class FreeSpace {
 public:
  std::optional<uint64_t> query();
  void set(std::optional<uint64_t> bytes);
  int queries() const;

 private:
  mutable std::mutex mutex_;
  std::optional<uint64_t> bytes_ = 50'000'000'000;
  int queries_ = 0;
};

struct TestLauncherOptions {
  std::string channel = "live";
  // The configuration in force at start (source cache); none by default.
  std::shared_ptr<const core::RemoteConfig> config;
  int64_t config_fetched_at = 1'749'999'000'000;
  std::string version = "0.2.1";
  // The download client trusts it beside the system's certificate authorities.
  std::filesystem::path ca_file;
  // The manifest key the engine trusts; a fresh one when none is given.
  std::optional<core::trust::TrustedKey> key;
  // An existing data folder to use instead of a fresh one under the launcher's temporary folder.
  std::filesystem::path root;
  // The service base address (a local operator service's origin, for fetches that must succeed).
  std::string cdn_base = "https://cdn.localhost";
};

// A launcher on a fresh data folder with a fake desktop, a fake clock and an in-memory credential store.
struct TestLauncher {
  TempDir dir;
  std::filesystem::path root;
  std::shared_ptr<FakeShell> shell = std::make_shared<FakeShell>();
  std::shared_ptr<FakeLauncherClock> clock = std::make_shared<FakeLauncherClock>();
  std::shared_ptr<FakeCredentialStore> keychain = std::make_shared<FakeCredentialStore>();
  std::shared_ptr<FreeSpace> free_space = std::make_shared<FreeSpace>();
  std::shared_ptr<launcher::Launcher> launcher;

  launcher::Launcher& operator*() const { return *launcher; }
  launcher::Launcher* operator->() const { return launcher.get(); }
  const core::DataDirs& dirs() const { return launcher->engine()->dirs; }
  // A copy of the state, taken under the lock.
  launcher::LauncherState state() const;

  ~TestLauncher();
};

std::unique_ptr<TestLauncher> make_test_launcher(const TestLauncherOptions& options = {});

// A configuration with a release of one build for this platform, for tests that need no server.
std::shared_ptr<core::RemoteConfig> sample_config(const std::string& version = "1.1.0", uint64_t seq = 6);

// Records an installed build in state.json and in memory, with its folder under builds (unless
// make_folder is false).
core::BuildRecord record_installed(launcher::Launcher& launcher, const std::string& channel, const std::string& version,
                                   uint64_t seq, bool make_folder = true);

}  // namespace tamberol::testing
