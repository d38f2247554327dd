#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "core/fsutil/files.h"
#include "core/install/install_job.h"
#include "core/install/paused_figures.h"
#include "core/install/staging_marker.h"
#include "core/tests/support/devservice.h"
#include "core/tests/support/publish_game.h"
#include "core/tests/support/release_server.h"
#include "core/tests/support/service_release.h"
#include "core/tests/support/scratch_volume.h"

namespace tamberol::core {
namespace {

namespace fs = std::filesystem;
using testing::GameFile;

constexpr uint64_t kChunk = 256 * 1024;
constexpr uint64_t kWorkers = 4;

// 6 files of 8 chunks each and a small executable: 12 MiB in 49 distinct chunks.
std::vector<GameFile> game() {
  std::vector<GameFile> files{{"bin/game", "#!/bin/sh\n", true}};
  for (int i = 0; i < 6; ++i) {
    files.push_back({fmt::format("data/part{}.pak", i), testing::pseudo_random_bytes(i + 1, 8 * kChunk)});
  }
  return files;
}

std::string digest_of(std::string_view bytes) { return to_hex(sha256_of(bytes)); }

struct Staged {
  std::set<std::string> chunks;  // by digest
  uint64_t bytes = 0;
};

// The chunks that the staging folder holds with the right bytes.
Staged staged_chunks(const fs::path& folder, const std::vector<GameFile>& files) {
  Staged out;
  for (const auto& f : files) {
    auto on_disk = read_file(join_manifest_path(folder, f.path));
    if (!on_disk) continue;
    for (uint64_t at = 0; at < f.content.size(); at += kChunk) {
      const std::string_view want = std::string_view(f.content).substr(at, kChunk);
      if (std::string_view(*on_disk).substr(at, want.size()) != want) continue;
      out.chunks.insert(digest_of(want));
      out.bytes += want.size();
    }
  }
  return out;
}

// The volumes a full disk is tried on: one that overwrites in place, and one that copies on write (an
// overwrite needs new space there).
struct Volume {
  const char* name;
  std::unique_ptr<testing::ScratchVolume> (*make)(uint64_t bytes, std::string* why);
  uint64_t bytes;  // room for the build and the space the engine keeps free, and little more
};

const Volume kVolumes[] = {
    {"tmpfs", testing::ScratchVolume::tmpfs, kSpaceReserve + 14 * 1024 * 1024},
    // Its own structures take about 5 MiB.
    {"btrfs", testing::ScratchVolume::btrfs, kSpaceReserve + 20 * 1024 * 1024},
};

// A launcher data folder on a small volume of its own, fed by the local operator service.
class E2eFullDisk : public ::testing::TestWithParam<Volume> {
 protected:
  testing::DevService svc;
  testing::TempDir tmp;
  devtools::SigningKey key = testing::make_test_key();
  std::unique_ptr<testing::ScratchVolume> disk;
  fs::path root;

  void SetUp() override {
    ASSERT_TRUE(svc.running());
    std::string why;
    disk = GetParam().make(GetParam().bytes, &why);
    if (!disk) GTEST_SKIP() << why;
    root = disk->path() / "data";
  }

  std::shared_ptr<const RemoteConfig> publish(const std::vector<GameFile>& files) {
    testing::TestRelease r;
    r.files = files;
    r.chunk_size = kChunk;
    r.config_extras = {{"download", {{"concurrency", kWorkers}}}};
    return testing::publish_to_service(svc, tmp / "published", r, key);
  }

  // A launcher started afresh on the data folder.
  std::shared_ptr<Engine> launcher() {
    return testing::make_test_engine(root, svc.ca_file(), testing::trusted_key_of(key)).value();
  }

  Result<BuildRecord> install(const std::shared_ptr<Engine>& engine, const std::shared_ptr<const RemoteConfig>& config,
                              std::shared_ptr<TaskProgress> progress = std::make_shared<TaskProgress>()) {
    return install_or_update(engine, "live", config, std::move(progress), {});
  }
};

TEST_P(E2eFullDisk, PausedFigureIsWhatStagingHoldsAndTheResumeFetchesOnlyTheRest) {
  const auto files = game();
  auto config = publish(files);
  // The first third of the chunks come at once, the rest only well after the volume has filled.
  svc.set_faults({{{"path", "/chunks/*"}, {"kind", "slow"}, {"rate", 64 << 20}, {"count", 16}},
                  {{"path", "/chunks/*"}, {"kind", "slow"}, {"rate", 64 << 20}, {"delay_ms", 1500}}});

  // Once that third is in, another program takes every byte that is left on the volume.
  auto progress = std::make_shared<TaskProgress>();
  const fs::path filler = disk->path() / "filler";
  std::jthread fill([&](std::stop_token stop) {
    while (!stop.stop_requested()) {
      if (progress->current_phase() == TaskPhase::downloading && TaskProgress::get(progress->chunks_done) >= 16) {
        testing::fill_volume(filler);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  auto first = launcher();
  auto full = install(first, config, progress);
  fill.request_stop();
  fill.join();
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().kind, ErrorKind::disk_full) << error_text(full.error());

  // The paused download shows what staging holds, in the launcher that ran the job and in one started
  // afterwards: at most the chunks in the workers' hands are missing from the figure.
  const fs::path staging = root / "staging/1.0.0_1";
  const Staged staged = staged_chunks(staging, files);
  ASSERT_GE(staged.chunks.size(), 16u);
  ASSERT_LT(staged.chunks.size(), 49u);
  auto next = launcher();
  settle_paused_figures(*next, {});
  for (const auto& engine : {first, next}) {
    auto paused = engine->paused_figures->read(staging);
    ASSERT_TRUE(paused);
    EXPECT_LE(paused->bytes_done, staged.bytes);
    EXPECT_GE(paused->bytes_done + kWorkers * kChunk, staged.bytes)
        << paused->bytes_done << " shown of " << staged.bytes << " staged"
        << (engine == next ? " after a restart" : "");
  }

  // The player frees the space and resumes: only the chunks that staging lacks are fetched, each once.
  testing::remove_and_commit(filler);
  svc.set_faults(nlohmann::json::array());
  svc.clear_requests();
  auto resumed = install(launcher(), config);
  ASSERT_TRUE(resumed) << error_text(resumed.error());
  const auto fetched = testing::take_chunk_requests(svc);
  for (const auto& c : fetched) EXPECT_FALSE(staged.chunks.contains(c)) << "fetched again: " << c;
  EXPECT_EQ(fetched.size(), 49u - staged.chunks.size());
  EXPECT_EQ(std::set<std::string>(fetched.begin(), fetched.end()).size(), fetched.size());
}

INSTANTIATE_TEST_SUITE_P(Volumes, E2eFullDisk, ::testing::ValuesIn(kVolumes),
                         [](const ::testing::TestParamInfo<Volume>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace tamberol::core
