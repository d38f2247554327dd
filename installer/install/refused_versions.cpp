/*
 * Keeps two small text files in the installation's root: a record with one refused version per
 * line, and a notice holding a single version. The record is read whole, extended in memory and
 * written back through replace_file(), so an addition never leaves a half-written list. File
 * names, size limit and line parsing come from the launcher's config namespace.
 */
#include "installer/install/refused_versions.h"

#include <algorithm>

#include "app/config/update_handover.h"

namespace tamberol::setup {
namespace {

namespace fs = std::filesystem;
namespace config = launcher::config;

fs::path record_of(const Layout& layout) { return layout.root / config::kRefusedVersionsFile; }
fs::path notice_of(const Layout& layout) { return layout.root / config::kFailedUpdateNoticeFile; }

}  // namespace

std::vector<std::string> refused_versions(Disk& disk, const Layout& layout, SetupLog& log) {
  const fs::path record = record_of(layout);
  auto text = disk.read_small_file(record, config::kRecordByteLimit);
  if (!text) {
    // A missing record is the normal state before any refusal, so it is not logged.
    if (text.error().kind != core::platform::OsErrorKind::not_found) {
      log.note("could not read " + record.string() + " (" + text.error().text() + "): taken as no refused version");
    }
    return {};
  }
  return config::record_lines(*text);
}

bool is_refused(Disk& disk, const Layout& layout, SetupLog& log, std::string_view version) {
  const std::vector<std::string> refused = refused_versions(disk, layout, log);
  return std::ranges::find(refused, version) != refused.end();
}

Status refuse_version(Disk& disk, const Layout& layout, SetupLog& log, std::string_view version) {
  std::vector<std::string> refused = refused_versions(disk, layout, log);
  // A version already recorded keeps its place and nothing is written.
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
  if (auto written = replace_file(disk, notice_of(layout), std::string(version) + "\n", 0644); !written) {
    return os_failure("write", notice_of(layout), written.error());
  }
  return {};
}

Status clear_failed_update_notice(Disk& disk, const Layout& layout) {
  if (!disk.exists(notice_of(layout))) return {};
  if (auto removed = disk.remove_all(notice_of(layout)); !removed) {
    return os_failure("remove", notice_of(layout), removed.error());
  }
  return {};
}

}  // namespace tamberol::setup
