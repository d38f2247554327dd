/*
 * Implements the Disk interface with system calls, std::filesystem and the core platform helpers,
 * reporting file system failures in return values rather than as exceptions. New files are written
 * through the OutputFile that create_file() returns, with write() as often as needed, then sync()
 * and close(), whose errors are reported too.
 */
#include "installer/platform/real_disk.h"

#include <algorithm>
#include <cerrno>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace tamberol::setup {
namespace {

namespace fs = std::filesystem;
namespace platform = core::platform;

// Call it straight after the failed system call, before anything else can change errno.
std::unexpected<platform::OsError> last_error() { return std::unexpected(platform::OsError::last()); }

class RealOutputFile final : public OutputFile {
 public:
  explicit RealOutputFile(platform::File file) : file_(std::move(file)) {}

  OsResult<void> write(std::span<const char> bytes) override {
    // One write may take only part of the bytes: of 100 bytes, 60 may go first and the loop then
    // sends the other 40.
    while (!bytes.empty()) {
      auto n = file_.write(bytes);
      if (!n) return std::unexpected(n.error());
      // Without this check a write that keeps taking nothing would loop forever.
      if (*n == 0) return std::unexpected(platform::OsError::custom(platform::OsErrorKind::write_zero, "nothing was written"));
      bytes = bytes.subspan(*n);
    }
    return {};
  }
  OsResult<void> sync() override { return file_.sync(); }
  OsResult<void> close() override { return file_.close(); }

 private:
  platform::File file_;
};

}  // namespace

OsResult<void> RealDisk::make_dir(const fs::path& path) {
  if (::mkdir(path.c_str(), 0755) != 0) return last_error();
  return {};
}

OsResult<std::unique_ptr<OutputFile>> RealDisk::create_file(const fs::path& path, unsigned mode) {
  platform::OpenOptions options;
  options.write = true;
  options.create = true;
  // Creation fails if the path already exists, so an existing file is not overwritten.
  options.exclusive = true;
  options.no_follow = true;
  options.mode = mode;
  auto file = platform::File::open(path, options);
  if (!file) return std::unexpected(file.error());
  // The umask must not take bits that the package asks for (an executable stays executable for its owner).
  if (auto set = file->set_mode(mode); !set) return std::unexpected(set.error());
  return std::make_unique<RealOutputFile>(std::move(*file));
}

OsResult<std::string> RealDisk::read_file(const fs::path& path) {
  auto file = platform::File::open(path, platform::OpenOptions::read_only());
  if (!file) return std::unexpected(file.error());
  std::string out;
  char buffer[1 << 16];
  for (;;) {
    auto n = file->read(std::span(buffer, sizeof buffer));
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return out;
    out.append(buffer, *n);
  }
}

OsResult<std::string> RealDisk::read_small_file(const fs::path& path, size_t max_bytes) {
  return platform::read_small_regular_file(path, max_bytes);
}

OsResult<void> RealDisk::sync_dir(const fs::path& path) { return platform::sync_dir(path); }

OsResult<void> RealDisk::rename_noreplace(const fs::path& from, const fs::path& to) {
  return platform::rename_noreplace(from, to);
}

OsResult<void> RealDisk::rename_exchange(const fs::path& a, const fs::path& b) { return platform::rename_exchange(a, b); }

OsResult<void> RealDisk::rename_replace(const fs::path& from, const fs::path& to) {
  return platform::rename_replace(from, to);
}

OsResult<void> RealDisk::make_symlink(const fs::path& target, const fs::path& path) {
  if (::symlink(target.c_str(), path.c_str()) != 0) return last_error();
  return {};
}

std::optional<fs::path> RealDisk::read_symlink(const fs::path& path) {
  std::error_code ec;
  fs::path target = fs::read_symlink(path, ec);
  if (ec) return std::nullopt;
  return target;
}

// A missing path is no error, so removing twice succeeds; a link is removed itself, not what it
// points to.
OsResult<void> RealDisk::remove_all(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
  if (ec) return std::unexpected(platform::OsError::from_error_code(ec));
  return {};
}

OsResult<void> RealDisk::remove_empty_dir(const fs::path& path) {
  if (::rmdir(path.c_str()) != 0) return last_error();
  return {};
}

OsResult<std::vector<std::string>> RealDisk::list_dir(const fs::path& path) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(path, ec);
  // A missing folder reads as an empty one; other failures to open it skip the loop and are
  // reported below.
  if (ec == std::errc::no_such_file_or_directory) return names;
  // increment(ec) moves `it` to the end on an error, so ec is tested again after the loop;
  // otherwise a partial list would pass as complete.
  for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  if (ec) return std::unexpected(platform::OsError::from_error_code(ec));
  return names;
}

bool RealDisk::exists(const fs::path& path) { return platform::exists_no_follow(path); }

// Follows links, so a link to a folder counts; a path that can't be looked at gives false.
bool RealDisk::is_dir(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

}  // namespace tamberol::setup
