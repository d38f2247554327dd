#pragma once

#include <filesystem>
#include <optional>

#include "core/fsutil/data_dirs.h"
#include "core/state/state.h"

namespace tamberol::launcher {

// builds/<dir> of the record when dir is one plain folder name and that path is a folder (a link to a
// folder counts); none otherwise.
std::optional<std::filesystem::path> installed_folder(const core::DataDirs& dirs, const core::BuildRecord& record);

}  // namespace tamberol::launcher
