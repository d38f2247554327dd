/*
 * Finds running programs by walking the numbered folders of /proc and reading each process's
 * links: exe for its program, cwd for its working folder and fd for its open files. The four
 * searches share one walk, for_each_other_process(), and differ in the test they pass to it. Three
 * compare path text, so they resolve the wanted paths first, because the kernel's links hold
 * resolved paths; the last compares device and inode. Processes can end during the walk, so a link
 * that can't be read is skipped rather than reported.
 */
#include "installer/platform/running_programs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tamberol::setup {
namespace {

namespace fs = std::filesystem;

// Accepts a name only if it is a whole positive number: "42" gives 42, while "self", "42a" and "0"
// give none.
std::optional<uint32_t> pid_of(std::string_view name) {
  uint32_t pid = 0;
  const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
  if (ec != std::errc() || end != name.data() + name.size() || pid == 0) return std::nullopt;
  return pid;
}

// A link of /proc/{pid}: the program file or the working folder, with the mark of one deleted since
// dropped. None when it cannot be read (gone, a kernel thread, a zombie or another user's).
std::optional<fs::path> proc_link(const fs::path& process, const char* name) {
  std::error_code ec;
  std::string target = fs::read_symlink(process / name, ec).string();
  if (ec) return std::nullopt;
  if (constexpr std::string_view deleted = " (deleted)"; target.ends_with(deleted)) {
    target.resize(target.size() - deleted.size());
  }
  return fs::path(target);
}

// Calls `visit` with the pid and /proc folder of every other process.
void for_each_other_process(const std::function<void(uint32_t, const fs::path&)>& visit) {
  const auto self = static_cast<uint32_t>(::getpid());
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const auto pid = pid_of(it->path().filename().string());
    if (pid && *pid != self) visit(*pid, it->path());
  }
}

// The character after the prefix must be a slash: for /opt/app, /opt/app/bin lies in it but
// /opt/app2 doesn't. The root folder already ends in a slash, so it is tested apart.
bool lies_in(const fs::path& path, const std::string& folder) {
  const std::string text = path.string();
  if (!text.starts_with(folder)) return false;
  return text.size() == folder.size() || folder.ends_with('/') || text[folder.size()] == '/';
}

}  // namespace

std::vector<uint32_t> processes_running_from(const fs::path& folder) {
  std::vector<uint32_t> found;
  std::error_code ec;
  const std::string resolved = fs::canonical(folder, ec).string();
  // A folder that can't be resolved gives an empty result, the same as when nothing runs from it.
  if (ec) return found;
  for_each_other_process([&](uint32_t pid, const fs::path& process) {
    if (auto program = proc_link(process, "exe"); program && lies_in(*program, resolved)) found.push_back(pid);
  });
  return found;
}

std::vector<RunningProgram> programs_inside(std::span<const fs::path> folders) {
  std::vector<std::string> resolved;
  for (const fs::path& folder : folders) {
    std::error_code ec;
    const fs::path real = fs::canonical(folder, ec);
    if (!ec) resolved.push_back(real.string());
  }
  std::vector<RunningProgram> found;
  if (resolved.empty()) return found;
  const auto inside = [&](const std::optional<fs::path>& path) {
    return path && std::ranges::any_of(resolved, [&](const std::string& folder) { return lies_in(*path, folder); });
  };
  for_each_other_process([&](uint32_t pid, const fs::path& process) {
    const auto program = proc_link(process, "exe");
    if (!program) return;
    if (inside(program) || inside(proc_link(process, "cwd"))) found.push_back({pid, *program});
  });
  return found;
}

std::vector<RunningProgram> programs_with_open(const fs::path& folder, std::span<const fs::path> entries) {
  std::vector<RunningProgram> found;
  std::error_code ec;
  const std::string resolved_folder = fs::canonical(folder, ec).string();
  if (ec) return found;
  std::vector<std::string> resolved_entries;
  for (const fs::path& entry : entries) {
    // canonical clears ec when it succeeds, so a missing entry is skipped without affecting the
    // ones after it.
    const fs::path real = fs::canonical(entry, ec);
    if (!ec) resolved_entries.push_back(real.string());
  }
  for_each_other_process([&](uint32_t pid, const fs::path& process) {
    std::error_code listed;
    for (fs::directory_iterator it(process / "fd", listed), end; !listed && it != end; it.increment(listed)) {
      const auto open = proc_link(process / "fd", it->path().filename().c_str());
      if (!open) continue;
      // The folder counts only when it is itself open; things inside it count only under an entry.
      // With folder /d and entry /d/log, an open /d/log/a matches and /d/b doesn't.
      const bool ours = open->string() == resolved_folder ||
                        std::ranges::any_of(resolved_entries, [&](const std::string& entry) { return lies_in(*open, entry); });
      if (!ours) continue;
      if (auto program = proc_link(process, "exe")) found.push_back({pid, *program});
      // One match is enough: leaving here lists a process once, however many matching files it
      // holds.
      return;
    }
  });
  return found;
}

std::vector<RunningProgram> programs_holding(const fs::path& file) {
  std::vector<RunningProgram> found;
  struct stat wanted{};
  if (::stat(file.c_str(), &wanted) != 0) return found;
  for_each_other_process([&](uint32_t pid, const fs::path& process) {
    std::error_code ec;
    for (fs::directory_iterator it(process / "fd", ec), end; !ec && it != end; it.increment(ec)) {
      struct stat open{};
      // stat follows the fd link to the open file itself, so the path it was opened under doesn't
      // matter.
      if (::stat(it->path().c_str(), &open) != 0) continue;
      if (open.st_dev != wanted.st_dev || open.st_ino != wanted.st_ino) continue;
      if (auto program = proc_link(process, "exe")) found.push_back({pid, *program});
      return;
    }
  });
  return found;
}

}  // namespace tamberol::setup
