#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/config/remote_config.h"
#include "core/engine/engine.h"
#include "core/tests/support/build_fixture.h"
#include "core/tests/support/https_test_server.h"
#include "core/tests/support/manifest_signing.h"
#include "core/tests/support/temp_dir.h"
#include "tools/devcerts/test_ca.h"

namespace tamberol::testing {

// A download location on loopback serving signed releases (manifests and zstd chunks), with a log of the
// paths it answered and an optional delay before each chunk.
class ReleaseServer {
 public:
  ReleaseServer();
  ~ReleaseServer();

  // Publishes a build of these files and returns a configuration offering it.
  std::shared_ptr<const core::RemoteConfig> publish(const std::string& version, uint64_t seq,
                                                    const std::vector<FixtureFile>& files, uint64_t chunk_size,
                                                    const std::string& channel = "live");

  // Paths answered since the last call that contain `part` ("/chunks/", "/manifests/").
  std::vector<std::string> take_requests(std::string_view part);
  void set_chunk_delay(std::chrono::milliseconds delay) { chunk_delay_ms_ = delay.count(); }
  // The next n manifest requests are answered 503.
  void fail_manifests(int n) { manifest_failures_ = n; }

  const std::filesystem::path& ca_file() const { return ca_.ca_cert; }
  const TestSigningKey& key() const { return key_; }
  // "keyid:base64"
  std::string key_entry() const;

 private:
  TempDir dir_;
  devcerts::TestCa ca_;
  TestSigningKey key_ = TestSigningKey::generate();
  std::unique_ptr<HttpsTestServer> server_;
  std::mutex mutex_;
  std::map<std::string, std::string> manifests_;  // hex -> bytes
  std::map<std::string, std::string> chunks_;     // hex -> zstd bytes
  std::vector<std::string> answered_;
  std::atomic<int64_t> chunk_delay_ms_{0};
  std::atomic<int> manifest_failures_{0};
};

// An engine on a data folder as start-up builds it: state and instance records from disk, a download
// client trusting the CA, one manifest key.
core::Result<std::shared_ptr<core::Engine>> make_test_engine(const std::filesystem::path& root,
                                                              const std::filesystem::path& ca_file,
                                                              const core::trust::TrustedKey& key);

// Runs install_job_child on the data folder for the configuration's release and expects it to end itself
// with SIGKILL at kill_at.
void run_install_child_until_killed(const std::filesystem::path& root, const std::filesystem::path& ca_file,
                                    const std::string& key_entry, const core::RemoteConfig& config,
                                    const std::string& kill_at);

// Every file is in the folder with exactly its content.
void expect_files(const std::filesystem::path& folder, const std::vector<FixtureFile>& files);
// The names in a folder, sorted; none when it cannot be listed.
std::vector<std::string> names_in(const std::filesystem::path& dir);

}  // namespace tamberol::testing
