/*
 * Lays out the data folder's paths under one root and creates them on disk. from_root only joins
 * paths and touches nothing. create_data_dirs makes the root first, so that a new one gets its
 * private permissions, then the other folders, stopping at the first failure.
 */
#include "core/fsutil/data_dirs.h"

#include "core/platform/paths.h"

namespace tamberol::core {

std::optional<std::filesystem::path> default_data_root() {
  auto home = platform::user_data_home();
  if (!home) return std::nullopt;
  return *home / "Tamberol";
}

DataDirs DataDirs::from_root(const std::filesystem::path& root) {
  DataDirs d;
  d.root = root;
  d.builds = root / "builds";
  d.staging = root / "staging";
  d.data = root / "data";
  d.logs = root / "logs";
  d.instance_logs = d.logs / "instances";
  d.cache = root / "cache";
  d.secrets = root / "secrets";
  return d;
}

Status ensure_dir(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) return fail(io_error(platform::OsError::from_error_code(ec), path.string()));
  return {};
}

Status create_data_root(const std::filesystem::path& root) {
  std::error_code ec;
  // A root that already exists keeps the permissions it has.
  if (std::filesystem::exists(root, ec)) return {};
  if (root.has_parent_path()) TRY_VOID(ensure_dir(root.parent_path()));
  std::filesystem::create_directory(root, ec);
  if (!ec) {
    // Applied to the root alone; missing parents made above keep their default permissions.
    std::filesystem::permissions(root, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace, ec);
  }
  if (ec) return fail(io_error(platform::OsError::from_error_code(ec), root.string()));
  return {};
}

Status create_data_dirs(const DataDirs& dirs) {
  TRY_VOID(create_data_root(dirs.root));
  // Creating instance_logs also makes logs, its parent. The secrets folder is not created here.
  for (const auto* dir : {&dirs.root, &dirs.builds, &dirs.staging, &dirs.data, &dirs.instance_logs, &dirs.cache}) {
    TRY_VOID(ensure_dir(*dir));
  }
  return {};
}

}  // namespace tamberol::core
