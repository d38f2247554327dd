#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

// What runs on this computer, read from /proc. A process whose details this user may not read is left
// out: it is not this user's launcher or game. This process itself is always left out.
namespace tamberol::setup {

struct RunningProgram {
  uint32_t pid = 0;
  std::filesystem::path program;  // its program file, as the system names it
};

// The processes whose program file lies in the folder (compared by its resolved path; a program deleted
// since it started counts too).
std::vector<uint32_t> processes_running_from(const std::filesystem::path& folder);

// The processes whose program file or working folder lies in one of the folders or is one of them
// (compared by resolved paths, deleted ones included): a game started from a build runs in its folder.
// Folders that are missing are skipped.
std::vector<RunningProgram> programs_inside(std::span<const std::filesystem::path> folders);

// The processes that hold open the folder itself, or anything in one of the entries or one of them
// (compared by resolved paths): a launcher holds its data folder open, and its log in it.
std::vector<RunningProgram> programs_with_open(const std::filesystem::path& folder,
                                               std::span<const std::filesystem::path> entries);

// The processes that hold the file open, by whatever name: the same file by device and inode.
std::vector<RunningProgram> programs_holding(const std::filesystem::path& file);

}  // namespace tamberol::setup
