#include <algorithm>
#include <span>

#include "core/platform/in_place_lock.h"
#include "installer/install/desktop_integration.h"
#include "installer/install/install.h"
#include "installer/log/shell_word.h"
#include "installer/modes/modes.h"
#include "installer/platform/launcher_secrets.h"
#include "installer/platform/running_programs.h"
#include "installer/uninstall/launcher_data.h"

namespace tamberol::setup {
namespace {

namespace fs = std::filesystem;

constexpr std::chrono::seconds kSecretServiceTimeLimit{15};

// "a, b and c"; at most `shown` names, then how many more.
std::string names_text(const std::vector<std::string>& names, size_t shown = 5) {
  std::string text;
  const size_t listed = std::min(names.size(), shown);
  for (size_t i = 0; i < listed; ++i) {
    if (i > 0) text += i + 1 == listed && listed == names.size() ? " and " : ", ";
    text += names[i];
  }
  if (listed < names.size()) text += " and " + std::to_string(names.size() - listed) + " more";
  return text;
}

// "{program} (pid {pid})" for each.
std::vector<std::string> program_names(const std::vector<RunningProgram>& programs) {
  std::vector<std::string> names;
  for (const RunningProgram& program : programs) {
    names.push_back(program.program.string() + " (pid " + std::to_string(program.pid) + ")");
  }
  return names;
}

// What --remove-data does with the data folder: remove the launcher's entries of it, held against every
// launcher until the end, or leave it for the reason said.
struct DataFolderPlan {
  std::optional<core::platform::File> held;
  FoundBefore found_before;
  std::string kept_because;
};

// What an unusable mark is, for the player.
std::string mark_kind(Disk& disk, const fs::path& mark) {
  if (disk.read_symlink(mark)) return "a link";
  if (disk.is_dir(mark)) return "a folder";
  return "a FIFO or a device";
}

// The mark cannot be locked, so no launcher can be kept off the folder. The command puts it aside (it holds
// nothing of the launcher's: a launcher writes only into a plain mark) and leaves a plain one without a
// record, so that the uninstall run next still cannot take any entry for the launcher's that was the
// player's.
std::string unusable_mark_refusal(Disk& disk, const fs::path& mark) {
  fs::path aside = mark;
  aside += ".set-aside";
  return mark.string() + " is " + mark_kind(disk, mark) + ", not a plain file, so no launcher can be kept off the data " +
         "folder while it is removed. Nothing was removed. Put it aside with this command, then run the uninstall " +
         "again:\n  mv -T -- " + shell_word(mark) + " " + shell_word(aside) + " && touch -- " + shell_word(mark);
}

// Decided before anything is removed. The folder's in-use lock, taken exclusively, keeps out every launcher
// (and so every game start through one) from here to the end; a game that outlived its launcher is found
// by what runs from the folder. Failure: why nothing may be removed, naming what runs.
Result<DataFolderPlan> plan_data_folder_removal(const SetupContext& context) {
  Disk& disk = context.disk;
  const fs::path& folder = context.layout.launcher_data;
  DataFolderPlan plan;
  if (!disk.exists(folder)) {
    plan.kept_because = "There is no data folder at " + folder.string() + ".";
    return plan;
  }
  auto reason = why_data_folder_stays(context.layout);
  if (!reason) reason = why_not_the_launchers(disk, folder);
  if (reason) {
    plan.kept_because = "The data folder " + folder.string() + " was kept: " + *reason + ".";
    return plan;
  }

  const fs::path lock_path = folder / kInUseLock;
  const bool marked = disk.exists(lock_path);
  auto lock = core::platform::try_lock_in_place(lock_path, core::platform::LockMode::exclusive);
  if (!lock && lock.error().kind == core::platform::OsErrorKind::invalid_input) {
    return fail(unusable_mark_refusal(disk, lock_path));
  }
  if (!lock) {
    auto failure = os_failure("lock", lock_path, lock.error());
    failure.error().message += ". Nothing was removed.";
    return failure;
  }
  if (!*lock) {
    const auto launchers = program_names(programs_holding(lock_path));
    return fail("Close the Tamberol launcher that uses the data folder " + folder.string() + " first" +
                (launchers.empty() ? "" : ": " + names_text(launchers)) + ". Nothing was removed.");
  }
  // A refusal leaves the folder as it was. A launcher that opened the file meanwhile takes the one it then
  // finds at the path.
  const auto refuse = [&](std::string why) -> Result<DataFolderPlan> {
    if (!marked) (void)disk.remove_all(lock_path);
    return fail(std::move(why) + " Nothing was removed.");
  };
  std::vector<fs::path> folders;
  for (std::string_view name : kLauncherDataFolders) folders.push_back(folder / name);
  if (const auto running = program_names(programs_inside(folders)); !running.empty()) {
    return refuse("Close what runs from the data folder " + folder.string() + " first: " + names_text(running) + ".");
  }
  // A launcher that found the mark unusable runs without its lock, but holds the folder open from before it
  // looked at the mark: with the lock held here, none can be missed, and none can start.
  std::vector<fs::path> entries;
  for (std::string_view name : kLauncherDataEntries) entries.push_back(folder / name);
  if (const auto using_it = program_names(programs_with_open(folder, entries)); !using_it.empty()) {
    return refuse("Close the Tamberol launcher that uses the data folder " + folder.string() +
                  " first (or what else has its files open): " + names_text(using_it) + ".");
  }
  plan.found_before = found_before_launcher(disk, folder, marked);
  plan.held = std::move(**lock);
  return plan;
}

// "Could not remove {path}: {reason}" as each is met; all of them again in the last line.
class Leftovers {
 public:
  explicit Leftovers(const SetupContext& context) : context_(context) {}

  void add(NotRemoved left) {
    context_.log.say("Could not remove " + left.path.string() + ": " + left.error.text());
    left_.push_back(std::move(left));
  }
  void add(std::span<const NotRemoved> left) {
    for (const NotRemoved& one : left) add(one);
  }
  bool empty() const { return left_.empty(); }

  // The last line: what is left, what keeps it, and that running the same uninstall again finishes it.
  std::string summary(bool remove_data) const {
    std::vector<std::string> paths;
    for (const NotRemoved& left : left_) paths.push_back(left.path.string());
    return "The uninstall is not complete: " + names_text(paths) + (paths.size() == 1 ? " is" : " are") +
           " still there. " + what_to_do() + ", then run the installer again with --uninstall" +
           (remove_data ? " --remove-data" : "") + " to finish; what was removed stays removed.";
  }

 private:
  std::string what_to_do() const {
    using core::platform::OsErrorKind;
    const auto all = [&](OsErrorKind kind) {
      return std::ranges::all_of(left_, [&](const NotRemoved& left) { return left.error.kind == kind; });
    };
    if (all(OsErrorKind::permission_denied)) {
      return "The system does not let them be removed: make them and their folders yours and writable, and "
             "take away a mark that keeps them as they are (lsattr shows it, chattr -i removes it)";
    }
    if (all(OsErrorKind::read_only_filesystem)) return "Their disk is read-only: mount it so that it can be written";
    if (all(OsErrorKind::file_busy)) return "They are in use: close what uses them";
    return "Mend what the lines above name";
  }

  const SetupContext& context_;
  std::vector<NotRemoved> left_;
};

DataFolderRemoval remove_data_entries(const SetupContext& context, const FoundBefore& found_before, Leftovers& left) {
  DataFolderRemoval removal = remove_launcher_data(context.disk, context.layout.launcher_data, found_before);
  left.add(removal.failed);
  return removal;
}

// What was kept because nobody can tell whether it is the launcher's, and how to remove it if it is.
void say_unsure_entries(const SetupContext& context, const DataFolderRemoval& removal) {
  const fs::path& folder = context.layout.launcher_data;
  std::string command = "rm -r --";
  for (const std::string& name : removal.unsure) command += " " + shell_word(folder / name);
  context.log.say("The data folder's mark does not say which of " + names_text(removal.unsure, removal.unsure.size()) +
                  " were in " + folder.string() + " before the launcher first used it, so " +
                  (removal.unsure.size() == 1 ? "it was" : "they were") +
                  " kept: they may be yours. If they hold only what the launcher put there, remove them with:");
  context.log.say("  " + command);
}

void finish_data_folder(const SetupContext& context, DataFolderRemoval& removal, Leftovers& left) {
  const std::string folder = context.layout.launcher_data.string();
  const size_t failed_before = removal.failed.size();
  finish_data_folder_removal(context.disk, context.layout.launcher_data, removal);
  left.add(std::span(removal.failed).subspan(failed_before));
  if (removal.folder_removed) {
    context.log.say("Removed the data folder " + folder + " (installed games, accounts, logs).");
    return;
  }
  if (!removal.unsure.empty()) {
    if (!removal.removed.empty()) {
      context.log.say("Removed from " + folder + " what is surely the launcher's: " + names_text(removal.removed) + ".");
    }
    say_unsure_entries(context, removal);
    if (!removal.kept.empty()) context.log.say("The folder also holds, as it was: " + names_text(removal.kept) + ".");
  } else if (!removal.kept.empty()) {
    context.log.say("Removed the launcher's data from " + folder + " (installed games, accounts, logs). The folder " +
                    "itself was kept with what else it holds: " + names_text(removal.kept) + ".");
  } else if (removal.failed.empty()) {
    context.log.say("Removed the launcher's data from " + folder + " (installed games, accounts, logs).");
  }
}

// The sign-ins the launcher kept in the desktop's keyring; those it had to keep in files went with the
// data folder's own entries.
void remove_sign_ins(const SetupContext& context) {
  auto removed = remove_launcher_secrets(kSecretServiceTimeLimit);
  if (!removed) {
    context.log.say("Could not reach the keyring to remove the launcher's sign-ins (" + removed.error().message +
                    "): they may still be in it.");
  } else if (*removed == SecretsRemoved::some) {
    context.log.say("Removed the launcher's sign-ins from the keyring.");
  } else {
    context.log.note(*removed == SecretsRemoved::none ? "the keyring holds no sign-in of the launcher"
                                                      : "libsecret is not installed: the launcher kept no sign-in in a keyring");
  }
}

// What the launcher's window and web view stored in the desktop's own per-user folders, under its
// application id.
void remove_window_data(const SetupContext& context, Leftovers& left) {
  Disk& disk = context.disk;
  const Layout& layout = context.layout;
  if (disk.exists(layout.window_state)) {
    if (auto removed = disk.remove_all(layout.window_state); !removed) {
      left.add({layout.window_state, removed.error()});
    } else {
      context.log.say("Removed " + layout.window_state.string() + " (the window's size and position).");
      (void)disk.remove_empty_dir(layout.window_state.parent_path());
    }
  }
  for (const fs::path& folder : {layout.web_view_data, layout.web_view_cache}) {
    if (!disk.exists(folder)) continue;
    if (auto removed = disk.remove_all(folder); !removed) {
      left.add({folder, removed.error()});
    } else {
      context.log.say("Removed " + folder.string() + " (what the launcher's window stored).");
    }
  }
}

// What of the launcher the desktop has, as the end of "Removed the Tamberol launcher (...)": only what is
// there, so that an install made without its command is not said to have lost one.
std::string desktop_parts_text(const SetupContext& context) {
  Disk& disk = context.disk;
  const Layout& layout = context.layout;
  std::vector<std::string> parts;
  if (bin_link_is_ours(disk, layout)) parts.emplace_back("command");
  if (disk.exists(layout.desktop_file)) parts.emplace_back("menu entry");
  bool icons = false;
  if (auto sizes = disk.list_dir(layout.icon_theme)) {
    for (const std::string& size : *sizes) icons = icons || disk.exists(layout.icon_theme / size / "apps" / layout.icon_file_name());
  }
  if (icons) parts.emplace_back("icons");
  return parts.empty() ? "" : ", its " + names_text(parts);
}

// Everything in the installation folder goes before its lock file: an installer that starts meanwhile
// finds the lock held, and one that starts after the lock file is gone finds nothing left to be removed
// under it (only the then empty folder itself is removed, and only if it still is empty).
void remove_installation_folder(const SetupContext& context, const std::string& desktop_parts, Leftovers& left) {
  Disk& disk = context.disk;
  const Layout& layout = context.layout;
  if (auto target = disk.read_symlink(layout.root)) {
    // A link to the installation is the player's own arrangement: what it leads to is left alone.
    if (auto removed = disk.remove_all(layout.root); !removed) {
      left.add({layout.root, removed.error()});
      return;
    }
    context.log.say("Removed the link " + layout.root.string() + " to " + target->string() +
                    ", the launcher's installation folder; " + target->string() + " itself was left as it is.");
    return;
  }
  auto names = disk.list_dir(layout.root);
  if (!names) {
    left.add({layout.root, names.error()});
    return;
  }
  bool removed_all = true;
  for (const std::string& name : *names) {
    if (name == layout.lock_file().filename()) continue;
    if (auto removed = disk.remove_all(layout.root / name); !removed) {
      left.add({layout.root / name, removed.error()});
      removed_all = false;
    }
  }
  if (!removed_all) return;
  (void)disk.remove_all(layout.lock_file());
  (void)disk.remove_empty_dir(layout.root);
  context.log.say("Removed the Tamberol launcher (" + layout.root.string() + ")" + desktop_parts + ".");
}

}  // namespace

int run_uninstall(const SetupContext& context, bool remove_data) {
  Disk& disk = context.disk;
  const Layout& layout = context.layout;
  const bool installed = disk.exists(layout.root);

  // Its files would go from under it while it keeps running.
  if (installed && !processes_running_from(layout.root).empty()) {
    context.log.say("Close the Tamberol launcher first.");
    return kExitFailed;
  }

  std::optional<core::platform::File> lock;
  if (installed) {
    auto locked = lock_installation(disk, layout);
    if (!locked) {
      context.log.say("Uninstall failed: " + locked.error().message);
      return kExitFailed;
    }
    lock = std::move(*locked);
  }

  DataFolderPlan data;
  if (remove_data) {
    auto planned = plan_data_folder_removal(context);
    if (!planned) {
      context.log.say(planned.error().message);
      return kExitFailed;
    }
    data = std::move(*planned);
  }

  Leftovers left(context);
  const bool foreign_command = disk.exists(layout.bin_link) && !bin_link_is_ours(disk, layout);
  const std::string desktop_parts = desktop_parts_text(context);
  left.add(take_back_desktop_integration(disk, layout));
  if (foreign_command) context.log.say(layout.bin_link.string() + " is not the installer's: it was left alone.");
  remove_leftovers(disk, layout);
  if (installed) remove_installation_folder(context, desktop_parts, left);
  refresh_desktop_caches(context);

  if (!installed) {
    context.log.say("The Tamberol launcher was not installed for you (nothing at " + layout.root.string() + ").");
  }
  if (remove_data) {
    std::optional<DataFolderRemoval> removal;
    if (data.held) {
      removal = remove_data_entries(context, data.found_before, left);
    } else {
      context.log.say(data.kept_because);
    }
    remove_sign_ins(context);
    remove_window_data(context, left);
    // Last, so that no launcher starts on the folder while anything of the launcher's is still being removed.
    if (removal) finish_data_folder(context, *removal, left);
  } else if (disk.exists(layout.launcher_data)) {
    context.log.say("Your data folder " + layout.launcher_data.string() +
                    " (installed games, accounts, logs) was kept. To remove it too, run the installer with "
                    "--uninstall --remove-data.");
  }
  if (left.empty()) return 0;
  context.log.say(left.summary(remove_data));
  return kExitFailed;
}

}  // namespace tamberol::setup
