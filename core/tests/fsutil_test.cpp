/*
 * Checks the file helpers that protect saved data: atomic replacement, renames with retries,
 * moving corrupt files aside, exact positioned reads and writes, and the lock that guards a shared
 * file. Failures and delays are injected through function parameters where a real disk could not
 * produce them on demand. Lock tests use a second thread as the waiter and treat a wait that has
 * not ended after 100 ms as proof that it is blocked. Names, cleaned text and the data folder
 * layout are covered as well.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <future>
// GCC 12's false positive: optimised with the sanitizers, it finds std::regex's states uninitialised.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop

#include "core/fsutil/data_dirs.h"
#include "core/fsutil/files.h"
#include "core/fsutil/shared_file.h"
#include "core/tests/support/log_capture.h"
#include "core/tests/support/temp_dir.h"

namespace tamberol::core {
namespace {

namespace fs = std::filesystem;
using platform::OsError;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

// Counts files and folders directly inside dir, which lets a test notice a temporary file left
// beside the target.
size_t entries_in(const fs::path& dir) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++n;
  return n;
}

TEST(AtomicWrite, CreatesMissingParentsAndReplacesTarget) {
  TempDir tmp;
  const auto target = tmp / "new-root/sub/state.json";
  ASSERT_TRUE(atomic_write(target, "one"));
  ASSERT_TRUE(atomic_write(target, "two"));
  EXPECT_EQ(read_text(target), "two");
  EXPECT_EQ(entries_in(target.parent_path()), 1u);
}

TEST(AtomicWrite, FailureBeforeRenameLeavesOldContentAndNoTemporary) {
  TempDir tmp;
  const auto target = tmp / "state.json";
  write_text(target, "old complete content");
  struct Step {
    const char* name;
    AtomicWriteSteps steps;
  };
  // Each case replaces one step and leaves the other empty, so the failure comes from a known
  // point. Neither may touch the target, because the new content only takes its place through the
  // rename.
  const Step steps[] = {
      {"write fails half-way",
       {.write =
            [](const platform::File& f, std::string_view bytes) -> platform::OsResult<void> {
              (void)f.write_at(std::span<const char>(bytes.data(), bytes.size() / 2), 0);
              // Half of the 26 bytes, 13, are already written when the error is returned, so there
              // is a partly filled temporary to clean up.
              return std::unexpected(OsError::from_errno(ENOSPC));
            },
        .rename = {}}},
      {"rename fails",
       {.write = {},
        .rename = [](const fs::path&, const fs::path&) -> platform::OsResult<void> {
          return std::unexpected(OsError::from_errno(EIO));
        }}},
  };
  for (const auto& s : steps) {
    auto r = atomic_write_with(target, "new content that is longer", 0644, s.steps);
    ASSERT_FALSE(r) << s.name;
    EXPECT_EQ(read_text(target), "old complete content") << s.name;
    EXPECT_EQ(entries_in(tmp.path()), 1u) << s.name;
    // The error names the target the caller asked for, not the temporary file.
    EXPECT_TRUE(r.error().details.starts_with(target.string() + ": ")) << r.error().details;
  }
  auto full = atomic_write_with(target, "x", 0644, steps[0].steps);
  EXPECT_EQ(full.error().code, "disk_full");
}

TEST(AtomicWrite, GivesTheRequestedMode) {
  TempDir tmp;
  ASSERT_TRUE(atomic_write(tmp / "accounts.json", "{}", 0600));
  // The mask drops the bits outside the usual permissions, so the comparison is with exactly 0600.
  EXPECT_EQ(fs::status(tmp / "accounts.json").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST(RenameWithRetry, RetriesOnlyAccessDeniedFiveTimes) {
  std::vector<int> sleeps;
  int attempts = 0;
  // One first try and five retries make 6 attempts. The pause grows by 50 ms each time, 750 ms in
  // total, but the sleep function passed in only records it, so the test does not wait.
  auto denied = [&](const fs::path&, const fs::path&) -> platform::OsResult<void> {
    ++attempts;
    return std::unexpected(OsError::from_errno(EACCES));
  };
  auto sleep = [&](std::chrono::milliseconds d) { sleeps.push_back(static_cast<int>(d.count())); };
  auto r = rename_with_retry_using("a", "b", denied, sleep);
  ASSERT_FALSE(r);
  EXPECT_EQ(attempts, 6);
  EXPECT_EQ(sleeps, (std::vector<int>{50, 100, 150, 200, 250}));
  EXPECT_EQ(io_error(r.error(), "b").code, "permission_denied");

  attempts = 0;
  sleeps.clear();
  // A rename across file systems will not succeed by waiting, so EXDEV is returned after one
  // attempt without a pause.
  auto other = [&](const fs::path&, const fs::path&) -> platform::OsResult<void> {
    ++attempts;
    return std::unexpected(OsError::from_errno(EXDEV));
  };
  EXPECT_FALSE(rename_with_retry_using("a", "b", other, sleep));
  EXPECT_EQ(attempts, 1);
  EXPECT_TRUE(sleeps.empty());

  attempts = 0;
  // EPERM counts as access denied just like EACCES. Attempts 1 and 2 fail and the third succeeds,
  // which ends the loop early.
  auto third_time = [&](const fs::path&, const fs::path&) -> platform::OsResult<void> {
    if (++attempts < 3) return std::unexpected(OsError::from_errno(EPERM));
    return {};
  };
  EXPECT_TRUE(rename_with_retry_using("a", "b", third_time, sleep));
}

TEST(Quarantine, RenamesWithTimeAndLogs) {
  TempDir tmp;
  testing::LogCapture logs;
  write_text(tmp / "config-live.json", "{");
  quarantine_file(tmp / "config-live.json", json::JsonError{"EOF while parsing", 1, 2});
  EXPECT_FALSE(fs::exists(tmp / "config-live.json"));
  std::string moved;
  // The folder held a single file, so after the move the loop leaves that file's new name in
  // moved.
  for (const auto& e : fs::directory_iterator(tmp.path())) moved = e.path().filename().string();
  // Thirteen digits is the width of a present-day Unix time in milliseconds.
  EXPECT_TRUE(std::regex_match(moved, std::regex(R"(config-live\.corrupt-\d{13})"))) << moved;
  const auto lines = logs.lines_of("tamberol_core::fsutil");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "WARN " + (tmp / "config-live.json").string() + " is corrupt (EOF while parsing at line 1 column 2); moved to " +
                          (tmp / moved).string());
  // The suffix takes the place of the extension, and a name without an extension simply has it
  // appended.
  EXPECT_EQ(quarantine_path("/d/state.json", 42), fs::path("/d/state.corrupt-42"));
  EXPECT_EQ(quarantine_path("/d/noext", 42), fs::path("/d/noext.corrupt-42"));
  // A file that is already gone is ignored.
  quarantine_file(tmp / "missing.json", json::JsonError{"x", 0, 0});
}

TEST(PositionedIo, ShortReadPastEnd) {
  TempDir tmp;
  auto f = platform::File::open(tmp / "f", {.read = true, .write = true, .create = true});
  ASSERT_TRUE(f);
  // Six bytes at offset 4 make the file 10 bytes long. A read of six from offset 4 just fits,
  // while one from offset 5 would need 11 bytes and must fail instead of returning five.
  ASSERT_TRUE(write_all_at(*f, std::span<const char>("abcdef", 6), 4));
  char buf[6];
  ASSERT_TRUE(read_exact_at(*f, std::span<char>(buf, 6), 4));
  EXPECT_EQ(std::string(buf, 6), "abcdef");
  auto r = read_exact_at(*f, std::span<char>(buf, 6), 5);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "short read");
}

TEST(UniqueDirName, FirstFreeSuffix) {
  TempDir tmp;
  fs::create_directory(tmp / "1.4.0_12-2");
  // The plain name is free here, yet the result still carries a suffix. Counting starts at 2,
  // which is taken, so 3 is the first free one.
  EXPECT_EQ(unique_dir_name(tmp.path(), "1.4.0_12"), "1.4.0_12-3");
  // With 2 to 99 all taken the counter gives up, and eight hex digits are used as the suffix
  // instead.
  for (int i = 3; i <= 99; ++i) fs::create_directory(tmp / ("1.4.0_12-" + std::to_string(i)));
  EXPECT_TRUE(std::regex_match(unique_dir_name(tmp.path(), "1.4.0_12"), std::regex(R"(1\.4\.0_12-[0-9a-f]{8})")));
}

TEST(JoinManifestPath, AppendsEachComponent) {
  EXPECT_EQ(join_manifest_path("/b", "data/maps/one.pak"), fs::path("/b/data/maps/one.pak"));
  EXPECT_EQ(join_manifest_path("/b", "game"), fs::path("/b/game"));
}

TEST(CleanLine, TrimsDropsControlsAndCountsCharacters) {
  // The literal is split because "\x85cd" would be read as one long hex escape. The bytes C2 85
  // are the control character U+0085, which is dropped like the tab.
  EXPECT_EQ(clean_line("  A\tb\xC2\x85" "cd  ", 64), "Abcd");
  EXPECT_EQ(clean_line("  A\tb\xC2\x85" "cd  ", 2), "Ab");
  // Trimming comes before controls are dropped: the blank is not at the edge while \x01 precedes
  // it, so it survives.
  EXPECT_EQ(clean_line("\x01 x", 64), " x");
  // The limit counts characters, not bytes: two of these letters take four bytes, and none is cut
  // in half.
  EXPECT_EQ(clean_line("\xC3\xA9\xC3\xA9\xC3\xA9", 2), "\xC3\xA9\xC3\xA9");
}

TEST(SharedFileLock, AnotherHolderIsWaitedForAndAfterTheLimitItIsBusy) {
  TempDir tmp;
  const auto file = tmp / "root/state.json";
  auto taken = lock_shared_file(file);
  ASSERT_TRUE(taken) << error_text(taken.error());
  // The optional gives the test a way to release the lock at a chosen moment, by calling reset.
  std::optional<SharedFileLock> held(std::move(*taken));
  EXPECT_TRUE(fs::exists(tmp / "root/state.json.lock"));
  // The lock lives in a neighbour file ending in .lock, so locking creates the parent folder and
  // that file but not the data file itself.
  EXPECT_FALSE(fs::exists(file));

  auto busy = lock_shared_file(file, std::chrono::milliseconds(30));
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().kind, ErrorKind::busy);
  EXPECT_EQ(busy.error().details, (tmp / "root/state.json.lock").string());

  // A waiter gets the lock once the holder lets it go.
  auto waiter = std::async(std::launch::async, [&] { return lock_shared_file(file).has_value(); });
  // Still waiting here shows that the default limit is longer than this 100 ms pause.
  EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  held.reset();
  EXPECT_TRUE(waiter.get());
}

TEST(SharedFileLock, AWaitUntilGrantedEndsOnlyWithTheLockOrAStop) {
  TempDir tmp;
  const auto file = tmp / "state.json";
  std::optional<SharedFileLock> held(lock_shared_file(file).value());

  std::stop_source stop;
  // A stop request is the one way out while the lock stays held, and it comes back as the ordinary
  // cancelled error.
  auto stopped = std::async(std::launch::async, [&] { return lock_shared_file_until_granted(file, stop.get_token()); });
  EXPECT_EQ(stopped.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  stop.request_stop();
  auto cancelled = stopped.get();
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error(), cancelled_error());

  // An empty stop token can never be stopped, so this wait can end well only through the reset
  // below.
  auto granted = std::async(std::launch::async, [&] { return lock_shared_file_until_granted(file, {}).has_value(); });
  EXPECT_EQ(granted.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  held.reset();
  EXPECT_TRUE(granted.get());
}

TEST(DataDirs, LayoutAndCreation) {
  TempDir tmp;
  const auto dirs = DataDirs::from_root(tmp / "Tamberol");
  ASSERT_TRUE(create_data_dirs(dirs));
  for (const char* sub : {"builds", "staging", "data", "logs/instances", "cache"}) {
    EXPECT_TRUE(fs::is_directory(dirs.root / sub)) << sub;
  }
  // The secrets path belongs to the layout but is not created along with the other folders.
  EXPECT_FALSE(fs::exists(dirs.secrets));
  EXPECT_EQ(fs::status(dirs.root).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(dirs.state_file(), dirs.root / "state.json");
}

}  // namespace
}  // namespace tamberol::core
