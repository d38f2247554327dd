/*
 * Unpacks a package into a fresh folder in one pass over the archive. An entry's folders are made
 * before the entry itself, each file is flushed and closed after its last chunk, and the folders
 * are flushed at the end. The set of folders made so far ties this together: it prevents a second
 * make_dir() for the same folder and gives the order of the final flush. On failure the partly
 * filled folder is left for the caller to remove.
 */
#include "installer/install/stage.h"

#include <ranges>
#include <set>

#include "installer/layout/layout.h"
#include "installer/package/package_reader.h"

namespace tamberol::setup {
namespace {

namespace fs = std::filesystem;

// Makes the folders from `folder` down to `dir`, remembering each for the final flush.
Status make_folders(Disk& disk, const fs::path& folder, const fs::path& dir, std::set<fs::path>& made) {
  // The recursion ends at `folder` or at the nearest parent already made, so `dir` has to be
  // `folder` or lie below it.
  if (dir == folder || made.contains(dir)) return {};
  SETUP_TRY_VOID(make_folders(disk, folder, dir.parent_path(), made));
  if (auto r = disk.make_dir(dir); !r) return os_failure("create the folder", dir, r.error());
  made.insert(dir);
  return {};
}

Status write_entry(Disk& disk, PackageReader& reader, const fs::path& path, unsigned mode) {
  auto file = disk.create_file(path, mode);
  if (!file) return os_failure("create", path, file.error());
  for (;;) {
    auto chunk = reader.read_chunk();
    if (!chunk) return std::unexpected(chunk.error());
    if (chunk->empty()) break;
    if (auto w = (*file)->write(*chunk); !w) return os_failure("write", path, w.error());
  }
  if (auto s = (*file)->sync(); !s) return os_failure("write", path, s.error());
  if (auto c = (*file)->close(); !c) return os_failure("write", path, c.error());
  return {};
}

}  // namespace

Status stage_package(Disk& disk, std::span<const char> archive, const fs::path& folder) {
  auto reader = PackageReader::open(archive);
  if (!reader) return std::unexpected(reader.error());
  // make_dir() fails when something is there, so leftovers of an earlier run must be gone before
  // this call.
  if (auto r = disk.make_dir(folder); !r) return os_failure("create the folder", folder, r.error());

  std::set<fs::path> folders{folder};
  bool has_program = false;
  for (;;) {
    auto entry = reader->next();
    if (!entry) return std::unexpected(entry.error());
    if (!*entry) break;
    const fs::path path = folder / (*entry)->path;
    if ((*entry)->is_directory) {
      SETUP_TRY_VOID(make_folders(disk, folder, path, folders));
      continue;
    }
    SETUP_TRY_VOID(make_folders(disk, folder, path.parent_path(), folders));
    SETUP_TRY_VOID(write_entry(disk, *reader, path, (*entry)->mode));
    // The entry's whole path is compared, so a file of that name deeper in the package does not
    // count.
    has_program = has_program || (*entry)->path == kProgramName;
  }
  if (!has_program) return fail("The installer's package holds no launcher program: download the installer again");

  // Paths order a folder before everything in it, so backwards each folder's entries are on disk before the
  // folder that names it.
  for (const fs::path& dir : std::views::reverse(folders)) {
    if (auto s = disk.sync_dir(dir); !s) return os_failure("flush the folder", dir, s.error());
  }
  return {};
}

}  // namespace tamberol::setup
