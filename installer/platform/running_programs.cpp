#include "installer/platform/running_programs.h"

#include <unistd.h>

#include <charconv>
#include <optional>
#include <string>
#include <string_view>

namespace tamberol::setup {
namespace {

namespace fs = std::filesystem;

std::optional<uint32_t> pid_of(std::string_view name) {
  uint32_t pid = 0;
  const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
  if (ec != std::errc() || end != name.data() + name.size() || pid == 0) return std::nullopt;
  return pid;
}

}  // namespace

std::vector<uint32_t> processes_running_from(const fs::path& folder) {
  std::vector<uint32_t> found;
  std::error_code ec;
  const fs::path resolved = fs::canonical(folder, ec);
  if (ec) return found;
  const std::string prefix = resolved.string() + "/";
  const auto self = static_cast<uint32_t>(::getpid());
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const auto pid = pid_of(it->path().filename().string());
    if (!pid || *pid == self) continue;
    std::error_code link_error;
    std::string program = fs::read_symlink(it->path() / "exe", link_error).string();
    if (link_error) continue;  // gone, a kernel thread, a zombie or another user's
    if (constexpr std::string_view deleted = " (deleted)"; program.ends_with(deleted)) {
      program.resize(program.size() - deleted.size());
    }
    if (program.starts_with(prefix)) found.push_back(*pid);
  }
  return found;
}

}  // namespace tamberol::setup
