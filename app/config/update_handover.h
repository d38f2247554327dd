#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// How the launcher's self-updater and the installer it starts speak to each other. Both programs include
// this header and nothing else of the other side: the installer links no launcher code, so everything here
// is a constant or inline.
namespace tamberol::launcher::config {

// The installer's file name when the updater writes it out to start it.
inline constexpr std::string_view kInstallerProgramName = "tamberol-setup";

// The installer's command line for an update: the passive flag, then the version the launcher verified,
// which the installer's own package must carry ("--passive --expect-version 0.3.0").
inline constexpr std::string_view kPassiveFlag = "--passive";
inline constexpr std::string_view kExpectedVersionFlag = "--expect-version";

// Names the launcher the installer waits for: its parent would not do, the launcher ends right after the
// start, maybe before the installer looks, and then the parent is init or a subreaper.
inline constexpr const char* kLauncherPidVariable = "TAMBEROL_LAUNCHER_PID";

// The descriptor (a connected socket) on which a launcher the installer started says that it came up,
// once its window is shown. The launcher takes it out of its environment at start, so the games it runs
// neither see the variable nor inherit the descriptor.
inline constexpr const char* kReadyFdVariable = "TAMBEROL_READY_FD";
inline constexpr std::string_view kReadyWord = "ready\n";
// Said instead by a launcher that found another launcher of this session running and handed over to it:
// the running one has answered that it shows its window, and this one ends (with 0) without a window.
inline constexpr std::string_view kHandedOverWord = "handed-over\n";

// The variables above are between one launcher and one installer: neither side passes them on to the
// programs it starts (a launcher hands its environment to the games).
inline constexpr std::array<std::string_view, 2> kHandoverVariables = {kLauncherPidVariable, kReadyFdVariable};
inline bool is_handover_variable(std::string_view name) {
  return std::ranges::find(kHandoverVariables, name) != kHandoverVariables.end();
}

// In the installation folder: one folder per installed version, named by it, holding that launcher.
inline constexpr std::string_view kVersionsFolder = "versions";

// Beside the installation (data home / the package's folder): the versions that were rolled back, one a
// line, which neither the updater nor the passive installer takes again...
inline constexpr std::string_view kRefusedVersionsFile = "refused-versions";
// ...and the version whose update just failed, for the restored launcher to tell once and remove.
inline constexpr std::string_view kFailedUpdateNoticeFile = "update-failed";

// Either record is a few short lines; a longer file is not one of them and is read as no record.
inline constexpr size_t kRecordByteLimit = 64 * 1024;

// The lines of either record; empty lines are skipped, so a record cut short or written by hand still reads.
inline std::vector<std::string> record_lines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const size_t end = std::min(text.find('\n'), text.size());
    if (end > 0) lines.emplace_back(text.substr(0, end));
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return lines;
}

}  // namespace tamberol::launcher::config
