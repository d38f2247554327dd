#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "installer/result.h"

struct archive;

// Reads a package archive (tar compressed with zstd) from memory with libarchive.
namespace tamberol::setup {

struct PackageEntry {
  std::string path;  // relative, without "." or ".." parts
  bool is_directory = false;
  unsigned mode = 0644;  // permission bits, at most 0755
  uint64_t size = 0;     // bytes of a file's data
};

class PackageReader {
 public:
  static Result<PackageReader> open(std::span<const char> bytes);
  ~PackageReader();
  PackageReader(PackageReader&&) noexcept;
  PackageReader& operator=(PackageReader&&) noexcept;

  // The next entry, none after the last. Refuses anything but plain files and folders with relative names.
  Result<std::optional<PackageEntry>> next();
  // The current file's data, chunk by chunk; an empty chunk at its end.
  Result<std::span<const char>> read_chunk();

 private:
  explicit PackageReader(struct ::archive* a) : archive_(a) {}
  struct ::archive* archive_ = nullptr;
  uint64_t position_ = 0;  // bytes of the current entry read so far
};

// The entry path made safe to join to a folder, or none when it would leave it (absolute, "..").
std::optional<std::string> safe_entry_path(std::string_view raw);

}  // namespace tamberol::setup
