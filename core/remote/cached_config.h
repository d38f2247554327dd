#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/config/remote_config.h"
#include "core/errors/error.h"
#include "core/json/record.h"
#include "core/trust/url_policy.h"

namespace tamberol::core {

// The last configuration document the service sent for one channel, as the file "config-{channel}.json" in
// the cache folder.
struct CachedConfig {
  std::optional<std::string> etag;  // as received; none when there was none or it was not visible ASCII
  int64_t fetched_at = 0;           // Unix ms of the last 200 or 304 that confirmed the body
  std::string body;                 // the document exactly as sent

  bool operator==(const CachedConfig&) const = default;
};

json::ReadError read(const json::Value& v, CachedConfig& out);

std::filesystem::path cached_config_path(const std::filesystem::path& cache_dir, std::string_view channel);
Status write_cached_config(const std::filesystem::path& path, const CachedConfig& cached);

struct LoadedCache {
  CachedConfig cached;
  std::shared_ptr<const RemoteConfig> config;
};

// The channel's cached file with its body judged afresh. Never fails: a missing or unreadable file is
// absent, an unreadable record is set aside as corrupt, and a body that no longer passes is logged and left in
// place for the next download to replace.
std::optional<LoadedCache> load_cached_config(const std::filesystem::path& cache_dir, const trust::UrlPolicy& policy,
                                              std::string_view channel);

}  // namespace tamberol::core
