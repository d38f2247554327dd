#pragma once

#include <chrono>
#include <filesystem>
#include <optional>

#include "core/errors/error.h"
#include "core/platform/file.h"

namespace tamberol::core {

// How long a starting launcher waits while an uninstall removes the data folder (its builds, then the
// keyring's sign-ins, which may take 15 s).
inline constexpr std::chrono::milliseconds kDataFolderWait{std::chrono::seconds(60)};

// The data folder's in-use lock, held shared for as long as this value lives: no uninstall removes the
// folder from under it. A launcher takes it before it makes anything in the folder and keeps it until it
// ends; the system drops it with the process. The folder itself is held open too, from before the lock is
// tried: that is how an uninstall finds a launcher that could not take the lock (its mark unusable).
class DataFolderLock {
 public:
  DataFolderLock(platform::File folder, std::optional<platform::File> lock, std::optional<Error> unlocked_because)
      : folder_(std::move(folder)), lock_(std::move(lock)), unlocked_because_(std::move(unlocked_because)) {}
  DataFolderLock(DataFolderLock&&) noexcept = default;
  DataFolderLock& operator=(DataFolderLock&&) noexcept = default;

  // Why the lock is not held (data_folder_mark_unusable); none when it is.
  const std::optional<Error>& unlocked_because() const { return unlocked_because_; }

 private:
  platform::File folder_;
  std::optional<platform::File> lock_;
  std::optional<Error> unlocked_because_;
};

// Makes the root when it is missing (private to the user) and takes its in-use lock, which other launchers
// share. While an uninstall holds it, waits at most `limit` and then fails with data_folder_busy; a folder
// removed meanwhile is made again, and the lock taken on the file then at its path. A mark that is no
// regular file (a link, a FIFO, a device, a folder) leaves the folder held open without the lock, saying why
// (data_folder_mark_unusable): every launcher would meet it, and no uninstall can take that lock either.
// Any other failure is the file-system error for the root or the lock file.
Result<DataFolderLock> hold_data_folder(const std::filesystem::path& root,
                                        std::chrono::milliseconds limit = kDataFolderWait);

}  // namespace tamberol::core
