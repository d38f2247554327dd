#include "installer/install/refused_versions.h"

#include <algorithm>

#include "app/config/update_handover.h"

namespace tamberol::setup {
namespace {

namespace fs = std::filesystem;
namespace config = launcher::config;

fs::path record_of(const Layout& layout) { return layout.root / config::kRefusedVersionsFile; }

}  // namespace

std::vector<std::string> refused_versions(Disk& disk, const Layout& layout) {
  auto text = disk.read_file(record_of(layout));
  if (!text) return {};
  return config::record_lines(*text);
}

bool is_refused(Disk& disk, const Layout& layout, std::string_view version) {
  const std::vector<std::string> refused = refused_versions(disk, layout);
  return std::ranges::find(refused, version) != refused.end();
}

Status refuse_version(Disk& disk, const Layout& layout, std::string_view version) {
  std::vector<std::string> refused = refused_versions(disk, layout);
  if (std::ranges::find(refused, version) != refused.end()) return {};
  std::string text;
  for (const std::string& line : refused) text += line + "\n";
  text += std::string(version) + "\n";
  if (auto written = replace_file(disk, record_of(layout), text, 0644); !written) {
    return os_failure("write", record_of(layout), written.error());
  }
  return {};
}

Status leave_failed_update_notice(Disk& disk, const Layout& layout, std::string_view version) {
  const fs::path notice = layout.root / config::kFailedUpdateNoticeFile;
  if (auto written = replace_file(disk, notice, std::string(version) + "\n", 0644); !written) {
    return os_failure("write", notice, written.error());
  }
  return {};
}

}  // namespace tamberol::setup
