#include "core/fsutil/shared_file.h"

#include <algorithm>
#include <thread>

#include "core/fsutil/data_dirs.h"
#include "core/platform/lock.h"

namespace tamberol::core {

std::filesystem::path shared_file_lock_path(const std::filesystem::path& file) {
  auto lock = file;
  lock += ".lock";
  return lock;
}

Result<SharedFileLock> lock_shared_file(const std::filesystem::path& file, std::chrono::milliseconds limit) {
  const auto path = shared_file_lock_path(file);
  if (path.has_parent_path()) TRY_VOID(ensure_dir(path.parent_path()));
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Holders keep it for one small read and write, so short polls cost little and no wait can outlast the
  // limit (a blocking lock would wait for ever on a holder that has stopped).
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    auto locked = platform::try_lock_exclusive(path);
    if (!locked) return fail(io_error(locked.error(), path.string()));
    if (*locked) return SharedFileLock(std::move(**locked));
    if (std::chrono::steady_clock::now() >= deadline) {
      return fail(Error{ErrorKind::busy, "busy", "Another Tamberol launcher is using the data folder right now.",
                        path.string(), true});
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
}

}  // namespace tamberol::core
