/*
 * Checks how the list of running games is loaded, pruned, shared and saved. Loading filters the
 * stored records by age and by whether their process lives, then writes the result back. Games
 * added as attached belong to the registry that added them, while loaded ones are dropped once
 * their process is gone. Several registries may use the same file, so a save has to keep what
 * others wrote, and a file that could not be read must stay as it is. The clock, the liveness test
 * and the file reader are passed in, which keeps the results independent of the machine.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>

#include "core/instances/registry.h"
#include "core/platform/file.h"
#include "core/platform/process.h"
#include "core/tests/support/log_capture.h"
#include "core/tests/support/temp_dir.h"

namespace tamberol::core {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

constexpr int64_t kHour = 60LL * 60 * 1000;
// A fixed time in milliseconds, so ages near the limit come out the same on each run.
constexpr int64_t kNow = 1'800'000'000'000;

// Fills the fields by position; the two empty values are the account id and name.
InstanceRecord rec(const std::string& id, uint32_t pid, int64_t started_at, const std::string& build = "1.0.0_1") {
  return InstanceRecord{id, pid, "live", "1.0.0", build, std::nullopt, std::nullopt, started_at};
}

class InstancesTest : public ::testing::Test {
 protected:
  TempDir tmp;
  DataDirs dirs = DataDirs::from_root(tmp.path());
};

TEST_F(InstancesTest, FirstStartWritesEmptyList) {
  auto reg = load_instances_with(dirs, kNow, [](uint32_t) { return true; });
  EXPECT_TRUE(reg->has_no_running_instances());
  // A missing file is not an error: the empty list is written straight away.
  EXPECT_EQ(read_text(dirs.instances_file()), "[]");
  EXPECT_EQ(fs::status(dirs.instances_file()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(InstancesTest, StartUpKeepsRecentLiveRecordsOnly) {
  const std::vector<InstanceRecord> records = {
      rec("old", 10, kNow - 72 * kHour),             // 72 hours: dropped
      rec("almost", 11, kNow - 72 * kHour + 60000),  // 71 h 59 min: kept
      rec("zero", 0, kNow),                          // pid 0: dropped
      rec("future", 12, kNow + kHour),               // future start: kept
      rec("dead", 13, kNow),                         // not alive: dropped
  };
  write_text(dirs.instances_file(), instances_json(records));
  // Records which pids reach the liveness test. The old record and pid 0 must not, as they are
  // ruled out without it.
  std::vector<uint32_t> asked;
  auto reg = load_instances_with(dirs, kNow, [&](uint32_t pid) {
    asked.push_back(pid);
    return pid != 13;
  });
  const auto kept = reg->running_instances();
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].id, "almost");
  EXPECT_EQ(kept[1].id, "future");
  EXPECT_EQ(asked, (std::vector<uint32_t>{11, 12, 13}));  // age and pid 0 decided first
  EXPECT_FALSE(reg->has_no_running_instances());
  // Dropped records also leave the file during loading, without a separate save.
  EXPECT_EQ(read_text(dirs.instances_file()), instances_json(kept));
}

TEST_F(InstancesTest, FileFormatRoundTrip) {
  auto with_account = rec("a", 5, kNow);
  with_account.account_id = "acc-1";
  with_account.account_name = "Player";
  const auto text = instances_json({rec("b", 6, kNow), with_account});
  // A missing account is written as null rather than left out.
  EXPECT_NE(text.find("\"account_id\": null"), std::string::npos);
  // Key order and indentation are fixed, which lets other tests compare the file as text.
  EXPECT_TRUE(text.starts_with("[\n  {\n    \"id\": \"b\",\n    \"pid\": 6,"));
  auto back = json::parse_as<std::vector<InstanceRecord>>(text);
  ASSERT_TRUE(back);
  EXPECT_EQ((*back)[0], rec("b", 6, kNow));
  EXPECT_EQ((*back)[1], with_account);
}

TEST_F(InstancesTest, UnusableFilesAreQuarantined) {
  // In turn: no JSON at all, an object instead of a list, a record without its fields, a pid that
  // does not fit an unsigned number, and a second value after the list.
  for (const char* text : {"", "{}", R"([{"id":"x"}])", R"([{"id":"x","pid":-1,"channel":"l","version":"v",)"
                                                               R"("build_dir":"d","started_at":1}])",
                                 "[] []"}) {
    testing::LogCapture logs;
    write_text(dirs.instances_file(), text);
    auto reg = load_instances_with(dirs, kNow, [](uint32_t) { return true; });
    EXPECT_TRUE(reg->has_no_running_instances()) << text;
    // One line per bad file shows that it was set aside and not dropped silently.
    EXPECT_EQ(logs.lines_of("tamberol_core::fsutil").size(), 1u) << text;
    EXPECT_EQ(read_text(dirs.instances_file()), "[]");
  }
}

TEST_F(InstancesTest, FileThatCannotBeReadIsNeverOverwritten) {
  const std::string on_disk = instances_json({rec("earlier", 31, kNow, "a_1")});
  write_text(dirs.instances_file(), on_disk);
  testing::LogCapture logs;
  // The reader fails although the file is fine. Unlike bad content this says nothing about the
  // records, so they may not be replaced by an empty list.
  auto reg = load_instances_with(
      dirs, kNow, [](uint32_t) { return true; },
      [](const fs::path&) -> platform::OsResult<std::string> { return std::unexpected(platform::OsError::from_errno(5)); });
  EXPECT_TRUE(reg->has_no_running_instances());
  EXPECT_EQ(read_text(dirs.instances_file()), on_disk);

  // Neither a game started now nor the exit of one replaces the records that were never read.
  reg->add_attached(rec("mine", 32, kNow, "b_2"));
  reg->save();
  reg->remove("mine");
  reg->save();
  EXPECT_EQ(read_text(dirs.instances_file()), on_disk);
  const auto lines = logs.lines_of("tamberol_core::instances");
  // One warning from loading and one from each of the two refused saves.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(lines[0].starts_with("WARN could not read the running games (A file operation failed. (io): " +
                                   dirs.instances_file().string()))
      << lines[0];
  EXPECT_TRUE(lines[1].starts_with("WARN could not save instances: A file operation failed. (io)")) << lines[1];

  // A later start that can read the file finds the records as they were.
  auto next = load_instances_with(dirs, kNow, [](uint32_t) { return true; });
  ASSERT_EQ(next->running_instances().size(), 1u);
  EXPECT_EQ(next->running_instances()[0].id, "earlier");
}

TEST_F(InstancesTest, PruneDropsOnlyDeadLoadedEntries) {
  write_text(dirs.instances_file(), instances_json({rec("one", 21, kNow, "a_1"), rec("two", 22, kNow, "b_2")}));
  auto reg = load_instances_with(dirs, kNow, [](uint32_t) { return true; });
  // Attached entries are watched by this registry itself, so the liveness test below does not
  // decide about them.
  reg->add_attached(rec("mine", 23, kNow, "c_3"));
  EXPECT_EQ(reg->builds_in_use(), (std::set<std::string>{"a_1", "b_2", "c_3"}));

  // Returns true when the list changed; it also saves, which the file check below relies on.
  EXPECT_TRUE(reg->prune_dead([](uint32_t pid) { return pid != 21; }));
  const auto left = reg->running_instances();
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].id, "two");
  EXPECT_EQ(read_text(dirs.instances_file()), instances_json(left));

  // Entries this process watches are never pruned, and an unchanged list is not saved.
  fs::remove(dirs.instances_file());
  // The callback calls both 22 and 23 dead. Only the loaded entry goes; the attached one stays.
  EXPECT_TRUE(reg->prune_dead([](uint32_t pid) { return pid == 23 ? false : pid != 22; }));
  // Only the attached entry is left, so there is nothing to drop even when every pid is reported
  // dead.
  EXPECT_FALSE(reg->prune_dead([](uint32_t) { return false; }));
  EXPECT_EQ(reg->running_instances().size(), 1u);
}

TEST_F(InstancesTest, TwoLaunchersKeepEachOthersGamesInTheFile) {
  auto alive = [](uint32_t) { return true; };
  auto a = load_instances_with(dirs, kNow, alive);
  // Both registries load the empty list before either adds a game, so neither knows of the
  // other's.
  auto b = load_instances_with(dirs, kNow, alive);
  a->add_attached(rec("a-game", 41, kNow, "a_1"));
  a->save();
  b->add_attached(rec("b-game", 42, kNow, "b_2"));
  b->save();  // B had not seen A's game
  // B's save merged with the file instead of overwriting it: the entry already there comes first,
  // then B's own.
  EXPECT_EQ(read_text(dirs.instances_file()), instances_json({rec("a-game", 41, kNow, "a_1"), rec("b-game", 42, kNow, "b_2")}));
  EXPECT_EQ(b->builds_in_use(), (std::set<std::string>{"a_1", "b_2"}));

  // True although nothing died, because the list grew by B's game. The second call finds no
  // difference and returns false.
  EXPECT_TRUE(a->prune_dead(alive));  // takes in B's game
  EXPECT_FALSE(a->prune_dead(alive));
  EXPECT_EQ(a->builds_in_use(), (std::set<std::string>{"a_1", "b_2"}));

  // A's game ends: A drops it from the file, and B from its list; B's own game stays watched.
  a->remove("a-game");
  a->save();
  EXPECT_EQ(read_text(dirs.instances_file()), instances_json({rec("b-game", 42, kNow, "b_2")}));
  // Every pid counts as dead here, yet B keeps the game it attached itself.
  EXPECT_TRUE(b->prune_dead([](uint32_t) { return false; }));
  EXPECT_EQ(b->builds_in_use(), std::set<std::string>{"b_2"});
  // What A still lists is B's game, taken in from the file earlier.
  EXPECT_EQ(a->running_instances().size(), 1u);
}

TEST_F(InstancesTest, SaveFailureIsLoggedAndMemoryKept) {
  testing::LogCapture logs;
  InstanceRegistry reg(dirs);
  // A folder with something in it stands where the file belongs, so the file cannot be put in its
  // place.
  fs::create_directories(dirs.instances_file() / "blocker");
  reg.add_attached(rec("x", 1, kNow));
  reg.save();
  // A failed save does not undo the entry, so the game still counts as running.
  EXPECT_EQ(reg.running_instances().size(), 1u);
  const auto lines = logs.lines_of("tamberol_core::instances");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("WARN could not save instances: A file operation failed. (io)")) << lines[0];
}

// For kill(), 0 and -1 (0xFFFFFFFF as a signed number) mean groups of processes rather than one,
// so neither may count as a live pid. 4194305 is one above the largest limit Linux allows for
// pids.
TEST(ProcessAlive, RangeAndLiveness) {
  EXPECT_FALSE(platform::process_alive(0));
  EXPECT_FALSE(platform::process_alive(0xFFFFFFFFu));
  EXPECT_FALSE(platform::process_alive(4'194'305));
  EXPECT_TRUE(platform::process_alive(platform::process_id()));
}

}  // namespace
}  // namespace tamberol::core
