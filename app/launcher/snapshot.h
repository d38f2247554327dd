#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/launcher/game_status.h"
#include "app/launcher/progress_view.h"
#include "app/launcher/state.h"
#include "core/accounts/accounts_file.h"
#include "core/config/news.h"
#include "core/config/remote_config.h"
#include "core/instances/registry.h"
#include "core/remote/loaded_config.h"
#include "core/remote/server_status.h"

namespace tamberol::launcher {

class Launcher;

struct LauncherUpdateView {
  LauncherUpdateStatus status = LauncherUpdateStatus::idle;
  bool required = false;
  std::optional<std::string> version;
  std::optional<std::string> notes;
  uint64_t downloaded_bytes = 0;
  std::optional<uint64_t> total_bytes;
  std::optional<std::string> error;
  std::optional<std::string> failed_version;
};

struct LauncherInfoView {
  std::string version;
  std::string platform;
  bool supported = true;
  std::string root;  // the data root's path as the system gives it (any bytes)
  LauncherUpdateView update;
};

struct MaintenanceView {
  bool active = false;
  std::optional<std::string> message;
};

struct ReleaseView {
  std::string version;
  uint64_t seq = 0;
  std::optional<std::string> published_at;
  bool required = false;
  bool has_build = false;
};

using NewsView = core::NewsItem;
using LinkView = core::LinkItem;

// The news, links and release notes are written straight from `source`, the configuration the launcher
// holds (immutable, shared), rather than copied into every snapshot: ten are built a second during a job.
struct ConfigView {
  std::shared_ptr<const core::RemoteConfig> source;  // never null
  MaintenanceView maintenance;
  bool auth_enabled = false;
  std::optional<ReleaseView> release;
  std::optional<std::string> latest_launcher_version;
  std::optional<std::string> min_launcher_version;
};

struct SyncView {
  bool loading = false;
  core::SyncSource source = core::SyncSource::none;
  std::optional<int64_t> fetched_at;
  bool offline = false;
};

using ServerView = core::ServerStatus;

struct InstalledView {
  std::string version;
  uint64_t seq = 0;
  int64_t installed_at = 0;
};

struct TargetView {
  std::string version;
  uint64_t seq = 0;
  bool required = false;
  uint64_t download_size = 0;
  uint64_t install_size = 0;
  std::shared_ptr<const core::RemoteConfig> source;  // never null, with a release: its notes are the target's
  std::optional<std::string> published_at;
};

struct ResumeView {
  std::string version;
  uint64_t bytes_done = 0;
  uint64_t bytes_total = 0;
};

struct GameView {
  GameStatus status = GameStatus::checking;
  std::optional<InstalledView> installed;
  std::optional<TargetView> target;
  std::optional<ResumeView> resume;
  bool can_play = false;
};

struct DiskView {
  uint64_t free_bytes = 0;
  uint64_t required_bytes = 0;
};

struct TaskView {
  TaskKind kind = TaskKind::install;
  core::TaskPhase phase = core::TaskPhase::preparing;
  std::string version;
  bool cancelling = false;
  ProgressView progress;
};

// A running game as the page sees it: the record without its build folder.
struct InstanceView {
  std::string id;
  uint32_t pid = 0;
  std::string channel;
  std::string version;
  std::optional<std::string> account_id;
  std::optional<std::string> account_name;
  int64_t started_at = 0;
};

// A signed-in account as the page sees it; it never carries the session.
struct AccountView {
  std::string id;
  std::string display_name;
  int64_t last_used_at = 0;
  std::optional<std::string> expires_at;
  bool expired = false;
};

struct AuthView {
  bool enabled = false;
  std::vector<AccountView> accounts;
  std::optional<std::string> selected;
  std::string storage = "keychain";
};

// Everything the page shows, built afresh from the state at one moment.
struct LauncherSnapshot {
  uint64_t rev = 0;
  LauncherInfoView launcher;
  std::string channel;
  std::vector<std::string> channels;
  std::optional<ConfigView> config;
  SyncView sync;
  ServerView server;
  GameView game;
  std::optional<DiskView> disk;
  std::optional<TaskView> task;
  std::vector<InstanceView> instances;
  AuthView auth;
  std::optional<LastInstall> last_install;
  std::optional<RecordedError> error;
};

// The channels the page offers, in order.
inline const std::vector<std::string>& known_channels() {
  static const std::vector<std::string> channels{"live", "beta"};
  return channels;
}

InstanceView instance_view(const core::InstanceRecord& record);
// `expired` as of now_ms.
AccountView account_view(const core::accounts::Account& account, int64_t now_ms);

// Builds the snapshot; takes the engine-state, accounts and instance locks one at a time, then the state lock
// for the rest. Advances rev and, while a job runs, its speed samples and highest fraction. Cannot fail.
LauncherSnapshot build_snapshot(Launcher& launcher);

}  // namespace tamberol::launcher
