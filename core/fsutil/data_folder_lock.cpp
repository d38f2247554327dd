#include "core/fsutil/data_folder_lock.h"

#include <thread>

#include "core/fsutil/data_dirs.h"
#include "core/platform/in_place_lock.h"

namespace tamberol::core {
namespace {

Error data_folder_busy_error(const std::filesystem::path& lock) {
  return Error{ErrorKind::busy, "data_folder_busy",
               "The Tamberol data folder is being removed: start the launcher again once the uninstall has finished.",
               lock.string(), true};
}

}  // namespace

Result<DataFolderLock> hold_data_folder(const std::filesystem::path& root, std::chrono::milliseconds limit) {
  const auto path = DataDirs::from_root(root).in_use_lock_file();
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    TRY_VOID(create_data_root(root));
    auto locked = platform::try_lock_in_place(path, platform::LockMode::shared);
    const bool expired = std::chrono::steady_clock::now() >= deadline;
    if (!locked) {
      // The uninstall removed the folder between its making and the lock: make it again.
      if (locked.error().kind == platform::OsErrorKind::not_found && !expired) continue;
      return fail(io_error(locked.error(), path.string()));
    }
    if (*locked) return DataFolderLock(std::move(**locked));
    if (expired) return fail(data_folder_busy_error(path));
    // An uninstall holds it for seconds: a short poll costs little and the wait never outlasts its bound.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace tamberol::core
