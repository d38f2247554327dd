#pragma once

#include <cstdio>
#include <filesystem>

namespace tamberol::testing {

// Another process (util-linux's flock) holding the exclusive lock of one shared file's lock file, as a
// second launcher on the same data folder does while it writes, until release() or the end of the scope.
class LockHolder {
 public:
  explicit LockHolder(const std::filesystem::path& lock_file);
  ~LockHolder();
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  // Ends the holder and waits for it, so the lock is free when it returns.
  void release();

 private:
  FILE* child_ = nullptr;
};

}  // namespace tamberol::testing
