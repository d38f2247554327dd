/*
 * Looks up a platform's build in a validated configuration, forms the download addresses from
 * content hashes or the channel name, and makes the error for an unusable document.
 */
#include "core/config/remote_config.h"

#include <fmt/format.h>

namespace tamberol::core {

std::optional<ReleaseBuild> platform_build_for(const RemoteConfig& config, std::string_view platform_key) {
  if (!config.release) return std::nullopt;
  const auto it = config.release->platforms.find(std::string(platform_key));
  if (it == config.release->platforms.end()) return std::nullopt;
  // The build is copied but the release is a bare pointer, so config must outlive the result.
  return ReleaseBuild{&*config.release, it->second};
}

std::string manifest_url(std::string_view files_base_url, const Sha256& manifest_sha256) {
  return fmt::format("{}/manifests/{}.json", files_base_url, to_hex(manifest_sha256));
}

std::string chunk_url(std::string_view files_base_url, const Sha256& chunk_sha256) {
  const std::string hex = to_hex(chunk_sha256);
  // The first two hex digits name a subfolder: a hash starting ab12 is found under /chunks/ab/ab12
  // and so on.
  return fmt::format("{}/chunks/{}/{}.zst", files_base_url, std::string_view(hex).substr(0, 2), hex);
}

std::string status_url(std::string_view files_base_url, std::string_view channel) {
  return fmt::format("{}/status/{}.json", files_base_url, channel);
}

Error invalid_config_error(std::string details) {
  return Error{ErrorKind::invalid_data, "invalid_config", "The server sent an invalid configuration.",
               std::move(details), false};
}

}  // namespace tamberol::core
