#include "core/platform/lock.h"

#include <cerrno>
#include <sys/file.h>

namespace tamberol::core::platform {
namespace {

OsResult<std::optional<File>> lock_opened(OsResult<File> file) {
  if (!file) return std::unexpected(file.error());
  // flock, not fcntl record locks: those neither exclude within one process nor survive the closing of
  // any other descriptor of the same file.
  for (;;) {
    if (::flock(file->native_handle(), LOCK_EX | LOCK_NB) == 0) return std::optional<File>(std::move(*file));
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return std::optional<File>();
    return std::unexpected(OsError::last());
  }
}

}  // namespace

OsResult<std::optional<File>> try_lock_exclusive(const std::filesystem::path& path) {
  return lock_opened(File::open(path, OpenOptions{.write = true, .create = true, .mode = 0644}));
}

OsResult<std::optional<File>> try_lock_exclusive_regular(const std::filesystem::path& path) {
  return lock_opened(
      File::open(path, OpenOptions{.write = true, .create = true, .no_follow = true, .regular_only = true, .mode = 0644}));
}

}  // namespace tamberol::core::platform
