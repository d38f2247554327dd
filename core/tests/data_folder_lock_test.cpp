#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>

#include "core/fsutil/data_dirs.h"
#include "core/fsutil/data_folder_entries.h"
#include "core/fsutil/data_folder_lock.h"
#include "core/platform/in_place_lock.h"
#include "core/state/state.h"
#include "core/tests/support/temp_dir.h"

namespace fs = std::filesystem;
using namespace tamberol::core;
using tamberol::testing::read_text;
using tamberol::testing::TempDir;
using tamberol::testing::write_text;

namespace {

std::optional<platform::File> take_exclusively(const fs::path& lock) {
  auto taken = platform::try_lock_in_place(lock, platform::LockMode::exclusive);
  EXPECT_TRUE(taken);
  return taken ? std::move(*taken) : std::nullopt;
}

// Launchers share the lock; an uninstall's exclusive hold keeps a starting launcher out for the bound only.
TEST(DataFolderLock, LaunchersShareItAndWaitForAnUninstallOnlyForTheBound) {
  TempDir tmp;
  const fs::path root = tmp / "data";
  const fs::path lock = DataDirs::from_root(root).in_use_lock_file();
  {
    auto first = hold_data_folder(root);
    ASSERT_TRUE(first) << error_text(first.error());
    EXPECT_TRUE(hold_data_folder(root, std::chrono::milliseconds(0)));
    EXPECT_FALSE(take_exclusively(lock));
  }
  auto uninstall = take_exclusively(lock);
  ASSERT_TRUE(uninstall);
  auto waited = hold_data_folder(root, std::chrono::milliseconds(100));
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error().code, "data_folder_busy");
  EXPECT_EQ(waited.error().kind, ErrorKind::busy);
  EXPECT_EQ(waited.error().details, lock.string());
}

// The first launcher on a folder writes down which of its entries were there already: the player's, which
// the uninstall leaves. A folder of an earlier launcher (its state.json) holds none of the player's, and a
// later start never rewrites what the first one found.
TEST(DataFolderLock, TheMarkNamesTheEntriesThatWereThereBeforeTheFirstLauncher) {
  struct Case {
    const char* name;
    std::vector<std::string> before;  // files in the folder
    bool launchers_state;             // state.json as a launcher writes it
    std::vector<std::string> found;
  };
  const Case cases[] = {
      {"a new folder", {}, false, {}},
      {"a folder of the player's", {"data/mysave.dat", "logs/other.log", "notes.txt", "state.json"}, false,
       {"state.json", "data", "logs"}},
      {"a folder of an earlier launcher", {"builds/1.0.0_1/game", "data/save", "logs/launcher.log"}, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const fs::path root = tmp / "data";
    for (const std::string& file : c.before) write_text(root / file, "there before");
    if (c.launchers_state) {
      StateFile state;
      state.install_id = new_install_id();
      ASSERT_TRUE(save_state(root / "state.json", state));
    }
    ASSERT_TRUE(hold_data_folder(root));
    const fs::path mark = DataDirs::from_root(root).in_use_lock_file();
    EXPECT_EQ(entries_found_before_launcher(read_text(mark)), c.found);

    write_text(root / "cache/live.json", "the launcher's");
    ASSERT_TRUE(hold_data_folder(root));
    EXPECT_EQ(entries_found_before_launcher(read_text(mark)), c.found);
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(root)) left.push_back(entry.path().filename().string());
    EXPECT_EQ(std::ranges::count_if(left, [](const std::string& n) { return n.ends_with(".new"); }), 0);
  }
}

}  // namespace
