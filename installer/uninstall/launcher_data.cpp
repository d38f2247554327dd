#include "installer/uninstall/launcher_data.h"

#include <algorithm>

namespace tamberol::setup {
namespace {

namespace fs = std::filesystem;

fs::path resolved(const fs::path& path) {
  std::error_code ec;
  fs::path out = fs::weakly_canonical(path, ec);
  return ec ? path.lexically_normal() : out;
}

// Whether `inner` is `outer` or lies below it.
bool holds(const fs::path& outer, const fs::path& inner) {
  auto [o, i] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
  return o == outer.end() || (std::next(o) == outer.end() && o->empty());
}

bool record_is_launchers(Disk& disk, const fs::path& folder, core::LauncherRecord record) {
  // Only a plain file can be one the launcher wrote: a link is the player's arrangement, and a FIFO would
  // never end its read.
  auto text = disk.read_small_file(folder / core::record_file_name(record), core::kLargestDataRecord);
  return text && core::is_launchers_record(record, *text);
}

// What the mark names as the player's; a mark that cannot be read names nothing.
std::vector<std::string> found_before_launcher(Disk& disk, const fs::path& folder) {
  auto text = disk.read_small_file(folder / kInUseLock, core::kLargestDataRecord);
  return text ? core::entries_found_before_launcher(*text) : std::vector<std::string>{};
}

}  // namespace

std::optional<std::string> why_data_folder_stays(const Layout& layout) {
  if (!layout.launcher_data.is_absolute()) return "it is not an absolute path";
  const fs::path data = resolved(layout.launcher_data);
  for (const fs::path& other : {layout.home, layout.data_home, layout.root}) {
    if (holds(data, resolved(other))) return "it holds more than the launcher's data (" + other.string() + ")";
  }
  return std::nullopt;
}

std::optional<std::string> why_not_the_launchers(Disk& disk, const fs::path& folder) {
  std::error_code ec;
  if (fs::is_regular_file(fs::symlink_status(folder / kInUseLock, ec))) return std::nullopt;
  if (record_is_launchers(disk, folder, core::LauncherRecord::state) ||
      record_is_launchers(disk, folder, core::LauncherRecord::accounts) ||
      record_is_launchers(disk, folder, core::LauncherRecord::instances)) {
    return std::nullopt;
  }
  return "it holds neither the launcher's mark (" + std::string(kInUseLock) +
         ") nor any of its records (state.json, accounts.json, instances.json) as the launcher writes them, so it is "
         "not the launcher's data folder";
}

DataFolderRemoval remove_launcher_data(Disk& disk, const fs::path& folder) {
  DataFolderRemoval outcome;
  const std::vector<std::string> players = found_before_launcher(disk, folder);
  const auto launchers = [&](std::string_view name) {
    return std::ranges::find(kLauncherDataEntries, name) != std::end(kLauncherDataEntries) &&
           std::ranges::find(players, name) == players.end();
  };
  for (std::string_view entry : kLauncherDataEntries) {
    const fs::path path = folder / entry;
    if (entry == kInUseLock || !launchers(entry) || !disk.exists(path)) continue;
    if (auto removed = disk.remove_all(path); !removed) {
      outcome.failed.push_back(std::string(entry) + ": " + removed.error().text());
    } else {
      outcome.removed.emplace_back(entry);
    }
  }
  if (auto left = disk.list_dir(folder)) {
    std::ranges::sort(*left);
    for (std::string& name : *left) {
      if (!launchers(name)) outcome.kept.push_back(std::move(name));
    }
  }
  return outcome;
}

void finish_data_folder_removal(Disk& disk, const fs::path& folder, DataFolderRemoval& removal) {
  if (!removal.failed.empty()) return;
  if (auto removed = disk.remove_all(folder / kInUseLock); !removed) {
    removal.failed.push_back(std::string(kInUseLock) + ": " + removed.error().text());
    return;
  }
  // A folder reached through a link as its last part stays: rmdir would not remove the link anyway.
  if (removal.kept.empty() && !disk.read_symlink(folder)) {
    removal.folder_removed = static_cast<bool>(disk.remove_empty_dir(folder));
  }
}

}  // namespace tamberol::setup
