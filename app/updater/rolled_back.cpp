#include "app/updater/rolled_back.h"

#include <algorithm>
#include <span>
#include <system_error>

#include "app/config/application.h"
#include "app/config/update_handover.h"
#include "core/log/log.h"
#include "core/platform/file.h"
#include "core/platform/os_error.h"
#include "core/platform/paths.h"

namespace tamberol::launcher {
namespace {

namespace fs = std::filesystem;
namespace platform = core::platform;

std::shared_ptr<spdlog::logger> logger() { return core::log::get("tamberol_launcher::updater"); }

// As the installer opens its lock and log: a regular file of the folder, or nothing.
platform::OsResult<std::string> read_bounded(const fs::path& path) {
  return platform::read_small_regular_file(path, config::kRecordByteLimit);
}

// The record's lines; none when it is missing or cannot be read (which is logged).
std::optional<std::vector<std::string>> record_at(const fs::path& path) {
  auto text = read_bounded(path);
  if (!text) {
    if (text.error().kind != platform::OsErrorKind::not_found) {
      logger()->warn("could not read {} ({}): taken as no record", path.string(), text.error().text());
    }
    return std::nullopt;
  }
  return config::record_lines(*text);
}

fs::path resolved(const fs::path& path) {
  std::error_code ec;
  fs::path out = fs::weakly_canonical(path, ec);
  return ec ? path.lexically_normal() : out;
}

}  // namespace

std::optional<fs::path> installation_dir() {
  auto data_home = platform::user_data_home();
  if (!data_home) return std::nullopt;
  return *data_home / config::kPackageName;
}

bool installed_from(const fs::path& installation, const fs::path& program) {
  const fs::path inside = resolved(program).lexically_relative(resolved(installation / config::kVersionsFolder));
  // versions/{version}/... : a version folder and something in it.
  auto part = inside.begin();
  if (inside.empty() || *part == "." || *part == "..") return false;
  return ++part != inside.end();
}

std::vector<core::SemVer> refused_versions(const fs::path& installation) {
  const auto lines = record_at(installation / config::kRefusedVersionsFile);
  if (!lines) return {};
  std::vector<core::SemVer> refused;
  for (const std::string& line : *lines) {
    if (auto version = core::parse_semver(line)) refused.push_back(std::move(*version));
  }
  return refused;
}

std::optional<std::string> take_failed_update_notice(const fs::path& installation) {
  const fs::path notice = installation / config::kFailedUpdateNoticeFile;
  if (!platform::exists_no_follow(notice)) return std::nullopt;
  // Taken whatever it holds: an unreadable notice would be met again at every start.
  const auto lines = record_at(notice);
  if (auto removed = platform::remove_file(notice); !removed) {
    logger()->warn("could not remove {}: {}", notice.string(), removed.error().text());
    return std::nullopt;
  }
  if (!lines || lines->empty() || !core::parse_semver(lines->front())) return std::nullopt;
  return lines->front();
}

}  // namespace tamberol::launcher
