#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "core/errors/error.h"
#include "core/fsutil/files.h"
#include "core/json/record.h"
#include "core/platform/file.h"

namespace tamberol::core {

// state.json, accounts.json and instances.json are shared by every launcher that runs on the data folder
// (two desktop sessions of one user, a launcher that cannot reach the first one's session bus). Each change
// is a read-modify-write of the file as it is on disk now, made while the file's own lock is held; a
// launcher keeps a copy in memory only to read from.

// How long a change waits for another launcher's change of the same file (one read, change and write).
inline constexpr std::chrono::milliseconds kSharedFileWait{5000};
// For the window's thread: long enough for this launcher's own one-file changes on other threads (a
// reload, a sign-in's save), which hold the lock for milliseconds, so only another launcher's hold answers
// busy; short enough that the window never stalls behind it.
inline constexpr std::chrono::milliseconds kSharedFileWindowWait{200};

// The held lock of one shared file: an exclusive lock on "<file>.lock" beside it. Released when dropped;
// the lock file stays.
class SharedFileLock {
 public:
  explicit SharedFileLock(platform::File file) : file_(std::move(file)) {}
  SharedFileLock(SharedFileLock&&) noexcept = default;
  SharedFileLock& operator=(SharedFileLock&&) noexcept = default;

 private:
  platform::File file_;
};

// The path of the file's lock.
std::filesystem::path shared_file_lock_path(const std::filesystem::path& file);

// Takes the file's lock, waiting at most `limit` while another holder has it (another launcher, or another
// thread of this one), then busy. The folder is made when missing; any other failure is the file-system
// error for the lock file.
Result<SharedFileLock> lock_shared_file(const std::filesystem::path& file,
                                        std::chrono::milliseconds limit = kSharedFileWait);
// The same, for a change that must not be given up: waits however long another holder keeps the lock (a
// launcher that has stopped keeps it until it ends), unless stop is requested first ("Cancelled.").
Result<SharedFileLock> lock_shared_file_until_granted(const std::filesystem::path& file, std::stop_token stop);

using ReadFileFn = std::function<platform::OsResult<std::string>(const std::filesystem::path&)>;

// What a shared file holds on disk right now: nothing (no file), its parsed value, the reader's error for
// bytes that do not parse, or the error of a file that exists but cannot be read.
template <typename T>
struct DiskCopy {
  std::optional<T> value;
  std::optional<json::JsonError> corrupt;
  std::optional<Error> unreadable;
};

template <typename T>
DiskCopy<T> read_disk_copy(const std::filesystem::path& path, const ReadFileFn& read = {}) {
  DiskCopy<T> out;
  auto bytes = read ? read(path) : read_file(path);
  if (!bytes) {
    if (bytes.error().kind != platform::OsErrorKind::not_found) out.unreadable = io_error(bytes.error(), path.string());
    return out;
  }
  auto parsed = json::parse_as<T>(*bytes);
  if (parsed) {
    out.value = std::move(*parsed);
  } else {
    out.corrupt = std::move(parsed).error();
  }
  return out;
}

}  // namespace tamberol::core
