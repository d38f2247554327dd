// Measures build_snapshot plus serialize_snapshot on a launcher with 20 signed-in accounts, a configuration
// with 30 news items and a running download, the state the snapshot emitter rebuilds ten times a second.
//
//   tamberol-bench-snapshot [iterations]    (default 5000)
//
// Prints the median, the 99th percentile and the maximum in microseconds, and the JSON size.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <sodium.h>

#include "app/launcher/launcher.h"
#include "app/launcher/snapshot.h"
#include "app/launcher/snapshot_json.h"
#include "core/accounts/account_store.h"
#include "core/fsutil/data_dirs.h"
#include "core/instances/registry.h"
#include "core/platform/target.h"
#include "core/state/state.h"
#include "core/trust/keys.h"

namespace fs = std::filesystem;
using namespace tamberol;

namespace {

// Takes the result by value so that its content can be moved out to the caller, which also works
// for move-only types. A failure prints the step's name with the error and ends the process, so
// callers need no error path.
template <typename T>
T must(core::Result<T> r, const char* what) {
  if (!r) {
    std::fprintf(stderr, "%s: %s\n", what, core::error_text(r.error()).c_str());
    std::exit(1);
  }
  return std::move(*r);
}

// The counterpart for steps that yield no value, chosen by overload when the argument is a plain
// Status.
void must(const core::Status& s, const char* what) {
  if (!s) {
    std::fprintf(stderr, "%s: %s\n", what, core::error_text(s.error()).c_str());
    std::exit(1);
  }
}

// The secret half is dropped on return, so nothing can be signed for this key later; it only fills
// the launcher's list of trusted keys. The key id is derived from the public key and must be
// computed after the copy.
core::trust::TrustedKey fresh_key() {
  if (sodium_init() < 0) std::exit(1);
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  crypto_sign_keypair(pk, sk);
  core::trust::TrustedKey key;
  std::copy(std::begin(pk), std::end(pk), key.public_key.begin());
  key.key_id = core::trust::key_id_of(key.public_key);
  return key;
}

// Adds whole words until the text has at least n characters, so it can run up to 7 past n.
// Stepping by 7 modulo 8 walks the list backwards and uses all eight words before repeating:
// words(20, 0) gives "patch balance event ranked", 26 characters. The same arguments give the same
// text, which keeps the JSON comparable between runs.
std::string words(size_t n, size_t seed) {
  static const char* kWords[] = {"patch", "raid", "season", "arena", "guild", "ranked", "event", "balance"};
  std::string out;
  for (size_t i = 0; out.size() < n; ++i) {
    if (!out.empty()) out += ' ';
    out += kWords[(seed + i * 7) % 8];
  }
  return out;
}

std::shared_ptr<core::RemoteConfig> config_with_news() {
  auto config = std::make_shared<core::RemoteConfig>();
  config->channel = "live";
  config->files_base_url = "https://files.tamberol.example/live";
  config->login_url = "https://login.tamberol.example/v1/auth/login";
  // Equal to the version the launcher is created with, so the configuration announces no newer
  // launcher.
  config->latest_launcher_version = core::parse_semver("0.2.1").value();
  core::Release release;
  // Version 1.4.0 with seq 40 is above the installed 1.3.0 with seq 39 set up in make_launcher,
  // and it is the version the benchmark's update task names.
  release.version = "1.4.0";
  release.seq = 40;
  release.published_at = "2026-05-01T10:00:00Z";
  release.notes = words(1500, 3);
  release.required = false;
  core::PlatformBuild build;
  build.manifest_sha256.fill(0x5a);
  build.manifest_size = 400'000;
  build.download_size = 9'000'000'000;
  build.install_size = 14'000'000'000;
  // Filed under the same platform key that the engine is set up with, so the release has a build
  // for the running platform.
  release.platforms[std::string(core::platform::kPlatformKey)] = build;
  config->release = release;
  for (size_t i = 0; i < 30; ++i) {
    core::NewsItem n;
    n.id = fmt::format("news-{}", i);
    n.title = words(60, i);
    n.summary = words(200, i + 1);
    n.body = {words(600, i + 2), words(600, i + 3), words(400, i + 4)};
    n.url = fmt::format("https://tamberol.example/news/{}", i);
    n.image = fmt::format("https://files.tamberol.example/live/news/{}.webp", i);
    n.tag = "update";
    // Only the first item is pinned and the first three are featured, so the list mixes flagged
    // and plain items.
    n.pinned = i == 0;
    n.featured = i < 3;
    n.published_at = "2026-04-01T12:00:00Z";
    config->news.push_back(std::move(n));
  }
  for (size_t i = 0; i < 6; ++i) {
    config->links.push_back({fmt::format("link-{}", i), words(20, i), words(40, i), "https://tamberol.example/"});
  }
  return config;
}

// Builds the launcher on real files under root. The data folders are made before the state,
// accounts and instances are loaded from them, and the engine must exist before the build,
// accounts and instances are recorded through it.
std::shared_ptr<launcher::Launcher> make_launcher(const fs::path& root) {
  const auto dirs = core::DataDirs::from_root(root);
  must(core::create_data_dirs(dirs), "data folders");
  auto [state_path, state] = must(core::load_state(dirs), "state");
  core::EngineSetup setup;
  setup.dirs = dirs;
  setup.state_path = state_path;
  setup.state = std::move(state);
  // The store is opened in file-only mode with no keychain, so the run does not depend on the
  // desktop's keychain service.
  setup.account_store = core::accounts::load_accounts(dirs, {.file_only = true, .keychain = nullptr, .clock = nullptr, .read = nullptr});
  setup.launcher_version = "0.2.1";
  setup.platform_key = std::string(core::platform::kPlatformKey);
  setup.url_policy = core::trust::UrlPolicy{{"tamberol.example"}, false};
  setup.trusted_keys = {fresh_key()};
  setup.cdn_base = "https://cdn.tamberol.example";
  setup.instance_registry = core::load_instances(dirs);
  auto engine = must(core::make_engine(std::move(setup)), "engine");

  // An installed build with its folder, so the snapshot looks it up as it does for a player.
  fs::create_directories(dirs.builds / "1.3.0_39");
  must(engine->install_state
           .update([](core::StateFile& f) -> core::Status {
             // The id 1.3.0_39 is also the name of the folder created above and the build named by
             // the instances below; the three have to stay the same for the records to refer to
             // one build.
             f.channels["live"].installed = core::BuildRecord{"1.3.0_39", "live", "1.3.0", 39, {}, 1'700'000'000'000};
             return {};
           })
           ,
       "state");
  // Ids run from acc-00 to acc-19, and adding i to the time gives each account a distinct one.
  for (int i = 0; i < 20; ++i) {
    must(engine->account_store
             ->save_account({fmt::format("acc-{:02}", i), fmt::format("Player {}", i), 1'700'000'000'000 + i,
                             "2030-01-01T00:00:00Z", core::credentials::SessionStorage::keychain})
             ,
         "account");
  }
  // The index is the last digit of the id, which keeps its length fixed for i below 10. Both
  // instances belong to acc-00, an account saved above.
  for (uint32_t i = 0; i < 2; ++i) {
    engine->instance_registry->add_attached(core::InstanceRecord{fmt::format("0d9c7a52-1111-4222-8333-44445555666{}", i),
                                                                 4000 + i, "live", "1.3.0", "1.3.0_39", "acc-00",
                                                                 "Player 0", 1'750'000'000'000});
  }

  launcher::LauncherInit init;
  init.engine = engine;
  init.version = core::parse_semver("0.2.1").value();
  init.state.channel = "live";
  init.state.config = core::CurrentConfig{config_with_news(), 1'750'000'000'000, core::SyncSource::network};
  init.state.disk_free = 200'000'000'000;
  // A fixed answer, equal to the disk_free value above, keeps the real disk's state out of the
  // figures.
  init.free_space = [] { return std::optional<uint64_t>(200'000'000'000); };
  return launcher::Launcher::create(std::move(init));
}

}  // namespace

int main(int argc, char** argv) {
  // At least 100 runs are made; an argument that is not a number reads as 0 and also becomes 100.
  const int iterations = argc > 1 ? std::max(100, std::atoi(argv[1])) : 5000;
  // The clock count in the name gives each run its own folder, so it does not start from an
  // earlier run's state.
  const fs::path root = fs::temp_directory_path() / fmt::format("tamberol-bench-snapshot-{}", std::chrono::steady_clock::now().time_since_epoch().count());
  auto launcher = make_launcher(root);

  auto job = launcher::start_task(*launcher, launcher::TaskKind::update, "1.4.0");
  if (!job) return 1;
  // The reference points into the task held by job, so job has to stay alive through the loop. The
  // progress is set by hand from here on.
  auto& progress = *job->first;
  progress.set_phase(core::TaskPhase::downloading);
  core::TaskProgress::set(progress.bytes_total, 14'000'000'000);
  core::TaskProgress::set(progress.download_total, 9'000'000'000);
  core::TaskProgress::set(progress.chunks_total, 14'000);

  std::vector<double> micros;
  std::vector<double> build_micros;
  micros.reserve(static_cast<size_t>(iterations));
  size_t bytes = 0;
  for (int i = -200; i < iterations; ++i) {  // the first 200 warm the caches and are not counted
    // Progress moves before every build, so successive snapshots differ. The default 5,200 passes
    // add 3.12 GB of the 9 GB download and 5,200 of the 14,000 chunks, so the job still looks
    // unfinished at the end; far more iterations would pass those totals.
    core::TaskProgress::add(progress.download_done, 600'000);
    core::TaskProgress::add(progress.bytes_done, 900'000);
    core::TaskProgress::add(progress.chunks_done, 1);
    const auto start = std::chrono::steady_clock::now();
    const launcher::LauncherSnapshot snap = launcher::build_snapshot(*launcher);
    // This middle reading splits the time: start to built is the record alone, start to end is the
    // record plus its JSON.
    const auto built = std::chrono::steady_clock::now();
    const std::string text = launcher::serialize_snapshot(snap);
    const auto end = std::chrono::steady_clock::now();
    if (i >= 0) build_micros.push_back(std::chrono::duration<double, std::micro>(built - start).count());
    bytes = text.size();
    if (i >= 0) micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
  }
  std::sort(micros.begin(), micros.end());
  // Works on the sorted times: with 5,000 runs the median is index 2,500 and the 99th percentile
  // index 4,950. The min keeps q = 1 on the last element instead of one past it.
  const auto at = [&](double q) { return micros[std::min(micros.size() - 1, static_cast<size_t>(q * micros.size()))]; };
  std::printf("snapshot (20 accounts, 30 news, running job): %d runs, %zu bytes of JSON\n", iterations, bytes);
  std::printf("median %.1f us, p99 %.1f us, max %.1f us\n", at(0.5), at(0.99), micros.back());
  std::sort(build_micros.begin(), build_micros.end());
  std::printf("of which building the record: median %.1f us\n", build_micros[build_micros.size() / 2]);
  // The launcher is stopped and released before its data root is deleted, so that it is not still
  // using the files.
  launcher->stop();
  launcher.reset();
  std::error_code ec;
  // The error_code form does not throw, so a folder that cannot be removed does not fail a run
  // whose results are already printed.
  fs::remove_all(root, ec);
  return 0;
}
