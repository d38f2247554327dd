#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/errors/error.h"

namespace tamberol::devtools {

core::Result<std::string> read_whole_file(const std::filesystem::path& path);

// Through a temporary file and a rename, so the local service serving the tree while a release is
// published into it never serves a partial file. Parent folders are created.
core::Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes, bool secret = false);

}  // namespace tamberol::devtools
