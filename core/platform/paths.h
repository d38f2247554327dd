#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tamberol::core::platform {

// The per-user folder for application data ($XDG_DATA_HOME, else ~/.local/share); none when neither
// gives an absolute path.
std::optional<std::filesystem::path> user_data_home();

// The value of an environment variable, none when unset.
std::optional<std::string> env_var(const char* name);

}  // namespace tamberol::core::platform
