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

}  // namespace

std::optional<std::string> why_data_folder_stays(const Layout& layout) {
  if (!layout.launcher_data.is_absolute()) return "it is not an absolute path";
  const fs::path data = resolved(layout.launcher_data);
  for (const fs::path& other : {layout.home, layout.data_home, layout.root}) {
    if (holds(data, resolved(other))) return "it holds more than the launcher's data (" + other.string() + ")";
  }
  return std::nullopt;
}

DataFolderRemoval remove_launcher_data(Disk& disk, const fs::path& folder) {
  DataFolderRemoval outcome;
  for (std::string_view entry : kLauncherDataEntries) {
    const fs::path path = folder / entry;
    if (!disk.exists(path)) continue;
    if (auto removed = disk.remove_all(path); !removed) {
      outcome.failed.push_back(std::string(entry) + ": " + removed.error().text());
    } else {
      outcome.removed.emplace_back(entry);
    }
  }
  if (auto left = disk.list_dir(folder)) {
    std::ranges::sort(*left);
    for (std::string& name : *left) {
      if (std::ranges::find(kLauncherDataEntries, name) == std::end(kLauncherDataEntries)) outcome.kept.push_back(std::move(name));
    }
  }
  // A folder reached through a link as its last part stays: rmdir would not remove the link anyway.
  if (outcome.kept.empty() && outcome.failed.empty() && !disk.read_symlink(folder)) {
    outcome.folder_removed = static_cast<bool>(disk.remove_empty_dir(folder));
  }
  return outcome;
}

}  // namespace tamberol::setup
