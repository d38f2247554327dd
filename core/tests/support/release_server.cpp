/*
 * Serves signed releases from memory over HTTPS and provides the helpers that install and check
 * them. publish() stores a build's manifest and compressed chunks in tables keyed by hex digest
 * and returns a configuration pointing at this server. The request handler answers from those
 * tables on the server's threads, which is why the tables and the request log share one mutex.
 * make_test_engine() builds an engine in this process, while run_install_child_until_killed()
 * drives the install in a separate one that can die midway.
 */
#include "core/tests/support/release_server.h"

#include <thread>

#include <gtest/gtest.h>

#include "core/fsutil/files.h"
#include "core/platform/process.h"
#include "core/platform/target.h"
#include "core/state/state.h"

namespace tamberol::testing {

namespace fs = std::filesystem;
using namespace core;

ReleaseServer::ReleaseServer() {
  auto ca = devcerts::make_test_ca(dir_.path());
  EXPECT_TRUE(ca) << error_text(ca.error());
  if (ca) ca_ = std::move(*ca);
  server_ = std::make_unique<HttpsTestServer>(ca_);
  // The lookup uses only the second group, the hex name: /files/chunks/ab/ab12.zst asks for
  // "ab12". The folder and the extension are not compared with it.
  server_->routes().Get(R"(/files/(manifests|chunks/..)/([0-9a-f]+)\.(json|zst))",
                        [this](const httplib::Request& req, httplib::Response& res) {
                          const bool manifest = req.matches[1].str() == "manifests";
                          // Sleeps before taking the lock, so delayed chunks wait side by side and
                          // do not hold up publish() or take_requests().
                          if (!manifest && chunk_delay_ms_ > 0) {
                            std::this_thread::sleep_for(std::chrono::milliseconds(chunk_delay_ms_.load()));
                          }
                          std::lock_guard lock(mutex_);
                          // Logged before the outcome is known, so requests answered 503 or 404
                          // appear in take_requests() too.
                          answered_.push_back(req.path);
                          // Checked and lowered under the lock, so parallel requests cannot share
                          // one failure: after fail_manifests(2), two manifest requests get 503
                          // and the third is looked up.
                          if (manifest && manifest_failures_ > 0) {
                            --manifest_failures_;
                            res.status = 503;
                            return;
                          }
                          auto& table = manifest ? manifests_ : chunks_;
                          auto it = table.find(req.matches[2].str());
                          if (it == table.end()) {
                            res.status = 404;
                            return;
                          }
                          res.set_content(it->second, "application/octet-stream");
                        });
  server_->start();
}

// The mutex, tables and log are declared after server_ and so are destroyed before it. Stopping
// first ensures that no handler still uses them.
ReleaseServer::~ReleaseServer() { server_->stop(); }

std::shared_ptr<const RemoteConfig> ReleaseServer::publish(const std::string& version, uint64_t seq,
                                                           const std::vector<FixtureFile>& files, uint64_t chunk_size,
                                                           const std::string& channel) {
  auto build = make_build(files, chunk_size, version, seq);
  build.payload.channel = channel;
  build.payload.platform = std::string(platform::kPlatformKey);
  const std::string bytes = sign_manifest(key_, payload_json(build.payload).dump());
  // Hash, size and stored body come from the same string, the whole envelope with its signature,
  // so the configuration matches what is served.
  const Sha256 sha = sha256_of(std::string_view(bytes));
  {
    std::lock_guard lock(mutex_);
    manifests_[to_hex(sha)] = bytes;
    // Entries are added and none removed, so earlier releases stay downloadable and a chunk shared
    // by two releases has one entry.
    for (const auto& [digest, z] : build.compressed) chunks_[to_hex(digest)] = z;
  }
  auto config = std::make_shared<RemoteConfig>();
  config->channel = channel;
  config->files_base_url = server_->url("/files");
  config->download_concurrency = 4;
  Release release;
  release.version = version;
  release.seq = seq;
  PlatformBuild pb;
  pb.manifest_sha256 = sha;
  pb.manifest_size = bytes.size();
  release.platforms[std::string(platform::kPlatformKey)] = pb;
  config->release = release;
  return config;
}

std::vector<std::string> ReleaseServer::take_requests(std::string_view part) {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& r : answered_) {
    if (r.find(part) != std::string::npos) out.push_back(r);
  }
  // Empties the whole log, not just the matches: asking for "/chunks/" also drops the manifest
  // paths logged so far.
  answered_.clear();
  return out;
}

std::string ReleaseServer::key_entry() const {
  const auto entry = key_.entry();
  return entry.key_id + ":" + entry.public_key;
}

Result<std::shared_ptr<Engine>> make_test_engine(const fs::path& root, const fs::path& ca_file,
                                                 const trust::TrustedKey& key) {
  const DataDirs dirs = DataDirs::from_root(root);
  TRY_VOID(create_data_dirs(dirs));
  auto [state_path, state] = TRY(load_state(dirs));
  EngineSetup setup;
  setup.dirs = dirs;
  setup.state_path = state_path;
  setup.state = std::move(state);
  setup.launcher_version = "0.1.0";
  setup.platform_key = std::string(platform::kPlatformKey);
  setup.trusted_keys = {key};
  setup.cdn_base = "https://api.localhost";
  setup.instance_registry = load_instances(dirs);
  setup.download_client = TRY(http::build_download_client("TamberolTest", true, http::ClientOptions{ca_file}));
  return make_engine(std::move(setup));
}

void run_install_child_until_killed(const fs::path& root, const fs::path& ca_file, const std::string& key_entry,
                                    const RemoteConfig& config, const std::string& kill_at) {
  // The configuration must carry a release with at least one platform, as those from publish() do;
  // neither is checked before use.
  const auto& release = *config.release;
  const auto& build = release.platforms.begin()->second;
  platform::SpawnRequest req;
  req.program = fs::path(TAMBEROL_BINARY_DIR) / "core/tests/install_job_child";
  // The child gets its arguments by position, so this order has to agree with how
  // install_job_child reads them.
  req.args = {root.string(),         ca_file.string(),  key_entry,
              config.files_base_url, release.version,   std::to_string(release.seq),
              to_hex(build.manifest_sha256), std::to_string(build.manifest_size), kill_at};
  req.environment = platform::current_environment();
  auto child = platform::spawn_process(req);
  ASSERT_TRUE(child) << child.error().text();
  auto exit = child->wait();
  ASSERT_TRUE(exit);
  // A child that ends by itself before reaching kill_at has no signal 9, so the check fails and
  // prints its exit code.
  EXPECT_EQ(exit->signal, 9) << "exit code " << exit->exit_code.value_or(-1);
}

void expect_files(const fs::path& folder, const std::vector<FixtureFile>& files) {
  for (const auto& f : files) {
    auto bytes = read_file(join_manifest_path(folder, f.path));
    // An unreadable file ends the check at once, whereas one with other content is reported and
    // the loop goes on. Extra files in the folder go unnoticed.
    ASSERT_TRUE(bytes) << f.path << ": " << bytes.error().text();
    EXPECT_TRUE(*bytes == f.content) << f.path << " differs";
  }
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  // With an error code, a folder that cannot be opened gives the end iterator instead of an
  // exception, so the loop body does not run.
  for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace tamberol::testing
