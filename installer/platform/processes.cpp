#include "installer/platform/processes.h"

#include <cerrno>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <utility>

namespace tamberol::setup {
namespace {

namespace platform = core::platform;

// glibc's <sys/pidfd.h> does not link from C++ here; the system call does the same.
int open_pidfd(uint32_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0)); }

// True when the pidfd turned readable (the process ended) within the bound.
OsResult<bool> readable_within(int fd, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(std::max<int64_t>(left.count(), 0)));
    if (r > 0) return true;
    if (r == 0) return false;
    if (errno != EINTR) return std::unexpected(platform::OsError::last());
  }
}

}  // namespace

uint32_t parent_process_id() { return static_cast<uint32_t>(::getppid()); }

OsResult<bool> wait_for_process_end(uint32_t pid, std::chrono::milliseconds bound) {
  const int fd = open_pidfd(pid);
  if (fd < 0) {
    if (errno == ESRCH) return true;
    return std::unexpected(platform::OsError::last());
  }
  auto ended = readable_within(fd, bound);
  ::close(fd);
  return ended;
}

OsResult<StartedProgram> StartedProgram::start(const std::filesystem::path& program,
                                               const std::vector<std::string>& args,
                                               const std::filesystem::path& working_dir,
                                               const platform::Environment& environment) {
  auto null = platform::File::open("/dev/null", platform::OpenOptions::read_write());
  if (!null) return std::unexpected(null.error());
  platform::SpawnRequest request;
  request.program = program;
  request.args = args;
  request.working_dir = working_dir;
  request.environment = environment;
  request.stdout_file = &*null;
  request.stderr_file = &*null;
  auto child = platform::spawn_process(request);
  if (!child) return std::unexpected(child.error());
  // Our own unreaped child: its pid cannot name another process yet.
  const int fd = open_pidfd(child->pid());
  if (fd < 0) return std::unexpected(platform::OsError::last());
  return StartedProgram(*child, fd);
}

StartedProgram::~StartedProgram() {
  if (pidfd_ >= 0) ::close(pidfd_);
}

StartedProgram::StartedProgram(StartedProgram&& other) noexcept
    : child_(other.child_), pidfd_(std::exchange(other.pidfd_, -1)) {}

OsResult<std::optional<ChildExit>> StartedProgram::exit_within(std::chrono::milliseconds bound) {
  auto ended = readable_within(pidfd_, bound);
  if (!ended) return std::unexpected(ended.error());
  if (!*ended) return std::optional<ChildExit>();
  auto exit = child_.wait();
  if (!exit) return std::unexpected(exit.error());
  return std::optional<ChildExit>(*exit);
}

std::string describe_exit(const ChildExit& exit) {
  if (exit.exit_code) return "exit code " + std::to_string(*exit.exit_code);
  if (exit.signal) return "signal " + std::to_string(*exit.signal);
  return "an unknown end";
}

}  // namespace tamberol::setup
