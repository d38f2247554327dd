#pragma once

#include <optional>
#include <string>

#include "core/platform/file.h"
#include "installer/context.h"
#include "installer/install/desktop_integration.h"
#include "installer/result.h"

namespace tamberol::setup {

struct InstallOutcome {
  std::optional<std::string> previous;  // the version in force before, when it was another one
  BinLinkState bin_link = BinLinkState::made;
};

// The installation folder made and locked against a second installer for as long as the lock lives.
Result<core::platform::File> lock_installation(Disk& disk, const Layout& layout);

// Removes what an interrupted run left: the unpacked folder and files under temporary names.
void remove_leftovers(Disk& disk, const Layout& layout);

// Installs the package's version beside the others and makes it the one in force; the caller holds the
// lock. Until `current` is switched, the last step, the version in force before stays in force: any
// failure leaves it as it was.
Result<InstallOutcome> install_package(const SetupContext& context);

// Once the new version is in force (and, after an update, came up): removes the versions older than the
// previous one. Installing the version in force again keeps them all.
void remove_older_versions(const SetupContext& context, const InstallOutcome& outcome);

// Asks the desktop to re-read menu entries and icons, where its tools are installed; a missing tool is
// skipped.
void refresh_desktop_caches(const SetupContext& context);

}  // namespace tamberol::setup
