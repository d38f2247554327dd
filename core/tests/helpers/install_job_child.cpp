// Runs one install job on a data folder as a launcher would, and can end itself with SIGKILL at a chosen
// point: "manifest" (preparing), "downloading" (once eight downloaded chunks are in place), "staged" (finalizing, before the
// commit), "commit-rename" and "commit-renamed" (inside the commit, just before and just after the build
// folder is renamed into builds) or "committed" (after the commit, before state.json is saved).
//
//   install_job_child ROOT CA_FILE KEY_ENTRY FILES_BASE_URL VERSION SEQ MANIFEST_SHA256 MANIFEST_SIZE [KILL_AT]
#include <csignal>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>

#include "core/install/install_job.h"
#include "core/platform/file.h"
#include "core/platform/target.h"
#include "core/tests/support/release_server.h"

using namespace tamberol;

int main(int argc, char** argv) {
  if (argc < 9) {
    std::fprintf(stderr, "usage: install_job_child ROOT CA KEY BASE VERSION SEQ SHA SIZE [KILL_AT]\n");
    return 2;
  }
  const std::string kill_at = argc > 9 ? argv[9] : "";
  auto key = core::trust::trusted_key_from(core::trust::parse_key_list(argv[3]).at(0));
  auto sha = core::sha256_from_hex(argv[7]);
  if (!key || !sha) return 2;
  auto engine = testing::make_test_engine(argv[1], argv[2], *key);
  if (!engine) {
    std::fprintf(stderr, "%s\n", core::error_text(engine.error()).c_str());
    return 3;
  }
  auto config = std::make_shared<core::RemoteConfig>();
  config->channel = "live";
  config->files_base_url = argv[4];
  config->download_concurrency = 4;
  core::Release release;
  release.version = argv[5];
  release.seq = std::stoull(argv[6]);
  core::PlatformBuild build;
  build.manifest_sha256 = *sha;
  build.manifest_size = std::stoull(argv[8]);
  release.platforms[std::string(core::platform::kPlatformKey)] = build;
  config->release = release;

  auto progress = std::make_shared<core::TaskProgress>();
  core::JobOptions options;
  options.on_step = [&](std::string_view step) {
    if (step == kill_at) std::raise(SIGKILL);
  };
  options.commit.rename = [&](const std::filesystem::path& from, const std::filesystem::path& to) {
    if (kill_at == "commit-rename") std::raise(SIGKILL);
    auto moved = core::platform::rename_noreplace(from, to);
    if (kill_at == "commit-renamed") std::raise(SIGKILL);
    return moved;
  };
  std::jthread watcher;
  if (kill_at == "downloading") {
    // Once eight downloaded chunks are in place.
    watcher = std::jthread([progress](std::stop_token stop) {
      std::optional<uint64_t> prepared;
      while (!stop.stop_requested()) {
        const uint64_t done = core::TaskProgress::get(progress->chunks_done);
        if (!prepared && progress->current_phase() == core::TaskPhase::downloading) prepared = done;
        if (prepared && done >= *prepared + 8) std::raise(SIGKILL);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  auto result = core::install_or_update(*engine, "live", config, progress, core::runtime::CancelToken(), options);
  if (!result) {
    std::fprintf(stderr, "%s\n", core::error_text(result.error()).c_str());
    return 1;
  }
  return 0;
}
