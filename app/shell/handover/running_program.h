#pragma once

#include <filesystem>

namespace tamberol::launcher::shell {

// The program file this process runs, as the system resolved it at the start; empty when it cannot be told.
std::filesystem::path running_program();

}  // namespace tamberol::launcher::shell
