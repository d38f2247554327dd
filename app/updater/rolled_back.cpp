#include "app/updater/rolled_back.h"

#include "app/config/application.h"
#include "app/config/update_handover.h"
#include "core/fsutil/files.h"
#include "core/log/log.h"
#include "core/platform/file.h"
#include "core/platform/os_error.h"
#include "core/platform/paths.h"

namespace tamberol::launcher {

namespace fs = std::filesystem;

std::optional<fs::path> installation_dir() {
  auto data_home = core::platform::user_data_home();
  if (!data_home) return std::nullopt;
  return *data_home / config::kPackageName;
}

std::vector<core::SemVer> refused_versions(const fs::path& installation) {
  auto text = core::read_file(installation / config::kRefusedVersionsFile);
  if (!text) return {};
  std::vector<core::SemVer> refused;
  for (const std::string& line : config::record_lines(*text)) {
    if (auto version = core::parse_semver(line)) refused.push_back(std::move(*version));
  }
  return refused;
}

std::optional<std::string> take_failed_update_notice(const fs::path& installation) {
  const fs::path notice = installation / config::kFailedUpdateNoticeFile;
  auto text = core::read_file(notice);
  if (!text) return std::nullopt;
  auto lines = config::record_lines(*text);
  if (auto removed = core::platform::remove_file(notice); !removed) {
    core::log::get("tamberol_launcher::updater")->warn("could not remove {}: {}", notice.string(), removed.error().text());
    return std::nullopt;
  }
  if (lines.empty() || !core::parse_semver(lines.front())) return std::nullopt;
  return lines.front();
}

}  // namespace tamberol::launcher
