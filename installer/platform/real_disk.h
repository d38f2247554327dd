/*
 * Declares the Disk that acts on the machine's real file system, for code that works through the
 * Disk interface. The class adds no state of its own, so its calls work only from the paths they
 * are given.
 */
#pragma once

#include "installer/install/disk.h"

namespace tamberol::setup {

// The disk itself.
class RealDisk : public Disk {
 public:
  OsResult<void> make_dir(const std::filesystem::path& path) override;
  // `mode` is set again on the file after it is created, so the umask doesn't reduce it, unlike
  // the 0755 of make_dir().
  OsResult<std::unique_ptr<OutputFile>> create_file(const std::filesystem::path& path, unsigned mode) override;
  OsResult<std::string> read_file(const std::filesystem::path& path) override;
  OsResult<std::string> read_small_file(const std::filesystem::path& path, size_t max_bytes) override;
  OsResult<void> sync_dir(const std::filesystem::path& path) override;
  OsResult<void> rename_noreplace(const std::filesystem::path& from, const std::filesystem::path& to) override;
  OsResult<void> rename_exchange(const std::filesystem::path& a, const std::filesystem::path& b) override;
  OsResult<void> rename_replace(const std::filesystem::path& from, const std::filesystem::path& to) override;
  OsResult<void> make_symlink(const std::filesystem::path& target, const std::filesystem::path& path) override;
  // None both when the path is no link and when it can't be read.
  std::optional<std::filesystem::path> read_symlink(const std::filesystem::path& path) override;
  OsResult<void> remove_all(const std::filesystem::path& path) override;
  OsResult<void> remove_empty_dir(const std::filesystem::path& path) override;
  OsResult<std::vector<std::string>> list_dir(const std::filesystem::path& path) override;
  bool exists(const std::filesystem::path& path) override;
  bool is_dir(const std::filesystem::path& path) override;
};

}  // namespace tamberol::setup
