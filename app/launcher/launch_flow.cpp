/*
 * Starts the game and deals with its end. launch_game checks the launcher's state under its lock,
 * then the installed build, and only then calls start_game; the caller decides what to do with an
 * error. play_from_tray is such a caller: it records the error and opens the window. on_game_exit
 * later judges from exit code and run time whether the game crashed, and adds the end of its log
 * to the error.
 */
#include "app/launcher/launch_flow.h"

#include <span>

#include <fmt/format.h>

#include "app/launcher/errors.h"

#include "core/log/log.h"
#include "core/platform/file.h"
#include "core/play/play_gate.h"
#include "core/runtime/task_failure.h"
#include "core/text/utf8.h"

namespace tamberol::launcher {
namespace {

std::shared_ptr<spdlog::logger> logger() { return core::log::get("tamberol_launcher::launcher"); }

core::Error unavailable(const char* code, const char* message) {
  return core::Error{core::ErrorKind::unavailable, code, message, "", false};
}

// What the checks were made on. The shared pointer keeps that configuration alive after the lock
// is released, even if a sync replaces it meanwhile.
struct LaunchChoice {
  std::string channel;
  std::shared_ptr<const core::RemoteConfig> config;
};

Result<LaunchChoice> check_launch(Launcher& launcher) {
  return launcher.with_lock([&](LauncherState& s) -> Result<LaunchChoice> {
    const core::RemoteConfig* config = s.config ? s.config->config.get() : nullptr;
    if (needs_newer_launcher(config, launcher.version())) return core::fail(launcher_update_required_error());
    // An install or update does not stop a launch: the installed build stays playable meanwhile.
    if (s.task && s.task->kind == TaskKind::repair) {
      return core::fail(core::Error{core::ErrorKind::busy, "busy", "Wait for the repair to finish.", "", false});
    }
    // Channel and configuration are taken under one lock, so they belong together. The
    // configuration may be null, and the launch then goes on without the required-update check.
    return LaunchChoice{s.channel, s.config ? s.config->config : nullptr};
  });
}

}  // namespace

Result<core::InstanceRecord> launch_game(const std::shared_ptr<Launcher>& launcher) {
  LaunchChoice choice = TRY(check_launch(*launcher));
  const auto engine = launcher->engine();
  if (choice.config) {
    const auto target = core::platform_build_for(*choice.config, engine->platform_key);
    if (target && target->release->required) {
      const auto installed = engine->install_state.installed_build(choice.channel);
      // With build 5 installed and a required build 7 the launch is refused. With no installed
      // build on record this check passes and start_game has to answer.
      if (installed && installed->seq < target->release->seq) {
        return core::fail(unavailable("update_required", "Update the game to play."));
      }
    }
  }

  // Both callers already run on threads of their own; the blocking pool would queue a launch behind
  // an update's hashing jobs.
  auto done = core::runtime::run_guarded<Result<core::InstanceRecord>>(
      "launch", [&] { return core::start_game(choice.channel, *engine, choice.config.get()); });
  // Two results are nested: the outer one tells whether the guarded call itself failed, the inner
  // one is start_game's own answer.
  if (!done) return core::fail(core::internal_error(fmt::format("launch worker failed: {}", done.error().text)));
  Result<core::InstanceRecord> started = std::move(*done);
  if (!started) return started;
  logger()->info("launched instance {} ({} {})", started->id, started->channel, started->version);
  launcher->snapshot_notify.notify_one();
  return started;
}

std::string read_log_tail(const std::filesystem::path& log, size_t limit) {
  // Not an ifstream: its descriptor is not closed on exec, and this runs on a game's waiter thread while the
  // window may be starting a process.
  auto file = core::platform::File::open(log, core::platform::OpenOptions::read_only());
  if (!file) return {};
  auto size = file->size();
  if (!size) return {};
  // A log of 10000 bytes with a limit of 4096 is read from offset 5904; a log within the limit is
  // read from 0.
  const uint64_t start = *size > limit ? *size - limit : 0;
  std::string bytes(static_cast<size_t>(*size - start), '\0');
  size_t got = 0;
  while (got < bytes.size()) {
    auto n = file->read_at(std::span<char>(bytes.data() + got, bytes.size() - got), start + got);
    if (!n) return {};
    // The log may have become shorter since its size was taken. The loop then ends, and resize
    // drops the unfilled zero bytes.
    if (*n == 0) break;
    got += *n;
  }
  bytes.resize(got);
  // The cut at start can fall inside a multi-byte character, so even a well-formed log may begin
  // with broken bytes here.
  if (core::text::is_valid_utf8(bytes)) return bytes;
  return core::text::encode_utf8(core::text::decode_utf8(bytes));
}

void on_game_exit(const std::weak_ptr<Launcher>& weak, const core::GameExit& exit) {
  const auto launcher = weak.lock();
  if (!launcher) return;
  // A missing exit code counts as a failure. Code 1 after 14999 ms is a crash; after 15000 ms it
  // is not, and neither is code 0 at any time.
  const bool crashed = (!exit.exit_code || *exit.exit_code != 0) && exit.duration_ms < kCrashWindowMs;
  if (crashed) {
    const std::string how = exit.exit_code ? fmt::format("code {}", *exit.exit_code) : std::string("a signal");
    core::Error error{core::ErrorKind::internal, "game_crashed", "The game closed unexpectedly.",
                      fmt::format("Exited with {} after {} ms.\n{}", how, exit.duration_ms, read_log_tail(exit.log_path)),
                      false};
    record_error(*launcher, "game", error);
  }
  launcher->snapshot_notify.notify_one();
}

void play_from_tray(const std::shared_ptr<Launcher>& launcher) {
  auto started = launch_game(launcher);
  if (started) return;
  record_error(*launcher, "launch", started.error());
  launcher->shell().show_main_window();
}

}  // namespace tamberol::launcher
