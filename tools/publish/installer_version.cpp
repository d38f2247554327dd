/*
 * Learns an installer's version by running it with --version, its standard output going to a fresh
 * file in the temporary folder. The process is given a time limit, ended if it overruns, and
 * waited for before the file is read and removed. The answer counts when the process ended in time
 * with exit code 0 and printed a single non-empty line.
 */
#include "tools/publish/installer_version.h"

#include <fmt/format.h>

#include "core/fsutil/files.h"
#include "core/platform/file.h"
#include "core/platform/process.h"
#include "core/platform/random.h"

namespace tamberol::devtools {
namespace {

namespace fs = std::filesystem;
namespace platform = core::platform;

core::Error version_error(const fs::path& installer, std::string reason) {
  return core::internal_error(fmt::format("installer {}: {}", installer.string(), std::move(reason)));
}

std::string temp_name() {
  std::string name = "tamberol-publish-";
  for (uint8_t b : platform::os_random_16()) name += fmt::format("{:02x}", b);
  return name;
}

}  // namespace

core::Result<std::string> installer_version(const fs::path& installer, std::chrono::milliseconds limit) {
  const fs::path said = fs::temp_directory_path() / temp_name();
  platform::OpenOptions options = platform::OpenOptions::write_truncate();
  // An exclusive open treats a name that is already taken as an error, not as a file to empty.
  options.exclusive = true;
  options.mode = 0600;
  auto out = platform::File::open(said, options);
  if (!out) return core::fail(version_error(installer, "could not make a file for its answer: " + out.error().text()));

  platform::SpawnRequest request;
  // Absolute: the installer runs in the temporary folder, not where a relative path was given.
  std::error_code ec;
  request.program = fs::absolute(installer, ec);
  if (ec) request.program = installer;
  request.args = {"--version"};
  request.working_dir = fs::temp_directory_path();
  request.environment = platform::current_environment();
  request.stdout_file = &*out;
  auto child = platform::spawn_process(request);
  if (!child) {
    (void)platform::remove_file(said);
    return core::fail(version_error(installer, "could not run it with --version: " + child.error().text()));
  }
  auto ended = platform::wait_for_process_end(child->pid(), limit);
  // A failed wait is handled like an overrun: without this signal the wait() below could block on
  // an installer that is still running.
  if (!ended || !*ended) (void)platform::signal_session(*child, true);
  auto exit = child->wait();
  // Read once the process has ended, and removed before any result is judged, so the error returns
  // below need no cleanup of their own.
  auto text = core::read_file(said);
  (void)platform::remove_file(said);
  if (!ended || !*ended) return core::fail(version_error(installer, "it did not answer --version in time"));
  if (!exit || exit->exit_code != 0) return core::fail(version_error(installer, "--version failed"));
  if (!text) return core::fail(version_error(installer, "could not read its answer: " + text.error().text()));
  std::string version = *text;
  // One line feed is dropped: "1.4.0\n" gives "1.4.0", while "1.4.0\n\n" still holds a line feed
  // and is refused.
  if (!version.empty() && version.back() == '\n') version.pop_back();
  if (version.empty() || version.find('\n') != std::string::npos) {
    return core::fail(version_error(installer, "--version did not print one version"));
  }
  return version;
}

}  // namespace tamberol::devtools
