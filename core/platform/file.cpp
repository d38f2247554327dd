/*
 * Wraps Linux file descriptors and path operations so that failures come back as OsError values.
 * File::open turns the options into flags and hands out a File that owns its descriptor; the other
 * methods are thin calls on that descriptor, and the destructor closes it unless close() or a move
 * has taken it away. Calls that a signal can interrupt mostly go through retry_eintr, and
 * last_error turns errno into the returned error. The free functions at the end work on paths,
 * some of them through a File of their own.
 */
#include "core/platform/file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tamberol::core::platform {
namespace {

// The callable must return a negative number and set errno on failure, as system calls do. Any
// other outcome, success included, is passed on unchanged.
template <typename F>
auto retry_eintr(F&& f) {
  for (;;) {
    auto r = f();
    if (r >= 0 || errno != EINTR) return r;
  }
}

// Reads errno, so it must be called before anything else that could overwrite it.
std::unexpected<OsError> last_error() { return std::unexpected(OsError::last()); }

std::unexpected<OsError> not_a_regular_file() {
  return std::unexpected(OsError::custom(OsErrorKind::invalid_input, "not a regular file"));
}

}  // namespace

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

File::File(File&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    // The descriptor held so far is closed first, or it would leak. The self-check above keeps a
    // self-move from closing the very descriptor it should keep.
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

OsResult<File> File::open(const std::filesystem::path& path, const OpenOptions& o) {
  int flags = O_CLOEXEC;
  // With neither read nor write set the file is opened read-only.
  if (o.read && o.write) {
    flags |= O_RDWR;
  } else if (o.write) {
    flags |= O_WRONLY;
  } else {
    flags |= O_RDONLY;
  }
  if (o.create) flags |= O_CREAT;
  if (o.truncate) flags |= O_TRUNC;
  if (o.exclusive) flags |= O_EXCL;
  if (o.no_follow) flags |= O_NOFOLLOW;
  if (o.append) flags |= O_APPEND;
  // Opening a FIFO for reading would otherwise wait for a writer, before fstat could tell what
  // kind of file it is.
  if (o.regular_only) flags |= O_NONBLOCK;
  if (o.directory) flags |= O_DIRECTORY;
  const int fd = retry_eintr([&] { return ::open(path.c_str(), flags, static_cast<mode_t>(o.mode)); });
  if (fd < 0) {
    // ELOOP: a link refused by O_NOFOLLOW; ENXIO: a FIFO without a reader, or a device without its driver.
    if (o.regular_only && (errno == ELOOP || errno == ENXIO)) return not_a_regular_file();
    return last_error();
  }
  // Takes ownership before the checks, so each early return below closes the descriptor. The error
  // is built before the destructor runs, so that close can't change the errno it reports.
  File file(fd);
  if (o.regular_only) {
    struct stat st{};
    if (::fstat(fd, &st) < 0) return last_error();
    if (!S_ISREG(st.st_mode)) return not_a_regular_file();
    // A regular file never blocks; the flag goes so that the descriptor behaves as any other.
    if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) < 0) return last_error();
  }
  return file;
}

OsResult<std::pair<File, File>> File::connected_pair() {
  int fds[2] = {-1, -1};
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return last_error();
  return std::pair<File, File>(File(fds[0]), File(fds[1]));
}

// A result of 0 for a non-empty buffer means that the offset is at or past the end of the file.
OsResult<size_t> File::read_at(std::span<char> buffer, uint64_t offset) const {
  const ssize_t n =
      retry_eintr([&] { return ::pread(fd_, buffer.data(), buffer.size(), static_cast<off_t>(offset)); });
  if (n < 0) return last_error();
  return static_cast<size_t>(n);
}

OsResult<size_t> File::write_at(std::span<const char> bytes, uint64_t offset) const {
  const ssize_t n =
      retry_eintr([&] { return ::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(offset)); });
  if (n < 0) return last_error();
  return static_cast<size_t>(n);
}

// Uses and advances the descriptor's own offset, unlike read_at, so threads that read through one
// File this way take bytes from each other.
OsResult<size_t> File::read(std::span<char> buffer) const {
  const ssize_t n = retry_eintr([&] { return ::read(fd_, buffer.data(), buffer.size()); });
  if (n < 0) return last_error();
  return static_cast<size_t>(n);
}

OsResult<size_t> File::write(std::span<const char> bytes) const {
  const ssize_t n = retry_eintr([&] { return ::write(fd_, bytes.data(), bytes.size()); });
  if (n < 0) return last_error();
  return static_cast<size_t>(n);
}

OsResult<bool> File::wait_readable(std::chrono::milliseconds bound) const {
  // The deadline is fixed once so that interruptions don't lengthen the wait: with a bound of 500
  // ms and a signal after 200, the next poll gets about 300.
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fd_, POLLIN, 0};
    // A negative timeout would make poll wait without limit, so time that has run out is passed as
    // 0, which still checks once.
    const int r = ::poll(&p, 1, static_cast<int>(std::max<int64_t>(left.count(), 0)));
    if (r >= 0) return r > 0;
    if (errno != EINTR) return last_error();
  }
}

OsResult<void> File::sync() const {
  if (retry_eintr([&] { return ::fsync(fd_); }) < 0) return last_error();
  return {};
}

OsResult<void> File::sync_data() const {
  if (retry_eintr([&] { return ::fdatasync(fd_); }) < 0) return last_error();
  return {};
}

// Starts only the write of data pages; metadata and the disk's own cache are not flushed, so
// durability still needs sync().
void File::start_writeback(uint64_t offset, uint64_t length) const {
  (void)::sync_file_range(fd_, static_cast<off_t>(offset), static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE);
}

OsResult<void> File::set_len(uint64_t length) const {
  if (retry_eintr([&] { return ::ftruncate(fd_, static_cast<off_t>(length)); }) < 0) return last_error();
  return {};
}

OsResult<uint64_t> File::size() const {
  struct stat st{};
  if (::fstat(fd_, &st) < 0) return last_error();
  return static_cast<uint64_t>(st.st_size);
}

OsResult<std::optional<uint64_t>> File::next_data(uint64_t offset) const {
  const off_t at = ::lseek(fd_, static_cast<off_t>(offset), SEEK_DATA);
  if (at < 0) {
    // ENXIO covers both a file with only a hole left after the offset and an offset at or past the
    // end, so an empty file gives none.
    if (errno == ENXIO) return std::nullopt;
    return last_error();
  }
  return static_cast<uint64_t>(at);
}

OsResult<void> File::set_mode(unsigned mode) const {
  if (::fchmod(fd_, static_cast<mode_t>(mode)) < 0) return last_error();
  return {};
}

OsResult<void> File::close() {
  if (fd_ < 0) return {};
  const int fd = fd_;
  // Cleared before the call so that the destructor or a second close() does nothing. The system
  // may already have given the number to another file, which a repeated close would hit.
  fd_ = -1;
  // close is not retried on EINTR: the descriptor is gone either way on Linux.
  if (::close(fd) < 0 && errno != EINTR) return last_error();
  return {};
}

// Both paths must be on the same file system; otherwise the rename fails with EXDEV, which becomes
// the kind other.
OsResult<void> rename_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) < 0) return last_error();
  return {};
}

// The kernel checks and renames in one step, so no other process can create the target in between,
// as it could after a separate existence test. A file system without support for the flag fails
// with invalid_input.
OsResult<void> rename_noreplace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) < 0) return last_error();
  return {};
}

OsResult<void> rename_exchange(const std::filesystem::path& a, const std::filesystem::path& b) {
  if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) < 0) return last_error();
  return {};
}

// Removes a symbolic link itself, not what it points to, and fails for a folder.
OsResult<void> remove_file(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) < 0) return last_error();
  return {};
}

OsResult<void> sync_dir(const std::filesystem::path& path) {
  auto dir = File::open(path, OpenOptions::read_only());
  if (!dir) return std::unexpected(dir.error());
  return dir->sync();
}

OsResult<std::string> read_small_regular_file(const std::filesystem::path& path, size_t max_bytes) {
  auto file = File::open(path, OpenOptions{.read = true, .no_follow = true, .regular_only = true});
  if (!file) return std::unexpected(file.error());
  std::string out;
  char buffer[1 << 16];
  while (out.size() <= max_bytes) {
    // Asks for at most one byte more than the limit, which is enough to tell a full file from one
    // too long. With max_bytes 100, a file of 100 bytes is followed by a read of 0 and returned,
    // while the 101st byte ends the loop and leads to the error. The size isn't asked beforehand,
    // so a file that grows meanwhile is still held to the limit.
    const size_t want = std::min(sizeof buffer, max_bytes + 1 - out.size());
    auto n = file->read(std::span(buffer, want));
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return out;
    out.append(buffer, *n);
  }
  return std::unexpected(OsError::custom(OsErrorKind::invalid_input, "longer than " + std::to_string(max_bytes) + " bytes"));
}

// Any failure of lstat gives false, so a path in a folder that may not be searched looks the same
// as a missing one.
bool exists_no_follow(const std::filesystem::path& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0;
}

uint32_t process_id() { return static_cast<uint32_t>(::getpid()); }

}  // namespace tamberol::core::platform
