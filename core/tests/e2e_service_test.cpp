/*
 * Takes the install path end to end against the local operator service: first install, update,
 * refusal of an older release, repair, and recovery after a killed run. A release is published
 * first, and the config that comes back drives an install on a newly made engine, as in a
 * restarted launcher. Results are then read from disk, from state.json and the build folders. The
 * service's request log is compared with digests computed from the test's own file contents, which
 * shows exactly what was downloaded, so the log has to be emptied before a measured step.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "core/fsutil/files.h"
#include "core/install/install_job.h"
#include "core/install/repair.h"
#include "core/platform/process.h"
#include "core/tests/support/devservice.h"
#include "core/tests/support/publish_game.h"
#include "core/tests/support/release_server.h"
#include "core/tests/support/service_release.h"
#include "core/tests/support/temp_dir.h"

namespace tamberol::core {
namespace {

namespace fs = std::filesystem;
using testing::expect_game;
using testing::GameFile;
using testing::names_in;

constexpr uint64_t kChunk = 16 * 1024;

// A game of 25 files, 1.9 MiB in 121 chunks; `changed` parts get other contents.
std::vector<GameFile> game(std::set<int> changed = {}) {
  std::vector<GameFile> files{{"bin/game", "#!/bin/sh\necho game\n", true}};
  for (int i = 0; i < 24; ++i) {
    // Changed parts take seeds from 1000 up, clear of the usual 0 to 23: part 3 goes from seed 3
    // to 1003, and all 5 of its chunks become new.
    const uint64_t seed = changed.contains(i) ? 1000 + i : i;
    files.push_back({fmt::format("data/{}/part{:02}.pak", i % 4, i), testing::pseudo_random_bytes(seed, 5 * kChunk)});
  }
  return files;
}

// Cuts files at the chunk size that publish() sets, so the digests match the published ones. The
// last piece may be short: the 20-byte script is one chunk.
std::set<std::string> chunks_of(const std::vector<GameFile>& files) {
  std::set<std::string> out;
  for (const auto& f : files) {
    for (size_t off = 0; off < f.content.size(); off += kChunk) {
      out.insert(to_hex(sha256_of(std::string_view(f.content).substr(off, kChunk))));
    }
  }
  return out;
}

// The local operator service, the publisher and a launcher data folder.
class E2eService : public ::testing::Test {
 protected:
  testing::DevService svc;
  testing::TempDir tmp;
  devtools::SigningKey key = testing::make_test_key();
  // Members are initialised in the order they are declared, so this has to stand after tmp and
  // before dirs.
  fs::path root = tmp / "data";
  DataDirs dirs = DataDirs::from_root(root);

  // With no work folder given, the releases of a test share tmp/published; the crash test gives
  // each of its two releases a folder of its own.
  std::shared_ptr<const RemoteConfig> publish(const std::string& version, uint64_t seq, std::vector<GameFile> files,
                                              const fs::path& work = {}) {
    testing::TestRelease r;
    r.version = version;
    r.seq = seq;
    r.files = std::move(files);
    r.chunk_size = kChunk;
    r.config_extras = {{"download", {{"concurrency", 4}}}};
    return testing::publish_to_service(svc, work.empty() ? tmp / "published" : work, r, key);
  }

  std::shared_ptr<Engine> engine() { return testing::make_test_engine(root, svc.ca_file(), trusted()).value(); }

  // An empty path means the fixture's data folder; the crash test passes a separate one for each
  // phase.
  Result<BuildRecord> install(const std::shared_ptr<const RemoteConfig>& config, const fs::path& at = {}) {
    auto e = at.empty() ? engine() : testing::make_test_engine(at, svc.ca_file(), trusted()).value();
    return install_or_update(e, "live", config, std::make_shared<TaskProgress>(), {});
  }

  // The engine receives only the key's id and public half; the signing half stays with the
  // publisher.
  trust::TrustedKey trusted() const {
    trust::TrustedKey t{key.key_id, {}};
    std::copy(key.public_key.begin(), key.public_key.end(), t.public_key.begin());
    return t;
  }

  void run_child_until_killed(const fs::path& at, const RemoteConfig& config, const std::string& kill_at) {
    testing::run_install_child_until_killed(at, svc.ca_file(), devtools::public_key_entry(key), config, kill_at);
  }

  // Chunks the service answered since the last clear, by digest.
  std::multiset<std::string> fetched_chunks() { return testing::take_chunk_requests(svc); }

  StateFile state() { return load_state(dirs).value().second; }
};

TEST_F(E2eService, InstallUpdateAndCleanupKeepExactlyTheInstalledAndPreviousBuilds) {
  const auto v1_files = game();
  auto v1 = publish("1.0.0", 1, v1_files);
  auto first = install(v1);
  ASSERT_TRUE(first) << error_text(first.error());
  EXPECT_EQ(first->dir, "1.0.0_1");
  expect_game(dirs.builds / "1.0.0_1", v1_files);
  auto fetched = fetched_chunks();
  // Comparing as sets finds missing or foreign chunks; the count after it finds repeats, with 121
  // requests for 121 chunks.
  EXPECT_EQ(std::set<std::string>(fetched.begin(), fetched.end()), chunks_of(v1_files));
  EXPECT_EQ(fetched.size(), chunks_of(v1_files).size());
  // The build folder carries its own record, byte for byte what write_build_record gives for the
  // returned one.
  EXPECT_EQ(testing::read_text(dirs.builds / "1.0.0_1/.tamberol/build.json"), write_build_record(*first).value());
  EXPECT_EQ(state().channels["live"], (ChannelState{*first, std::nullopt, 1}));
  EXPECT_TRUE(names_in(dirs.staging).empty());

  // Installing the recorded release again returns the same record without a single request.
  auto again = install(v1);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *first);
  EXPECT_TRUE(svc.requests().empty());

  const auto v2_files = game({3, 7, 19});
  auto v2 = publish("1.1.0", 2, v2_files);
  auto second = install(v2);
  ASSERT_TRUE(second) << error_text(second.error());
  // A multiset, so that the comparison with the fetched chunks also fails if one was fetched
  // twice.
  std::multiset<std::string> changed;
  for (const auto& c : chunks_of(v2_files)) {
    if (!chunks_of(v1_files).contains(c)) changed.insert(c);
  }
  // Three changed parts of 5 chunks; the remaining 106 come from the installed build.
  EXPECT_EQ(changed.size(), 15u);
  EXPECT_EQ(fetched_chunks(), changed);
  expect_game(dirs.builds / "1.1.0_2", v2_files);
  // The new build becomes installed and the old one moves to previous, which is why both folders
  // stay.
  EXPECT_EQ(state().channels["live"], (ChannelState{*second, *first, 2}));
  EXPECT_EQ(names_in(dirs.builds), (std::vector<std::string>{"1.0.0_1", "1.1.0_2"}));

  // No cleanup is called here: the install itself removes 1.0.0_1, which is now neither installed
  // nor previous.
  ASSERT_TRUE(install(publish("1.2.0", 3, game({1}))));
  EXPECT_EQ(names_in(dirs.builds), (std::vector<std::string>{"1.1.0_2", "1.2.0_3"}));
  EXPECT_TRUE(names_in(dirs.staging).empty());
}

TEST_F(E2eService, OlderReleaseIsRefused) {
  ASSERT_TRUE(install(publish("2.0.0", 3, game())));
  // Kept as text, so that a rewrite of state.json with any difference would show.
  const std::string before = testing::read_text(dirs.state_file());
  // Seq 2 is below the installed 3, and the error reports both numbers.
  auto refused = install(publish("1.9.0", 2, game({2})));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "rollback_rejected");
  EXPECT_EQ(refused.error().details, "offered seq 2, installed seq 3");
  // The refusal comes before anything is requested, even a manifest.
  EXPECT_TRUE(svc.requests().empty());
  EXPECT_EQ(testing::read_text(dirs.state_file()), before);
  EXPECT_EQ(names_in(dirs.builds), std::vector<std::string>{"2.0.0_3"});
}

TEST_F(E2eService, RepairRestoresOnlyTheDamagedFiles) {
  const auto files = game();
  auto config = publish("1.0.0", 1, files);
  ASSERT_TRUE(install(config));
  const fs::path folder = dirs.builds / "1.0.0_1";
  fs::remove(folder / "data/1/part05.pak");
  // Keeps 3 of 5 chunks, so only the 2 that were cut off have to be fetched.
  fs::resize_file(folder / "data/2/part10.pak", 3 * kChunk);
  {
    // Alters the byte at offset 32,775, in the third 16 KiB chunk, without changing the file's
    // length. Reading moved the position on by one, so the write seeks back first. Leaving the
    // block closes the stream, which puts the byte on disk before the repair reads it.
    std::fstream f(folder / "data/3/part03.pak", std::ios::in | std::ios::out | std::ios::binary);
    f.seekg(2 * kChunk + 7);
    const char c = static_cast<char>(f.get() ^ 0x5a);
    f.seekp(2 * kChunk + 7);
    f.put(c);
  }
  svc.clear_requests();
  auto repaired = repair_build(engine(), "live", config, std::make_shared<TaskProgress>(), {});
  ASSERT_TRUE(repaired) << error_text(repaired.error());
  EXPECT_EQ(repaired->report.missing, std::vector<std::string>{"data/1/part05.pak"});
  EXPECT_EQ(repaired->report.damaged, (std::vector<std::string>{"data/2/part10.pak", "data/3/part03.pak"}));
  expect_game(folder, files);
  // 5 chunks for the deleted part, 2 for the cut one and 1 for the altered one.
  EXPECT_EQ(fetched_chunks().size(), 5u + 2u + 1u);
  EXPECT_EQ(names_in(dirs.builds), std::vector<std::string>{"1.0.0_1"});
}

TEST_F(E2eService, KilledAtEveryPhaseOfAnUpdateTheNextRunEndsInACorrectInstall) {
  const auto v1_files = game();
  const auto v2_files = game({4, 9, 17});
  // Both releases are published once, up front, and serve all four phases.
  auto v1 = publish("1.0.0", 1, v1_files, tmp / "v1");
  auto v2 = publish("1.1.0", 2, v2_files, tmp / "v2");
  // Slows the chunks so that a run can be killed with its download still under way; this holds for
  // the recovery runs too.
  svc.set_faults({{{"path", "/chunks/*"}, {"kind", "slow"}, {"rate", 1 << 20}, {"delay_ms", 20}}});
  for (const std::string kill_at : {"manifest", "downloading", "staged", "committed"}) {
    SCOPED_TRACE(kill_at);
    const fs::path at = tmp / ("crash-" + kill_at);
    const DataDirs crash_dirs = DataDirs::from_root(at);
    // The first build must be complete and recorded before the crash, since the update reuses its
    // chunks and state.json has to go on naming it.
    ASSERT_TRUE(install(v1, at));
    run_child_until_killed(at, *v2, kill_at);
    // state.json still names the complete first build.
    auto after_crash = load_state(crash_dirs).value().second.channels["live"];
    ASSERT_TRUE(after_crash.installed);
    EXPECT_EQ(after_crash.installed->dir, "1.0.0_1");
    expect_game(crash_dirs.builds / "1.0.0_1", v1_files);

    auto next = install(v2, at);
    ASSERT_TRUE(next) << error_text(next.error());
    EXPECT_EQ(next->dir, "1.1.0_2");
    expect_game(crash_dirs.builds / "1.1.0_2", v2_files);
    auto recorded = load_state(crash_dirs).value().second.channels["live"];
    // The recovered update leaves the state an undisturbed one would: the new build installed, the
    // old one previous, and nothing in staging.
    EXPECT_EQ(recorded.installed, *next);
    EXPECT_EQ(recorded.previous->dir, "1.0.0_1");
    EXPECT_EQ(names_in(crash_dirs.builds), (std::vector<std::string>{"1.0.0_1", "1.1.0_2"}));
    EXPECT_TRUE(names_in(crash_dirs.staging).empty());
  }
}

}  // namespace
}  // namespace tamberol::core
