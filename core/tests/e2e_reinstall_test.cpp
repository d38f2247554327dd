/*
 * Exercises a paused download of the very release that is already recorded as installed. One
 * engine carries the whole run: a first install, the removal of its build folder, a second install
 * cancelled part way, a cleanup, and a third install that finishes. Chunk digests tie the steps
 * together: the set found in staging after the pause is compared with staging after the cleanup
 * and with what the last install requests. The order matters, since the cleanup has a folder to
 * spare only while the download is paused.
 */
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "core/config/parse_config.h"
#include "core/fsutil/files.h"
#include "core/install/cleanup.h"
#include "core/install/install_job.h"
#include "core/install/staging_marker.h"
#include "core/tests/support/devservice.h"
#include "core/tests/support/publish_game.h"
#include "core/tests/support/release_server.h"
#include "core/tests/support/temp_dir.h"

namespace tamberol::core {
namespace {

namespace fs = std::filesystem;
using testing::GameFile;

constexpr uint64_t kChunk = 16 * 1024;

// Seeds 0 to 23 give the parts different contents, so a digest can stand for one chunk: 24 parts
// of 5 chunks and the one-chunk script make 121.
std::vector<GameFile> game() {
  std::vector<GameFile> files{{"bin/game", "#!/bin/sh\necho game\n", true}};
  for (int i = 0; i < 24; ++i) {
    files.push_back({fmt::format("data/{}/part{:02}.pak", i % 4, i), testing::pseudo_random_bytes(i, 5 * kChunk)});
  }
  return files;
}

// The chunks whose bytes a folder already holds at their places, by digest.
std::set<std::string> chunks_present(const fs::path& folder, const manifest::Payload& payload) {
  std::set<std::string> out;
  for (const auto& f : payload.files) {
    auto bytes = read_file(join_manifest_path(folder, f.path));
    // A file of another length is left out whole, which also keeps the chunk offsets below inside
    // the bytes that were read.
    if (!bytes || bytes->size() != f.size) continue;
    for (const auto& c : f.chunks) {
      if (sha256_of(std::string_view(bytes->data() + c.offset, c.size)) == c.sha256) out.insert(to_hex(c.sha256));
    }
  }
  return out;
}

TEST(E2eReinstall, PausedReinstallOfTheInstalledBuildSurvivesCleanupAndResumesWhereItStopped) {
  testing::DevService svc;
  testing::TempDir tmp;
  const auto key = testing::make_test_key();
  const fs::path root = tmp / "data";
  const DataDirs dirs = DataDirs::from_root(root);

  testing::TestRelease release;
  release.files = game();
  release.chunk_size = kChunk;
  release.config_extras = {{"download", {{"concurrency", 4}}}};
  auto published = testing::publish_test_release(svc.tree(), svc.origin(), tmp / "published", release, key);
  ASSERT_TRUE(published) << error_text(published.error());
  auto parsed = parse_config(read_file(published->config_path).value(), "live", trust::UrlPolicy{{"localhost"}, false});
  ASSERT_TRUE(parsed) << error_text(parsed.error());
  const auto config = std::make_shared<const RemoteConfig>(std::move(*parsed));
  auto engine = testing::make_test_engine(root, svc.ca_file(), testing::trusted_key_of(key)).value();

  auto first = install_or_update(engine, "live", config, std::make_shared<TaskProgress>(), {});
  ASSERT_TRUE(first) << error_text(first.error());
  const fs::path staging = dirs.staging / first->dir;

  // The installed build's folder goes; the next install stages that same release again, and is paused.
  fs::remove_all(dirs.builds / first->dir);
  // Slows the chunk requests so that the pauser can act while part of the download is still to
  // come.
  svc.set_faults({{{"path", "/chunks/*"}, {"kind", "slow"}, {"rate", 1 << 20}, {"delay_ms", 10}}});
  auto progress = std::make_shared<TaskProgress>();
  runtime::CancelToken pause;
  // Cancels once 30 chunks are done. The stop check ends the wait if the job returns earlier, for
  // example with an error; the cancel then reaches a job that is already over.
  std::jthread pauser([&](std::stop_token stop) {
    while (!stop.stop_requested() && TaskProgress::get(progress->chunks_done) < 30) std::this_thread::yield();
    pause.cancel();
  });
  auto paused = install_or_update(engine, "live", config, progress, pause);
  pauser.request_stop();
  ASSERT_FALSE(paused);
  ASSERT_EQ(paused.error(), cancelled_error());
  auto marker = read_staging_marker(staging);
  ASSERT_TRUE(marker);
  EXPECT_EQ(marker->seq, first->seq);  // the marker names the installed release itself
  // The manifest kept in staging must match the digest the first install recorded, so the chunk
  // list used from here on is that of the installed release.
  auto stored = read_file(staging / ".tamberol/manifest.json").value();
  const std::vector<trust::TrustedKey> keys = {testing::trusted_key_of(key)};
  auto manifest = manifest::verify_manifest(stored, first->manifest_sha256, keys);
  ASSERT_TRUE(manifest) << error_text(manifest.error());
  // Counts bytes on disk, not the progress counter. Workers may finish more chunks between the
  // 30th and the cancel, hence a lower bound.
  const auto staged = chunks_present(staging, manifest->payload());
  ASSERT_GE(staged.size(), 30u);

  cleanup_under_lock(*engine);
  EXPECT_TRUE(fs::exists(staging));
  // The same chunks must still be there, not just the folder.
  EXPECT_EQ(chunks_present(staging, manifest->payload()), staged);

  // Lifts the slowdown and empties the request log, so the requests read below belong to the
  // resume alone.
  svc.set_faults(nlohmann::json::array());
  svc.clear_requests();
  auto resumed = install_or_update(engine, "live", config, std::make_shared<TaskProgress>(), {});
  ASSERT_TRUE(resumed) << error_text(resumed.error());
  std::set<std::string> fetched;
  for (const auto& r : svc.requests("/chunks/*")) {
    const std::string path = r.value("path", "");
    // The last part of a chunk's path is its SHA-256 in hex, 64 characters long.
    const std::string hex = path.substr(path.rfind('/') + 1, 64);
    EXPECT_FALSE(staged.contains(hex)) << "fetched again: " << hex;
    fetched.insert(hex);
  }
  size_t chunks = 0;
  for (const auto& f : manifest->payload().files) chunks += f.chunks.size();
  // Works on distinct digests: with 34 chunks staged, for example, the resume has to fetch the
  // other 87 of 121.
  EXPECT_EQ(fetched.size() + staged.size(), chunks);
  EXPECT_EQ(chunks_present(dirs.builds / resumed->dir, manifest->payload()).size(), chunks);
  EXPECT_TRUE(testing::names_in(dirs.staging).empty());
}

}  // namespace
}  // namespace tamberol::core
