#pragma once

#include <cstdint>
#include <filesystem>

#include "core/platform/file.h"

namespace tamberol::core::platform {

// Bytes available to the calling user on the volume that holds the path.
OsResult<uint64_t> free_bytes(const std::filesystem::path& path);

// Copies the whole file over the target (created with `mode`, replaced when it exists, a symbolic link
// at the target is refused rather than followed) and returns the number of bytes copied. Uses the
// kernel's copy (sharing extents where the file system can) and falls back to reading and writing.
OsResult<uint64_t> copy_file_replace(const std::filesystem::path& from, const std::filesystem::path& to,
                                     unsigned mode);

// Raises this process's soft limit of open descriptors to its hard limit; returns the new soft limit.
OsResult<uint64_t> raise_open_file_limit();

}  // namespace tamberol::core::platform
