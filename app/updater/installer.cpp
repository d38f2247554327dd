/*
 * Puts an installer on disk and starts it as a process of its own. The order of the steps matters:
 * the parent is cleared before the new folder is made, since clearing empties it, and the program
 * is closed before it is started. Trouble while clearing does not stop the call, but any other
 * failed step ends it with an error, and what was written by then stays until a later call clears
 * it.
 */
#include "app/updater/installer.h"

#include <string>
#include <system_error>

#include <fmt/format.h>

#include "app/config/update_handover.h"
#include "core/fsutil/data_dirs.h"
#include "core/log/log.h"
#include "core/platform/file.h"
#include "core/platform/private_dir.h"
#include "core/platform/process.h"
#include "core/platform/random.h"

namespace tamberol::launcher {
namespace {

namespace fs = std::filesystem;

namespace config = launcher::config;

constexpr unsigned kInstallerMode = 0700;

std::shared_ptr<spdlog::logger> logger() { return core::log::get("tamberol_launcher::updater"); }

std::string random_name() {
  std::string name = "setup-";
  // Padded to two hex digits, so a byte of 10 gives "0a" and each byte takes the same width.
  for (uint8_t b : core::platform::os_random_16()) name += fmt::format("{:02x}", b);
  return name;
}

// Installers of earlier updates are not needed once a newer one is about to start.
void remove_old_installers(const fs::path& parent) {
  std::error_code ec;
  for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
    // Kept apart from ec, so an entry that cannot be removed is logged and the walk goes on; an
    // error in ec ends it.
    std::error_code rm;
    fs::remove_all(it->path(), rm);
    if (rm) logger()->warn("could not remove {}: {}", it->path().string(), rm.message());
  }
}

// A write may take only part of the bytes, so the rest is offered again: of 10 bytes, a write of 4
// leaves 6 for the next turn. Empty input writes nothing and succeeds.
core::Status write_all(const core::platform::File& file, std::string_view bytes, const fs::path& path) {
  while (!bytes.empty()) {
    auto n = file.write(std::span(bytes.data(), bytes.size()));
    if (!n) return core::fail(core::io_error(n.error(), path.string()));
    // Without this, a write that makes no progress would be repeated for ever.
    if (*n == 0) {
      return core::fail(core::io_error(core::platform::OsError::custom(core::platform::OsErrorKind::write_zero,
                                                                       "nothing was written"),
                                       path.string()));
    }
    bytes.remove_prefix(*n);
  }
  return {};
}

core::Status private_dir(const fs::path& path) {
  if (auto made = core::platform::ensure_private_dir(path); !made) {
    return core::fail(core::io_error(made.error(), path.string()));
  }
  return {};
}

}  // namespace

core::Status start_installer(const fs::path& parent, std::string_view installer, std::string_view version) {
  // A bare name such as "updates" has an empty parent path, and there is nothing to make above it.
  if (!parent.parent_path().empty()) TRY_VOID(core::ensure_dir(parent.parent_path()));
  TRY_VOID(private_dir(parent));
  remove_old_installers(parent);

  // A fresh name inside a folder nobody else can enter: no other user can have put anything there.
  const fs::path folder = parent / random_name();
  if (core::platform::exists_no_follow(folder)) {
    return core::fail(core::internal_error(fmt::format("{} exists already", folder.string())));
  }
  TRY_VOID(private_dir(folder));

  const fs::path program = folder / config::kInstallerProgramName;
  {
    core::platform::OpenOptions options;
    options.write = true;
    options.create = true;
    options.exclusive = true;
    options.no_follow = true;
    options.mode = kInstallerMode;
    auto file = core::platform::File::open(program, options);
    if (!file) return core::fail(core::io_error(file.error(), program.string()));
    TRY_VOID(write_all(*file, installer, program));
    // The mode given at creation is cut by the process's umask; setting it on the open file makes
    // it exact.
    if (auto mode = file->set_mode(kInstallerMode); !mode) {
      return core::fail(core::io_error(mode.error(), program.string()));
    }
    // Closed before the start: an installer still open for writing cannot be run.
    if (auto closed = file->close(); !closed) return core::fail(core::io_error(closed.error(), program.string()));
  }

  core::platform::SpawnRequest request;
  request.program = program;
  request.args = {std::string(config::kPassiveFlag), std::string(config::kExpectedVersionFlag), std::string(version)};
  request.working_dir = folder;
  request.environment = core::platform::current_environment();
  // Handover variables that this process inherited must not reach the installer, so they go before
  // its own pid is added.
  std::erase_if(request.environment, [](const auto& entry) { return config::is_handover_variable(entry.first); });
  request.environment.emplace_back(config::kLauncherPidVariable, std::to_string(core::platform::process_id()));
  auto child = core::platform::spawn_process(request);
  if (!child) return core::fail(core::io_error(child.error(), program.string()));
  logger()->info("started the launcher installer {} (pid {})", program.string(), child->pid());
  return {};
}

}  // namespace tamberol::launcher
