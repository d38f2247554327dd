#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <functional>
#include <vector>

#include "installer/install/disk.h"
#include "installer/layout/layout.h"
#include "installer/result.h"

// The version folders and the `current` link that picks one of them.
namespace tamberol::setup {

// The version `current` names, none when there is no such link or it names no version folder.
std::optional<std::string> current_version(Disk& disk, const Layout& layout);

// Renames the unpacked folder (layout.incoming()) to versions/{version}. A folder of that version already
// there is swapped out in one step, so a version in force never goes missing, and then removed.
Status place_version(Disk& disk, const Layout& layout, std::string_view version);

// Points `current` at versions/{version} in one step: a new link under a temporary name renamed over the
// old one. When the change cannot be made durable, the previous link is put back.
Status switch_current(Disk& disk, const Layout& layout, std::string_view version);

// Whether versions/{name} is a version folder as the installer makes them: a folder named as a version, in
// the versions folder, with no link on the way from the installation folder (the installation folder
// itself may be one).
bool is_version_folder(Disk& disk, const Layout& layout, std::string_view name);

enum class FolderRemoval {
  removed,
  not_a_version_folder,  // left as it is
  in_use,                // a program runs from it (a launcher the player started): left as it is
};

// Removes versions/{name} when it is such a folder and no process runs a program from it; anything else
// there is left as it is. What a link there leads to is never removed.
OsResult<FolderRemoval> remove_version_folder(Disk& disk, const Layout& layout, std::string_view name);

// Removes every version folder except the ones named; what is not a version folder, or runs, is left alone.
void remove_other_versions(Disk& disk, const Layout& layout, const std::vector<std::string>& keep,
                           const std::function<void(std::string_view)>& note);

}  // namespace tamberol::setup
