/*
 * Assembles what the page shows into one LauncherSnapshot. build_snapshot copies the install
 * state, accounts and running games from the engine, then takes the state lock once to combine
 * them with the LauncherState. The findings are reduced to GameFacts, from which decide_game gives
 * the game's status, whether it can be played and the space it needs. Building is not a pure read:
 * it raises the revision and updates the running job's speeds and fraction, so it needs the lock
 * throughout.
 */
#include "app/launcher/snapshot.h"

#include <algorithm>

#include "app/launcher/errors.h"
#include "app/launcher/installed_folder.h"
#include "app/launcher/launcher.h"
#include "core/config/remote_config.h"
#include "core/install/paused_figures.h"
#include "core/session/login.h"

namespace tamberol::launcher {
namespace {

std::optional<std::string> version_text(const std::optional<core::SemVer>& v) {
  if (!v) return std::nullopt;
  return core::to_string(*v);
}

// The source must not be null, as it is dereferenced at once; the caller passes it only when a
// configuration is in force. A release is shown even without a build for this platform, and
// has_build tells the two cases apart.
ConfigView config_view(const std::shared_ptr<const core::RemoteConfig>& source, bool has_build) {
  const core::RemoteConfig& config = *source;
  ConfigView v;
  v.source = source;
  v.maintenance = MaintenanceView{config.maintenance.active, config.maintenance.message};
  v.auth_enabled = config.login_url.has_value();
  if (config.release) {
    const auto& r = *config.release;
    v.release = ReleaseView{r.version, r.seq, r.published_at, r.required, has_build};
  }
  v.latest_launcher_version = version_text(config.latest_launcher_version);
  v.min_launcher_version = version_text(config.min_launcher_version);
  return v;
}

// The paused download of the target, when its marker belongs to this channel and this very build, with
// the figure the engine learnt for it where the marker could not say.
std::optional<ResumeView> resume_of(const core::Engine& engine, const std::string& channel,
                                    const core::ReleaseBuild& target) {
  // Version 1.4.0 with seq 27 gives the folder 1.4.0_27 under staging.
  const auto folder = engine.dirs.staging / (target.release->version + "_" + std::to_string(target.release->seq));
  auto marker = engine.paused_figures->read(folder);
  // The folder name alone does not prove a match: a build with the same version and seq but
  // another manifest hash must not continue from these bytes.
  if (!marker || marker->channel != channel || marker->manifest_sha256 != target.build.manifest_sha256) {
    return std::nullopt;
  }
  return ResumeView{marker->version, marker->bytes_done, marker->bytes_total};
}

AuthView auth_view(const std::vector<core::accounts::Account>& accounts, std::optional<std::string> selected,
                   bool enabled, int64_t now_ms) {
  AuthView v;
  v.enabled = enabled;
  v.accounts.reserve(accounts.size());
  bool in_files = false;
  for (const auto& a : accounts) {
    v.accounts.push_back(account_view(a, now_ms));
    in_files = in_files || a.storage == core::credentials::SessionStorage::file;
  }
  v.selected = std::move(selected);
  // One account kept in a file is enough to report file, even beside two in the keychain; with no
  // accounts at all it is keychain.
  v.storage = in_files ? "file" : "keychain";
  return v;
}

}  // namespace

InstanceView instance_view(const core::InstanceRecord& r) {
  return InstanceView{r.id, r.pid, r.channel, r.version, r.account_id, r.account_name, r.started_at};
}

// The expired flag is worked out for now_ms and does not change by itself afterwards; a session
// that runs out later shows it in a later snapshot.
AccountView account_view(const core::accounts::Account& a, int64_t now_ms) {
  return AccountView{a.id, a.display_name, a.last_used_at, a.expires_at, core::session::is_session_expired(a, now_ms)};
}

LauncherSnapshot build_snapshot(Launcher& launcher) {
  const core::Engine& engine = *launcher.engine();
  // These copies are made one after another before the state lock, which keeps the time under it
  // short. A change that lands in between is seen by a later snapshot.
  const core::StateFile install_state = engine.install_state.clone();
  const std::vector<core::accounts::Account> accounts = engine.account_store->clone_accounts();
  std::optional<std::string> selected = engine.account_store->selected_account_id();
  const std::vector<core::InstanceRecord> running = engine.instance_registry->running_instances();
  const int64_t now_ms = launcher.clock().unix_ms();

  return launcher.with_lock([&](LauncherState& s) {
    LauncherSnapshot snap;
    // Raised under the lock, so no two snapshots share a number and a higher one was built later.
    snap.rev = ++s.rev;
    snap.channel = s.channel;
    snap.channels = known_channels();
    // A plain pointer is enough here, because s.config cannot be replaced while the lock is held.
    const core::RemoteConfig* config = s.config ? s.config->config.get() : nullptr;

    const bool update_required = needs_newer_launcher(config, launcher.version());

    std::optional<core::BuildRecord> installed;
    if (auto it = install_state.channels.find(s.channel); it != install_state.channels.end()) {
      installed = it->second.installed;
    }
    // A record without a usable folder counts as not installed for this snapshot. Only the local
    // copy is cleared; the stored record stays.
    if (installed && !installed_folder(engine.dirs, *installed)) installed.reset();

    const std::optional<core::ReleaseBuild> target =
        config ? core::platform_build_for(*config, engine.platform_key) : std::nullopt;
    std::optional<ResumeView> resume;
    // While a job runs, no paused download is looked up, so facts.resume is false then.
    if (!s.task && target) resume = resume_of(engine, s.channel, *target);

    GameFacts facts;
    if (s.task) facts.job = s.task->kind;
    facts.has_config = config != nullptr;
    facts.sync_loading = s.sync_loading;
    if (installed) facts.installed_seq = installed->seq;
    if (target) {
      facts.has_target = true;
      facts.target_seq = target->release->seq;
      facts.target_required = target->release->required;
      facts.target_install_size = target->build.install_size;
    }
    facts.resume = resume.has_value();
    facts.maintenance = config && config->maintenance.active;
    facts.launcher_update_required = update_required;
    const GameDecision decision = decide_game(facts);

    if (s.task) {
      // Sampling comes before progress_view below, so the speed and time left use the counters of
      // this moment. The monotonic clock keeps changes of the wall clock out of the rates.
      sample_speeds(*s.task, launcher.clock().monotonic());
      snap.task = TaskView{s.task->kind, read_phase(*s.task->progress), s.task->version, s.task->cancelling,
                           progress_view(*s.task)};
    }

    const auto& u = s.launcher_update;
    snap.launcher = LauncherInfoView{launcher.version_text(), engine.platform_key, true, engine.dirs.root.string(),
                                     LauncherUpdateView{u.status, update_required, u.version, u.notes,
                                                        u.downloaded_bytes, u.total_bytes, u.error, u.failed_version}};
    if (config) snap.config = config_view(s.config->config, target.has_value());
    // With no configuration the fetch time is left empty, not zero, which would read as a real
    // date.
    snap.sync = SyncView{s.sync_loading, s.config ? s.config->source : core::SyncSource::none,
                         s.config ? std::optional<int64_t>(s.config->fetched_at) : std::nullopt, s.sync_offline};
    snap.server = s.server;

    snap.game.status = decision.status;
    snap.game.can_play = decision.can_play;
    if (installed) snap.game.installed = InstalledView{installed->version, installed->seq, installed->installed_at};
    if (target) {
      const auto& r = *target->release;
      // s.config can be dereferenced without a check, since a target exists only when there is a
      // configuration.
      snap.game.target = TargetView{r.version, r.seq, r.required, target->build.download_size,
                                    target->build.install_size, s.config->config, r.published_at};
    }
    snap.game.resume = std::move(resume);
    // An unknown free space leaves the disk part out, so a failed query is not shown as a full
    // disk.
    if (s.disk_free) snap.disk = DiskView{*s.disk_free, decision.required_bytes};

    snap.instances.reserve(running.size());
    for (const auto& r : running) snap.instances.push_back(instance_view(r));
    snap.auth = auth_view(accounts, std::move(selected), config && config->login_url, now_ms);
    snap.last_install = s.last_install;
    snap.error = s.error;
    return snap;
  });
}

}  // namespace tamberol::launcher
