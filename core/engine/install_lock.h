#pragma once

#include <filesystem>

#include "core/errors/error.h"
#include "core/platform/file.h"

namespace tamberol::core {

// The held install lock: an open descriptor of the data folder's `.lock` carrying an exclusive lock.
// Whoever holds it is the only one that changes the builds and staging folders and the install records.
// Dropping it releases the lock; the file itself stays.
class InstallLock {
 public:
  explicit InstallLock(platform::File file) : file_(std::move(file)) {}
  InstallLock(InstallLock&&) noexcept = default;
  InstallLock& operator=(InstallLock&&) noexcept = default;

 private:
  platform::File file_;
};

// "Another Tamberol launcher is updating the game right now." (busy, not retryable).
Error install_busy_error();

// Takes the lock on root/.lock once, never waiting: busy when another holder has it (another process,
// or another holder inside this one), the file-system error for `.lock` on any other failure.
Result<InstallLock> acquire_install_lock(const std::filesystem::path& root);

}  // namespace tamberol::core
