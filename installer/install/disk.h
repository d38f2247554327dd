#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/platform/file.h"

// The file operations an installation is made of, behind one interface so that tests can make any one of
// them fail (a full disk part-way through a file, a rename that is refused) and check what is left.
namespace tamberol::setup {

using core::platform::OsResult;

// A file being written: every byte is written or the call fails.
class OutputFile {
 public:
  virtual ~OutputFile() = default;
  virtual OsResult<void> write(std::span<const char> bytes) = 0;
  // Data and metadata to disk.
  virtual OsResult<void> sync() = 0;
  virtual OsResult<void> close() = 0;
};

class Disk {
 public:
  virtual ~Disk() = default;

  // One folder; fails with already_exists when something is there.
  virtual OsResult<void> make_dir(const std::filesystem::path& path) = 0;
  // A new file with the given permission bits; fails with already_exists when something is there.
  virtual OsResult<std::unique_ptr<OutputFile>> create_file(const std::filesystem::path& path, unsigned mode) = 0;
  virtual OsResult<std::string> read_file(const std::filesystem::path& path) = 0;
  // A small file read whole, opened so that nothing there can hold the installer up: a link, a FIFO or a
  // device is refused without waiting on it, and so is a file longer than max_bytes (invalid_input).
  virtual OsResult<std::string> read_small_file(const std::filesystem::path& path, size_t max_bytes) = 0;
  // Flushes a folder's entries.
  virtual OsResult<void> sync_dir(const std::filesystem::path& path) = 0;
  // Fails with already_exists when the target exists.
  virtual OsResult<void> rename_noreplace(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  // Swaps two existing names in one step.
  virtual OsResult<void> rename_exchange(const std::filesystem::path& a, const std::filesystem::path& b) = 0;
  // Replaces the target in one step.
  virtual OsResult<void> rename_replace(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  virtual OsResult<void> make_symlink(const std::filesystem::path& target, const std::filesystem::path& path) = 0;
  // The target of a symbolic link; none when the path is missing or is no link.
  virtual std::optional<std::filesystem::path> read_symlink(const std::filesystem::path& path) = 0;
  // Removes a file, a link or a whole folder (links are removed, never followed); nothing there is success.
  virtual OsResult<void> remove_all(const std::filesystem::path& path) = 0;
  // Removes a folder only when it is empty (directory_not_empty otherwise).
  virtual OsResult<void> remove_empty_dir(const std::filesystem::path& path) = 0;
  // The names in a folder; none when it is missing.
  virtual OsResult<std::vector<std::string>> list_dir(const std::filesystem::path& path) = 0;
  // True when something (also a dangling link) is at the path.
  virtual bool exists(const std::filesystem::path& path) = 0;
  virtual bool is_dir(const std::filesystem::path& path) = 0;
};

// What could not be removed, and why.
struct NotRemoved {
  std::filesystem::path path;
  core::platform::OsError error;
};

// Makes the folder and its missing parents.
OsResult<void> make_dirs(Disk& disk, const std::filesystem::path& path);

// Writes a whole file under a temporary name beside it (.NAME.partial), flushes it and renames it over
// the target, so the target is either the old file or the new one.
OsResult<void> replace_file(Disk& disk, const std::filesystem::path& path, std::string_view bytes, unsigned mode);

// The temporary name replace_file() writes to.
std::filesystem::path partial_name_of(const std::filesystem::path& path);

// Whether the path lies below `base` with no symbolic link from there down, the path itself included: what
// is removed at it then lies in those folders, not wherever a link leads. `base` itself may be a link.
bool reached_without_links(Disk& disk, const std::filesystem::path& base, const std::filesystem::path& path);

}  // namespace tamberol::setup
