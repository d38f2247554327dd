#include "core/platform/in_place_lock.h"

#include <cerrno>
#include <sys/file.h>
#include <sys/stat.h>

namespace tamberol::core::platform {
namespace {

// How often the file may be found gone or replaced right after the grant before this gives up: each time
// takes someone removing or replacing the file in between, which only an uninstall does, once.
constexpr int kAttempts = 16;

// Whether the locked descriptor is the file at the path now.
OsResult<bool> still_at_path(const File& file, const std::filesystem::path& path) {
  struct stat held{};
  if (::fstat(file.native_handle(), &held) != 0) return std::unexpected(OsError::last());
  struct stat there{};
  if (::lstat(path.c_str(), &there) != 0) {
    if (errno == ENOENT) return false;
    return std::unexpected(OsError::last());
  }
  return held.st_dev == there.st_dev && held.st_ino == there.st_ino;
}

}  // namespace

OsResult<std::optional<File>> try_lock_in_place(const std::filesystem::path& path, LockMode mode) {
  const int operation = (mode == LockMode::shared ? LOCK_SH : LOCK_EX) | LOCK_NB;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    auto file =
        File::open(path, OpenOptions{.read = true, .create = true, .no_follow = true, .regular_only = true, .mode = 0600});
    if (!file) {
      // A folder at the path is as unusable a lock file as a link or a FIFO.
      if (file.error().kind == OsErrorKind::is_a_directory) {
        return std::unexpected(OsError::custom(OsErrorKind::invalid_input, path.string() + " is a folder"));
      }
      return std::unexpected(file.error());
    }
    // flock, not fcntl record locks: those neither exclude within one process nor survive the closing of
    // any other descriptor of the same file.
    int locked;
    do {
      locked = ::flock(file->native_handle(), operation);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
      if (errno == EWOULDBLOCK) return std::optional<File>();
      return std::unexpected(OsError::last());
    }
    auto same = still_at_path(*file, path);
    if (!same) return std::unexpected(same.error());
    if (*same) return std::optional<File>(std::move(*file));
  }
  return std::unexpected(
      OsError::custom(OsErrorKind::other, path.string() + " was replaced again and again while it was being locked"));
}

}  // namespace tamberol::core::platform
