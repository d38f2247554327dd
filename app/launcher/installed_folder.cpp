#include "app/launcher/installed_folder.h"

#include "core/platform/process.h"

namespace tamberol::launcher {

std::optional<std::filesystem::path> installed_folder(const core::DataDirs& dirs, const core::BuildRecord& record) {
  // A name that could leave builds/ is never joined to a path.
  if (!core::is_plain_dir_name(record.dir)) return std::nullopt;
  auto folder = dirs.builds / record.dir;
  if (!core::platform::path_info(folder).is_directory) return std::nullopt;
  return folder;
}

}  // namespace tamberol::launcher
