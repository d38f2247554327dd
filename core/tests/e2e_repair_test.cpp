/*
 * Damages installed builds on disk and checks what a repair puts back, how much it fetches and
 * which folder it records. The tests publish to the fixture's server, install, break files with
 * plain file system calls and then repair, with the server's request log as the measure of network
 * use. One test stays within a single folder; the other gives two channels the same version and
 * seq, so a rebuilt folder needs a name that is not in use. There the steps build on each other,
 * because the folders left by one decide the suffix the next receives.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "core/fsutil/files.h"
#include "core/install/install_job.h"
#include "core/install/repair.h"
#include "core/platform/file.h"
#include "core/tests/support/release_fixture.h"
#include "core/tests/support/release_server.h"

namespace tamberol::core {
namespace {

namespace fs = std::filesystem;
using testing::expect_files;
using testing::FixtureFile;
using testing::names_in;

constexpr uint64_t kChunk = 1024;

// 12 parts of 5 chunks and the script: 13 files, the number a full check reports.
std::vector<FixtureFile> game() {
  std::vector<FixtureFile> files{{"bin/game", "#!/bin/sh\necho game\n", true}};
  for (uint32_t i = 0; i < 12; ++i) {
    files.push_back({fmt::format("data/{}/part{:02}.pak", i % 3, i), testing::pattern(5 * kChunk, i)});
  }
  return files;
}

// XOR with a non-zero value is sure to change the byte, while the file keeps its length, so only
// its contents give the damage away. The seekp goes back to the byte just read, and a file stream
// needs such a repositioning between reading and writing anyway.
void flip_byte(const fs::path& path, std::streamoff at) {
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  f.seekg(at);
  char c = 0;
  f.read(&c, 1);
  c = static_cast<char>(c ^ 0x5a);
  f.seekp(at);
  f.write(&c, 1);
}

class E2eRepair : public testing::ReleaseFixture {
 protected:
  // The channel comes from the config, so the same helper installs live and beta.
  Result<BuildRecord> install(const std::shared_ptr<const RemoteConfig>& config) {
    return install_or_update(engine(), config->channel, config, std::make_shared<TaskProgress>(), {});
  }
  // A test passes its own engine when that engine holds something the repair must see, such as a
  // running game.
  Result<RepairOutcome> repair(const std::string& channel, const std::shared_ptr<const RemoteConfig>& config,
                               std::shared_ptr<Engine> with = nullptr) {
    return repair_build(with ? with : engine(), channel, config, std::make_shared<TaskProgress>(), {});
  }
  StateFile state() { return load_state(dirs).value().second; }
};

TEST_F(E2eRepair, RestoresOnlyTheDeletedTruncatedAndCorruptedFiles) {
  const auto files = game();
  auto config = server.publish("1.0.0", 1, files, kChunk);
  ASSERT_TRUE(install(config));
  const fs::path folder = dirs.builds / "1.0.0_1";
  fs::remove(folder / "data/1/part04.pak");
  fs::resize_file(folder / "data/2/part05.pak", 3 * kChunk);
  // Offset 2055 lies in the third 1024-byte chunk, the only one of this file that has to be
  // fetched.
  flip_byte(folder / "data/0/part09.pak", 2 * kChunk + 7);
  // Drops the install's requests so that the counts below are the repair's.
  server.take_requests("/");

  auto repaired = repair("live", config);
  ASSERT_TRUE(repaired) << error_text(repaired.error());
  EXPECT_TRUE(repaired->repaired);
  EXPECT_EQ(repaired->report.missing, std::vector<std::string>{"data/1/part04.pak"});
  // The order is by path, not by part number: data/0/part09 comes before data/2/part05.
  EXPECT_EQ(repaired->report.damaged, (std::vector<std::string>{"data/0/part09.pak", "data/2/part05.pak"}));
  EXPECT_EQ(repaired->report.checked, files.size());
  EXPECT_EQ(repaired->record.dir, "1.0.0_1");
  expect_files(folder, files);
  EXPECT_EQ(fs::status(folder / "bin/game").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  // The missing file whole, the cut tail and the one bad chunk; everything else came from the folder.
  EXPECT_EQ(server.take_requests("/chunks/").size(), 5u + 2u + 1u);
  EXPECT_EQ(names_in(dirs.builds), std::vector<std::string>{"1.0.0_1"});
  EXPECT_TRUE(names_in(dirs.staging).empty());
  EXPECT_EQ(state().channels["live"].installed, repaired->record);

  // A second repair finds the build whole, so it rebuilds nothing and needs no network.
  auto intact = repair("live", config);
  ASSERT_TRUE(intact);
  EXPECT_FALSE(intact->repaired);
  EXPECT_TRUE(server.take_requests("/").empty());
}

TEST_F(E2eRepair, NeverMovesAsideAFolderAnotherChannelOrARunningGameUses) {
  const auto files = game();
  auto live = server.publish("1.0.0", 5, files, kChunk, "live");
  // Same version and seq as live, so both channels ask for the folder name 1.0.0_5.
  auto beta = server.publish("1.0.0", 5, files, kChunk, "beta");
  ASSERT_TRUE(install(live));
  auto beta_record = install(beta);
  ASSERT_TRUE(beta_record) << error_text(beta_record.error());
  EXPECT_EQ(beta_record->dir, "1.0.0_5-2");  // the build name is live's folder

  // Beta's repair rebuilds under the build name, which is live's folder: it must go beside it.
  fs::remove(dirs.builds / "1.0.0_5-2/data/0/part00.pak");
  auto repaired = repair("beta", beta);
  ASSERT_TRUE(repaired) << error_text(repaired.error());
  // While the repair builds, 1.0.0_5 is live's and 1.0.0_5-2 is still beta's own, so -3 is the
  // next free name. Once the new folder is recorded, -2 goes.
  EXPECT_EQ(repaired->record.dir, "1.0.0_5-3");
  expect_files(dirs.builds / "1.0.0_5", files);
  expect_files(dirs.builds / "1.0.0_5-3", files);
  EXPECT_EQ(state().channels["live"].installed->dir, "1.0.0_5");
  EXPECT_EQ(state().channels["beta"].installed->dir, "1.0.0_5-3");
  EXPECT_EQ(names_in(dirs.builds), (std::vector<std::string>{"1.0.0_5", "1.0.0_5-3"}));

  // A game running from live's folder: live's repair builds beside it, and the folder stays while it runs.
  auto running = engine();
  InstanceRecord game_record;
  game_record.id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  // The test's own process id names a process that is certain to be running.
  game_record.pid = platform::process_id();
  game_record.channel = "live";
  game_record.version = "1.0.0";
  game_record.build_dir = "1.0.0_5";
  // The game is registered with this engine, so the repair below has to be given the same one.
  running->instance_registry->add_attached(game_record);
  fs::remove(dirs.builds / "1.0.0_5/bin/game");
  auto beside = repair("live", live, running);
  ASSERT_TRUE(beside) << error_text(beside.error());
  // Beta's repair freed -2, so live can take it, while beta keeps -3.
  EXPECT_EQ(beside->record.dir, "1.0.0_5-2");
  expect_files(dirs.builds / "1.0.0_5-2", files);
  // Looks at data because the test itself deleted bin/game.
  EXPECT_TRUE(fs::exists(dirs.builds / "1.0.0_5/data"));
  EXPECT_EQ(state().channels["live"].installed->dir, "1.0.0_5-2");
}

}  // namespace
}  // namespace tamberol::core
