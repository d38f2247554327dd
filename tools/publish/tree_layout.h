#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/errors/error.h"

namespace tamberol::devtools {

// Where a published release lives in an operator tree. The local service serves the tree with URL paths
// equal to the paths under its root, so a download location "https://host:port/files" keeps manifests,
// chunks, news images and status documents under "{tree}/files", and the configuration of a channel is
// "{tree}/v1/config/{channel}" (what the launcher asks its service base address for).
class TreeLayout {
 public:
  // base_url: the download location, https with a host and an optional path (no query or fragment).
  static core::Result<TreeLayout> make(std::filesystem::path tree, std::string_view base_url);

  const std::string& base_url() const { return base_url_; }  // without trailing '/'
  const std::filesystem::path& tree() const { return tree_; }
  const std::filesystem::path& files_root() const { return files_root_; }

  std::filesystem::path chunk_path(std::string_view sha256_hex) const;
  std::filesystem::path manifest_path(std::string_view sha256_hex) const;
  std::filesystem::path status_path(std::string_view channel) const;
  std::filesystem::path config_path(std::string_view channel) const;

 private:
  std::filesystem::path tree_;
  std::filesystem::path files_root_;
  std::string base_url_;
};

// "/v1/config/{channel}": the configuration's URL path below the service base address.
std::string config_url_path(std::string_view channel);

// True for a channel name the launcher accepts: 1 to 32 of a-z, 0-9 and '-', not starting with '-'.
bool valid_channel_name(std::string_view channel);

}  // namespace tamberol::devtools
