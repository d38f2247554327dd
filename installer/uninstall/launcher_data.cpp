#include "installer/uninstall/launcher_data.h"

#include <algorithm>
#include <functional>
#include <map>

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

// Without the mark's record: a record as only the launcher writes it, and the lock file beside it.
bool proves_launchers(Disk& disk, const fs::path& folder, std::string_view entry) {
  for (const auto record : {core::LauncherRecord::state, core::LauncherRecord::accounts, core::LauncherRecord::instances}) {
    const std::string name(core::record_file_name(record));
    if (entry == name || entry == name + ".lock") return record_is_launchers(disk, folder, record);
  }
  return false;
}

// An empty file or folder (no link): whoever made it, nothing is lost with it.
bool is_empty(Disk& disk, const fs::path& path) {
  if (disk.read_symlink(path)) return false;
  if (disk.is_dir(path)) {
    auto names = disk.list_dir(path);
    return names && names->empty();
  }
  return static_cast<bool>(disk.read_small_file(path, 0));
}

enum class Owner { launcher, player, unsure, other };

}  // namespace

FoundBefore found_before_launcher(Disk& disk, const fs::path& folder, bool marked) {
  if (!marked) return std::vector<std::string>{};
  // A mark that cannot be read is no record either.
  auto text = disk.read_small_file(folder / kInUseLock, core::kLargestDataRecord);
  return text ? core::entries_found_before_launcher(*text) : std::nullopt;
}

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

DataFolderRemoval remove_launcher_data(Disk& disk, const fs::path& folder, const FoundBefore& found_before) {
  // All told apart before anything goes: a record's lock file is told by the record beside it.
  std::map<std::string, Owner, std::less<>> owners;
  for (std::string_view entry : kLauncherDataEntries) {
    const fs::path path = folder / entry;
    if (!disk.exists(path)) continue;
    Owner whose = Owner::launcher;
    if (entry == kInUseLock) {
      // The launcher's by its name: finish_data_folder_removal() takes it, last.
    } else if (!found_before) {
      whose = proves_launchers(disk, folder, entry) || is_empty(disk, path) ? Owner::launcher : Owner::unsure;
    } else if (std::ranges::find(*found_before, entry) != found_before->end()) {
      whose = Owner::player;
    }
    owners.emplace(entry, whose);
  }
  DataFolderRemoval outcome;
  for (const auto& [entry, whose] : owners) {
    if (whose == Owner::unsure) outcome.unsure.push_back(entry);
    if (whose != Owner::launcher || entry == kInUseLock) continue;
    const fs::path path = folder / entry;
    if (auto removed = disk.remove_all(path); !removed) {
      outcome.failed.push_back({path, removed.error()});
    } else {
      outcome.removed.push_back(entry);
    }
  }
  if (auto left = disk.list_dir(folder)) {
    std::ranges::sort(*left);
    for (std::string& name : *left) {
      const auto found = owners.find(name);
      const Owner whose = found == owners.end() ? Owner::other : found->second;
      if (whose == Owner::player || whose == Owner::other) outcome.kept.push_back(std::move(name));
    }
  }
  return outcome;
}

void finish_data_folder_removal(Disk& disk, const fs::path& folder, DataFolderRemoval& removal) {
  if (!removal.failed.empty()) return;
  if (auto removed = disk.remove_all(folder / kInUseLock); !removed) {
    removal.failed.push_back({folder / kInUseLock, removed.error()});
    return;
  }
  // A folder reached through a link as its last part stays: rmdir would not remove the link anyway.
  if (removal.kept.empty() && removal.unsure.empty() && !disk.read_symlink(folder)) {
    removal.folder_removed = static_cast<bool>(disk.remove_empty_dir(folder));
  }
}

}  // namespace tamberol::setup
