#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "core/platform/os_error.h"

namespace tamberol::core::platform {

template <typename T>
using OsResult = std::expected<T, OsError>;

struct OpenOptions {
  bool read = false;
  bool write = false;
  bool create = false;      // create when missing
  bool truncate = false;    // cut an existing file to length 0
  bool exclusive = false;   // fail when it exists (with create)
  bool no_follow = false;   // refuse a symbolic link as the last component
  bool append = false;      // every write goes to the end
  // Refuse anything but a regular file (invalid_input), without waiting on a FIFO or a device to open;
  // with no_follow, a link as the last component is refused the same way.
  bool regular_only = false;
  bool directory = false;   // refuse anything but a folder (not_a_directory)
  unsigned mode = 0644;     // permission bits of a created file (before the umask)

  static OpenOptions read_only() { return {.read = true}; }
  static OpenOptions write_truncate() { return {.write = true, .create = true, .truncate = true}; }
  static OpenOptions read_write() { return {.read = true, .write = true}; }
};

// An open file descriptor, always close-on-exec; closed at scope end. Positioned reads and writes don't
// move a shared offset, so several threads may use one File on different ranges at once.
class File {
 public:
  File() = default;
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  static OsResult<File> open(const std::filesystem::path& path, const OpenOptions& options);
  // Two connected stream sockets: what one end writes the other reads, and the reader sees the end of the
  // stream once every copy of the other end is closed.
  static OsResult<std::pair<File, File>> connected_pair();

  bool is_open() const { return fd_ >= 0; }
  int native_handle() const { return fd_; }

  // One system call each; may transfer fewer bytes than asked. Interrupted calls are retried.
  OsResult<size_t> read_at(std::span<char> buffer, uint64_t offset) const;
  OsResult<size_t> write_at(std::span<const char> bytes, uint64_t offset) const;
  OsResult<size_t> read(std::span<char> buffer) const;
  OsResult<size_t> write(std::span<const char> bytes) const;
  // Waits at most `bound` for something to read (or the end of the stream); false when nothing came.
  OsResult<bool> wait_readable(std::chrono::milliseconds bound) const;

  OsResult<void> sync() const;       // data and metadata to disk
  OsResult<void> sync_data() const;  // data to disk
  // Asks the system to begin writing a written range to disk without waiting for it, so that a later
  // sync() finds little left to do; a length of 0 means through the end of the file. It may block while
  // the disk is busy. Only a hint: a failure here is not a failure to write.
  void start_writeback(uint64_t offset, uint64_t length) const;
  OsResult<void> set_len(uint64_t length) const;
  OsResult<uint64_t> size() const;
  // The first offset at or after `offset` that holds written data rather than a hole; none when only
  // holes follow. Where the file system keeps no holes, every offset inside the file holds data. Moves
  // the offset that read() and write() use (the positioned calls don't).
  OsResult<std::optional<uint64_t>> next_data(uint64_t offset) const;
  OsResult<void> set_mode(unsigned mode) const;
  OsResult<void> close();

 private:
  explicit File(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Replaces an existing target.
OsResult<void> rename_replace(const std::filesystem::path& from, const std::filesystem::path& to);
// Fails with already_exists when the target exists (even an empty folder).
OsResult<void> rename_noreplace(const std::filesystem::path& from, const std::filesystem::path& to);
// Swaps the two names in one step (both must exist), so that neither name is ever missing.
OsResult<void> rename_exchange(const std::filesystem::path& a, const std::filesystem::path& b);
OsResult<void> remove_file(const std::filesystem::path& path);
// Flushes a folder's entries (after creating or renaming something in it).
OsResult<void> sync_dir(const std::filesystem::path& path);
// True when something (a file, a folder, a link) exists at the path; the link itself is not followed.
bool exists_no_follow(const std::filesystem::path& path);
// The whole of a small regular file of a folder this program keeps: a link as the last part, a FIFO or a
// device is refused without blocking (invalid_input), and so is a file longer than max_bytes, of which no
// more than one byte past the limit is read.
OsResult<std::string> read_small_regular_file(const std::filesystem::path& path, size_t max_bytes);

uint32_t process_id();

}  // namespace tamberol::core::platform
