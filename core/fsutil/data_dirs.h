#pragma once

#include <filesystem>
#include <optional>

#include "core/errors/error.h"
#include "core/fsutil/data_folder_entries.h"

namespace tamberol::core {

// The per-user default data folder: the user's data home joined with "Tamberol".
std::optional<std::filesystem::path> default_data_root();

// The folders of the data folder, built once from the root and copied to whoever needs them.
struct DataDirs {
  std::filesystem::path root;
  std::filesystem::path builds;
  std::filesystem::path staging;
  std::filesystem::path data;
  std::filesystem::path logs;
  std::filesystem::path instance_logs;
  std::filesystem::path cache;
  std::filesystem::path secrets;

  static DataDirs from_root(const std::filesystem::path& root);

  std::filesystem::path state_file() const { return root / "state.json"; }
  std::filesystem::path accounts_file() const { return root / "accounts.json"; }
  std::filesystem::path instances_file() const { return root / "instances.json"; }
  std::filesystem::path lock_file() const { return root / ".lock"; }
  // Held shared by every launcher for as long as it runs on the folder, and exclusively by an uninstall that
  // removes it; the file also marks the folder as one a launcher has run on.
  std::filesystem::path in_use_lock_file() const { return root / kInUseLockName; }
};

// Creates, in order, root, builds, staging, data, instance_logs (and logs) and cache; the first failure is
// io_error for that folder. A root that did not exist is created private to the user.
Status create_data_dirs(const DataDirs& dirs);

// Creates the data root with its missing parents when it does not exist, the root itself private to the
// user: whatever makes the first folder under it (the log file does, before set-up) goes through here.
Status create_data_root(const std::filesystem::path& root);

// Creates the folder with its missing parents.
Status ensure_dir(const std::filesystem::path& path);

}  // namespace tamberol::core
