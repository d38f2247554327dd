#pragma once

#include "core/platform/process.h"
#include "installer/install/disk.h"
#include "installer/layout/layout.h"
#include "installer/log/setup_log.h"
#include "installer/package/package.h"
#include "installer/requirements/libraries.h"

namespace tamberol::setup {

// What every mode of the installer works with.
struct SetupContext {
  Disk& disk;
  const Layout& layout;
  const Package& package;
  SetupLog& log;
  // Handed to the programs the installer starts; its PATH is where the desktop's tools are looked for.
  core::platform::Environment environment;
  LibraryProbe library_loadable;
};

}  // namespace tamberol::setup
