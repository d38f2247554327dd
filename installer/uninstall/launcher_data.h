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

// The data folder's in-use lock: every running launcher holds it shared, and its file marks the folder as
// one a launcher has run on.
inline constexpr std::string_view kInUseLock = ".tamberol-data.lock";

// The launcher's own entries in its data folder: its shared files with their locks, the folder's locks and
// its folders (installed builds, downloads, game data, logs, cached configuration, session token files).
inline constexpr std::string_view kLauncherDataEntries[] = {
    "state.json", "state.json.lock", "accounts.json", "accounts.json.lock", "instances.json", "instances.json.lock",
    ".lock",      "builds",          "staging",       "data",               "logs",           "cache",
    "secrets",    kInUseLock,
};

// The launcher's folders among them: what a game started from a build runs in.
inline constexpr std::string_view kLauncherDataFolders[] = {"builds", "staging", "data", "logs", "cache", "secrets"};

// Why the data folder is not the launcher's to empty, none when it is: it holds the home folder, the folder
// of every application's data or the installation folder. Paths are compared as resolved, so a link on the
// way to any of them changes nothing.
std::optional<std::string> why_data_folder_stays(const Layout& layout);

// Why the folder is not the launcher's data folder, none when it is. Its entries have common names, so
// only its mark (the in-use lock file) proves it, or, in a folder of a launcher from before the mark, one
// of its records as only the launcher writes them: state.json with its install id, accounts.json with its
// list of accounts, instances.json with a game it started.
std::optional<std::string> why_not_the_launchers(Disk& disk, const std::filesystem::path& folder);

struct DataFolderRemoval {
  std::vector<std::string> removed;  // the launcher's entries that were there
  std::vector<std::string> kept;     // everything else in the folder, left as it was
  std::vector<std::string> failed;   // "{entry}: {reason}"
  bool folder_removed = false;       // it was left empty and is gone
};

// Removes the launcher's own entries of the folder but its in-use lock (a link among them goes as a link,
// never followed), and names what else the folder holds.
DataFolderRemoval remove_launcher_data(Disk& disk, const std::filesystem::path& folder);

// The last step, while the in-use lock is still held: when every other entry went, its file, then the
// folder itself when nothing else is left in it. After a failure the file stays, so that the folder is
// still known as the launcher's when uninstall runs again.
void finish_data_folder_removal(Disk& disk, const std::filesystem::path& folder, DataFolderRemoval& removal);

}  // namespace tamberol::setup
