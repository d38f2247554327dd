#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "app/launcher/launcher.h"
#include "app/updater/prepared_update.h"
#include "app/updater/updater.h"

namespace tamberol::launcher {

inline constexpr std::chrono::seconds kUpdateCheckLimit{60};
inline constexpr std::chrono::seconds kFirstUpdateCheck{8};
inline constexpr std::chrono::seconds kUpdateCheckInterval{14'400};
inline constexpr std::chrono::seconds kRefreshCheckSpacing{300};
inline constexpr std::chrono::seconds kJobStopWait{15};

// What the self-updater is set up with: the built-in updater settings (or the development settings that
// replace them) and where a verified installer is written before it starts.
struct SelfUpdateConfig {
  std::string feed_url;
  std::string public_key;               // minisign form
  std::filesystem::path extra_ca_file;  // empty: the system's CAs only
  // The folder in which each installer gets a new private folder of its own; the data root's cache
  // folder joined with "launcher-update" (the data root belongs to the user, like the games run from it).
  std::filesystem::path installer_dir;
  // Where the installer keeps its record of refused versions and its notice of a failed update; none: a
  // launcher that was not installed by it.
  std::optional<std::filesystem::path> installation;
  // This launcher's program file. Only a launcher the installer installed (its program in a version folder
  // of the installation) takes the notice of a failed update: it was left for that one.
  std::filesystem::path program;
  uint64_t max_installer_bytes = kMaxInstallerBytes;
  std::chrono::milliseconds request_timeout = kUpdaterRequestTimeout;
  // What starts a verified installer (start_installer when null); tests put a failing one here.
  std::function<core::Status(const std::filesystem::path& dir, std::string_view installer, std::string_view version)>
      start_installer;
};

// The installer folder of a data root's cache folder.
std::filesystem::path installer_dir_in(const std::filesystem::path& cache_dir);

// "The launcher update failed." (launcher_update_failed, server, retryable) with the updater's error text.
core::Error launcher_update_failed_error(const core::Error& updater_error);

// The launcher's self-update: checks, downloads into memory, and installs on request. One per process;
// set on the launcher with set_self_update, and its loop started with the other background loops.
class LauncherSelfUpdate final : public SelfUpdate, public std::enable_shared_from_this<LauncherSelfUpdate> {
 public:
  explicit LauncherSelfUpdate(SelfUpdateConfig config) : config_(std::move(config)) {}

  // Starts one check on a thread of the launcher when the configuration in force announces a newer launcher,
  // the status allows a check and none ended in the last 300 s.
  void check_after_config_refresh(const std::shared_ptr<Launcher>& launcher) override;
  // Once at set-up: when the installer rolled an update back, the player is told in this run's window (by
  // the installed launcher only), and that version is neither offered nor downloaded for the rest of the run,
  // whatever the installer's record of refused versions says.
  void take_failed_update_notice(Launcher& launcher);
  // The page's launcher_update_install.
  core::Status install(std::shared_ptr<Launcher> launcher, std::stop_token stop) override;

  // True when a verified update is prepared when it ends; false at once when another check, download or
  // installation holds the prepared update's lock.
  core::Result<bool> check_launcher_update(Launcher& launcher, std::stop_token stop);
  // One check, its error logged.
  void run_update_check_once(Launcher& launcher, std::stop_token stop);
  // 8 s after start, then 4 h after the end of each check, until stop.
  void run_self_update_loop(Launcher& launcher, std::stop_token stop);

 private:
  UpdaterSettings updater_settings(Launcher& launcher) const;
  // Asks the feed, giving up after the check limit on the launcher's clock (offline "the update check timed
  // out"); the updater's own failures come back as launcher_update_failed.
  core::Result<std::optional<FeedOffer>> ask_feed(Launcher& launcher, const Updater& updater, std::stop_token stop);
  core::Result<bool> check_failed(Launcher& launcher, core::Error failure);
  void wait_for_job_to_end(Launcher& launcher, std::stop_token stop);
  core::Status run_installer(Launcher& launcher, PreparedUpdate update);

  SelfUpdateConfig config_;
  PreparedUpdateLock prepared_;
};

}  // namespace tamberol::launcher
