#pragma once

#include <filesystem>
#include <optional>

#include "core/platform/file.h"

namespace tamberol::core::platform {

enum class LockMode { shared, exclusive };

// Opens the plain file at the path (created empty when missing, never truncated; a link, a FIFO, a device
// or a folder there is refused with invalid_input) and takes a whole-file lock of that mode on it without waiting. The
// lock is on the file that is at the path once it is granted: one that was removed or replaced while this
// waited for the grant is let go and the one now there (made anew when there is none) taken instead, so
// that a holder never holds a file nobody else can find. None: a holder of the other mode (or, for an
// exclusive lock, any holder) has it. A folder that is gone fails with not_found.
OsResult<std::optional<File>> try_lock_in_place(const std::filesystem::path& path, LockMode mode);

}  // namespace tamberol::core::platform
