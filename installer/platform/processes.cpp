/*
 * Starts a program detached from the installer's output and later checks on it or ends it. start()
 * wraps the spawned child, and exit_within() waits for a bounded time and reaps the child if it
 * ended. end_session() builds on that: it signals the session, waits out the grace and then
 * signals again with force.
 */
#include "installer/platform/processes.h"

namespace tamberol::setup {

namespace platform = core::platform;

OsResult<StartedProgram> StartedProgram::start(const std::filesystem::path& program,
                                               const std::vector<std::string>& args,
                                               const std::filesystem::path& working_dir,
                                               const platform::Environment& environment,
                                               const platform::File* descriptor_3) {
  auto null = platform::File::open("/dev/null", platform::OpenOptions::read_write());
  if (!null) return std::unexpected(null.error());
  platform::SpawnRequest request;
  request.program = program;
  request.args = args;
  request.working_dir = working_dir;
  request.environment = environment;
  // The request holds only pointers to the files, so `null` and descriptor_3 must stay open until
  // the spawn is done.
  request.stdout_file = &*null;
  request.stderr_file = &*null;
  request.descriptor_3 = descriptor_3;
  auto child = platform::spawn_process(request);
  if (!child) return std::unexpected(child.error());
  return StartedProgram(*child);
}

// Waiting for the end and reaping are separate steps, so a child still running at the bound can be
// waited for later. Once an exit has been returned the child is reaped, so its pid must not be
// used again.
OsResult<std::optional<ChildExit>> StartedProgram::exit_within(std::chrono::milliseconds bound) {
  // Our own child, not reaped before it is waited for here: its pid cannot name another process.
  auto ended = platform::wait_for_process_end(child_.pid(), bound);
  if (!ended) return std::unexpected(ended.error());
  if (!*ended) return std::optional<ChildExit>();
  auto exit = child_.wait();
  if (!exit) return std::unexpected(exit.error());
  return std::optional<ChildExit>(*exit);
}

OsResult<ChildExit> StartedProgram::end_session(std::chrono::milliseconds grace) {
  if (auto asked = platform::signal_session(child_, false); !asked) return std::unexpected(asked.error());
  auto ended = exit_within(grace);
  if (!ended) return std::unexpected(ended.error());
  if (*ended) return **ended;
  if (auto killed = platform::signal_session(child_, true); !killed) return std::unexpected(killed.error());
  // This wait has no bound, since the child was just sent the forced signal.
  return child_.wait();
}

std::string describe_exit(const ChildExit& exit) {
  if (exit.exit_code) return "exit code " + std::to_string(*exit.exit_code);
  if (exit.signal) return "signal " + std::to_string(*exit.signal);
  return "an unknown end";
}

}  // namespace tamberol::setup
