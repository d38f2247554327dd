#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <functional>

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

// Removes every version folder except the ones named.
void remove_other_versions(Disk& disk, const Layout& layout, const std::vector<std::string>& keep,
                           const std::function<void(std::string_view)>& note);

}  // namespace tamberol::setup
