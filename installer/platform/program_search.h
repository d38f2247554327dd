#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace tamberol::setup {

// The first executable file of that name in the folders of a PATH value.
std::optional<std::filesystem::path> find_program(std::string_view name, std::string_view path_value);

}  // namespace tamberol::setup
