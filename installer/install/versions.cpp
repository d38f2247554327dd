/*
 * Keeps installed versions as folders side by side and puts one in force through a symlink. An
 * installation calls place_version first and switch_current after it, because the link is written
 * without a check that its target exists. Both flush the changed folders before they report
 * success. Removal goes through is_version_folder and a look at running processes, whichever
 * caller asks. Nothing is remembered between calls: the state is what the disk holds.
 */
#include "installer/install/versions.h"

#include <algorithm>

#include "core/semver/semver.h"
#include "installer/platform/running_programs.h"

namespace tamberol::setup {
namespace {

namespace fs = std::filesystem;

// Relative to the folder that holds the link, as in versions/1.4.0; current_version accepts no
// other form.
fs::path link_target(std::string_view version) { return fs::path(kVersionsFolder) / version; }

}  // namespace

std::optional<std::string> current_version(Disk& disk, const Layout& layout) {
  auto target = disk.read_symlink(layout.current());
  // The target must be a single name directly below the versions folder: versions/1.4.0 passes,
  // while /opt/versions/1.4.0 and versions/a/b have another parent.
  if (!target || target->parent_path() != kVersionsFolder || target->filename().empty()) return std::nullopt;
  std::string version = target->filename().string();
  // "versions/.." has the right parent and leads to an existing folder, so the dot names are
  // turned away by name.
  if (version == "." || version == ".." || !disk.is_dir(layout.version_dir(version))) return std::nullopt;
  return version;
}

Status place_version(Disk& disk, const Layout& layout, std::string_view version) {
  const fs::path target = layout.version_dir(version);
  if (auto r = make_dirs(disk, layout.versions()); !r) return os_failure("create the folder", layout.versions(), r.error());
  // Refusing to replace tells a first placement from a repair: only already_exists goes on to the
  // exchange, any other error ends the call.
  auto placed = disk.rename_noreplace(layout.incoming(), target);
  if (!placed && placed.error().kind == core::platform::OsErrorKind::already_exists) {
    // The same version again (a repair): the new files take the name at once, the old ones leave after.
    if (auto swapped = disk.rename_exchange(layout.incoming(), target); !swapped) {
      return os_failure("replace", target, swapped.error());
    }
    (void)disk.remove_all(layout.incoming());  // what stays is removed by the next run
  } else if (!placed) {
    return os_failure("move the new version to", target, placed.error());
  }
  // The rename changed two folders: versions/ gained the name and the root lost "incoming". Each
  // needs its own flush to last through a power cut.
  if (auto s = disk.sync_dir(layout.versions()); !s) return os_failure("flush the folder", layout.versions(), s.error());
  if (auto s = disk.sync_dir(layout.root); !s) return os_failure("flush the folder", layout.root, s.error());
  return {};
}

Status switch_current(Disk& disk, const Layout& layout, std::string_view version) {
  const fs::path link = layout.current();
  const fs::path partial = partial_name_of(link);
  // Read before the rename overwrites it. It is empty on a first installation, and a failed flush
  // then removes the new link instead of restoring one.
  const std::optional<fs::path> before = disk.read_symlink(link);
  // An interrupted run may have left this name behind, and a symlink cannot be created over an
  // existing name.
  if (auto r = disk.remove_all(partial); !r) return os_failure("remove", partial, r.error());
  if (auto r = disk.make_symlink(link_target(version), partial); !r) return os_failure("create the link", partial, r.error());
  if (auto r = disk.rename_replace(partial, link); !r) {
    (void)disk.remove_all(partial);
    return os_failure("switch the link", link, r.error());
  }
  if (auto s = disk.sync_dir(layout.root); !s) {
    // Not known to be on disk: put the old link back, so that what is in force is what was there before.
    if (!before) {
      (void)disk.remove_all(link);
    } else if (disk.make_symlink(*before, partial) && disk.rename_replace(partial, link)) {
      (void)disk.sync_dir(layout.root);
    }
    // The caller gets the error of the first flush, whether or not the old link could be put back.
    return os_failure("flush the folder", layout.root, s.error());
  }
  return {};
}

bool is_version_folder(Disk& disk, const Layout& layout, std::string_view name) {
  if (!core::parse_semver(name)) return false;
  const fs::path folder = layout.version_dir(name);
  return reached_without_links(disk, layout.root, folder) && disk.is_dir(folder);
}

OsResult<FolderRemoval> remove_version_folder(Disk& disk, const Layout& layout, std::string_view name) {
  // Checked here because remove_other_versions passes on whatever names the folder lists.
  if (!is_version_folder(disk, layout, name)) return FolderRemoval::not_a_version_folder;
  if (!processes_running_from(layout.version_dir(name)).empty()) return FolderRemoval::in_use;
  if (auto r = disk.remove_all(layout.version_dir(name)); !r) return std::unexpected(r.error());
  return FolderRemoval::removed;
}

void remove_other_versions(Disk& disk, const Layout& layout, const std::vector<std::string>& keep,
                           const std::function<void(std::string_view)>& note) {
  // Each name would be refused later anyway; asking once for the whole folder gives one note
  // instead of one for every entry.
  if (!reached_without_links(disk, layout.root, layout.versions())) {
    note(layout.versions().string() + " is a link, not the installer's folder: no version was removed");
    return;
  }
  auto names = disk.list_dir(layout.versions());
  if (!names) return;
  for (const std::string& name : *names) {
    if (std::ranges::find(keep, name) != keep.end()) continue;
    auto removed = remove_version_folder(disk, layout, name);
    // A failed removal is only noted, and the loop goes on to the next name.
    if (!removed) {
      note("could not remove the old version " + name + ": " + removed.error().text());
    } else if (*removed == FolderRemoval::removed) {
      note("removed the old version " + name);
    } else if (*removed == FolderRemoval::in_use) {
      note("kept the old version " + name + ": a launcher runs from it");
    } else {
      note("left " + (layout.versions() / name).string() + " alone: it is not a version folder of the installer");
    }
  }
}

}  // namespace tamberol::setup
