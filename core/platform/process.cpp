/*
 * Starts child processes with a controlled set of descriptors, signals and environment, waits for
 * them, and answers questions about processes and paths. spawn_process returns a ChildProcess
 * whose pid also names its session and process group; signal_session depends on that, and wait
 * reaps it. Processes that are not children are watched through a pidfd instead, which needs no
 * reaping. Failures come back as OsError values, taken from errno or from the error number that
 * the spawn functions return.
 */
#include "core/platform/process.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tamberol::core::platform {
namespace {

// The kernel never hands out pids above this, whatever pid_max says.
constexpr uint32_t kPidMaxLimit = 0x400000;

uint32_t max_pid() {
  // Through File, closed on exec like every descriptor (an ifstream's is not).
  auto file = File::open("/proc/sys/kernel/pid_max", OpenOptions::read_only());
  char text[32] = {};
  // A failed open or read leaves an empty range, which does not parse, so the upper limit is
  // returned. Parsing "32768\n" stops at the newline and gives 32768.
  auto n = file ? file->read(std::span<char>(text, sizeof text - 1)) : OsResult<size_t>(0);
  uint64_t v = 0;
  const char* end = text + (n ? *n : 0);
  const auto parsed = std::from_chars(text, end, v);
  if (parsed.ec == std::errc() && v > 0 && v <= kPidMaxLimit) return static_cast<uint32_t>(v);
  return kPidMaxLimit;
}

// Owns both spawn objects so that each early return in spawn_process destroys them.
struct SpawnAttrs {
  posix_spawnattr_t attr{};
  posix_spawn_file_actions_t actions{};
  SpawnAttrs() {
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_init(&actions);
  }
  ~SpawnAttrs() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnAttrs(const SpawnAttrs&) = delete;
  SpawnAttrs& operator=(const SpawnAttrs&) = delete;
};

}  // namespace

// Retries when a signal interrupts the wait. A child that exits with 3 gives exit_code 3 and no
// signal; one ended by SIGKILL gives signal 9 and no exit_code.
OsResult<ChildExit> ChildProcess::wait() {
  int status = 0;
  for (;;) {
    const pid_t r = ::waitpid(pid_, &status, 0);
    if (r == pid_) break;
    if (r < 0 && errno == EINTR) continue;
    return std::unexpected(OsError::last());
  }
  ChildExit out;
  if (WIFEXITED(status)) out.exit_code = static_cast<int32_t>(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) out.signal = WTERMSIG(status);
  return out;
}

OsResult<ChildProcess> spawn_process(const SpawnRequest& req) {
  SpawnAttrs sa;
  int rc = 0;
  // These functions return the error number and leave errno out of it. The first failure is kept,
  // and nothing is started if there was one.
  auto check = [&rc](int r) {
    if (r != 0 && rc == 0) rc = r;
  };
  // The child carries out the actions in the order they are added. Each dup2 must come before the
  // closefrom, which would otherwise close its source.
  check(posix_spawn_file_actions_addopen(&sa.actions, 0, "/dev/null", O_RDONLY, 0));
  if (req.stdout_file) check(posix_spawn_file_actions_adddup2(&sa.actions, req.stdout_file->native_handle(), 1));
  if (req.stderr_file) check(posix_spawn_file_actions_adddup2(&sa.actions, req.stderr_file->native_handle(), 2));
  if (req.descriptor_3) {
    // Equal descriptors are handled too: the action then only clears close-on-exec.
    check(posix_spawn_file_actions_adddup2(&sa.actions, req.descriptor_3->native_handle(), 3));
    check(posix_spawn_file_actions_addclosefrom_np(&sa.actions, 4));
  } else {
    check(posix_spawn_file_actions_addclosefrom_np(&sa.actions, 3));
  }
  if (!req.working_dir.empty()) check(posix_spawn_file_actions_addchdir_np(&sa.actions, req.working_dir.c_str()));

  sigset_t all;
  sigfillset(&all);
  sigset_t none;
  sigemptyset(&none);
  // The two sets only take effect through the flags set below. SETSID makes the child's pid its
  // process group too, as signal_session needs.
  check(posix_spawnattr_setsigdefault(&sa.attr, &all));
  check(posix_spawnattr_setsigmask(&sa.attr, &none));
  check(posix_spawnattr_setflags(&sa.attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSID));
  if (rc != 0) return std::unexpected(OsError::from_errno(rc));

  std::vector<std::string> argv_store;
  argv_store.reserve(req.args.size() + 1);
  argv_store.push_back(req.program.string());
  for (const auto& a : req.args) argv_store.push_back(a);
  std::vector<char*> argv;
  // Pointers are taken only once argv_store is complete: growing it could move the strings and
  // leave the pointers dangling. The environment below follows the same order.
  for (auto& a : argv_store) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> env_store;
  env_store.reserve(req.environment.size());
  for (const auto& [k, v] : req.environment) env_store.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  rc = ::posix_spawn(&pid, req.program.c_str(), &sa.actions, &sa.attr, argv.data(), envp.data());
  if (rc != 0) return std::unexpected(OsError::from_errno(rc));
  return ChildProcess(pid);
}

bool process_alive(uint32_t pid) {
  // The fixed limit is tested first, which spares reading pid_max for impossible values and keeps
  // the later cast to pid_t in range.
  if (pid == 0 || pid > kPidMaxLimit || pid > max_pid()) return false;
  auto ended = wait_for_process_end(pid, std::chrono::milliseconds(0));
  // An error from the query counts as not alive, just like a process that has ended.
  return ended && !*ended;
}

OsResult<bool> wait_for_process_end(uint32_t pid, std::chrono::milliseconds bound) {
  const long fd = ::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0);
  if (fd < 0) {
    if (errno == ESRCH) return true;
    return std::unexpected(OsError::last());
  }
  // The deadline is fixed once, so interruptions do not lengthen the wait: with a bound of 1000 ms
  // and a signal after 300 ms, the next poll gets about 700. Time left is held at 0 or above
  // because a negative timeout would make poll wait without limit.
  const auto deadline = std::chrono::steady_clock::now() + bound;
  int r = 0;
  do {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // A pidfd turns readable once the process has ended, zombie or not.
    pollfd p{static_cast<int>(fd), POLLIN, 0};
    r = ::poll(&p, 1, static_cast<int>(std::max<int64_t>(left.count(), 0)));
  } while (r < 0 && errno == EINTR);
  std::optional<OsError> failed;
  // Taken before close, which may change errno.
  if (r < 0) failed = OsError::last();
  ::close(static_cast<int>(fd));
  if (failed) return std::unexpected(std::move(*failed));
  return r > 0;
}

uint32_t parent_process_id() { return static_cast<uint32_t>(::getppid()); }

uint32_t max_process_id() { return max_pid(); }

// A group with no process left (ESRCH) counts as success, so signalling a game that has just ended
// is no error.
OsResult<void> signal_session(const ChildProcess& leader, bool kill) {
  // The child was started with setsid: its pid is the group of everything it started in its session.
  if (::kill(-static_cast<pid_t>(leader.pid()), kill ? SIGKILL : SIGTERM) != 0 && errno != ESRCH) {
    return std::unexpected(OsError::last());
  }
  return {};
}

Environment current_environment() {
  Environment env;
  for (char** e = environ; e && *e; ++e) {
    std::string entry(*e);
    // Splits at the first '=' only, so "A=b=c" gives the name "A" and the value "b=c". Entries
    // without a name or without '=' are left out.
    const size_t eq = entry.find('=');
    if (eq == std::string::npos || eq == 0) continue;
    env.emplace_back(entry.substr(0, eq), entry.substr(eq + 1));
  }
  return env;
}

void reset_child_signal() { ::signal(SIGCHLD, SIG_DFL); }

void set_current_thread_name(const std::string& name) {
  ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
}

PathInfo path_info(const std::filesystem::path& path) {
  PathInfo info;
  struct stat lst{};
  if (::lstat(path.c_str(), &lst) != 0) return info;
  info.is_symlink = S_ISLNK(lst.st_mode);
  struct stat st{};
  // A link to nothing ends here with is_symlink set and exists still false.
  if (::stat(path.c_str(), &st) != 0) return info;
  info.exists = true;
  info.is_directory = S_ISDIR(st.st_mode);
  info.is_regular = S_ISREG(st.st_mode);
  info.size = static_cast<uint64_t>(st.st_size);
  return info;
}

}  // namespace tamberol::core::platform
