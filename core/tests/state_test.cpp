/*
 * Exercises loading, rebuilding and saving state.json and build.json in real temporary folders.
 * The loading tests plant a file, call load_state and then compare the returned state with what is
 * left on disk, including whether a .corrupt- copy appeared. The store tests put several
 * StateStore objects on one path, so that a change has to be merged with the file and not with the
 * memory of the store that makes it. Failures are provoked by putting a folder where the file
 * belongs.
 */
#include <gtest/gtest.h>

#include <filesystem>
// GCC 12's false positive: optimised with the sanitizers, it finds std::regex's states uninitialised.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop

#include "core/fsutil/files.h"
#include "core/state/state.h"
#include "core/tests/support/log_capture.h"
#include "core/tests/support/temp_dir.h"

namespace tamberol::core {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

const std::string kHash(64, 'a');

// The strings are pasted in without escaping, so a caller who wants a backslash in the value has
// to pass it already doubled for JSON.
std::string record_json(const std::string& dir, const std::string& channel, uint64_t seq,
                        const std::string& hash = kHash) {
  return R"({"dir":")" + dir + R"(","channel":")" + channel + R"(","version":"1.0.0","seq":)" +
         std::to_string(seq) + R"(,"manifest_sha256":")" + hash + R"(","installed_at":5})";
}

// An empty recorded_dir makes the record name its own folder. Any other value makes record and
// folder disagree.
void add_build(const DataDirs& dirs, const std::string& folder, const std::string& channel, uint64_t seq,
               const std::string& recorded_dir = "") {
  write_text(dirs.builds / folder / ".tamberol/build.json",
             record_json(recorded_dir.empty() ? folder : recorded_dir, channel, seq));
}

// Matches the prefix alone, because the rest of the name is not fixed. The folder must exist,
// since this form of the iterator throws when it cannot open it.
bool has_quarantined(const fs::path& dir, const std::string& stem) {
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().filename().string().starts_with(stem + ".corrupt-")) return true;
  }
  return false;
}

class StateTest : public ::testing::Test {
 protected:
  TempDir tmp;
  // Has to stay below tmp: members are initialised in declaration order, and this one takes its
  // path from it.
  DataDirs dirs = DataDirs::from_root(tmp / "root");
  void SetUp() override { ASSERT_TRUE(create_data_dirs(dirs)); }
};

TEST_F(StateTest, FirstStartSavesFreshState) {
  auto loaded = load_state(dirs);
  ASSERT_TRUE(loaded);
  const StateFile& s = loaded->second;
  EXPECT_EQ(loaded->first, dirs.root / "state.json");
  // The 4 and the [89ab] are the version and variant digits of a random (version 4) UUID.
  EXPECT_TRUE(std::regex_match(s.install_id,
                               std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  // Pins the saved text to the byte: two-space indent, this member order, null for an unset
  // channel and no newline at the end.
  EXPECT_EQ(read_text(dirs.state_file()), "{\n  \"schema\": 1,\n  \"install_id\": \"" + s.install_id +
                                              "\",\n  \"channel\": null,\n  \"channels\": {}\n}");
}

TEST_F(StateTest, ValidFileIsReturnedUnchanged) {
  // The schema is left out and comes back as 1, the unknown member "extra" is tolerated, and the
  // id keeps its urn:UUID: prefix instead of being normalised.
  const std::string text = R"({"install_id":"urn:UUID:0f8fad5b-d9cb-469f-a165-70867728950e","extra":1,
    "channels":{"live":{"installed":)" + record_json("1.0.0_3", "live", 3) + R"(,"max_seq":9}}})";
  write_text(dirs.state_file(), text);
  auto loaded = load_state(dirs);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->second.install_id, "urn:UUID:0f8fad5b-d9cb-469f-a165-70867728950e");
  EXPECT_EQ(loaded->second.schema, 1u);
  // Stays 9 although the installed record has seq 3: the number is taken from the file, not worked
  // out again from the records.
  EXPECT_EQ(loaded->second.channels.at("live").max_seq, 9u);
  EXPECT_EQ(loaded->second.channels.at("live").installed->seq, 3u);
  EXPECT_EQ(read_text(dirs.state_file()), text);  // nothing saved
}

// The texts fail in two ways. An install id that is a string but no UUID is discarded without a
// copy, while the others are set aside as .corrupt-. In both, the channels come from the build
// folder and not from the bad file: in the first case channel x with max_seq 4 is gone and live
// appears.
TEST_F(StateTest, UnusableFilesAreQuarantinedOrDiscardedAndRebuilt) {
  struct Case {
    const char* name;
    std::string text;
    bool quarantined;
  };
  // Balanced, and placed in an unknown member, which is otherwise tolerated, so only the depth of
  // nesting can get this text refused.
  const std::string deep = std::string(129, '[') + std::string(129, ']');
  const Case cases[] = {
      {"not a uuid", R"({"install_id":"nope","channels":{"x":{"max_seq":4}}})", false},
      {"no install id", R"({"channels":{}})", true},
      {"upper-case hash", R"({"install_id":"0f8fad5bd9cb469fa16570867728950e","channels":{"live":{"installed":)" +
                              record_json("d", "live", 1, std::string(64, 'A')) + "}}}",
       true},
      {"duplicate member", R"({"install_id":"0f8fad5bd9cb469fa16570867728950e","channel":"a","channel":"b"})", true},
      {"byte-order mark", "\xEF\xBB\xBF{\"install_id\":\"0f8fad5bd9cb469fa16570867728950e\"}", true},
      {"129 levels", R"({"install_id":"0f8fad5bd9cb469fa16570867728950e","x":)" + deep + "}", true},
      {"trailing characters", R"({"install_id":"0f8fad5bd9cb469fa16570867728950e"} {})", true},
  };
  add_build(dirs, "1.0.0_3", "live", 3);
  for (const auto& c : cases) {
    // Without this, a copy set aside by an earlier case would satisfy the check for a later one.
    for (const auto& e : fs::directory_iterator(dirs.root)) {
      if (e.path().filename().string().starts_with("state.corrupt-")) fs::remove(e.path());
    }
    write_text(dirs.state_file(), c.text);
    auto loaded = load_state(dirs);
    ASSERT_TRUE(loaded) << c.name;
    EXPECT_TRUE(is_valid_uuid(loaded->second.install_id)) << c.name;
    EXPECT_NE(loaded->second.install_id, "0f8fad5bd9cb469fa16570867728950e") << c.name;
    EXPECT_EQ(loaded->second.channels.size(), 1u) << c.name;
    EXPECT_EQ(loaded->second.channels.at("live").installed->dir, "1.0.0_3") << c.name;
    EXPECT_EQ(has_quarantined(dirs.root, "state"), c.quarantined) << c.name;
  }
}

// Only the unsafe record is dropped. The file itself is still used: a rebuild would have found no
// builds and lost live, whereas previous and max_seq survive here. Each of the six loads adds one
// log line.
TEST_F(StateTest, RecordWithUnsafeFolderNameCountsAsAbsent) {
  testing::LogCapture logs;
  // Once the C++ and JSON escapes are undone, the fifth name reads ..\x.
  for (const char* bad : {"..", "", "a/b", "/abs", "..\\\\x", "."}) {
    write_text(dirs.state_file(), R"({"install_id":"0f8fad5bd9cb469fa16570867728950e","channels":{"live":{"installed":)" +
                                      record_json(bad, "live", 2) + R"(,"previous":)" +
                                      record_json("1.0.0_1", "live", 1) + R"(,"max_seq":2}}})");
    auto loaded = load_state(dirs);
    ASSERT_TRUE(loaded) << bad;
    const auto& live = loaded->second.channels.at("live");
    EXPECT_FALSE(live.installed) << bad;
    ASSERT_TRUE(live.previous) << bad;
    EXPECT_EQ(live.max_seq, 2u);
  }
  EXPECT_EQ(logs.lines_of("tamberol_core::state").size(), 6u);
}

// Recovery groups the records by channel and ranks them by seq. For live, 4, 3 and 2 give
// installed 4, previous 3 and max_seq 4, and 2 is left out. The only build of beta leaves it
// without a previous one.
TEST_F(StateTest, RecoveryFromBuildFolders) {
  testing::LogCapture logs;
  add_build(dirs, "1.0.0_3", "live", 3);
  // The folder's real name has to win over the recorded one, or the state would point at a build
  // that does not exist.
  add_build(dirs, "1.1.0_4", "live", 4, "something-else");
  add_build(dirs, "0.9.0_2", "live", 2);
  add_build(dirs, "0.9.0_7", "beta", 7);
  // With seq 99 this would become the installed build if it counted; max_seq 4 below shows that it
  // is skipped.
  add_build(dirs, ".trash-1.0.0_1-0000abcd", "live", 99);
  // None of these three entries may stop the recovery: an unparsable record, a folder without one,
  // and a file where a folder is expected.
  write_text(dirs.builds / "corrupt/.tamberol/build.json", "{not json");
  fs::create_directories(dirs.builds / "no-record");
  write_text(dirs.builds / "plain-file", "x");

  auto loaded = load_state(dirs);
  ASSERT_TRUE(loaded);
  const auto& s = loaded->second;
  ASSERT_EQ(s.channels.size(), 2u);
  const auto& live = s.channels.at("live");
  EXPECT_EQ(live.installed->seq, 4u);
  EXPECT_EQ(live.installed->dir, "1.1.0_4");
  EXPECT_EQ(live.previous->seq, 3u);
  EXPECT_EQ(live.max_seq, 4u);
  const auto& beta = s.channels.at("beta");
  EXPECT_EQ(beta.installed->seq, 7u);
  EXPECT_FALSE(beta.previous);
  EXPECT_EQ(beta.max_seq, 7u);
  // The comparison covers order too, so beta has to be reported before live.
  EXPECT_EQ(logs.lines_of("tamberol_core::state"),
            (std::vector<std::string>{"WARN recovered state for channel beta: Some(\"0.9.0_7\")",
                                      "WARN recovered state for channel live: Some(\"1.1.0_4\")"}));
  EXPECT_TRUE(has_quarantined(dirs.builds / "corrupt/.tamberol", "build"));
  // The rebuilt state was saved and reads back the same.
  auto again = load_state(dirs);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->second, s);
}

TEST_F(StateTest, FailedSaveOfRecoveredStateFailsStartUp) {
  // A folder where the file should be makes the final rename fail.
  fs::create_directories(dirs.state_file() / "occupied");
  // The caller gets the io error, not a recovered state that exists only in memory.
  auto loaded = load_state(dirs);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().kind, ErrorKind::io);
}

// Accepted are 32 bare digits and the hyphenated form, the latter also in braces or after
// urn:uuid:, in either letter case. Apart from the empty text, each refused one is a single step
// off: a digit short, a brace left open, an x for a hyphen, the urn prefix before bare digits.
TEST(InstallId, UuidForms) {
  for (const char* ok : {"0f8fad5bd9cb469fa16570867728950e", "0f8fad5b-d9cb-469f-a165-70867728950e",
                         "{0f8fad5b-d9cb-469f-a165-70867728950e}", "URN:uuid:0f8fad5b-d9cb-469f-a165-70867728950e",
                         "0F8FAD5B-D9CB-469F-A165-70867728950E"}) {
    EXPECT_TRUE(is_valid_uuid(ok)) << ok;
  }
  for (const char* bad : {"", "0f8fad5b-d9cb-469f-a165-70867728950", "{0f8fad5b-d9cb-469f-a165-70867728950e",
                          "0f8fad5bxd9cb-469f-a165-70867728950e", "urn:uuid:0f8fad5bd9cb469fa16570867728950e"}) {
    EXPECT_FALSE(is_valid_uuid(bad)) << bad;
  }
  EXPECT_NE(new_install_id(), new_install_id());
}

TEST(BuildRecordFile, WrittenFormAndReadBack) {
  TempDir tmp;
  BuildRecord r{"1.2.0_5", "live", "1.2.0", 5, *sha256_from_hex(kHash), 1700000000000};
  auto text = write_build_record(r);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "{\n  \"dir\": \"1.2.0_5\",\n  \"channel\": \"live\",\n  \"version\": \"1.2.0\",\n  \"seq\": 5,\n"
                   "  \"manifest_sha256\": \"" + kHash + "\",\n  \"installed_at\": 1700000000000\n}");
  ASSERT_TRUE(atomic_write(tmp / "build.json", *text));
  auto back = load_build_record(tmp / "build.json");
  ASSERT_TRUE(back);
  EXPECT_EQ(**back, r);
  // A file that is not there is a success holding nothing: the outer result passes and the inner
  // optional is empty.
  auto missing = load_build_record(tmp / "nothing/build.json");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
}

// Two launchers on one data folder, each with its own store of the same state.json.
class SharedStateTest : public StateTest {
 protected:
  // Both what the stores begin with in memory and what SetUp puts on disk. The id is valid, so
  // load_state takes the file as it is.
  const StateFile start{1, "0f8fad5b-d9cb-469f-a165-70867728950e", std::nullopt, {}};
  void SetUp() override {
    StateTest::SetUp();
    ASSERT_TRUE(save_state(dirs.state_file(), start));
  }
  // This and to_beta set different members, so when one change overwrites the other, the loss
  // shows.
  static Status install(StateFile& s) {
    BuildRecord r{"1.1.0_2", "live", "1.1.0", 2, {}, 7};
    s.channels["live"] = ChannelState{r, std::nullopt, 2};
    return {};
  }
  static Status to_beta(StateFile& s) {
    s.channel = "beta";
    return {};
  }
  StateFile on_disk() { return load_state(dirs).value().second; }
};

// update reads the file first and applies the change to that. B's own memory has no channels, so
// saving it with channel beta would have dropped live from the file.
TEST_F(SharedStateTest, EachChangeAppliesToTheFileAsItIsAndTheOtherTakesItIn) {
  StateStore a(dirs.state_file(), start);
  StateStore b(dirs.state_file(), start);
  ASSERT_TRUE(a.update(install));
  // B still holds the state from before A's install when it switches channel: the install stays.
  ASSERT_TRUE(b.update(to_beta));
  const StateFile both = on_disk();
  EXPECT_TRUE(both.channels.at("live").installed);
  EXPECT_EQ(both.channel, "beta");
  EXPECT_EQ(b.clone(), both);

  // The value tells whether something new was taken in: true after B's write, false on the next
  // call with the file unchanged.
  auto taken = a.reload();
  ASSERT_TRUE(taken);
  EXPECT_TRUE(*taken);
  EXPECT_EQ(a.clone(), both);
  EXPECT_FALSE(a.reload().value());  // nothing new since

  // A change that fails still leaves memory with what the file held.
  StateStore c(dirs.state_file(), start);
  EXPECT_FALSE(c.update([](StateFile&) -> Status { return fail(internal_error("refused")); }));
  EXPECT_EQ(c.clone(), both);
}

// With nothing usable in the file, reload reports false instead of an error, and the next update
// applies its change to memory. The file must then hold the installed state plus beta. Only the
// text that is not JSON leaves a .corrupt- copy.
TEST_F(SharedStateTest, AFileThatCannotBeUsedLeavesMemoryAndTheNextChangeWritesIt) {
  const struct {
    const char* name;
    std::optional<std::string> text;  // none: no file
    bool set_aside;
  } cases[] = {
      {"not JSON", "{", true},
      {"no valid install id", R"({"install_id":"not-a-uuid","channels":{}})", false},
      {"gone", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir case_dir;
    const fs::path path = case_dir / "state.json";
    StateStore store(path, start);
    // There is no file yet, so this first change is itself applied to the state in memory.
    ASSERT_TRUE(store.update(install));
    const StateFile installed = store.clone();
    if (c.text) write_text(path, *c.text);
    EXPECT_FALSE(store.reload().value());
    EXPECT_EQ(store.clone(), installed);

    ASSERT_TRUE(store.update(to_beta));
    StateFile expected = installed;
    expected.channel = "beta";
    // Parsed directly, because load_state would rebuild an unusable file and so hide it.
    EXPECT_EQ(json::parse_as<StateFile>(read_text(path)).value(), expected);
    EXPECT_EQ(has_quarantined(case_dir.path(), "state"), c.set_aside);
  }
}

// Something that cannot be read is not treated like a missing or corrupt file: reload and update
// both fail, and memory is not written in its place. The surviving child folder shows that nothing
// was cleared away to make room.
TEST_F(SharedStateTest, AFileThatCannotBeReadIsNeverWrittenOver) {
  StateStore store(dirs.state_file(), start);
  fs::remove(dirs.state_file());
  fs::create_directories(dirs.state_file() / "in-the-way");
  EXPECT_FALSE(store.reload());
  auto changed = store.update(install);
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().kind, ErrorKind::io);
  EXPECT_TRUE(fs::is_directory(dirs.state_file() / "in-the-way"));
  EXPECT_EQ(store.clone(), start);
}

TEST(StateStoreTest, MemoryChangesOnlyAfterSave) {
  TempDir tmp;
  fs::create_directories(tmp / "state.json");  // every save fails
  StateStore store(tmp / "state.json", StateFile{1, "id", std::nullopt, {}});
  auto r = store.update([](StateFile& s) -> Status {
    s.channel = "beta";
    return {};
  });
  EXPECT_FALSE(r);
  // The channel was unset at the start, so a change made to the store's own state ahead of a
  // successful save would show here.
  EXPECT_FALSE(store.clone().channel);
}

}  // namespace
}  // namespace tamberol::core
