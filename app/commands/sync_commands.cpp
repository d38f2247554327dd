/*
 * Carries out the page commands that answer on the caller's thread. Those with arguments read them
 * through CommandArgs first and refuse the call before anything has changed; later failures become
 * user-facing errors. Launcher state is touched here inside with_lock, and that lock is released
 * before a task is started, a file written or a folder opened. Install and repair therefore work
 * in two steps, a plan made under the lock and a start after it. Commands that change accounts,
 * channel, error or task wake snapshot_notify once the change is made.
 */
#include <algorithm>

#include <fmt/format.h>

#include "app/commands/args.h"
#include "app/commands/command_errors.h"
#include "app/commands/commands.h"
#include "app/launcher/errors.h"
#include "app/launcher/installed_folder.h"
#include "app/launcher/jobs.h"
#include "app/launcher/launcher.h"
#include "app/launcher/snapshot.h"
#include "app/launcher/snapshot_json.h"
#include "core/fsutil/data_dirs.h"
#include "core/fsutil/shared_file.h"
#include "core/log/log.h"
#include "core/platform/process.h"
#include "core/remote/fetch_config.h"
#include "core/url/url.h"

namespace tamberol::launcher {
namespace {

// A refusal of the shell's own kind: the argument's fault.
Answer refused(std::string text) { return Answer::refused(std::move(text)); }

// What install or repair decided under the state lock.
struct JobPlan {
  TaskKind kind = TaskKind::install;
  std::string channel;
  // The target release's version for an install or update, the installed build's own version for a
  // repair.
  std::string version;
  // Shared, so the job keeps the configuration it was planned with even if the current one is
  // replaced meanwhile. It may be null for a repair.
  std::shared_ptr<const core::RemoteConfig> config;
};

// install: a refusal, nothing to do (none), or the job to start.
Result<std::optional<JobPlan>> plan_install(Launcher& launcher) {
  const core::Engine& engine = *launcher.engine();
  return launcher.with_lock([&](LauncherState& s) -> Result<std::optional<JobPlan>> {
    // The order decides which error the player sees: a running task comes first, then a missing
    // configuration, then a launcher that is too old, and last a platform without a build.
    if (s.task) return core::fail(download_busy_error());
    if (!s.config) return core::fail(core::offline_error("no configuration available"));
    const auto& config = s.config->config;
    if (needs_newer_launcher(config.get(), launcher.version())) return core::fail(launcher_update_required_error());
    const auto target = core::platform_build_for(*config, engine.platform_key);
    if (!target) return core::fail(core::no_build_error());
    JobPlan plan{TaskKind::install, s.channel, target->release->version, config};
    // The record counts only when its folder is found too. A record without a folder is planned as
    // a fresh install, not as an update.
    if (auto installed = engine.install_state.installed_build(s.channel);
        installed && installed_folder(engine.dirs, *installed)) {
      // Compared by seq, not by version text: with 12 installed, a release of 12 or 11 leaves
      // nothing to do and 13 becomes an update. An older release thus never replaces a newer build
      // here.
      if (installed->seq >= target->release->seq) return std::optional<JobPlan>();
      plan.kind = TaskKind::update;
    }
    return std::optional<JobPlan>(std::move(plan));
  });
}

// Plans for the build on record in the current channel, at its own version, even when a newer
// release is out. Only the record is asked for, not the folder, so a build whose folder is gone
// can still be repaired.
Result<JobPlan> plan_repair(Launcher& launcher) {
  const core::Engine& engine = *launcher.engine();
  return launcher.with_lock([&](LauncherState& s) -> Result<JobPlan> {
    if (s.task) return core::fail(download_busy_error());
    auto installed = engine.install_state.installed_build(s.channel);
    if (!installed) return core::fail(not_installed_error());
    // Without a configuration the plan still stands, and null is handed on to the repair job.
    return JobPlan{TaskKind::repair, s.channel, installed->version, s.config ? s.config->config : nullptr};
  });
}

// The folder for a target, made when missing; never anything but a folder.
Result<std::filesystem::path> folder_for(Launcher& launcher, FolderTarget target) {
  const core::Engine& engine = *launcher.engine();
  std::filesystem::path folder;
  switch (target) {
    case FolderTarget::install: {
      // The folder of all builds is the fallback, kept when the channel has nothing installed or
      // the installed build's folder is not found.
      folder = engine.dirs.builds;
      if (auto installed = engine.install_state.installed_build(current_channel(launcher))) {
        if (auto build = installed_folder(engine.dirs, *installed)) folder = *build;
      }
      break;
    }
    case FolderTarget::logs: folder = engine.dirs.logs; break;
    case FolderTarget::data: folder = engine.dirs.data; break;
  }
  // Comes before the check below, which would otherwise turn down a folder that is merely not
  // there yet.
  TRY_VOID(core::ensure_dir(folder));
  // A file where the folder should be is never handed to the opener, which might run it.
  if (!core::platform::path_info(folder).is_directory) {
    return core::fail(core::io_error(
        core::platform::OsError::custom(core::platform::OsErrorKind::not_a_directory, "not a folder"),
        folder.string()));
  }
  return folder;
}

}  // namespace

Answer failed(const core::Error& error) { return Answer::error(core::error_to_json(error)); }

Answer answer_of(const core::Status& status) { return status ? Answer::ok() : failed(status.error()); }

Answer install_command(const std::shared_ptr<Launcher>& launcher, std::string_view, std::stop_token) {
  auto plan = plan_install(*launcher);
  if (!plan) return failed(plan.error());
  // An empty plan means the installed build is at least as new as the release; that is a success,
  // and no task is started.
  if (!*plan) return Answer::ok();
  JobPlan& job = **plan;
  // The lock was released after planning, so the start can still fail here. Nothing has been
  // spawned by then.
  auto started = start_task(*launcher, job.kind, job.version);
  if (!started) return failed(started.error());
  // Channel, configuration and both halves of the started pair move into the job, so none of them
  // may be read after this call.
  spawn_install_job(launcher, job.kind, std::move(job.channel), std::move(job.config), std::move(started->first),
                    std::move(started->second));
  return Answer::ok();
}

Answer repair_command(const std::shared_ptr<Launcher>& launcher, std::string_view, std::stop_token) {
  // There is no nothing-to-do case as with install: an installed build is repaired whether or not
  // it looks intact.
  auto plan = plan_repair(*launcher);
  if (!plan) return failed(plan.error());
  auto started = start_task(*launcher, TaskKind::repair, plan->version);
  if (!started) return failed(started.error());
  spawn_repair_job(launcher, std::move(plan->channel), std::move(plan->config), std::move(started->first),
                   std::move(started->second));
  return Answer::ok();
}

Answer snapshot_command(const std::shared_ptr<Launcher>& launcher, std::string_view, std::stop_token) {
  return Answer::ok_text(serialize_snapshot(build_snapshot(*launcher)));
}

Answer ui_ready_command(const std::shared_ptr<Launcher>& launcher, std::string_view, std::stop_token) {
  mark_ui_ready(*launcher);
  return Answer::ok();
}

Answer cancel_task_command(const std::shared_ptr<Launcher>& launcher, std::string_view text, std::stop_token) {
  auto args = CommandArgs::parse("cancel_task", text);
  if (!args) return refused(args.error());
  auto discard = args->optional_flag("discard");
  if (!discard) return refused(discard.error());

  std::shared_ptr<const core::RemoteConfig> config;
  // One look at the state yields both whether a task runs and, when none does, the configuration
  // for discarding a paused download.
  const bool running = launcher->with_lock([&](LauncherState& s) {
    if (!s.task) {
      if (s.config) config = s.config->config;
      return false;
    }
    // The flags and the cancel signal are set under one lock, so whoever reads the state under it
    // sees them together.
    s.task->cancelling = true;
    // Set only here, so a later pause does not take back an earlier discard.
    if (*discard) s.task->discard = true;
    s.task->cancel.cancel();
    return true;
  });
  if (running) {
    launcher->snapshot_notify.notify_one();
    return Answer::ok();
  }
  // No task was running. Without discard there is nothing to do, and without a configuration there
  // is none to hand to discard_paused_now; both are answered ok with nothing removed.
  if (!*discard || !config) return Answer::ok();
  // On the window's thread: never waits for the idle cleanup's turn.
  if (auto removed = discard_paused_now(*launcher, *config); !removed) {
    return failed(removed.error());
  }
  launcher->snapshot_notify.notify_one();
  return Answer::ok();
}

Answer set_channel_command(const std::shared_ptr<Launcher>& launcher, std::string_view text, std::stop_token) {
  auto args = CommandArgs::parse("set_channel", text);
  if (!args) return refused(args.error());
  auto channel = args->required_string("channel");
  if (!channel) return refused(channel.error());
  // known_channels is called twice, so it must give the same range both times for the comparison
  // with end to hold.
  if (std::ranges::find(known_channels(), *channel) == known_channels().end()) {
    return failed(unknown_channel_error(*channel));
  }
  // Tested before the same-channel shortcut, so even a switch to the current channel is answered
  // busy while a task runs.
  if (launcher->with_lock([](LauncherState& s) { return s.task.has_value(); })) return failed(channel_busy_error());
  // Returning here keeps the loaded configuration and server status, which the switch below would
  // throw away.
  if (*channel == current_channel(*launcher)) return Answer::ok();

  // Like every file change made on the window's thread, it does not wait out another launcher's hold of the
  // file's lock: that is answered busy within a moment, nothing changed, and the player may try again.
  auto saved = launcher->engine()->install_state.update(
      [&](core::StateFile& f) -> core::Status {
        f.channel = *channel;
        return {};
      },
      core::kSharedFileWindowWait);
  // The file is saved before the state in memory changes, so a failed save leaves the launcher on
  // the old channel in both.
  if (!saved) return failed(saved.error());
  // Looked up before the lock is taken, so the locked step below is only assignments.
  auto cached = core::config_from_cache(launcher->remote(), *channel);
  launcher->with_lock([&](LauncherState& s) {
    s.channel = *channel;
    // Everything that belonged to the old channel goes in the same locked step as the new name, so
    // no reader of the state pairs the new channel with the old configuration or status. Without a
    // cached copy the configuration stays empty for now.
    s.config.reset();
    if (cached) s.config = core::CurrentConfig{cached->config, cached->fetched_at, core::SyncSource::cache};
    s.sync_loading = true;
    s.sync_offline = false;
    s.server = core::ServerStatus{};
    // The old channel's fetch time goes with its status, so it is not taken for the age of the new
    // one.
    s.status_fetched_at.reset();
  });
  core::log::get("tamberol_launcher::launcher")->info("switched to channel {}", *channel);
  launcher->snapshot_notify.notify_one();
  // The cached configuration is only a stopgap; this asks for a refresh now that the state names
  // the new channel.
  launcher->refresh_notify.notify_one();
  return Answer::ok();
}

Answer open_folder_command(const std::shared_ptr<Launcher>& launcher, std::string_view text, std::stop_token) {
  auto args = CommandArgs::parse("open_folder", text);
  if (!args) return refused(args.error());
  auto target = args->folder_target("target");
  if (!target) return refused(target.error());
  // Making or checking the folder fails with its own error; only the opener's failure becomes
  // open_failed.
  auto folder = folder_for(*launcher, *target);
  if (!folder) return failed(folder.error());
  if (auto opened = launcher->shell().open_folder(*folder); !opened) return failed(open_failed_error(opened.error()));
  return Answer::ok();
}

Answer dismiss_error_command(const std::shared_ptr<Launcher>& launcher, std::string_view text, std::stop_token) {
  auto args = CommandArgs::parse("dismiss_error", text);
  if (!args) return refused(args.error());
  auto id = args->required_u64("id");
  if (!id) return refused(id.error());
  const bool cleared = launcher->with_lock([&](LauncherState& s) {
    // The id must be that of the error now held: if error 4 has given way to 5 before the click
    // arrives, dismissing 4 leaves 5 standing. A miss is still answered ok, without waking the
    // snapshot.
    if (!s.error || s.error->id != *id) return false;
    s.error.reset();
    return true;
  });
  if (cleared) launcher->snapshot_notify.notify_one();
  return Answer::ok();
}

Answer open_external_command(const std::shared_ptr<Launcher>& launcher, std::string_view text, std::stop_token) {
  auto args = CommandArgs::parse("open_external", text);
  if (!args) return refused(args.error());
  auto url = args->required_string("url");
  if (!url) return refused(url.error());
  // Bounded before the parser runs: 8192 bytes pass, 8193 are refused.
  if (url->size() > kMaxExternalUrlBytes) {
    return failed(invalid_url_error(fmt::format("longer than {} bytes", kMaxExternalUrlBytes)));
  }
  auto parsed = core::url::Url::parse(*url);
  if (!parsed) return failed(invalid_url_error(std::string(core::url::parse_error_text(parsed.error()))));
  // The scheme alone is not enough, since the address must also name a host. hostname is read only
  // once host is known to be there.
  if (parsed->scheme() != "https" || !parsed->host() || parsed->hostname().empty()) return failed(https_only_error());
  // The opener gets the address as the parser writes it out: one percent-encoded https URI, never the raw
  // argument.
  if (auto opened = launcher->shell().open_uri(parsed->href()); !opened) return failed(open_failed_error(opened.error()));
  return Answer::ok();
}

Answer select_account_command(const std::shared_ptr<Launcher>& launcher, std::string_view text, std::stop_token) {
  auto args = CommandArgs::parse("select_account", text);
  if (!args) return refused(args.error());
  auto id = args->optional_string("id");
  if (!id) return refused(id.error());
  // An absent or null id reaches the store as none and is not refused. The wait for the file is
  // bounded, as in the channel switch.
  if (auto selected = launcher->engine()->account_store->set_selected_account(*id, core::kSharedFileWindowWait);
      !selected) {
    return failed(selected.error());
  }
  launcher->snapshot_notify.notify_one();
  return Answer::ok();
}

Answer remove_account_command(const std::shared_ptr<Launcher>& launcher, std::string_view text, std::stop_token) {
  auto args = CommandArgs::parse("remove_account", text);
  if (!args) return refused(args.error());
  auto id = args->required_string("id");
  if (!id) return refused(id.error());
  // A failed removal returns before the notification, so the snapshot is woken only when the store
  // reported success.
  if (auto removed = launcher->engine()->account_store->delete_account(*id, core::kSharedFileWindowWait); !removed) {
    return failed(removed.error());
  }
  launcher->snapshot_notify.notify_one();
  return Answer::ok();
}

}  // namespace tamberol::launcher
