#include "installer/install/desktop_integration.h"
#include "installer/install/install.h"
#include "installer/modes/modes.h"

namespace tamberol::setup {
namespace {

namespace fs = std::filesystem;

// A data folder that holds the home folder (or is the folder of all applications' data) is not the
// launcher's alone: TAMBEROL_ROOT may name anything.
std::optional<std::string> why_data_folder_stays(const Layout& layout) {
  const fs::path data = layout.launcher_data.lexically_normal();
  if (!data.is_absolute()) return "it is not an absolute path";
  const auto holds = [&](const fs::path& inner) {
    auto [d, i] = std::mismatch(data.begin(), data.end(), inner.begin(), inner.end());
    return d == data.end() || (std::next(d) == data.end() && d->empty());
  };
  if (holds(layout.home) || holds(layout.data_home) || holds(layout.root)) {
    return "it holds more than the launcher's data";
  }
  return std::nullopt;
}

void remove_icons(Disk& disk, const Layout& layout) {
  auto sizes = disk.list_dir(layout.icon_theme);
  if (!sizes) return;
  for (const std::string& size : *sizes) {
    const fs::path apps = layout.icon_theme / size / "apps";
    (void)disk.remove_all(apps / layout.icon_file_name());
  }
}

void remove_data_folder(const SetupContext& context) {
  const Layout& layout = context.layout;
  if (!context.disk.exists(layout.launcher_data)) {
    context.log.say("There is no data folder at " + layout.launcher_data.string() + ".");
    return;
  }
  if (auto reason = why_data_folder_stays(layout)) {
    context.log.say("The data folder " + layout.launcher_data.string() + " was kept: " + *reason + ".");
    return;
  }
  if (auto removed = context.disk.remove_all(layout.launcher_data); !removed) {
    context.log.say("Could not remove the data folder " + layout.launcher_data.string() + ": " + removed.error().text());
    return;
  }
  context.log.say("Removed the data folder " + layout.launcher_data.string() + " (installed games, accounts, logs).");
}

// The web view's storage and cache are the launcher's data too, though WebKit places them itself.
void remove_web_view_folders(const SetupContext& context) {
  for (const fs::path& folder : {context.layout.web_view_data, context.layout.web_view_cache}) {
    if (!context.disk.exists(folder)) continue;
    if (auto removed = context.disk.remove_all(folder); !removed) {
      context.log.say("Could not remove " + folder.string() + ": " + removed.error().text());
    } else {
      context.log.say("Removed " + folder.string() + " (what the launcher's window stored).");
    }
  }
}

}  // namespace

int run_uninstall(const SetupContext& context, bool remove_data) {
  Disk& disk = context.disk;
  const Layout& layout = context.layout;
  const bool installed = disk.exists(layout.root);

  std::optional<core::platform::File> lock;
  if (installed) {
    auto locked = lock_installation(disk, layout);
    if (!locked) {
      context.log.say("Uninstall failed: " + locked.error().message);
      return kExitFailed;
    }
    lock = std::move(*locked);
  }

  (void)disk.remove_all(layout.desktop_file);
  remove_icons(disk, layout);
  if (bin_link_is_ours(disk, layout)) {
    (void)disk.remove_all(layout.bin_link);
  } else if (disk.exists(layout.bin_link)) {
    context.log.say(layout.bin_link.string() + " is not the installer's: it was left alone.");
  }
  remove_leftovers(disk, layout);
  bool failed = false;
  if (installed) {
    if (auto removed = disk.remove_all(layout.root); !removed) {
      context.log.say("Could not remove " + layout.root.string() + ": " + removed.error().text());
      failed = true;
    }
  }
  refresh_desktop_caches(context);

  if (!installed) {
    context.log.say("The Tamberol launcher was not installed for you (nothing at " + layout.root.string() + ").");
  } else if (!failed) {
    context.log.say("Removed the Tamberol launcher (" + layout.root.string() + "), its command, menu entry and icons.");
  }
  if (remove_data) {
    remove_data_folder(context);
    remove_web_view_folders(context);
  } else {
    context.log.say("Your data folder " + layout.launcher_data.string() +
                    " (installed games, accounts, logs) was kept. To remove it too, run the installer with "
                    "--uninstall --remove-data.");
  }
  return failed ? kExitFailed : 0;
}

}  // namespace tamberol::setup
