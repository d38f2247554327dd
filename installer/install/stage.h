#pragma once

#include <filesystem>
#include <span>

#include "installer/install/disk.h"
#include "installer/result.h"

namespace tamberol::setup {

// Unpacks a package archive into a new folder and flushes every file and folder of it, so that the folder
// can be renamed into place complete. The folder must not exist; on failure it is left for the caller to
// remove. Fails when the package lacks the program.
Status stage_package(Disk& disk, std::span<const char> archive, const std::filesystem::path& folder);

}  // namespace tamberol::setup
