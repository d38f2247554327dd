/*
 * Takes the launcher's own update from the check to the start of its installer. A check asks the
 * feed, downloads the offer and leaves it in the slot of prepared_; install makes sure one is
 * there, waits for the running job to end, takes the update out and hands it to a worker. What the
 * player sees is kept apart, in a LauncherUpdateState changed under the launcher's lock. The lock
 * of prepared_ is held for a whole check, download included, and where both locks are held at once
 * it is the one taken first.
 */
#include "app/updater/self_update.h"

#include <algorithm>
#include <limits>
#include <thread>

#include "app/launcher/errors.h"
#include "app/updater/installer.h"
#include "app/updater/rolled_back.h"
#include "core/log/log.h"
#include "core/runtime/notify.h"

namespace tamberol::launcher {
namespace {

using std::chrono::milliseconds;

std::shared_ptr<spdlog::logger> logger() { return core::log::get("tamberol_launcher::updater"); }

// Changes the self-updater's part of the state and wakes the snapshot.
template <typename F>
void update_state(Launcher& launcher, F&& fn) {
  // The wake-up follows the change, so the snapshot it causes can already see it.
  launcher.with_lock([&](LauncherState& s) { fn(s.launcher_update); });
  launcher.snapshot_notify.notify_one();
}

// Notes of white space alone count as none, and so does an empty string, as all_of is true for an
// empty range. Other notes are passed on untrimmed.
std::optional<std::string> shown_notes(const std::optional<std::string>& notes) {
  if (!notes) return std::nullopt;
  const bool blank = std::all_of(notes->begin(), notes->end(), [](unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  });
  if (blank) return std::nullopt;
  return notes;
}

// Stops at the largest value instead of wrapping round to a small one. The test subtracts because
// a + b could itself wrap: with a at max - 5, adding 5 gives max exactly, and adding 10 gives max
// too.
uint64_t saturating_add(uint64_t a, uint64_t b) {
  return b > std::numeric_limits<uint64_t>::max() - a ? std::numeric_limits<uint64_t>::max() : a + b;
}

// Either version is enough: with 1.4.0 running, a latest of 1.4.0 and a minimum of 1.5.0 give
// true. Without a config nothing is announced.
bool announces_newer(const LauncherState& s, const core::SemVer& running) {
  if (!s.config || !s.config->config) return false;
  const core::RemoteConfig& config = *s.config->config;
  if (config.latest_launcher_version && *config.latest_launcher_version > running) return true;
  return config.min_launcher_version && *config.min_launcher_version > running;
}

bool is_refused(const UpdaterSettings& settings, const core::SemVer& version) {
  return std::ranges::find(settings.refused, version) != settings.refused.end();
}

// The status is tested first because a version can outlive its offer: a failed download sets the
// error status and leaves the version in place. Versions are compared as parsed, not as text.
bool offers(const LauncherUpdateState& u, const core::SemVer& version) {
  switch (u.status) {
    case LauncherUpdateStatus::available:
    case LauncherUpdateStatus::downloading:
    case LauncherUpdateStatus::ready: break;
    default: return false;
  }
  if (!u.version) return false;
  const auto offered = core::parse_semver(*u.version);
  return offered && *offered == version;
}

// Status, error and checked_at are left for the caller to set.
void forget_offer(LauncherUpdateState& u) {
  u.version.reset();
  u.notes.reset();
  u.downloaded_bytes = 0;
  u.total_bytes.reset();
}

// A check starts only from a state at rest, so a download under way or a prepared update is not
// disturbed. The spacing applies after failed checks too, while a launcher that has not checked
// yet may go at once.
bool may_check(const LauncherUpdateState& u, MonoTime now) {
  switch (u.status) {
    case LauncherUpdateStatus::idle:
    case LauncherUpdateStatus::up_to_date:
    case LauncherUpdateStatus::error: break;
    default: return false;
  }
  return !u.checked_at || now - *u.checked_at >= kRefreshCheckSpacing;
}

}  // namespace

std::filesystem::path installer_dir_in(const std::filesystem::path& cache_dir) { return cache_dir / "launcher-update"; }

// The cause goes into the details. The message, which is what the state shows, is the same for
// every cause.
core::Error launcher_update_failed_error(const core::Error& updater_error) {
  return core::Error{.kind = core::ErrorKind::server,
                     .code = "launcher_update_failed",
                     .message = "The launcher update failed.",
                     .details = core::error_text(updater_error),
                     .retryable = true};
}

// Built anew for each use, as the refused versions can change: check_launcher_update calls this
// again after a download to catch a refusal that came meanwhile.
UpdaterSettings LauncherSelfUpdate::updater_settings(Launcher& launcher) const {
  UpdaterSettings s;
  s.feed_url = config_.feed_url;
  s.public_key = config_.public_key;
  s.current = launcher.version();
  s.platform_key = launcher.engine()->platform_key;
  s.extra_ca_file = config_.extra_ca_file;
  s.redirect_policy = launcher.engine()->url_policy;
  s.request_timeout = config_.request_timeout;
  s.max_installer_bytes = config_.max_installer_bytes;
  // Read for each check: an installer may have refused a version since the last one.
  if (config_.installation) s.refused = refused_versions(*config_.installation);
  // The version whose failure this run tells stays out for the whole run: the installer records it as
  // refused only once this launcher has come up, and the first check can come before that.
  const auto told = launcher.with_lock([](const LauncherState& st) { return st.launcher_update.failed_version; });
  if (told) {
    if (auto version = core::parse_semver(*told)) s.refused.push_back(std::move(*version));
  }
  return s;
}

void LauncherSelfUpdate::take_failed_update_notice(Launcher& launcher) {
  // Returns before the notice is touched, so a program run from elsewhere leaves it for the
  // installed launcher to tell.
  if (!config_.installation || !installed_from(*config_.installation, config_.program)) return;
  // Reading the notice also removes it, so the version has to reach failed_version below, where
  // updater_settings picks it up.
  auto failed = launcher::take_failed_update_notice(*config_.installation);
  if (!failed) return;
  logger()->warn("the update to the launcher {} could not start; {} stays in force", *failed, launcher.version_text());
  // A version, as the notice is only taken with one.
  const auto version = core::parse_semver(*failed);
  // An offer of that version made before the notice was taken goes with it: the player would be told
  // that it failed beside a button that installs it again. A check still downloading it drops it at its end.
  if (auto held = prepared_.try_lock(); held && held->slot() && version && held->slot()->offer.version == *version) {
    held->slot().reset();
  }
  // The offer is withdrawn and the failure set under one lock, so no snapshot shows the failed
  // version beside its own offer.
  update_state(launcher, [&](LauncherUpdateState& u) {
    if (version && offers(u, *version)) {
      u.status = LauncherUpdateStatus::idle;
      forget_offer(u);
    }
    u.failed_version = std::move(failed);
  });
}

void LauncherSelfUpdate::check_after_config_refresh(const std::shared_ptr<Launcher>& launcher) {
  const MonoTime now = launcher->clock().monotonic();
  // The status turns to checking only in the new thread. A thread started while another check is
  // running finds prepared_ held and ends without asking the feed.
  const bool start = launcher->with_lock([&](LauncherState& s) {
    return announces_newer(s, launcher->version()) && may_check(s.launcher_update, now);
  });
  if (!start) return;
  // The launcher joins its threads before it goes away, so the thread may use it by reference.
  Launcher* owner = launcher.get();
  // Capturing self keeps this object alive for as long as the thread's function exists.
  launcher->spawn("update check", [self = shared_from_this(), owner](std::stop_token stop) {
    self->run_update_check_once(*owner, stop);
  });
}

void LauncherSelfUpdate::run_update_check_once(Launcher& launcher, std::stop_token stop) {
  // A result of false is no failure and is not logged. Errors are already in the state by now, so
  // logging is all that is left to do.
  if (auto checked = check_launcher_update(launcher, stop); !checked) {
    logger()->warn("launcher update check: {}", core::error_text(checked.error()));
  }
}

void LauncherSelfUpdate::run_self_update_loop(Launcher& launcher, std::stop_token stop) {
  if (!launcher.clock().sleep_for(kFirstUpdateCheck, stop)) return;
  while (!stop.stop_requested()) {
    run_update_check_once(launcher, stop);
    // The interval runs from the end of one check to the start of the next, so a long download
    // pushes the next check back.
    if (!launcher.clock().sleep_for(kUpdateCheckInterval, stop)) return;
  }
}

// The request runs on a thread of its own so that it can be given a time limit. This thread waits
// for the answer, the limit or a stop, and joins the worker in each case. An empty optional in a
// good result means that there is no update.
core::Result<std::optional<FeedOffer>> LauncherSelfUpdate::ask_feed(Launcher& launcher, const Updater& updater,
                                                                    std::stop_token stop) {
  struct Pending {
    std::mutex mutex;
    std::optional<core::Result<std::optional<FeedOffer>>> result;
    core::runtime::Notify done;
  };
  auto pending = std::make_shared<Pending>();
  std::jthread worker([pending, updater](std::stop_token worker_stop) {
    auto answer = updater.check(worker_stop);
    {
      std::lock_guard lock(pending->mutex);
      pending->result = std::move(answer);
    }
    pending->done.notify_one();
  });

  const auto waited = launcher.clock().wait_for(pending->done, kUpdateCheckLimit, stop);
  if (waited != LauncherClock::WaitResult::notified) worker.request_stop();  // the request ends at once
  worker.join();
  // The outcome of the wait decides: an answer that arrives after the limit or the stop, but
  // before the join, is dropped.
  if (waited == LauncherClock::WaitResult::cancelled) return core::fail(core::cancelled_error());
  if (waited == LauncherClock::WaitResult::timed_out) return core::fail(core::offline_error("the update check timed out"));
  std::lock_guard lock(pending->mutex);
  if (!*pending->result) return core::fail(launcher_update_failed_error(pending->result->error()));
  // The outer optional says that the worker has answered; the Result inside it holds the offer or
  // none.
  return std::move(**pending->result);
}

// Hands the failure back as a result, so a caller can record it and return in one step. Setting
// checked_at makes may_check keep its spacing after a failure as well.
core::Result<bool> LauncherSelfUpdate::check_failed(Launcher& launcher, core::Error failure) {
  const MonoTime now = launcher.clock().monotonic();
  update_state(launcher, [&](LauncherUpdateState& u) {
    u.status = LauncherUpdateStatus::error;
    u.error = failure.message;
    u.checked_at = now;
  });
  return core::fail(std::move(failure));
}

// True means that an update lies in the slot. False means that there is none or that someone else
// holds the lock, so a caller that needs to know which must wait for the lock, as install does.
core::Result<bool> LauncherSelfUpdate::check_launcher_update(Launcher& launcher, std::stop_token stop) {
  auto held = prepared_.try_lock();
  if (!held) return false;
  UpdaterSettings settings = updater_settings(launcher);
  if (held->slot()) {
    // Prepared before its version was refused: it is checked for again like any other.
    if (!is_refused(settings, held->slot()->offer.version)) return true;
    logger()->info("the prepared launcher update {} is refused now: dropped", held->slot()->offer.version_text);
    held->slot().reset();
  }

  update_state(launcher, [](LauncherUpdateState& u) {
    u.status = LauncherUpdateStatus::checking;
    u.error.reset();
  });

  auto updater = Updater::build(std::move(settings));
  if (!updater) return check_failed(launcher, launcher_update_failed_error(updater.error()));

  auto answer = ask_feed(launcher, *updater, stop);
  if (!answer) return check_failed(launcher, std::move(answer.error()));
  if (!*answer) {
    const MonoTime now = launcher.clock().monotonic();
    update_state(launcher, [&](LauncherUpdateState& u) {
      u.status = LauncherUpdateStatus::up_to_date;
      forget_offer(u);
      u.checked_at = now;
    });
    return false;
  }

  FeedOffer offer = std::move(**answer);
  logger()->info("launcher update {} available (current {})", offer.version_text, launcher.version_text());
  const MonoTime now = launcher.clock().monotonic();
  update_state(launcher, [&](LauncherUpdateState& u) {
    u.status = LauncherUpdateStatus::available;
    u.version = offer.version_text;
    u.notes = shown_notes(offer.notes);
    u.downloaded_bytes = 0;
    u.total_bytes.reset();
    u.checked_at = now;
  });
  update_state(launcher, [](LauncherUpdateState& u) { u.status = LauncherUpdateStatus::downloading; });

  auto installer = updater->download(
      offer,
      [&](uint64_t piece, std::optional<uint64_t> announced) {
        update_state(launcher, [&](LauncherUpdateState& u) {
          // Each call brings the size of one piece, not the sum so far: pieces of 4096 and 1000
          // bytes give 5096.
          u.downloaded_bytes = saturating_add(u.downloaded_bytes, piece);
          u.total_bytes = announced;
        });
      },
      stop);
  // This does not go through check_failed: checked_at keeps the time at which the feed answered,
  // and the spacing counts from there.
  if (!installer) {
    core::Error failure = launcher_update_failed_error(installer.error());
    update_state(launcher, [&](LauncherUpdateState& u) {
      u.status = LauncherUpdateStatus::error;
      u.error = failure.message;
    });
    return core::fail(std::move(failure));
  }

  // A notice of its failure taken while it downloaded refuses it from then on.
  if (is_refused(updater_settings(launcher), offer.version)) {
    logger()->info("launcher update {} downloaded but refused now: dropped", offer.version_text);
    update_state(launcher, [](LauncherUpdateState& u) {
      u.status = LauncherUpdateStatus::up_to_date;
      forget_offer(u);
    });
    return false;
  }
  logger()->info("launcher update {} downloaded ({} bytes)", offer.version_text, installer->size());
  // The slot is filled before the state says ready, so whoever acts on that status finds the
  // update. The offer is moved away here, so the log line that names it has to come first.
  held->slot() = PreparedUpdate{std::move(offer), std::move(*installer)};
  update_state(launcher, [](LauncherUpdateState& u) { u.status = LauncherUpdateStatus::ready; });
  return true;
}

// Gives up quietly at the deadline or on a stop, so a return does not prove that the job has
// ended. The caller tests the stop token itself.
void LauncherSelfUpdate::wait_for_job_to_end(Launcher& launcher, std::stop_token stop) {
  LauncherClock& clock = launcher.clock();
  const MonoTime deadline = clock.monotonic() + kJobStopWait;
  // The job's token only: the paused download stays for a later resume.
  const bool running = launcher.with_lock([](LauncherState& s) {
    if (s.task) s.task->cancel.cancel();
    return s.task.has_value();
  });
  if (!running) return;
  // The launcher's lock is let go between looks, which gives the job room to clear its task.
  while (launcher.with_lock([](LauncherState& s) { return s.task.has_value(); })) {
    if (clock.monotonic() >= deadline) return;
    if (!clock.sleep_for(milliseconds(100), stop)) return;
  }
}

core::Status LauncherSelfUpdate::install(std::shared_ptr<Launcher> launcher, std::stop_token stop) {
  const bool prepared = TRY(check_launcher_update(*launcher, stop));
  if (!prepared) {
    // The check may have returned false because another thread was checking, so this waits its
    // turn and looks at what that one left. The guard must end with this block: kept longer, the
    // second lock below would wait for it.
    auto held = prepared_.lock(stop);
    if (!held) return core::fail(core::cancelled_error());
    if (!held->slot()) return core::fail(no_launcher_update_error());
  }

  wait_for_job_to_end(*launcher, stop);
  if (stop.stop_requested()) return core::fail(core::cancelled_error());

  std::optional<PreparedUpdate> update;
  {
    auto held = prepared_.lock(stop);
    if (!held) return core::fail(core::cancelled_error());
    // The lock was free while the job wound down, so the slot may have been emptied since, for
    // instance by another install. Taking the update out here means that two installs cannot start
    // the same one.
    update = std::exchange(held->slot(), std::nullopt);
  }
  if (!update) return core::fail(launcher_update_busy_error());

  update_state(*launcher, [](LauncherUpdateState& u) { u.status = LauncherUpdateStatus::installing; });
  logger()->info("installing launcher update {}", update->offer.version_text);
  return run_installer(*launcher, std::move(*update));
}

// Blocks until the worker has written and started the installer. On success the launcher exits, as
// the installer was given its pid to wait for. On failure the update is gone, having left the
// slot, and another try has to download it again.
core::Status LauncherSelfUpdate::run_installer(Launcher& launcher, PreparedUpdate update) {
  // The job has its own copies of the folder and the start function and shares the update by
  // pointer, so copying the job does not copy the installer's bytes.
  auto job = launcher.engine()->blocking_pool->spawn_blocking(
      "update worker", [dir = config_.installer_dir, start = config_.start_installer,
                        update = std::make_shared<PreparedUpdate>(std::move(update))] {
        const std::string_view version = update->offer.version_text;
        return start ? start(dir, update->installer, version) : start_installer(dir, update->installer, version);
      });
  auto outcome = job.wait();

  core::Error failure;
  // There are two layers of failure: the outer one is a job that did not finish, the inner one is
  // the error that starting the installer returned.
  if (!outcome) {
    // The player would otherwise see "installing" for ever.
    failure = core::internal_error("update worker failed: " + outcome.error().text);
  } else if (!*outcome) {
    failure = launcher_update_failed_error(outcome->error());
  } else {
    logger()->info("launcher update installed; restarting");
    launcher.shell().exit(0);
    return {};
  }
  update_state(launcher, [&](LauncherUpdateState& u) {
    u.status = LauncherUpdateStatus::error;
    u.error = failure.message;
  });
  return core::fail(std::move(failure));
}

}  // namespace tamberol::launcher
