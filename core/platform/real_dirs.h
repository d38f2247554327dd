#pragma once

#include <filesystem>

#include "core/platform/file.h"

namespace tamberol::core::platform {

// Makes base/relative a chain of folders of their own, walking down from base: each folder is opened
// relative to the one above it and never through a symbolic link. A link found where one of the folders
// belongs is removed (its target is left alone) and a folder made in its place; missing folders are made.
// base itself is opened as it is. relative holds plain names only: an absolute path, "." or ".." fails
// with invalid_input; another kind of file in the way fails with not_a_directory.
OsResult<void> make_real_dirs(const std::filesystem::path& base, const std::filesystem::path& relative);

// True when the path names a folder itself; a symbolic link, even to a folder, is not one.
bool is_real_dir(const std::filesystem::path& path);

}  // namespace tamberol::core::platform
