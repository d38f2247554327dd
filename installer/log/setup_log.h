#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/file.h"

namespace tamberol::setup {

// What the installer tells: to the person at the terminal (when there is one to tell) and, with a time
// stamp, to its own log file. Lines from before the file is attached are kept and written first.
class SetupLog {
 public:
  explicit SetupLog(bool to_terminal) : to_terminal_(to_terminal) {}

  // Appends to the file from now on (a file grown past a limit is first moved to NAME.1). Anything but a
  // regular file there (a link, a FIFO) is refused. When it cannot be opened, that is said, and the lines
  // still reach the terminal.
  core::platform::OsResult<void> attach_file(const std::filesystem::path& path);

  // For the person and the log.
  void say(std::string_view text);
  // For the log alone.
  void note(std::string_view text);

 private:
  void write_line(std::string_view text);

  bool to_terminal_;
  core::platform::File file_;
  std::vector<std::string> pending_;
};

}  // namespace tamberol::setup
