#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/errors/error.h"
#include "core/platform/target.h"
#include "tools/publish/signing_key.h"

namespace tamberol::devtools {

inline constexpr uint64_t kDefaultChunkSize = 1024 * 1024;
inline constexpr uint64_t kMaxChunkSize = 4 * 1024 * 1024;

struct PublishOptions {
  std::filesystem::path game_dir;  // the build to publish
  std::filesystem::path tree;      // the operator tree to publish into
  std::string base_url;            // the download location written into the configuration
  std::string channel = "live";
  std::string version;
  uint64_t seq = 0;
  std::string platform = std::string(core::platform::kPlatformKey);

  std::string exec;  // path of the program to start, relative to game_dir with '/'
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  std::optional<std::string> created_at;

  uint64_t chunk_size = kDefaultChunkSize;
  int zstd_level = 3;
  unsigned jobs = 0;  // 0: one per processor, at most 8

  // Configuration document.
  std::optional<std::string> notes;
  std::optional<std::string> published_at;
  bool required = true;
  std::optional<uint64_t> concurrency;  // download.concurrency
  std::optional<std::string> login_url;
  // Members merged into the configuration document last: top-level members replace what the publisher
  // wrote (news, links, maintenance, launcher, auth, poll_interval_secs, ...); a "release" object is merged
  // into the release member by member.
  nlohmann::ordered_json config_extras = nlohmann::ordered_json::object();

  // Status document.
  bool online = true;
  std::optional<uint64_t> players;
  std::string status_updated_at;  // RFC 3339; empty: the current time
};

struct PublishResult {
  std::string manifest_sha256;
  uint64_t manifest_size = 0;
  uint64_t install_size = 0;   // sum of the file sizes
  uint64_t download_size = 0;  // sum of the compressed sizes of the distinct chunks of the build
  size_t files = 0;
  size_t chunks = 0;          // distinct chunks of the build
  size_t chunks_written = 0;  // of those, the ones that were not in the tree yet
  std::filesystem::path manifest_path;
  std::filesystem::path config_path;
  std::filesystem::path status_path;
  std::string manifest;  // the envelope bytes
};

// Chunks, signs and writes one release into the tree, and points the channel's configuration at it.
core::Result<PublishResult> publish_release(const PublishOptions& options, const SigningKey& key);

// The manifest envelope for the payload bytes: format, version, key id, payload and signature.
std::string sign_manifest(std::string_view payload, const SigningKey& key);

}  // namespace tamberol::devtools
