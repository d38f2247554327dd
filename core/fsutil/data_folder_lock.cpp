#include "core/fsutil/data_folder_lock.h"

#include <thread>

#include <fmt/format.h>

#include "core/fsutil/data_dirs.h"
#include "core/fsutil/data_folder_entries.h"
#include "core/fsutil/files.h"
#include "core/platform/in_place_lock.h"
#include "core/platform/random.h"

namespace tamberol::core {
namespace {

Error data_folder_busy_error(const std::filesystem::path& lock) {
  return Error{ErrorKind::busy, "data_folder_busy",
               "The Tamberol data folder is being removed: start the launcher again once the uninstall has finished.",
               lock.string(), true};
}

// The launcher's entries that a folder holds before any launcher used it: the player's own, which the
// uninstall must leave. None in the folder of a launcher from before the mark (its state.json as the
// launcher writes it), whose entries are all its own.
std::vector<std::string> entries_of_someone_else(const std::filesystem::path& root) {
  const auto state = platform::read_small_regular_file(root / record_file_name(LauncherRecord::state), kLargestDataRecord);
  if (state && is_launchers_record(LauncherRecord::state, *state)) return {};
  std::vector<std::string> found;
  for (std::string_view name : kLauncherDataEntries) {
    if (platform::exists_no_follow(root / name)) found.emplace_back(name);
  }
  return found;
}

// Writes the mark, with what the folder held before, the first time a launcher uses the folder: complete,
// or not at all (it appears under its name by a rename that replaces nothing, so two launchers starting at
// once write it once). A folder that cannot take it now (a full disk) gets the lock's own empty file.
void mark_new_data_folder(const std::filesystem::path& root, const std::filesystem::path& mark) {
  if (platform::exists_no_follow(mark)) return;
  const auto random = platform::os_random_16();
  const auto partial = root / fmt::format(".{}.{:02x}{:02x}{:02x}{:02x}.new", kInUseLockName, random[0], random[1],
                                          random[2], random[3]);
  const std::string text = data_folder_mark_text(entries_of_someone_else(root));
  auto file = platform::File::open(
      partial, platform::OpenOptions{.write = true, .create = true, .exclusive = true, .no_follow = true, .mode = 0600});
  if (!file) return;
  const bool written = write_all_at(*file, std::span(text.data(), text.size()), 0) && file->sync() && file->close();
  if (written && platform::rename_noreplace(partial, mark)) {
    (void)platform::sync_dir(root);
    return;
  }
  (void)platform::remove_file(partial);
}

Error unusable_mark_error(const std::filesystem::path& lock) {
  return Error{ErrorKind::io, "data_folder_mark_unusable",
               "The Tamberol data folder's mark is not a plain file, so the launcher runs without its lock.",
               lock.string() + " is a link, a FIFO, a device or a folder", false};
}

// Open for as long as the launcher runs: the uninstall looks for it among the descriptors of every process.
platform::OsResult<platform::File> open_folder(const std::filesystem::path& root) {
  return platform::File::open(root, platform::OpenOptions{.read = true, .directory = true});
}

}  // namespace

Result<DataFolderLock> hold_data_folder(const std::filesystem::path& root, std::chrono::milliseconds limit) {
  const auto path = DataDirs::from_root(root).in_use_lock_file();
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    TRY_VOID(create_data_root(root));
    // Before the mark is looked at: an uninstall that finds the mark usable, locks it and then looks for
    // open folders cannot miss a launcher that found it unusable a moment before.
    auto folder = open_folder(root);
    if (!folder) {
      // Removed by the uninstall right after its making: made again.
      if (folder.error().kind == platform::OsErrorKind::not_found && std::chrono::steady_clock::now() < deadline) continue;
      return fail(io_error(folder.error(), root.string()));
    }
    mark_new_data_folder(root, path);
    auto locked = platform::try_lock_in_place(path, platform::LockMode::shared);
    const bool expired = std::chrono::steady_clock::now() >= deadline;
    if (!locked) {
      // The uninstall removed the folder between its making and the lock: make it again.
      if (locked.error().kind == platform::OsErrorKind::not_found && !expired) continue;
      if (locked.error().kind == platform::OsErrorKind::invalid_input) {
        return DataFolderLock(std::move(*folder), std::nullopt, unusable_mark_error(path));
      }
      return fail(io_error(locked.error(), path.string()));
    }
    if (*locked) return DataFolderLock(std::move(*folder), std::move(**locked), std::nullopt);
    if (expired) return fail(data_folder_busy_error(path));
    // An uninstall holds it for seconds: a short poll costs little and the wait never outlasts its bound.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace tamberol::core
