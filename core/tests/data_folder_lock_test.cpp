#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>

#include "core/fsutil/data_dirs.h"
#include "core/fsutil/data_folder_lock.h"
#include "core/platform/in_place_lock.h"
#include "core/tests/support/temp_dir.h"

namespace fs = std::filesystem;
using namespace tamberol::core;
using tamberol::testing::TempDir;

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

}  // namespace
