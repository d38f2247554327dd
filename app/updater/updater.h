#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "app/updater/feed.h"
#include "core/errors/error.h"
#include "core/http/client.h"
#include "core/semver/semver.h"
#include "core/trust/minisign.h"
#include "core/trust/url_policy.h"

namespace tamberol::launcher {

// The installer may be no larger than this: a bigger announced length is refused before the download
// starts and a body that grows past it is cut off, so a hostile server cannot fill the memory it is held in.
inline constexpr uint64_t kMaxInstallerBytes = 256ull * 1024 * 1024;
inline constexpr uint64_t kMaxFeedBytes = 1024 * 1024;
inline constexpr std::chrono::seconds kUpdaterRequestTimeout{1800};

// "TamberolUpdater/{version} ({platform key})": the updater's requests are told apart from the launcher's.
std::string updater_user_agent(std::string_view version, std::string_view platform_key);

// What the updater is built from, fresh for each check.
struct UpdaterSettings {
  std::string feed_url;    // https only
  std::string public_key;  // minisign form: the Base64 of the key file, or the bare key line
  core::SemVer current;    // the running launcher's version
  std::string platform_key;
  std::filesystem::path extra_ca_file;  // a further CA trusted beside the system's; empty: none
  // Where a redirect of the feed or the download may lead (the operators' own domains); none by default.
  core::trust::UrlPolicy redirect_policy;
  std::chrono::milliseconds request_timeout = kUpdaterRequestTimeout;
  uint64_t max_installer_bytes = kMaxInstallerBytes;
  // Versions that were installed once and did not come up: never offered, whatever the feed says.
  std::vector<core::SemVer> refused;
};

// Called for each piece of the installer as it arrives: its length and the length the server announced.
using DownloadProgress = std::function<void(uint64_t piece, std::optional<uint64_t> announced)>;

// Asks the feed whether a newer launcher exists and fetches and verifies its installer. Copies share one
// connection pool.
class Updater {
 public:
  static core::Result<Updater> build(UpdaterSettings settings);

  // The offer when the feed names a version above the running one that is not refused; none for 204, an
  // older or equal version or a refused one.
  core::Result<std::optional<FeedOffer>> check(std::stop_token stop = {}) const;

  // The installer's bytes, in memory and verified: the signature under the update key, made for the offered
  // version. Nothing reaches the disk here.
  core::Result<std::string> download(const FeedOffer& offer, const DownloadProgress& progress,
                                     std::stop_token stop = {}) const;

  const UpdaterSettings& settings() const { return settings_; }

 private:
  Updater(UpdaterSettings settings, core::trust::MinisignPublicKey key, core::http::Client client)
      : settings_(std::move(settings)), key_(key), client_(std::move(client)) {}

  UpdaterSettings settings_;
  core::trust::MinisignPublicKey key_;
  core::http::Client client_;
};

}  // namespace tamberol::launcher
