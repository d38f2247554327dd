#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "core/tests/support/temp_dir.h"

namespace tamberol::testing {

// A tmpfs of a fixed size mounted on a fresh folder for as long as the object lives: a small volume that a
// test can fill. Mounting needs the right to mount (root here and in CI); where it is not given, make()
// gives none and says why, and the test skips.
//
//   auto disk = Tmpfs::make(80 << 20, &why);
//   if (!disk) GTEST_SKIP() << why;
class Tmpfs {
 public:
  static std::unique_ptr<Tmpfs> make(uint64_t bytes, std::string* why);
  // Unmounts even while files on it are still open (the mount goes once the last one closes), so a
  // failed test never leaves it behind.
  ~Tmpfs();
  Tmpfs(const Tmpfs&) = delete;
  Tmpfs& operator=(const Tmpfs&) = delete;

  const std::filesystem::path& path() const { return dir_.path(); }

 private:
  Tmpfs() = default;
  TempDir dir_;
  bool mounted_ = false;
};

// Writes `path` until the volume holding it has no byte left (ENOSPC); the bytes written.
uint64_t fill_volume(const std::filesystem::path& path);

}  // namespace tamberol::testing
