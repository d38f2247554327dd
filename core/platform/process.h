#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/platform/file.h"

namespace tamberol::core::platform {

using Environment = std::vector<std::pair<std::string, std::string>>;

struct SpawnRequest {
  std::filesystem::path program;  // run as given: no search of PATH
  std::vector<std::string> args;  // without the program name
  std::filesystem::path working_dir;
  Environment environment;        // the child's whole environment
  const File* stdout_file = nullptr;
  const File* stderr_file = nullptr;
  // Handed to the child as its descriptor 3 (the one descriptor above the standard streams it keeps).
  const File* descriptor_3 = nullptr;
};

// How a waited-for child ended: its exit status, or none when a signal ended it.
struct ChildExit {
  std::optional<int32_t> exit_code;
  std::optional<int> signal;
};

// A started child process, to be waited for exactly once.
class ChildProcess {
 public:
  ChildProcess() = default;
  explicit ChildProcess(int pid) : pid_(pid) {}
  uint32_t pid() const { return static_cast<uint32_t>(pid_); }
  // Blocks until the child ends and reaps it.
  OsResult<ChildExit> wait();

 private:
  int pid_ = -1;
};

// Starts a process in its own session, with standard input from /dev/null, the given standard output and
// error, every other descriptor closed (but descriptor_3), and default signal dispositions and an empty signal mask.
OsResult<ChildProcess> spawn_process(const SpawnRequest& request);

// Whether a recorded pid names a running process. 0 and pids beyond the system's range are gone before any
// system call; an ended but unreaped process counts as gone.
bool process_alive(uint32_t pid);

// True once the process has ended (or when there is no such process), false when it still runs after the
// bound. An ended but unreaped process counts as ended.
OsResult<bool> wait_for_process_end(uint32_t pid, std::chrono::milliseconds bound);

uint32_t parent_process_id();

// The largest pid the system hands out.
uint32_t max_process_id();

// Sends SIGTERM (or SIGKILL when `kill`) to every process of the session a spawned child leads.
OsResult<void> signal_session(const ChildProcess& leader, bool kill);

// The calling process's environment, in its order.
Environment current_environment();

// Child exits must stay observable (an inherited "ignore" would reap games before their waiter sees them).
void reset_child_signal();

// Names the calling thread (at most 15 bytes are kept).
void set_current_thread_name(const std::string& name);

// Kind and size of what a path names, following links, and whether the path itself is a link.
struct PathInfo {
  bool exists = false;
  bool is_directory = false;
  bool is_regular = false;
  bool is_symlink = false;  // the path itself, not its target
  uint64_t size = 0;
};
PathInfo path_info(const std::filesystem::path& path);

}  // namespace tamberol::core::platform
