#pragma once

#include <cstdio>
#include <filesystem>

namespace tamberol::testing {

// Another process holding the lock of one of the data folder's shared files (state.json, accounts.json,
// instances.json), as a second launcher that is slow or stopped in the middle of a change would.
//
//   LockHolder other(dirs.state_file());   // returns once the other process holds the lock
//   ...
//   other.release();                        // the process ends and the system frees the lock
class LockHolder {
 public:
  explicit LockHolder(const std::filesystem::path& file);
  ~LockHolder();
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  void release();

 private:
  FILE* child_ = nullptr;
};

}  // namespace tamberol::testing
