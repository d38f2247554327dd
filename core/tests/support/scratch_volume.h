#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/tests/support/temp_dir.h"

namespace tamberol::testing {

// A small file system of a fixed size mounted on a fresh folder for as long as the object lives, that a
// test can fill: a tmpfs, or a btrfs on a loop device over an image file. Mounting needs the right to
// mount (root here and in CI), and the btrfs needs /dev/loop-control, mkfs.btrfs and the kernel's btrfs;
// where any of it is missing, the maker gives none and says why, and the test skips.
//
//   auto disk = ScratchVolume::tmpfs(80 << 20, &why);
//   if (!disk) GTEST_SKIP() << why;
class ScratchVolume {
 public:
  static std::unique_ptr<ScratchVolume> tmpfs(uint64_t bytes, std::string* why);
  static std::unique_ptr<ScratchVolume> btrfs(uint64_t bytes, std::string* why);
  // Unmounts even while files on it are still open (the mount goes once the last one closes), and the
  // loop device goes with the mount, so a failed test never leaves either behind.
  ~ScratchVolume();
  ScratchVolume(const ScratchVolume&) = delete;
  ScratchVolume& operator=(const ScratchVolume&) = delete;

  const std::filesystem::path& path() const { return mount_point_.path(); }

 private:
  ScratchVolume() = default;
  std::optional<TempDir> image_dir_;  // the btrfs image; outlives the mount point's removal
  TempDir mount_point_;
  bool mounted_ = false;
};

// Writes `path` until the volume holding it has no byte left (ENOSPC); the bytes written.
uint64_t fill_volume(const std::filesystem::path& path);
// Removes the file and has its volume commit the removal, so that the room shows as free (a file system
// that copies on write gives it back only then).
void remove_and_commit(const std::filesystem::path& path);

}  // namespace tamberol::testing
