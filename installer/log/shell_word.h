#pragma once

#include <filesystem>
#include <string>

namespace tamberol::setup {

// The path as one word of a shell command line, quoted only when it needs to be: what the installer tells
// the player to type.
std::string shell_word(const std::filesystem::path& path);

}  // namespace tamberol::setup
