/*
 * Composes single Disk steps into folder creation, whole-file replacement and a check for links,
 * keeping no state of its own.
 */
#include "installer/install/disk.h"

namespace tamberol::setup {

namespace fs = std::filesystem;

OsResult<void> make_dirs(Disk& disk, const fs::path& path) {
  if (path.empty() || disk.is_dir(path)) return {};
  if (path.has_parent_path() && path.parent_path() != path) {
    if (auto parent = make_dirs(disk, path.parent_path()); !parent) return parent;
  }
  auto made = disk.make_dir(path);
  // Another process may make the folder between the check above and make_dir(); a folder there now
  // counts as success, a file of that name still fails.
  if (!made && made.error().kind == core::platform::OsErrorKind::already_exists && disk.is_dir(path)) return {};
  return made;
}

fs::path partial_name_of(const fs::path& path) {
  return path.parent_path() / ("." + path.filename().string() + ".partial");
}

OsResult<void> replace_file(Disk& disk, const fs::path& path, std::string_view bytes, unsigned mode) {
  const fs::path partial = partial_name_of(path);
  // create_file() refuses a name that is taken, so a partial file from an interrupted run goes
  // first.
  if (auto removed = disk.remove_all(partial); !removed) return removed;
  auto file = disk.create_file(partial, mode);
  if (!file) return std::unexpected(file.error());
  auto written = (*file)->write(std::span(bytes.data(), bytes.size()));
  if (written) written = (*file)->sync();
  if (written) written = (*file)->close();
  if (written) written = disk.rename_replace(partial, path);
  if (!written) {
    (void)disk.remove_all(partial);
    return written;
  }
  // Makes the rename itself durable; a failure here is returned although the new file is already
  // in place.
  return disk.sync_dir(path.parent_path());
}

bool reached_without_links(Disk& disk, const fs::path& base, const fs::path& path) {
  const fs::path relative = path.lexically_normal().lexically_relative(base.lexically_normal());
  // For base /a/b, the path /a/b/../c normalises to /a/c and gives ../c, which is refused, as is
  // the base itself.
  if (relative.empty() || relative == "." || *relative.begin() == "..") return false;
  fs::path at = base;
  for (const fs::path& part : relative) {
    at /= part;
    if (disk.read_symlink(at)) return false;
  }
  return true;
}

}  // namespace tamberol::setup
