#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "installer/install/disk.h"
#include "installer/result.h"

namespace tamberol::setup {

// How a version folder differs from the package it was unpacked from: the first of the package's entries
// that is missing, reached through a link, of another kind, or a file with other permission bits, size or
// bytes ("icons/hicolor/16x16/apps/x.png differs from the installer's"). None when the folder holds every
// entry as the package has it; what it holds besides does not count. Fails only on a damaged package.
Result<std::optional<std::string>> how_installed_copy_differs(Disk& disk, std::span<const char> archive,
                                                              const std::filesystem::path& folder);

}  // namespace tamberol::setup
