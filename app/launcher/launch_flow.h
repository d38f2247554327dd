#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

#include "app/launcher/launcher.h"
#include "core/instances/registry.h"

namespace tamberol::launcher {

// The checks the launcher makes before the play gate (a launcher too old for the configuration, a repair
// running, a required update not installed), then the gate on the engine's blocking pool. Records nothing;
// wakes the snapshot when the game started.
Result<core::InstanceRecord> launch_game(const std::shared_ptr<Launcher>& launcher);

// The game-exit report of one game this launcher started, on the game's waiter thread: a game that did not
// exit with 0 within 15 s is recorded as crashed (action "game") with the end of its log. The snapshot is
// woken in every case; nothing happens once the launcher is gone.
void on_game_exit(const std::weak_ptr<Launcher>& launcher, const core::GameExit& exit);

// The tray's Play: a failed launch is recorded (action "launch") and the main window shown.
void play_from_tray(const std::shared_ptr<Launcher>& launcher);

inline constexpr size_t kLogTailBytes = 4096;
inline constexpr int64_t kCrashWindowMs = 15'000;

// The last `limit` bytes of a log as UTF-8 (invalid sequences replaced); empty when it cannot be read.
std::string read_log_tail(const std::filesystem::path& log, size_t limit = kLogTailBytes);

}  // namespace tamberol::launcher
