#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/process.h"

namespace tamberol::setup {

// The PATH of an environment, empty when it has none.
std::string path_value_of(const core::platform::Environment& environment);

// The absolute folders of a PATH value, in order (a relative one would depend on where the installer was
// started).
std::vector<std::filesystem::path> path_folders(std::string_view path_value);

// The first executable file of that name in the folders of a PATH value.
std::optional<std::filesystem::path> find_program(std::string_view name, std::string_view path_value);

}  // namespace tamberol::setup
