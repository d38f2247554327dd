#pragma once

#include <chrono>
#include <filesystem>

#include "core/errors/error.h"
#include "core/platform/file.h"

namespace tamberol::core {

// How long a starting launcher waits while an uninstall removes the data folder (its builds, then the
// keyring's sign-ins, which may take 15 s).
inline constexpr std::chrono::milliseconds kDataFolderWait{std::chrono::seconds(60)};

// The data folder's in-use lock, held shared for as long as this value lives: no uninstall removes the
// folder from under it. A launcher takes it before it makes anything in the folder and keeps it until it
// ends; the system drops it with the process.
class DataFolderLock {
 public:
  explicit DataFolderLock(platform::File file) : file_(std::move(file)) {}
  DataFolderLock(DataFolderLock&&) noexcept = default;
  DataFolderLock& operator=(DataFolderLock&&) noexcept = default;

 private:
  platform::File file_;
};

// Makes the root when it is missing (private to the user) and takes its in-use lock, which other launchers
// share. While an uninstall holds it, waits at most `limit` and then fails with data_folder_busy; a folder
// removed meanwhile is made again, and the lock taken on the file then at its path. A lock file that is no
// regular file (a link, a FIFO) fails with data_folder_mark_unusable: no uninstall can take it either. Any
// other failure is the file-system error for the root or the lock file.
Result<DataFolderLock> hold_data_folder(const std::filesystem::path& root,
                                        std::chrono::milliseconds limit = kDataFolderWait);

}  // namespace tamberol::core
