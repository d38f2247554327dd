#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace tamberol::setup {

// The processes, this one left out, whose program file lies in the folder (compared by its resolved path;
// a program deleted since it started counts too), read from /proc. A process whose program this user may
// not read is left out: it is not this user's launcher.
std::vector<uint32_t> processes_running_from(const std::filesystem::path& folder);

}  // namespace tamberol::setup
