#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/errors/error.h"

namespace tamberol::devtools {

core::Result<std::string> read_whole_file(const std::filesystem::path& path);

// Writes through a temporary file beside the target and a rename, so readers (the local service serving
// the tree while a release is published into it) never see a partial file. Parent folders are created.
core::Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes, bool secret = false);

core::Error file_error(const std::filesystem::path& path, std::string_view what);

}  // namespace tamberol::devtools
