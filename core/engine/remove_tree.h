#pragma once

#include <filesystem>

#include "core/errors/error.h"

namespace tamberol::core {

// Removes the folder with everything in it; links inside are removed, not followed. A folder that is
// already gone counts as removed.
Status remove_dir_tree(const std::filesystem::path& path);

}  // namespace tamberol::core
