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

namespace {

Error shared_file_busy_error(const std::filesystem::path& lock) {
  return Error{ErrorKind::busy, "busy", "Another Tamberol launcher is using the data folder right now.", lock.string(),
               true};
}

// Polls for the lock until it is granted, the deadline (when there is one) passes, or stop is requested.
Result<SharedFileLock> take_lock(const std::filesystem::path& file,
                                 std::optional<std::chrono::steady_clock::time_point> deadline,
                                 const std::stop_token& stop) {
  const auto path = shared_file_lock_path(file);
  if (path.has_parent_path()) TRY_VOID(ensure_dir(path.parent_path()));
  // Holders keep it for one small read and write, so short polls cost little and no wait can outlast its
  // limit (a blocking lock would wait for ever on a holder that has stopped).
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    auto locked = platform::try_lock_exclusive(path);
    if (!locked) return fail(io_error(locked.error(), path.string()));
    if (*locked) return SharedFileLock(std::move(**locked));
    if (deadline && std::chrono::steady_clock::now() >= *deadline) return fail(shared_file_busy_error(path));
    if (stop.stop_requested()) return fail(cancelled_error());
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
}

}  // namespace

Result<SharedFileLock> lock_shared_file(const std::filesystem::path& file, std::chrono::milliseconds limit) {
  return take_lock(file, std::chrono::steady_clock::now() + limit, {});
}

Result<SharedFileLock> lock_shared_file_until_granted(const std::filesystem::path& file, std::stop_token stop) {
  return take_lock(file, std::nullopt, stop);
}

}  // namespace tamberol::core
