#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/fsutil/data_folder_entries.h"
#include "installer/install/disk.h"
#include "installer/layout/layout.h"

// What the launcher keeps in its data folder, which TAMBEROL_ROOT may place anywhere (a folder of the
// player's own, a disk shared with other programs): uninstall removes the launcher's entries, nothing else.
namespace tamberol::setup {

// The launcher's entries, its mark and records are the launcher's own definitions.
using core::kInUseLockName;
using core::kLauncherDataEntries;
using core::kLauncherDataFolders;
inline constexpr std::string_view kInUseLock = kInUseLockName;

// Why the data folder is not the launcher's to empty, none when it is: it holds the home folder, the folder
// of every application's data or the installation folder. Paths are compared as resolved, so a link on the
// way to any of them changes nothing.
std::optional<std::string> why_data_folder_stays(const Layout& layout);

// Why the folder is not the launcher's data folder, none when it is. Its entries have common names, so
// only its mark (the in-use lock file) proves it, or, in a folder of a launcher from before the mark, one
// of its records as only the launcher writes them: state.json with its install id, accounts.json with its
// list of accounts, instances.json with a game it started.
std::optional<std::string> why_not_the_launchers(Disk& disk, const std::filesystem::path& folder);

// Which of the launcher's entry names the folder held before a launcher first used it: those are the
// player's. None when nobody can tell (a mark without its record).
using FoundBefore = std::optional<std::vector<std::string>>;

// What the folder's mark says; `marked` tells whether it had one before the uninstall took its lock. A
// folder without one is an earlier launcher's (it counts as the launcher's only by its records), whose
// entries were all its own.
FoundBefore found_before_launcher(Disk& disk, const std::filesystem::path& folder, bool marked);

struct DataFolderRemoval {
  std::vector<std::string> removed;  // the launcher's entries that were there
  std::vector<std::string> unsure;   // entries with the launcher's names that may be the player's: kept
  std::vector<std::string> kept;     // everything else in the folder, left as it was
  std::vector<NotRemoved> failed;
  bool folder_removed = false;       // it was left empty and is gone
};

// Removes the launcher's own entries of the folder but its in-use lock (a link among them goes as a link,
// never followed), and names what else the folder holds. Entries that its mark names as there before a
// launcher first used the folder are the player's: they stay, and are named with what else it holds. When
// the mark cannot tell, only what proves itself the launcher's by its content goes (its records and their
// lock files), and what is empty; its other entries stay as unsure.
DataFolderRemoval remove_launcher_data(Disk& disk, const std::filesystem::path& folder, const FoundBefore& found_before);

// The last step, while the in-use lock is still held: when every other entry went, its file, then the
// folder itself when nothing else is left in it. After a failure the file stays, so that the folder is
// still known as the launcher's when uninstall runs again.
void finish_data_folder_removal(Disk& disk, const std::filesystem::path& folder, DataFolderRemoval& removal);

}  // namespace tamberol::setup
