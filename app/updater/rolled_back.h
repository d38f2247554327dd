#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/semver/semver.h"

// What the installer leaves beside the installation after an update that did not come up.
namespace tamberol::launcher {

// The installer's folder for this user ($XDG_DATA_HOME, else ~/.local/share, joined with the package's
// name); none when the user has no data home.
std::optional<std::filesystem::path> installation_dir();

// Whether the program lies in a version folder of the installation, both compared as resolved paths: a
// launcher the installer installed, not a development build or a copy elsewhere.
bool installed_from(const std::filesystem::path& installation, const std::filesystem::path& program);

// The records are read so that nothing there can hold up the launcher's start: no link is followed, a FIFO
// or a device is not waited on, and a file longer than a record can be is not read. Such a record is logged
// and counts as none.

// The versions the installer rolled back: never offered again. Lines that are no version are skipped; no
// record is none.
std::vector<core::SemVer> refused_versions(const std::filesystem::path& installation);

// The version whose update just failed, taken out of its notice so that it is told once: the notice is
// removed here, and a notice that cannot be removed is not told (it would be told at every start).
std::optional<std::string> take_failed_update_notice(const std::filesystem::path& installation);

}  // namespace tamberol::launcher
