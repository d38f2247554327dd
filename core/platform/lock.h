#pragma once

#include <filesystem>
#include <optional>

#include "core/platform/file.h"

namespace tamberol::core::platform {

// Opens (creating it empty when missing, never truncating) the file for writing and takes an exclusive
// whole-file lock without waiting. The lock is held as long as the returned File stays open; the system
// drops it when the process ends. It excludes other descriptors of the same process too.
// None: another descriptor holds the lock.
OsResult<std::optional<File>> try_lock_exclusive(const std::filesystem::path& path);

// The same for a lock file that must be a plain file of its folder: a link at the path is not followed
// and anything but a regular file (a FIFO would block the open) is refused with invalid_input.
OsResult<std::optional<File>> try_lock_exclusive_regular(const std::filesystem::path& path);

}  // namespace tamberol::core::platform
