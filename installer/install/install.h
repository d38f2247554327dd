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
  // The package's version was in force already with every file as the package has it: its folder was
  // left as it is.
  bool already_installed = false;
  BinLinkState bin_link = BinLinkState::made;
  std::string bin_link_failure;  // why the command could not be made (BinLinkState::not_made)
};

// The installation folder made and locked against a second installer for as long as the lock lives. A
// .lock that is not a regular file of that folder (a link, a FIFO) is refused.
Result<core::platform::File> lock_installation(Disk& disk, const Layout& layout);

// Removes what an interrupted run left: the unpacked folder and files under temporary names.
void remove_leftovers(Disk& disk, const Layout& layout);

// Installs the package's version beside the others, makes it the one in force and then part of the desktop
// (command, menu entry, icons); the caller holds the lock and has checked the package. A folder of the
// version that is already there with every file as the package has it is kept as it is (a version in force
// is then only given back a missing command, menu entry or icons); one that differs is replaced, but not
// while a launcher runs from it. Any failure leaves the version in force before as it was, with its
// command, menu entry and icons, or, when there was none, nothing of the version; a process killed at any
// point leaves a menu entry, icons or command only where `current` names a complete version.
Result<InstallOutcome> install_package(const SetupContext& context);

// Once the new version is in force (and, after an update, came up): removes the versions older than the
// previous one. Installing the version in force again keeps them all.
void remove_older_versions(const SetupContext& context, const InstallOutcome& outcome);

// Asks the desktop to re-read menu entries and icons, where its tools are installed; a missing tool is
// skipped.
void refresh_desktop_caches(const SetupContext& context);

}  // namespace tamberol::setup
