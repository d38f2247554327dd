/*
 * Finds a program much as a shell would, by trying the folders of PATH in turn, but looks only in
 * absolute ones.
 */
#include "installer/platform/program_search.h"

#include <unistd.h>

namespace tamberol::setup {

std::string path_value_of(const core::platform::Environment& environment) {
  for (const auto& [name, value] : environment) {
    if (name == "PATH") return value;
  }
  return {};
}

// "/usr/bin::bin:/opt/../bin" gives /usr/bin and /bin: the empty and the relative part are
// dropped.
std::vector<std::filesystem::path> path_folders(std::string_view path_value) {
  std::vector<std::filesystem::path> folders;
  size_t start = 0;
  while (start <= path_value.size()) {
    size_t end = path_value.find(':', start);
    if (end == std::string_view::npos) end = path_value.size();
    const std::string_view dir = path_value.substr(start, end - start);
    if (!dir.empty() && dir.front() == '/') folders.emplace_back(std::filesystem::path(dir).lexically_normal());
    start = end + 1;
  }
  return folders;
}

std::optional<std::filesystem::path> find_program(std::string_view name, std::string_view path_value) {
  for (const std::filesystem::path& dir : path_folders(path_value)) {
    const std::filesystem::path candidate = dir / name;
    std::error_code ec;
    // A folder can pass the X_OK test too, so the file type is checked first; a link to a regular
    // file counts.
    if (std::filesystem::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

}  // namespace tamberol::setup
