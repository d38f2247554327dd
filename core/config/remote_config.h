#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/config/news.h"
#include "core/errors/error.h"
#include "core/hash/sha256.h"
#include "core/semver/semver.h"

namespace tamberol::core {

struct Maintenance {
  bool active = false;
  std::optional<std::string> message;  // cleaned, at most 500 characters

  bool operator==(const Maintenance&) const = default;
};

// One release build for one platform.
struct PlatformBuild {
  Sha256 manifest_sha256{};  // of the signed manifest file
  uint64_t manifest_size = 0;  // 1 to 8 MiB
  uint64_t download_size = 0;
  uint64_t install_size = 0;

  bool operator==(const PlatformBuild&) const = default;
};

struct Release {
  std::string version;  // as sent; parses as a semantic version
  uint64_t seq = 0;     // 1 to 2^53 - 1; higher is newer
  std::optional<std::string> published_at;  // as sent
  std::string notes;    // cleaned, at most 10,000 characters
  std::map<std::string, PlatformBuild> platforms;  // by platform key, in byte order
  bool required = true;

  bool operator==(const Release&) const = default;
};

// A channel's validated configuration. Immutable once made; holders share it read-only.
struct RemoteConfig {
  uint32_t schema = 1;
  std::string channel;
  std::string files_base_url;  // normalised, without a trailing '/'
  uint64_t poll_interval_secs = 600;
  uint64_t download_concurrency = 64;
  Maintenance maintenance;
  std::optional<SemVer> min_launcher_version;
  std::optional<SemVer> latest_launcher_version;
  std::optional<std::string> login_url;  // normalised; none means sign-in is disabled
  std::optional<Release> release;
  std::vector<NewsItem> news;   // at most 50, in document order
  std::vector<LinkItem> links;  // at most 16, in document order

  bool operator==(const RemoteConfig&) const = default;
};

// The release and its build for one platform key. The release points into the configuration it came from.
struct ReleaseBuild {
  const Release* release = nullptr;
  PlatformBuild build;
};

// None when the configuration has no release or the release has no build for the key (exact match).
std::optional<ReleaseBuild> platform_build_for(const RemoteConfig& config, std::string_view platform_key);

// Addresses under the download location (which never ends in '/').
std::string manifest_url(std::string_view files_base_url, const Sha256& manifest_sha256);
std::string chunk_url(std::string_view files_base_url, const Sha256& chunk_sha256);
std::string status_url(std::string_view files_base_url, std::string_view channel);

// A configuration document that cannot be used as a whole.
Error invalid_config_error(std::string details);

}  // namespace tamberol::core
