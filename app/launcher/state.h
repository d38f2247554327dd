#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/engine/progress.h"
#include "core/errors/error.h"
#include "core/remote/loaded_config.h"
#include "core/remote/server_status.h"
#include "core/runtime/cancel.h"

namespace tamberol::launcher {

using core::Result;
using core::Status;

using MonoTime = std::chrono::steady_clock::time_point;

// The numbers are the stored byte.
enum class TaskKind : uint8_t { install = 0, update = 1, repair = 2 };
// "install", "update", "repair"
std::string_view task_kind_text(TaskKind kind);

enum class LauncherUpdateStatus : uint8_t {
  idle = 0,
  checking = 1,
  up_to_date = 2,
  available = 3,
  downloading = 4,
  ready = 5,
  installing = 6,
  error = 7,
};
// "idle", "checking", "up_to_date", ...
std::string_view update_status_text(LauncherUpdateStatus status);

// The self-updater's part of the state.
struct LauncherUpdateState {
  LauncherUpdateStatus status = LauncherUpdateStatus::idle;
  std::optional<std::string> version;  // the offered version
  std::optional<std::string> notes;
  uint64_t downloaded_bytes = 0;
  std::optional<uint64_t> total_bytes;
  std::optional<std::string> error;  // the message of the last failure
  std::optional<MonoTime> checked_at;
  // The version whose update could not start and was rolled back, told to the player in this run.
  std::optional<std::string> failed_version;
};

// The running install, update or repair.
struct ActiveTask {
  TaskKind kind = TaskKind::install;
  std::string version;
  std::shared_ptr<core::TaskProgress> progress;
  core::runtime::CancelToken cancel;
  bool cancelling = false;
  bool discard = false;  // once set, stays set for the life of the task
  std::optional<double> download_speed;
  std::optional<double> verify_speed;
  MonoTime sampled_at{};
  uint64_t sampled_download = 0;
  uint64_t sampled_verify = 0;
  double fraction = 0.0;  // the highest fraction reported so far
};

struct LastInstall {
  std::string version;
  uint64_t at = 0;  // Unix milliseconds
  TaskKind kind = TaskKind::install;
};

// The one error shown to the player.
struct RecordedError {
  std::string code;
  std::string message;
  std::string details;
  std::string action;  // "install", "update", "repair", "game" or "launch"
  uint64_t id = 0;
  uint64_t at = 0;  // Unix milliseconds
  bool retryable = false;
  core::ErrorKind kind = core::ErrorKind::internal;
};

// Everything about the launcher that changes, behind the launcher's one state lock.
struct LauncherState {
  core::ServerStatus server;
  LauncherUpdateState launcher_update;
  std::optional<uint64_t> disk_free;
  std::optional<ActiveTask> task;
  std::string channel = "live";
  std::optional<LastInstall> last_install;
  std::optional<RecordedError> error;
  std::optional<MonoTime> status_fetched_at;
  std::optional<core::CurrentConfig> config;
  uint64_t rev = 0;
  uint64_t error_seq = 0;
  bool sync_loading = true;
  bool sync_offline = false;
  bool ui_shown = false;
};

}  // namespace tamberol::launcher
