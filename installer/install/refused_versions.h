#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "installer/install/disk.h"
#include "installer/layout/layout.h"
#include "installer/log/setup_log.h"
#include "installer/result.h"

// What a rolled-back update leaves beside the installation: the record of the versions that did not come
// up, which the launcher's updater reads too, and the notice the restored launcher tells the player once.
namespace tamberol::setup {

// The versions rolled back before, in the order they were refused; none when there is no record. A record
// that cannot be read (a link, a FIFO, a device, a file far too long for one) is noted in the log and
// counts as none: it must not hold up an update.
std::vector<std::string> refused_versions(Disk& disk, const Layout& layout, SetupLog& log);
bool is_refused(Disk& disk, const Layout& layout, SetupLog& log, std::string_view version);
// Adds the version to the record (once).
Status refuse_version(Disk& disk, const Layout& layout, SetupLog& log, std::string_view version);

// Leaves the version for the restored launcher, which tells the player that the update to it could not
// start and removes the notice.
Status leave_failed_update_notice(Disk& disk, const Layout& layout, std::string_view version);
// Once an update has come up, an earlier notice that no launcher took is stale: it goes.
Status clear_failed_update_notice(Disk& disk, const Layout& layout);

}  // namespace tamberol::setup
