#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "installer/install/disk.h"
#include "installer/layout/layout.h"

// What the launcher keeps in its data folder, which TAMBEROL_ROOT may place anywhere (a folder of the
// player's own, a disk shared with other programs): uninstall removes the launcher's entries, nothing else.
namespace tamberol::setup {

// The launcher's own entries in its data folder: its shared files with their locks, the folder's lock and
// its folders (installed builds, downloads, game data, logs, cached configuration, session token files).
inline constexpr std::string_view kLauncherDataEntries[] = {
    "state.json", "state.json.lock", "accounts.json", "accounts.json.lock", "instances.json", "instances.json.lock",
    ".lock",      "builds",          "staging",       "data",               "logs",           "cache",
    "secrets",
};

// Why the data folder is not the launcher's to empty, none when it is: it holds the home folder, the folder
// of every application's data or the installation folder. Paths are compared as resolved, so a link on the
// way to any of them changes nothing.
std::optional<std::string> why_data_folder_stays(const Layout& layout);

struct DataFolderRemoval {
  std::vector<std::string> removed;  // the launcher's entries that were there
  std::vector<std::string> kept;     // everything else in the folder, left as it was
  std::vector<std::string> failed;   // "{entry}: {reason}"
  bool folder_removed = false;       // it was left empty and is gone
};

// Removes the launcher's own entries of the folder (a link among them goes as a link, never followed), and
// then the folder itself when nothing else is left in it.
DataFolderRemoval remove_launcher_data(Disk& disk, const std::filesystem::path& folder);

}  // namespace tamberol::setup
