#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/platform/process.h"

// Processes as the installer needs them beyond core/platform: its parent, a bounded wait for a process it
// did not start, and programs it starts and watches for a while without waiting for their end.
namespace tamberol::setup {

using core::platform::ChildExit;
using core::platform::OsResult;

uint32_t parent_process_id();

// True once the process has ended (or when there is no such process), false when it still runs after the
// bound.
OsResult<bool> wait_for_process_end(uint32_t pid, std::chrono::milliseconds bound);

// A program started in a session of its own, its standard streams on /dev/null, that may outlive the
// installer.
class StartedProgram {
 public:
  static OsResult<StartedProgram> start(const std::filesystem::path& program, const std::vector<std::string>& args,
                                        const std::filesystem::path& working_dir,
                                        const core::platform::Environment& environment);
  ~StartedProgram();
  StartedProgram(StartedProgram&& other) noexcept;
  StartedProgram& operator=(StartedProgram&&) = delete;
  StartedProgram(const StartedProgram&) = delete;
  StartedProgram& operator=(const StartedProgram&) = delete;

  uint32_t pid() const { return child_.pid(); }
  // How it ended when it ends within the bound; none while it still runs (it is then left running).
  OsResult<std::optional<ChildExit>> exit_within(std::chrono::milliseconds bound);

 private:
  StartedProgram(core::platform::ChildProcess child, int pidfd) : child_(child), pidfd_(pidfd) {}
  core::platform::ChildProcess child_;
  int pidfd_ = -1;
};

// "exit code 1", "signal 9".
std::string describe_exit(const ChildExit& exit);

}  // namespace tamberol::setup
