#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/platform/process.h"

// Programs the installer starts and watches for a while without waiting for their end.
namespace tamberol::setup {

using core::platform::ChildExit;
using core::platform::OsResult;

// A program started in a session of its own, its standard streams on /dev/null, that may outlive the
// installer; descriptor_3, when given, is the one further descriptor it gets.
class StartedProgram {
 public:
  static OsResult<StartedProgram> start(const std::filesystem::path& program, const std::vector<std::string>& args,
                                        const std::filesystem::path& working_dir,
                                        const core::platform::Environment& environment,
                                        const core::platform::File* descriptor_3 = nullptr);

  uint32_t pid() const { return child_.pid(); }
  // How it ended when it ends within the bound; none while it still runs (it is then left running).
  OsResult<std::optional<ChildExit>> exit_within(std::chrono::milliseconds bound);
  // Ends it and what it started in its session: asked first, killed when it is still there after `grace`.
  // How it ended, when it could be seen.
  OsResult<ChildExit> end_session(std::chrono::milliseconds grace);

 private:
  explicit StartedProgram(core::platform::ChildProcess child) : child_(child) {}
  core::platform::ChildProcess child_;
};

// "exit code 1", "signal 9".
std::string describe_exit(const ChildExit& exit);

}  // namespace tamberol::setup
