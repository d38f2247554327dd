#pragma once

#include <filesystem>

#include "core/platform/file.h"

namespace tamberol::core::platform {

// Makes sure path is a folder that only the current user can enter: created with mode 0700 when missing
// (its parent must exist); an existing one must be a real folder (a symbolic link is refused) owned by the
// effective user, and loses any group or other permission bits.
OsResult<void> ensure_private_dir(const std::filesystem::path& path);

}  // namespace tamberol::core::platform
